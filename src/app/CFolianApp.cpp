#include "CFolianApp.h"

#include "CFolianDoc.h"
#include "CMainFrame.h"
#include "CommandId.h"
#include "FileAssociation.h"
#include "FormatTable.h"
#include "LVFreeTypeFontManager.h"
#include "SessionBus.h"
#include "SettingsKeys.h"
#include "UserMessage.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace {

// How long the window waits for the command-line book before it shows without it.
constexpr int kLongOpenMs = 800;

// The font manager resolves names against its own folder, which need not be the folder scanned.
QByteArray pathForFontManager(const QFileInfo& font)
{
    const QString managerFolder = QFile::decodeName(fontMan->folder());
    if (managerFolder.isEmpty())
        return QFile::encodeName(font.absoluteFilePath());
    // Both sides canonical, so ".." steps out of the real folders whatever links lead to them.
    const QString base = QFileInfo(managerFolder).canonicalFilePath();
    const QString target = font.canonicalFilePath();
    return QFile::encodeName(base.isEmpty() || target.isEmpty() ? font.absoluteFilePath()
                                                                : QDir(base).relativeFilePath(target));
}

QSettings profile()
{
    return QSettings(QString::fromLatin1(SettingsKeys::kOrganization), QString::fromLatin1(SettingsKeys::kApplication));
}

}  // namespace

CFolianApp::CFolianApp(int& argc, char** argv) : QApplication(argc, argv), m_recentFiles(SettingsKeys::kRecentFileCount)
{
    setApplicationName(QString::fromLatin1(SettingsKeys::kApplication));
    setOrganizationName(QString::fromLatin1(SettingsKeys::kOrganization));
    // The menu bar stays in the window, where its keys and its accessible tree are, whatever
    // global menu the desktop offers; asking the session bus for one would also hold up the start.
    setAttribute(Qt::AA_DontUseNativeMenuBar);
    // Qt has taken its own options out of argv by now. arguments() would decode the rest, and a
    // file name that is not valid UTF-8 would not survive that.
    for (int i = 1; i < argc; ++i)
        m_localArguments << QByteArray(argv[i]);
}

CFolianApp::~CFolianApp() = default;

int CFolianApp::registerFontsInFolder(const QString& folder, FILE* out)
{
    if (folder.isEmpty() || !QDir(folder).exists())
        return 0;
    int registered = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir())
            continue;
        const QString name = entry.fileName();
        // Only lower-case ".ttf" counts, and a name that is nothing but the extension does not.
        if (name.size() <= 4 || !name.endsWith(QLatin1String(".ttf"), Qt::CaseSensitive))
            continue;
        const QByteArray localName = QFile::encodeName(name);
        std::fprintf(out, "loading font: %s\n", localName.constData());
        if (fontMan && fontMan->RegisterFont(pathForFontManager(entry)))
            ++registered;
        else
            std::fprintf(out, "    failed\n");
    }
    std::fflush(out);
    return registered;
}

bool CFolianApp::InitInstance()
{
    SessionBus::connectInBackground();
    const QString programFolder = applicationDirPath();
    InitFontManager(QFile::encodeName(programFolder));
    registerFontsInFolder(programFolder, stdout);

    QSettings settings = profile();
    m_recentFiles.ReadList(settings);

    // Only one file is taken from the command line, whatever else it asks for.
    QByteArray fileName;
    for (const QByteArray& argument : std::as_const(m_localArguments)) {
        if (!argument.startsWith('-')) {
            fileName = argument;
            break;
        }
    }

    // Work folders left by an earlier run go before anything of this run is unpacked, so the
    // folder of the comic being shown is never among them.
    WorkFolders::PurgeConverterFolder();

    m_document = std::make_unique<CFolianDoc>();
    m_document->setWorkFolders(&m_workFolders);
    // A comic's first page is decoded before the window has its size; fitted, it never needs
    // more pixels than the screen has.
    if (const QScreen* screen = primaryScreen())
        m_document->setComicPageBound(screen->size() * screen->devicePixelRatio());
    connect(m_document.get(), &CFolianDoc::opened, this, &CFolianApp::onDocumentOpened);
    connect(m_document.get(), &CFolianDoc::openFailed, this, &CFolianApp::onDocumentOpenFailed);
    // A comic shows its first page, read from the archive, while the rest unpacks.
    connect(m_document.get(), &CFolianDoc::previewed, this, [this] {
        if (!m_frame)
            return;
        m_frame->paneInitialUpdate();
        showFrame();
    });
    // The book is read while the window is being made, and the window shows once the book is
    // open, so that the first frame a reader sees holds its first screen. A book that takes long
    // (a conversion, a big archive) shows the window before its tool's progress.
    if (!fileName.isEmpty()) {
        QTimer::singleShot(kLongOpenMs, this, &CFolianApp::showFrame);
        openLocalFile(fileName);
    }
    m_frame = std::make_unique<CMainFrame>(m_document.get());
    m_document->setViewHost(m_frame.get());
    m_frame->setApplicationTarget(this);
    if (const QScreen* screen = primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_frame->resize(QSize(900, 1000).boundedTo(area.size() * 9 / 10));
        m_frame->move(area.center() - m_frame->rect().center());
    }
    if (!m_frame->OnCreate())
        return false;
    connect(m_frame.get(), &CMainFrame::fileDropped, this, [this](const QString& path) { OpenDocumentFile(path); });
    // Only a close that goes ahead ends the use of the comic work folders; the window goes at
    // once, and the end of the program waits for the deletion.
    connect(m_frame.get(), &CMainFrame::closing, this, [this] {
        m_document->saveReadingPlace();
        removeWorkFolders(true);
    });
    m_frame->setRecentFiles(m_recentFiles.entries());
    if (!m_document->SwitchFrameView(ViewHost::ViewKind::Ebook))
        return false;
    m_frame->paneInitialUpdate();

    if (fileName.isEmpty() || m_earlyFailure) {
        showFrame();
        // Refused before there was a window to say so.
        if (const QString message = m_earlyFailure.value_or(QString()); !message.isEmpty())
            UserMessage::show(message);
        m_earlyFailure.reset();
        return true;
    }
    // The pane takes the window's size now: the book is laid out once, at the size it is shown at.
    if (QLayout* layout = m_frame->layout())
        layout->activate();
    return true;
}

