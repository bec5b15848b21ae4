#include "CFolianDoc.h"

#include "FormatTable.h"
#include "LVDocView.h"
#include "OpenJob.h"
#include "ReadingPlaces.h"
#include "SettingsKeys.h"
#include "ToolRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDocument, "pagora.document", QtWarningMsg)

namespace {

QString formatMessage(const char* format, const QString& argument)
{
    return QString::asprintf(format, qUtf8Printable(argument));
}

QString loadFailureMessage(LoadStatus status, const QString& name, const BookFormat& format)
{
    switch (status) {
        case LoadStatus::Drm:
            return formatMessage(format.drmMessage
                                     ? format.drmMessage
                                     : "Could not open %s: the book is protected by DRM and cannot be shown.",
                                 name);
        case LoadStatus::CannotRead:
            return formatMessage("Could not open %s: the file does not exist or cannot be read.", name);
        default:
            return formatMessage("Could not open %s: the file is damaged or is not a supported book.", name);
    }
}

QString refusalMessage(OpenResult::Refusal refusal, qint64 bound, const QString& name)
{
    switch (refusal) {
        case OpenResult::Refusal::UnpacksTooLarge:
            return QStringLiteral("Could not open %1: the archive unpacks to more than %2.")
                .arg(name, QLocale::c().formattedDataSize(bound, 0, QLocale::DataSizeTraditionalFormat));
        case OpenResult::Refusal::TooManyEntries:
            return QStringLiteral("Could not open %1: the archive holds more than %2 files.")
                .arg(name, QString::number(bound));
        case OpenResult::Refusal::ConversionTooLong:
            return QStringLiteral("Could not open %1: converting the book took longer than %2 s.")
                .arg(name, QString::number(bound));
        case OpenResult::Refusal::ConverterBusy:
            return QStringLiteral(
                       "Could not open %1: another copy of Pagora is converting a LIT book. Try again when it has "
                       "finished.")
                .arg(name);
        case OpenResult::Refusal::None:
            break;
    }
    return {};
}

QSettings profile()
{
    return QSettings(QString::fromLatin1(SettingsKeys::kOrganization), QString::fromLatin1(SettingsKeys::kApplication));
}

}  // namespace

CFolianDoc::CFolianDoc(QObject* parent) : QObject(parent), m_pDocView(std::make_unique<LVDocView>(-1)) {}

CFolianDoc::~CFolianDoc() = default;

QString CFolianDoc::validExtensionList()
{
    return FormatTable::extensionList();
}

