#include "CFolianDoc.h"

#include "LVDocView.h"
#include "MobiHeaderMetadata.h"
#include "UserMessage.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDocument, "pagora.document", QtWarningMsg)

namespace {

QString formatMessage(const char* format, const QString& argument)
{
    return QString::asprintf(format, qUtf8Printable(argument));
}

}  // namespace

CFolianDoc::CFolianDoc(QObject* parent) : QObject(parent), m_pDocView(std::make_unique<LVDocView>(-1)) {}

CFolianDoc::~CFolianDoc() = default;

QString CFolianDoc::validExtensionList()
{
    return QStringLiteral(".lit;.mobi;.azw;.chm;.cbz");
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

bool CFolianDoc::SwitchFrameView(ViewHost::ViewKind kind)
{
    if (!m_viewHost)
        return false;
    if (m_viewHost->hasPaneView(kind))
        return true;
    return m_viewHost->createPaneView(kind);
}

bool CFolianDoc::OnOpenDocument(const QString& path)
{
    const QString name = GetFileNamePart(path);
    {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            UserMessage::show(formatMessage("Could not open %s: the file does not exist or cannot be read.", name));
            return false;
        }
    }

    const int dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    const bool ebook =
        extension == QLatin1String(".mobi") || extension == QLatin1String(".chm") || extension == QLatin1String(".azw");
    if (!ebook && extension != QLatin1String(".cbz") && extension != QLatin1String(".lit")) {
        UserMessage::show(formatMessage("Please input valid file (*%s)", validExtensionList()));
        return false;
    }
    if (!ebook) {
        // Comic archives and LIT books need the comic view and the converters; until they are
        // here such files are refused like any file this program cannot show.
        UserMessage::show(formatMessage("Could not open %s: the file is damaged or is not a supported book.", name));
        return false;
    }

    // The new book is loaded beside the open one and replaces it only once it has loaded.
    auto view = std::make_unique<LVDocView>(-1);
    const LoadStatus status = view->LoadDocument(path);
    if (status != LoadStatus::Ok) {
        qCDebug(lcDocument) << "load failed" << path << int(status);
        if (status == LoadStatus::Drm)
            UserMessage::show(
                formatMessage("Could not open %s: the book is protected by DRM and cannot be shown.", name));
        else if (status == LoadStatus::CannotRead)
            UserMessage::show(formatMessage("Could not open %s: the file does not exist or cannot be read.", name));
        else
            UserMessage::show(
                formatMessage("Could not open %s: the file is damaged or is not a supported book.", name));
        return false;
    }
    // The engine reads no publisher, ISBN, date, contributor or rights; MOBI books carry them in
    // their header, and they must be in place before the information dialog can be opened.
    if (extension == QLatin1String(".mobi") || extension == QLatin1String(".azw"))
        MobiHeaderMetadata::ReadMobiExthProperties(path, *view);
    if (!SwitchFrameView(ViewHost::ViewKind::Ebook))
        return false;
    // The new book is laid out at once for the size the last one was shown at.
    if (m_pDocView && m_pDocView->isDocumentOpened())
        view->Resize(m_pDocView->GetWidth(), m_pDocView->GetHeight());
    view->Render(0, 0, nullptr);
    m_pDocView = std::move(view);
    return true;
}