void CFolianApp::showFrame()
{
    if (!m_frame || m_frame->isVisible())
        return;
    m_frame->show();
    registerFileTypesInBackground();
}

void CFolianApp::registerFileTypesInBackground()
{
    if (m_registration)
        return;
    // On every start, so that a moved program is found again; after the window shows, since
    // nothing on screen needs it, and off the window's thread, since it writes files and starts
    // the desktop's database tools.
    FileAssociation::Places places{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                   QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                   applicationFilePath(), CMainFrame::applicationIconFolder()};
    m_registration.reset(QThread::create([places = std::move(places)] {
        FileAssociation association(places, FormatTable::fileTypes());
        association.RegisterFileTypes();
    }));
    m_registration->start(QThread::LowPriority);
}

int CFolianApp::ExitInstance()
{
    if (m_registration)
        m_registration->wait();
    // An exit without the window's close (the session ending) keeps the place too.
    if (m_document)
        m_document->saveReadingPlace();
    ShutdownFontManager();
    removeWorkFolders(false);
    return 0;
}

bool CFolianApp::OpenDocumentFile(const QString& path)
{
    return openLocalFile(QFile::encodeName(path));
}

bool CFolianApp::openLocalFile(const QByteArray& localName)
{
    m_openingName = FileNameAliases::absoluteLocalName(localName);
    m_openingRecentIndex = -1;
    return m_document->OnOpenDocument(m_nameAliases.readablePath(m_openingName));
}

void CFolianApp::onDocumentOpened()
{
    const QByteArray fullName = std::exchange(m_openingName, QByteArray());
    m_openingRecentIndex = -1;
    m_document->SetPathName(QFile::decodeName(fullName));
    m_recentFiles.Add(fullName);
    saveRecentFiles();
    m_frame->setRecentFiles(m_recentFiles.entries());
    m_frame->OnUpdateFrameTitle(true);
    m_frame->paneInitialUpdate();
    showFrame();
}

void CFolianApp::onDocumentOpenFailed(const QString&, const QString& message)
{
    if (!m_frame) {
        m_earlyFailure = message;
        return;
    }
    // Before the frame's own handler puts the message up over it.
    showFrame();
    const int recentIndex = std::exchange(m_openingRecentIndex, -1);
    m_openingName.clear();
    // A file that cannot be opened any more leaves the list; one whose open the user cancelled,
    // or whose tool was missing, stays.
    if (!message.isEmpty() && recentIndex >= 0 && recentIndex < m_recentFiles.entries().size()) {
        m_recentFiles.Remove(recentIndex);
        saveRecentFiles();
        m_frame->setRecentFiles(m_recentFiles.entries());
    }
}

void CFolianApp::removeWorkFolders(bool inBackground)
{
    // An archive still being unpacked stops first, so its folder can go with the others.
    if (m_document)
        m_document->cancelOpen();
    if (inBackground)
        WorkFolders::DeleteWorkFoldersInBackground(m_workFolders.copy());
    else
        WorkFolders::DeleteWorkFolders(m_workFolders.copy());
}

void CFolianApp::saveRecentFiles()
{
    QSettings settings = profile();
    m_recentFiles.WriteList(settings);
}

void CFolianApp::OnFileOpen()
{
    QFileDialog dialog(m_frame.get(), QStringLiteral("Open"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(FormatTable::dialogFilter());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty())
        OpenDocumentFile(chosen.first());
}

void CFolianApp::OnOpenRecentFile(int index)
{
    const QByteArray name = m_recentFiles.localName(index);
    if (name.isEmpty())
        return;
    // Set after the open starts: a file refused at once has already been handled by then.
    if (openLocalFile(name))
        m_openingRecentIndex = index;
    else {
        m_recentFiles.Remove(index);
        saveRecentFiles();
        m_frame->setRecentFiles(m_recentFiles.entries());
    }
}

bool CFolianApp::handlesCommand(int id) const
{
    if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE4)
        return id - ID_FILE_MRU_FILE1 < m_recentFiles.entries().size();
    return id == ID_FILE_OPEN || id == ID_APP_EXIT;
}

void CFolianApp::onCommand(int id)
{
    if (id == ID_FILE_OPEN)
        OnFileOpen();
    else if (id == ID_APP_EXIT)
        m_frame->close();
    else if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE4)
        OnOpenRecentFile(id - ID_FILE_MRU_FILE1);
}