QString CFolianDoc::GetFileNamePart(const QString& path)
{
    const int slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

void CFolianDoc::SetPathName(const QString& path)
{
    m_pathName = path;
    m_title = GetFileNamePart(path);
}

QString CFolianDoc::pendingComicWorkFolder() const
{
    return m_job ? m_job->comicWorkFolder() : QString();
}

bool CFolianDoc::SwitchFrameView(ViewHost::ViewKind kind)
{
    if (!m_viewHost)
        return false;
    if (m_viewHost->hasPaneView(kind))
        return true;
    return m_viewHost->createPaneView(kind);
}

void CFolianDoc::cancelOpen()
{
    if (!m_job)
        return;
    m_job->disconnect(this);
    m_job->cancel();
    dropPreview();
    // Not deleted here: this may run inside one of the job's own signals.
    m_job.release()->deleteLater();
}

void CFolianDoc::onJobPreview()
{
    // Only into an empty window: a book or comic on screen stays until the new one is whole. A
    // comic left at a later page waits for its pages, so that its first page never shows instead.
    if (!m_job || (m_openingPlace && m_openingPlace->section > 0) || (m_pDocView && m_pDocView->isDocumentOpened()) ||
        !m_comicPages.isEmpty() || !SwitchFrameView(ViewHost::ViewKind::Comic))
        return;
    m_comicWorkFolder = m_job->comicWorkFolder();
    m_comicPages = m_job->previewPages();
    m_comicFirstPage = m_job->takePreviewPage();
    m_comicFirstPageSize = m_job->previewPageSize();
    m_previewing = true;
    emit previewed(m_job->path());
}

void CFolianDoc::onBookPreview()
{
    // Only into an empty window, and for a book opened at its start: a book on screen stays until
    // the new one is whole, and a book left further on opens there once it is whole.
    const bool atStart = !m_openingPlace || (m_openingPlace->section == 0 && m_openingPlace->offset == 0);
    if (!m_job || !atStart || m_job->format().view != ViewHost::ViewKind::Ebook ||
        (m_pDocView && m_pDocView->isDocumentOpened()) || !m_comicPages.isEmpty() ||
        !SwitchFrameView(ViewHost::ViewKind::Ebook))
        return;
    auto view = std::make_unique<LVDocView>(-1);
    view->SetBook(m_job->takeBookPreview());
    if (m_openingPlace && m_openingPlace->zoom >= 0 && m_openingPlace->zoom < int(LVDocView::fontSizes().size()))
        view->ZoomFont(m_openingPlace->zoom - view->fontSizeIndex());
    view->Render(0, 0, nullptr);
    m_pDocView = std::move(view);
    m_previewingBook = true;
    qCDebug(lcDocument) << "showing the first part of" << m_job->path();
    emit previewed(m_job->path());
}

void CFolianDoc::dropPreview()
{
    if (std::exchange(m_previewingBook, false)) {
        m_pDocView = std::make_unique<LVDocView>(-1);
        if (m_viewHost)
            m_viewHost->createPaneView(ViewHost::ViewKind::Ebook);
        return;
    }
    if (!std::exchange(m_previewing, false))
        return;
    m_comicWorkFolder.clear();
    m_comicPages.clear();
    m_comicFirstPage = QImage();
    if (m_viewHost)
        m_viewHost->createPaneView(ViewHost::ViewKind::Ebook);
}

void CFolianDoc::fail(const QString& path, const QString& message)
{
    emit openFailed(path, message);
}

bool CFolianDoc::OnOpenDocument(const QString& path)
{
    // A second open while one runs replaces it.
    cancelOpen();
    const QString name = GetFileNamePart(path);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        fail(path, formatMessage("Could not open %s: the file does not exist or cannot be read.", name));
        return false;
    }
    const QByteArray head = file.read(FormatTable::kHeadSize);
    file.close();

    const BookFormat* format = FormatTable::findByName(name);
    if (!format) {
        fail(path, formatMessage("Please input valid file (*%s)", validExtensionList()));
        return false;
    }
    if (format->contentCheck && !format->contentCheck(head)) {
        qCDebug(lcDocument) << "content check failed" << path;
        fail(path, loadFailureMessage(LoadStatus::Damaged, name, *format));
        return false;
    }

    // Known before the file is read, so that the place is that of the file as it was opened.
    m_openingPlaceKey = ReadingPlaces::keyOf(path);
    {
        QSettings settings = profile();
        m_openingPlace = ReadingPlaces::Read(settings, m_openingPlaceKey);
    }
    m_job = std::make_unique<OpenJob>(path, *format, m_workFolders);
    m_job->setPageBound(m_comicPageBound);
    connect(m_job.get(), &OpenJob::finished, this, &CFolianDoc::onJobFinished);
    connect(m_job.get(), &OpenJob::runsTool, this, &CFolianDoc::runsTool);
    connect(m_job.get(), &OpenJob::comicPreview, this, &CFolianDoc::onJobPreview);
    connect(m_job.get(), &OpenJob::bookPreview, this, &CFolianDoc::onBookPreview);
    m_job->start();
    return true;
}

ToolRunner* CFolianDoc::runningTool() const
{
    return m_job ? m_job->toolRunner() : nullptr;
}

void CFolianDoc::onJobFinished()
{
    std::unique_ptr<OpenJob> job = std::move(m_job);
    job->disconnect(this);
    const QString path = job->path();
    const BookFormat format = job->format();
    OpenResult result = job->takeResult();
    // The job may still be inside the signal that brought us here.
    job.release()->deleteLater();

    const QString name = GetFileNamePart(path);
    const bool succeeded =
        result.refusal == OpenResult::Refusal::None && !result.silent && result.status == LoadStatus::Ok;
    // Where the reader went in the first part of a big book while the rest was read.
    const bool previewedBook = m_previewingBook;
    std::optional<ReadingPlaces::Place> previewPlace;
    if (succeeded && previewedBook && m_pDocView && m_pDocView->isDocumentOpened()) {
        const TextPos top = m_pDocView->topTextPos();
        previewPlace = ReadingPlaces::Place{top.section, top.charPos, m_pDocView->fontSizeIndex()};
    }
    if (succeeded) {
        m_previewing = false;
        m_previewingBook = false;
    } else {
        dropPreview();
    }
    if (result.refusal != OpenResult::Refusal::None) {
        qCDebug(lcDocument) << "refused" << path << int(result.refusal) << result.bound;
        fail(path, refusalMessage(result.refusal, result.bound, name));
        return;
    }
    if (result.silent) {
        fail(path, QString());
        return;
    }
    if (result.status != LoadStatus::Ok) {
        qCDebug(lcDocument) << "load failed" << path << int(result.status);
        fail(path, loadFailureMessage(result.status, name, format));
        return;
    }
    // The book being left keeps its place, before its view goes (a first part shown went into an
    // empty window: no book was left).
    if (!previewedBook)
        saveReadingPlace();
    if (!SwitchFrameView(format.view)) {
        fail(path, QString());
        return;
    }
    // Read again: the book left may be this one, its place written just now.
    m_placeKey = m_openingPlaceKey;
    m_openingPlace.reset();
    QSettings settings = profile();
    const std::optional<ReadingPlaces::Place> place = previewPlace ? previewPlace : ReadingPlaces::Read(settings, m_placeKey);

    if (format.view == ViewHost::ViewKind::Comic) {
        // The comic view reads the unpacked folder; the engine holds no book meanwhile.
        m_comicWorkFolder = result.comicWorkFolder;
        m_comicPages = std::move(result.comicPages);
        m_comicFirstPage = std::move(result.comicFirstPage);
        m_comicFirstPageSize = result.comicFirstPageSize;
        m_comicOpen = true;
        m_comicStartPage = place ? std::min(place->section, int(m_comicPages.size()) - 1) : 0;
        m_comicStartPage = std::max(0, m_comicStartPage);
        m_comicPage = m_comicStartPage;
        m_pDocView = std::make_unique<LVDocView>(-1);
        emit opened(path);
        return;
    }

    m_comicOpen = false;
    auto view = std::make_unique<LVDocView>(-1);
    view->SetBook(std::move(result.book));
    // Back where the book was left, at its font size, before anything is laid out: the first
    // screen is that place's.
    if (place) {
        if (place->zoom >= 0 && place->zoom < int(LVDocView::fontSizes().size()))
            view->ZoomFont(place->zoom - view->fontSizeIndex());
        view->setOpeningPlace({place->section, place->offset, 0});
    }
    // A converted book is the LIT file to the reader, whatever the converter named it.
    if (format.step == BookFormat::Step::ConvertLit) {
        view->setProp(QStringLiteral("doc.file.name"), QFileInfo(path).fileName());
        view->setProp(QStringLiteral("doc.file.path"), QFileInfo(path).absoluteFilePath());
    }
    // The new book is laid out at once for the size the last one was shown at; after a first part,
    // at the size the view gives it, as in an empty window (that part may never have had one).
    if (m_pDocView && m_pDocView->isDocumentOpened() && !previewedBook)
        view->Resize(m_pDocView->GetWidth(), m_pDocView->GetHeight());
    view->Render(0, 0, nullptr);
    m_pDocView = std::move(view);
    m_comicWorkFolder.clear();
    m_comicPages.clear();
    m_comicFirstPage = QImage();
    emit opened(path);
}

void CFolianDoc::saveReadingPlace()
{
    // A big book's first part on screen is not the book the key is of.
    if (m_placeKey.isEmpty() || m_previewingBook)
        return;
    ReadingPlaces::Place place;
    if (m_comicOpen) {
        place.section = m_comicPage;
    } else {
        if (!m_pDocView || !m_pDocView->isDocumentOpened())
            return;
        const TextPos top = m_pDocView->topTextPos();
        place = {top.section, top.charPos, m_pDocView->fontSizeIndex()};
    }
    QSettings settings = profile();
    ReadingPlaces::Write(settings, m_placeKey, place);
}
