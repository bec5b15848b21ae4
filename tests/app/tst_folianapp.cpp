/*
 * Drives the real application object from start-up to exit: the book on the command line, opening
 * by dialog, drop and recent-file list, odd file names, comics, fonts and closing. main() points
 * settings and data at a temporary folder, plants what earlier runs might have left and installs a
 * filter, and only then calls InitInstance(), so start-up meets those leftovers. The filter notes
 * how the window first appeared, which is over before a test could look. Messages go to a shared
 * list that is emptied before each row. One application and window serve the tests in slot order,
 * so each inherits the open book and recent files of the one before.
 */
#include <QtTest>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>

#include <cstdio>
#include <cstdlib>

#include "CFolianApp.h"
#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CMainFrame.h"
#include "CVantleView.h"
#include "CommandId.h"
#include "LVDocView.h"
#include "MPCStatusBar.h"
#include "OpenAndWait.h"
#include "TestBooks.h"
#include "UserMessage.h"
#include "WorkFolders.h"

using TestBooks::fixture;

namespace {

// Besides being the start-up book, this is the source of each copy that copyBook() makes and of
// the good file in oddFileNames().
const QString kCommandLineBook = QStringLiteral("mobi/small-weather-calibre.mobi");

// What the main window looked like when it was first shown.
// What the reader saw first: the window's title when it first showed, and whether the book was
// in the first frame the text pane painted.
class FirstShow : public QObject {
public:
    // Installed on the application, so it sees an event before the widget concerned does. It
    // returns false to let each event go on, and the two flags make it keep the first occasion and
    // ignore later ones.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !seen && qobject_cast<CMainFrame*>(watched)) {
            seen = true;
            title = static_cast<QWidget*>(watched)->windowTitle();
        }
        if (event->type() == QEvent::Paint && !painted) {
            // A scroll area paints on its viewport, whose parent is the view, so the view is found
            // through the parent. The second condition rules out other children of the view; an
            // object without a parent gives null and is passed over.
            if (auto* view = qobject_cast<CFolianView*>(watched->parent());
                view && watched == view->viewport()) {
                painted = true;
                // The filter runs before the pane paints, so this is the state that its first
                // frame is about to draw. The document may have no book yet, hence the null check.
                const LVDocView* book = static_cast<CFolianApp*>(qApp)->document()->docView();
                bookInFirstFrame = book && book->isDocumentOpened() && book->getPageCount() > 0;
            }
        }
        return false;
    }

    bool seen = false;
    QString title;
    bool painted = false;
    bool bookInFirstFrame = false;
};

// One list for the handler and the tests, made at the first call. init() clears it, so a size of 1
// means one message in the current row.
QStringList& messages()
{
    static QStringList list;
    return list;
}

// A named function because it is installed twice: by main(), and again by messageBoxDuring() once
// its real box is gone.
void recordMessage(const QString& text)
{
    messages() << text;
}

// Writes a file named by its bytes on disk, which QFile cannot do for a name that is not UTF-8.
bool writeFile(const QByteArray& localName, const QByteArray& contents)
{
    FILE* file = std::fopen(localName.constData(), "wb");
    if (!file)
        return false;
    const size_t written = std::fwrite(contents.constData(), 1, size_t(contents.size()), file);
    // Closing comes first in the expression, so the file is closed even after a short write. Its
    // result counts too, because buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && written == size_t(contents.size());
}

// A file that cannot be read gives an empty array, the same as an empty file.
QByteArray readFixture(const QString& name)
{
    QFile file(fixture(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first recent-file entry as stored, by its bytes on disk.
QByteArray storedFirstRecentFile()
{
    const QVariant value =
        QSettings(QStringLiteral("Orvane"), QStringLiteral("Pagora")).value(QStringLiteral("Recent File List/File1"));
    // The entry may be stored as bytes or as text. Bytes are taken as they are and text is encoded
    // as a file name, so both kinds can be compared with the name on disk. A missing entry gives
    // an empty array.
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QFile::encodeName(value.toString());
}

// Shows a real message box while `open` runs and returns what it said (its title, then its
// text as assistive tools read it), closing it with its button.
QStringList messageBoxDuring(const std::function<void()>& open)
{
    // With no handler set, the message comes up as a real box. open() then stays inside the box's
    // event loop until the box is closed, so the answer has to come from a timer.
    UserMessage::setHandler({});
    QStringList seen;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be up yet when the timer fires, so this looks again every 10 ms until it
        // is visible.
        if (!box || !box->isVisible()) {
            QTimer::singleShot(10, answer);
            return;
        }
        // The name Qt gives to the label that holds a message box's text. If it is not found, an
        // empty text is recorded and the caller's comparison fails.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QAccessibleInterface* read = label ? QAccessible::queryAccessibleInterface(label) : nullptr;
        seen << box->windowTitle() << (read ? read->text(QAccessible::Name) : QString());
        // The click ends the box's event loop, which lets open() return.
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    };
    QTimer::singleShot(0, answer);
    open();
    // Recording is switched on again before returning; otherwise a message in a later test would
    // bring up a box that nobody closes.
    UserMessage::setHandler(recordMessage);
    return seen;
}

// Finds the menu by its label with the ampersand, as Qt keeps it in the action's text. Null when
// no menu has that label.
QMenu* fileMenu(CMainFrame* frame)
{
    for (QAction* action : frame->menuBar()->actions()) {
        if (action->text() == QLatin1String("&File"))
            return action->menu();
    }
    return nullptr;
}

// The File menu's recent-file items, as shown.
QStringList recentItems(CMainFrame* frame)
{
    QStringList items;
    for (QAction* action : fileMenu(frame)->actions()) {
        // Recent files are known by an ampersand and a digit, as in "&1 /books/a.mobi"; an item
        // such as "&Open" has a letter there and is passed over. Hidden items are left out because
        // the reader does not see them.
        if (action->isVisible() && action->text().startsWith(u'&') && action->text().at(1).isDigit())
            items << action->text();
    }
    return items;
}

QStringList storedRecentFiles()
{
    QSettings profile(QStringLiteral("Orvane"), QStringLiteral("Pagora"));
    profile.beginGroup(QStringLiteral("Recent File List"));
    QStringList files;
    // Looks at five places although the list holds four, so that a fifth entry left behind would
    // show up. The number stays with the path, so a gap or a wrong order shows as well.
    for (int i = 1; i <= 5; ++i) {
        const QString path = profile.value(QStringLiteral("File%1").arg(i)).toString();
        if (!path.isEmpty())
            files << QStringLiteral("File%1=%2").arg(i).arg(path);
    }
    return files;
}

// Goes back to the start first, because writing left the position at the end, and a stream open
// for both needs such a step between writing and reading.
QString readAll(FILE* file)
{
    std::rewind(file);
    QByteArray bytes;
    char buffer[256];
    size_t n;
    // Reads in pieces until nothing comes: 600 bytes arrive as 256, 256 and 88, and the next read
    // returns 0.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, qsizetype(n));
    return QString::fromLocal8Bit(bytes);
}

}  // namespace

// commandLineBookIsInTheFirstFrame() has to run before any test that opens a file: it expects the
// title and the recent files just as start-up left them.
class TestFolianApp : public QObject {
    Q_OBJECT
public:
    // Neither pointer is owned; both objects live in main() and outlast the test.
    TestFolianApp(CFolianApp* app, const FirstShow* firstShow) : m_app(app), m_firstShow(firstShow) {}

private slots:
    void initTestCase();
    void init();

    void commandLineBookIsInTheFirstFrame();
    void startUpRegistersTheFileTypes();
    void openingSetsTheTitle_data();
    void openingSetsTheTitle();
    void recentFilesKeepTheNewestFour();
    void missingRecentFileKeepsTheBook();
    void oddFileNames_data();
    void oddFileNames();
    void openDialogOpensTheFirstChosenFile_data();
    void openDialogOpensTheFirstChosenFile();
    void droppedFilesOpenTheFirst();
    void fontsInAFolder_data();
    void fontsInAFolder();
    void startUpPurgedOldWorkFolders();
    void comicShowsInTheComicViewAndGoesWithIt();
    void damagedComicThenAGoodOne_data();
    void damagedComicThenAGoodOne();
    // Last: the window is gone afterwards.
    void exitAsksTheComponent_data();
    void exitAsksTheComponent();

private:
    QString copyBook(const QString& name);
    QString title() const { return m_app->mainFrame()->windowTitle(); }

    CFolianApp* m_app;
    const FirstShow* m_firstShow;
    // Holds the copied books until the test object goes at the end of main(), after
    // ExitInstance(), so an open copy keeps its file while the application shuts down.
    QTemporaryDir m_books;
};

void TestFolianApp::initTestCase()
{
    QVERIFY(m_books.isValid());
    QVERIFY(m_app->mainFrame());
    // The window shows once the command-line book is open.
    QTRY_VERIFY(m_app->mainFrame()->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(m_app->mainFrame()));
}

void TestFolianApp::init()
{
    messages().clear();
    // Without a window manager nothing gives the window back its activation after a dialog.
    m_app->mainFrame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_app->mainFrame()));
}

QString TestFolianApp::copyBook(const QString& name)
{
    // QFile::copy() does not overwrite, so an earlier copy of that name is removed first. The
    // absolute path is returned because the recent-file list is compared with it; an empty string
    // means the copy failed.
    const QString path = m_books.filePath(name);
    QFile::remove(path);
    return QFile::copy(fixture(kCommandLineBook), path) ? QFileInfo(path).absoluteFilePath() : QString();
}

void TestFolianApp::commandLineBookIsInTheFirstFrame()
{
    // The book named on the command line is read while the window is made: the window shows
    // with it, and the text pane's first frame holds its first screen, not an empty page.
    const QString path = QFileInfo(fixture(kCommandLineBook)).absoluteFilePath();
    // The first paint can come some time after the window shows, so this waits; the fields checked
    // next were filled at those moments and not now.
    QTRY_VERIFY(m_firstShow->painted);
    QVERIFY(m_firstShow->seen);
    QCOMPARE(m_firstShow->title, QStringLiteral("small-weather-calibre.mobi - Pagora"));
    QVERIFY(m_firstShow->bookInFirstFrame);
    QCOMPARE(m_app->document()->GetPathName(), path);
    QCOMPARE(title(), QStringLiteral("small-weather-calibre.mobi - Pagora"));
    // main() stored four earlier entries. The start-up book takes the first place, three of them
    // move down, and /earlier/4.mobi falls off the end.
    QCOMPARE(storedRecentFiles(), QStringList({QStringLiteral("File1=") + path, "File2=/earlier/1.mobi",
                                               "File3=/earlier/2.mobi", "File4=/earlier/3.mobi"}));
    QVERIFY(messages().isEmpty());
    // The first show and paint are recorded, so later events need not pass through the filter. The
    // cast is there because the test holds it as const.
    qApp->removeEventFilter(const_cast<FirstShow*>(m_firstShow));
}

void TestFolianApp::startUpRegistersTheFileTypes()
{
    // The test's own folders, set before the application started.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Stops the test if the folders are not temporary ones, since what follows would then look at
    // the user's own registration.
    QVERIFY(data.startsWith(QDir::tempPath()) && config.startsWith(QDir::tempPath()));
    // The registration runs beside the window once it shows; the scalable icon is its last file.
    QTRY_VERIFY(QFileInfo::exists(data + QStringLiteral("/icons/hicolor/scalable/apps/pagora.svg")));

    QFile entry(data + QStringLiteral("/applications/pagora.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // Picks out the Exec lines, so that the count below shows that the entry has exactly one.
    const QStringList exec =
        QString::fromUtf8(entry.readAll()).split(u'\n').filter(QRegularExpression(QStringLiteral("^Exec=")));
    // This program is the one started, quoted only if its path needs it.
    const QString program = QCoreApplication::applicationFilePath();
    QCOMPARE(exec.size(), 1);
    QVERIFY2(exec.first() == QStringLiteral("Exec=") + program + QStringLiteral(" %f") ||
                 exec.first() == QStringLiteral("Exec=\"") + program + QStringLiteral("\" %f"),
             qPrintable(exec.first()));

    QFile list(config + QStringLiteral("/mimeapps.list"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    // Split into lines so that contains() compares whole lines and not parts of a longer one.
    const QStringList lines = QString::fromUtf8(list.readAll()).split(u'\n');
    QVERIFY(lines.contains(QStringLiteral("[Added Associations]")));
    QVERIFY(lines.contains(QStringLiteral("application/x-mobipocket-ebook=pagora.desktop;")));
    QVERIFY(QFileInfo::exists(data + QStringLiteral("/mime/packages/pagora.xml")));

    // The icon comes from the program's own resources.
    QFile icon(data + QStringLiteral("/icons/hicolor/48x48/apps/pagora.png"));
    QFile resource(QStringLiteral(":/icons/app-48.png"));
    QVERIFY(icon.open(QIODevice::ReadOnly) && resource.open(QIODevice::ReadOnly));
    QVERIFY(icon.readAll() == resource.readAll());
}

// The rows build on each other: the first leaves a book open, the three refusals must leave that
// book in place, and the last goes back to the start-up book for the tests that follow.
void TestFolianApp::openingSetsTheTitle_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");  // empty: the title stays as it was
    QTest::addColumn<QString>("message");

    QTest::newRow("another book") << fixture("azw/lantern-ledger-mobi6.azw") << "lantern-ledger-mobi6.azw - Pagora"
                                  << "";
    // The expected message is just its beginning, because the test compares with startsWith() and
    // the reason that follows is not checked here.
    QTest::newRow("missing file") << fixture("mobi/no-such-book.mobi") << ""
                                  << "Could not open no-such-book.mobi";
    QTest::newRow("not a book's name") << fixture("names/weatherbook") << ""
                                       << "Please input valid file (*.lit;.mobi;.azw;.chm;.cbz;.epub)";
    QTest::newRow("damaged book") << fixture("malformed/random-bytes.mobi") << ""
                                  << "Could not open random-bytes.mobi";
    QTest::newRow("back to the first book") << fixture(kCommandLineBook) << "small-weather-calibre.mobi - Pagora"
                                            << "";
}

void TestFolianApp::openingSetsTheTitle()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, message);

    // The fetched variable hides the member function of the same name, hence this->.
    const QString titleBefore = this->title();
    const QStringList recentBefore = m_app->recentFiles().entries();
    const QString pathBefore = m_app->document()->GetPathName();

    // An empty expected title stands for a refusal, so the result of opening must be false exactly
    // then.
    QCOMPARE(appOpen(*m_app, file), !title.isEmpty());
    if (title.isEmpty()) {
        // A refused file changes nothing: the title, the recent files and the open document are as
        // before, and one message tells of it.
        QCOMPARE(this->title(), titleBefore);
        QCOMPARE(m_app->recentFiles().entries(), recentBefore);
        QCOMPARE(m_app->document()->GetPathName(), pathBefore);
        QCOMPARE(messages().size(), 1);
        QVERIFY2(messages().first().startsWith(message), qPrintable(messages().first()));
    } else {
        QCOMPARE(this->title(), title);
        // The newest file comes first, by its absolute path even when the file was given by a
        // relative one.
        QCOMPARE(m_app->recentFiles().entries().first(), QFileInfo(file).absoluteFilePath());
        QVERIFY(messages().isEmpty());
    }
}

void TestFolianApp::recentFilesKeepTheNewestFour()
{
    QStringList books;
    // Five books for four places, so that the first one opened has to drop out.
    for (int i = 1; i <= 5; ++i) {
        books << copyBook(QStringLiteral("recent %1.mobi").arg(i));
        QVERIFY(appOpen(*m_app, books.last()));
    }
    // Takes book numbers counted from 1, newest first, and checks the profile and the menu against
    // them. With {5, 4, 3, 2} the first step reads books[4], so "File1=" and "&1 " must both be
    // followed by the path of recent 5.mobi.
    const auto expect = [&](const QList<int>& order) {
        QStringList stored;
        QStringList items;
        for (int i = 0; i < order.size(); ++i) {
            stored << QStringLiteral("File%1=%2").arg(i + 1).arg(books[order[i] - 1]);
            items << QStringLiteral("&%1 %2").arg(i + 1).arg(books[order[i] - 1]);
        }
        QCOMPARE(storedRecentFiles(), stored);
        QCOMPARE(recentItems(m_app->mainFrame()), items);
    };
    expect({5, 4, 3, 2});

    // Opening one again moves it to the top instead of listing it twice.
    QVERIFY(appOpen(*m_app, books[2]));
    // Book 3 stood third. It goes to the front, 5 and 4 move down one place each, and 2 stays
    // fourth.
    expect({3, 5, 4, 2});

    // Chosen from the File menu.
    QMenu* menu = fileMenu(m_app->mainFrame());
    // popup() returns while the menu is open, so the test can go on and click in it; exec() would
    // wait here.
    menu->popup(m_app->mainFrame()->mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QAction* third = nullptr;
    for (QAction* action : menu->actions()) {
        // After {3, 5, 4, 2} the third item is book 4, which the title below confirms.
        if (action->text().startsWith(QLatin1String("&3 ")))
            third = action;
    }
    QVERIFY(third);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(third).center());
    QTRY_COMPARE(title(), QStringLiteral("recent 4.mobi - Pagora"));
    // Choosing from the menu moves an entry up just as opening does: 4 leaves the third place for
    // the first.
    expect({4, 3, 5, 2});
}

void TestFolianApp::missingRecentFileKeepsTheBook()
{
    const QString gone = copyBook(QStringLiteral("gone.mobi"));
    const QString kept = copyBook(QStringLiteral("kept.mobi"));
    QVERIFY(appOpen(*m_app, gone));
    QVERIFY(appOpen(*m_app, kept));
    // Kept to show at the end that the same book object is still there, and was not closed and
    // loaded again.
    const LVDocView* openBook = m_app->document()->docView();
    // Removed only after it was opened and listed, so that its entry points at a file that is
    // gone.
    QVERIFY(QFile::remove(gone));

    QAction* goneItem = nullptr;
    for (QAction* action : fileMenu(m_app->mainFrame())->actions()) {
        // kept.mobi was opened after it, so the missing file has the second place.
        if (action->isVisible() && action->text() == QStringLiteral("&2 ") + gone)
            goneItem = action;
    }
    QVERIFY(goneItem);
    // Runs the item's command without opening the menu.
    goneItem->trigger();

    QCOMPARE(messages().size(), 1);
    QVERIFY2(messages().first().startsWith(QLatin1String("Could not open gone.mobi")), qPrintable(messages().first()));
    QCOMPARE(title(), QStringLiteral("kept.mobi - Pagora"));
    QCOMPARE(m_app->document()->GetPathName(), kept);
    QCOMPARE(m_app->document()->docView(), openBook);
    // The failed entry has left the list, the menu and the profile; the others stay.
    QCOMPARE(m_app->recentFiles().entries().first(), kept);
    QVERIFY(!m_app->recentFiles().entries().contains(gone));
    for (const QString& item : recentItems(m_app->mainFrame()))
        QVERIFY2(!item.endsWith(gone), qPrintable(item));
    QVERIFY(recentItems(m_app->mainFrame()).first().endsWith(kept));
    for (const QString& stored : storedRecentFiles())
        QVERIFY2(!stored.endsWith(gone), qPrintable(stored));
}

void TestFolianApp::oddFileNames_data()
{
    // Bytes and not a QString, because the last name is not valid UTF-8 and a string could not
    // carry it unchanged.
    QTest::addColumn<QByteArray>("name");  // on disk
    QTest::addColumn<QString>("shown");    // in the title and in messages
    QTest::addColumn<QString>("inMenu");   // at the end of the recent-file item

    // Qt reads "[*]" in a window title as the place of its modified mark and would take it out, so
    // the name has to be protected to show in full.
    QTest::newRow("Qt's modified mark") << QByteArray("notes [*] draft.mobi") << "notes [*] draft.mobi"
                                        << "notes [*] draft.mobi";
    // In a menu item a tab begins the shortcut column, which would cut the name in two, so the
    // item shows the symbol for a tab in its place. The line feed below is treated alike.
    QTest::newRow("a tab") << QByteArray("tab\there.mobi") << "tab\there.mobi" << u"tab\u2409here.mobi"_qs;
    // A single ampersand would underline the next character in a menu, so it is doubled there; the
    // title shows it once.
    QTest::newRow("markup") << QByteArray("<b>bold <i>x & y.mobi") << "<b>bold <i>x & y.mobi"
                            << "<b>bold <i>x && y.mobi";
    QTest::newRow("quotes") << QByteArray("\"quoted\" 'single'.mobi") << "\"quoted\" 'single'.mobi"
                            << "\"quoted\" 'single'.mobi";
    QTest::newRow("shell") << QByteArray("$(touch x) `id`.mobi") << "$(touch x) `id`.mobi"
                           << "$(touch x) `id`.mobi";
    QTest::newRow("a line feed") << QByteArray("new\nline.mobi") << "new\nline.mobi" << u"new\u240Aline.mobi"_qs;
    // Latin-1 bytes, not UTF-8: shown with the replacement character, opened by its bytes.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9 cr\xe8me.mobi") << u"caf\uFFFD cr\uFFFDme.mobi"_qs
                               << u"caf\uFFFD cr\uFFFDme.mobi"_qs;
}

void TestFolianApp::oddFileNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFETCH(QString, inMenu);

    const QByteArray folder = QFile::encodeName(m_books.path());
    // Two folders, so that a good and a damaged file can have the same name.
    QVERIFY(QDir(m_books.path()).mkpath(QStringLiteral("odd")) && QDir(m_books.path()).mkpath(QStringLiteral("bad")));
    const QByteArray book = folder + "/odd/" + name;
    const QByteArray damaged = folder + "/bad/" + name;
    QVERIFY(writeFile(book, readFixture(kCommandLineBook)));
    QVERIFY(writeFile(damaged, readFixture(QStringLiteral("malformed/random-bytes.mobi"))));

    // Opened by its name on disk, as the command line gives it.
    QVERIFY(appOpenLocal(*m_app, book));
    QVERIFY2(messages().isEmpty(), qPrintable(messages().join(u'\n')));
    // Asks the window handle, which has the title as given to the window system, after Qt has
    // dealt with "[*]". windowTitle() would return the text before that step.
    QTRY_COMPARE(m_app->mainFrame()->windowHandle()->title(), shown + QStringLiteral(" - Pagora"));
    const QString item = recentItems(m_app->mainFrame()).first();
    QVERIFY2(item.startsWith(QLatin1String("&1 ")) && item.endsWith(u'/' + inMenu), qPrintable(item));
    QVERIFY(!item.contains(u'\t'));
    // Compared as bytes in the list and in the profile. A path shown with replacement characters
    // cannot be turned back into the name on disk, so the text alone would not be enough to open
    // the file again.
    QCOMPARE(m_app->recentFiles().localName(0), book);
    QCOMPARE(storedFirstRecentFile(), book);

    // A damaged file of the same name: the message names it as it is.
    const QStringList box = messageBoxDuring([&] { QVERIFY(!appOpenLocal(*m_app, damaged)); });
    // The box is compared in full, its title and then its text as read out, so markup in a name
    // must come through as plain characters.
    QCOMPARE(box, QStringList({QStringLiteral("Pagora"), QStringLiteral("Could not open ") + shown +
                                                             QStringLiteral(": the file is damaged or is not a "
                                                                            "supported book.")}));
    // The refused file leaves the earlier book's title in place.
    QTRY_COMPARE(m_app->mainFrame()->windowHandle()->title(), shown + QStringLiteral(" - Pagora"));

    // Another book, then the odd one again from the recent-file list.
    QVERIFY(appOpen(*m_app, fixture(kCommandLineBook)));
    QMenu* menu = fileMenu(m_app->mainFrame());
    menu->popup(m_app->mainFrame()->mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QAction* second = nullptr;
    for (QAction* action : menu->actions()) {
        // The book just opened took the first place and the damaged file was not listed, so the
        // odd name is second.
        if (action->isVisible() && action->text().startsWith(QLatin1String("&2 ")))
            second = action;
    }
    QVERIFY(second);
    QVERIFY2(second->text().endsWith(u'/' + inMenu), qPrintable(second->text()));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(second).center());
    QTRY_COMPARE(m_app->mainFrame()->windowHandle()->title(), shown + QStringLiteral(" - Pagora"));
    // The menu item shows symbols or replacement characters, yet the file opened must be the one
    // with the original bytes.
    QCOMPARE(m_app->recentFiles().localName(0), book);
    // The message about the damaged file went to the real box and not into the list, so the list
    // is still empty.
    QVERIFY(messages().isEmpty());
}

void TestFolianApp::openDialogOpensTheFirstChosenFile_data()
{
    QTest::addColumn<QStringList>("chosen");  // empty: the dialog is cancelled
    QTest::addColumn<QString>("title");

    // The name that sorts later is chosen first, so the test tells the order of choice from
    // alphabetical order.
    QTest::newRow("two files") << QStringList{"second pick.mobi", "first pick.mobi"} << "second pick.mobi - Pagora";
    QTest::newRow("one file") << QStringList{"first pick.mobi"} << "first pick.mobi - Pagora";
    QTest::newRow("cancelled") << QStringList() << "";
}

void TestFolianApp::openDialogOpensTheFirstChosenFile()
{
    QFETCH(QStringList, chosen);
    QFETCH(QString, title);

    QVERIFY(!copyBook(QStringLiteral("first pick.mobi")).isEmpty());
    QVERIFY(!copyBook(QStringLiteral("second pick.mobi")).isEmpty());
    // The fetched variable hides the member function here too. For the cancelled row this is the
    // title expected at the end.
    const QString titleBefore = this->title();

    QString dialogTitle;
    QStringList filters;
    // Starts with a value other than the expected one, so that the check below passes only if the
    // dialog was really read.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool answered = false;
    // Runs from a timer inside the dialog's event loop, and looks again every 10 ms until the
    // dialog is visible.
    std::function<void()> answer = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            QTimer::singleShot(10, answer);
            return;
        }
        answered = true;
        dialogTitle = dialog->windowTitle();
        filters = dialog->nameFilters();
        mode = dialog->fileMode();
        if (chosen.isEmpty()) {
            dialog->reject();
            return;
        }
        // The chosen names carry no folder, so the dialog has to be in theirs.
        dialog->setDirectory(m_books.path());
        // Several names are given to the dialog as quoted names with spaces between. The quotes
        // matter even for one file, since these names contain a space.
        QStringList quoted;
        for (const QString& name : chosen)
            quoted << u'"' + name + u'"';
        dialog->selectFile(quoted.join(u' '));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
        // going through the base still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog checks the names first
    };
    QTimer::singleShot(0, answer);
    // Returns once the dialog has been closed, so the timer has to be started before this key is
    // sent.
    QTest::keyClick(m_app->mainFrame(), Qt::Key_O, Qt::ControlModifier);

    QVERIFY(answered);
    QCOMPARE(dialogTitle, QStringLiteral("Open"));
    QCOMPARE(filters, QStringList{QStringLiteral("eBook Files (*.lit *.cbz *.mobi *.azw *.chm *.epub)")});
    QCOMPARE(mode, QFileDialog::ExistingFiles);
    QTRY_COMPARE(this->title(), title.isEmpty() ? titleBefore : title);
    QVERIFY(messages().isEmpty());
}

void TestFolianApp::droppedFilesOpenTheFirst()
{
    const QString first = copyBook(QStringLiteral("dropped first.mobi"));
    const QString second = copyBook(QStringLiteral("dropped second.mobi"));
    CMainFrame* frame = m_app->mainFrame();

    QMimeData data;
    // The web address comes first on purpose: it is no local file, so it has to be passed over and
    // the first local one opened.
    data.setUrls({QUrl(QStringLiteral("https://example.test/web.mobi")), QUrl::fromLocalFile(first),
                  QUrl::fromLocalFile(second)});
    // Dropped on the book, where users drop, as the window system delivers it: to the widget
    // under the pointer, entering, then the drop.
    auto* view = qobject_cast<QAbstractScrollArea*>(frame->activeView());
    QVERIFY(view);
    const QPoint centre = view->viewport()->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so that an accepted event afterwards means a handler accepted it.
    // sendEvent() delivers at once, so the answer can be read on the next line.
    enter.ignore();
    QApplication::sendEvent(view->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(view->viewport(), &drop);
    QVERIFY(drop.isAccepted());

    QTRY_COMPARE(title(), QStringLiteral("dropped first.mobi - Pagora"));
    QCOMPARE(m_app->recentFiles().entries().first(), first);
    // Dropping two books opens one; the second must not even reach the recent-file list.
    QVERIFY(!m_app->recentFiles().entries().contains(second));
}

void TestFolianApp::fontsInAFolder_data()
{
    QTest::addColumn<QStringList>("fonts");   // copies of a real font
    QTest::addColumn<QStringList>("broken");  // files of random bytes
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("registered");

    QTest::newRow("a font") << QStringList{"a.ttf"} << QStringList() << QStringList() << "loading font: a.ttf\n" << 1;
    // These rows give no output and count nothing: a bare extension, an upper-case one, a
    // different one, and a folder. The match is on case and needs a name before the extension.
    QTest::newRow("nothing but the extension") << QStringList{".ttf"} << QStringList() << QStringList() << "" << 0;
    QTest::newRow("upper-case extension") << QStringList{"Font.TTF"} << QStringList() << QStringList() << "" << 0;
    QTest::newRow("another extension") << QStringList{"font.ttf.bak", "font.otf"} << QStringList() << QStringList()
                                       << "" << 0;
    QTest::newRow("a folder named like a font") << QStringList() << QStringList() << QStringList{"x.ttf"} << "" << 0;
    // A broken font is announced like any other, then reported as failed and left out of the
    // count.
    QTest::newRow("a broken font") << QStringList() << QStringList{"bad.ttf"} << QStringList()
                                   << "loading font: bad.ttf\n    failed\n"
                                   << 0;
    // Five entries, of which two are tried: a.ttf loads and bad.ttf fails, so the count is 1. The
    // output is compared as a whole, so the order of the two matters as well.
    QTest::newRow("all together") << QStringList{"a.ttf", ".ttf", "Font.TTF"} << QStringList{"bad.ttf"}
                                  << QStringList{"x.ttf"} << "loading font: a.ttf\nloading font: bad.ttf\n    failed\n"
                                  << 1;
}

void TestFolianApp::fontsInAFolder()
{
    QFETCH(QStringList, fonts);
    QFETCH(QStringList, broken);
    QFETCH(QStringList, folders);
    QFETCH(QString, output);
    QFETCH(int, registered);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString& name : fonts)
        QVERIFY(QFile::copy(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), folder.filePath(name)));
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (const QString& name : broken) {
        QByteArray bytes(20000, '\0');
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    for (const QString& name : folders)
        QVERIFY(QDir(folder.path()).mkdir(name));

    // A temporary stream takes the printed lines. It disappears when closed, so it is read before
    // fclose().
    FILE* out = std::tmpfile();
    QVERIFY(out);
    const int count = CFolianApp::registerFontsInFolder(folder.path(), out);
    const QString printed = readAll(out);
    std::fclose(out);
    QCOMPARE(printed, output);
    QCOMPARE(count, registered);
}

void TestFolianApp::exitAsksTheComponent_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closes");

    // In this order: the window has to be open for the second row.
    QTest::newRow("the component keeps the window open") << QByteArray("2") << false;
    QTest::newRow("the component lets it close") << QByteArray("0") << true;
}

void TestFolianApp::exitAsksTheComponent()
{
    // Handed to the test library through an environment variable, set just before the menu is
    // used.
    QFETCH(QByteArray, answer);
    QFETCH(bool, closes);

    CMainFrame* frame = m_app->mainFrame();
    QVERIFY(frame->isVisible());
    frame->setAdLibraryPath(QStringLiteral(ADS_TEST_LIBRARY));
    qputenv("PAGORA_TEST_ADS_RESULT", answer);
    const QString workFolder = m_books.filePath(QStringLiteral("comic work"));
    // A folder with a file in it, added to the application's own list as if a comic had left it,
    // so that closing has something to delete and the deletion has to cope with content.
    QVERIFY(QDir().mkpath(workFolder));
    QFile page(workFolder + QStringLiteral("/01.jpg"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.close();
    m_app->m_workFolders.append(workFolder);
    // Removes any earlier value, so that a placement found below was written by this exit.
    QSettings(QStringLiteral("Orvane")).remove(QStringLiteral("MAIN_WP"));
    // Set up before the click, since a signal sent earlier than the spy is not counted.
    QSignalSpy closing(frame, &CMainFrame::closing);

    QMenu* menu = fileMenu(frame);
    menu->popup(frame->mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QAction* exit = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QLatin1String("E&xit"))
            exit = action;
    }
    QVERIFY(exit);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(exit).center());
    // Taken away again so that the answer does not outlast this row.
    qunsetenv("PAGORA_TEST_ADS_RESULT");

    // Closing and hiding go together: a refused exit leaves the window on screen and sends no
    // signal.
    QCOMPARE(frame->isVisible(), !closes);
    QCOMPARE(closing.isEmpty(), !closes);
    // A closing window leaves the deletion to a worker.
    if (closes)
        QTRY_VERIFY(!QFileInfo::exists(workFolder));
    else
        QVERIFY(QFileInfo::exists(workFolder));
    const QVariant placement = QSettings(QStringLiteral("Orvane")).value(QStringLiteral("MAIN_WP"));
    if (!closes) {
        // Staying open must not store a placement either; the checks after this apply only to a
        // window that closed.
        QVERIFY(!placement.isValid());
        return;
    }
    // The organisation's settings, not the program's profile.
    QCOMPARE(placement.typeId(), int(QMetaType::QByteArray));
    QCOMPARE(placement.toByteArray().size(), 44);
    QSettings profile(QStringLiteral("Orvane"), QStringLiteral("Pagora"));
    // Without this, a lookup in the program's profile would go on to the organisation's settings,
    // find the value there and make the next check fail.
    profile.setFallbacksEnabled(false);
    QVERIFY(!profile.contains(QStringLiteral("MAIN_WP")));
}

void TestFolianApp::startUpPurgedOldWorkFolders()
{
    // main() left a crashed run's folders and a batch-like file in the converter folder.
    const QDir mirvel(WorkFolders::applicationDataFolder() + QStringLiteral("/Mirvel"));
    // One of these held a subfolder and the other was empty, so both kinds are removed, while the
    // plain file beside them stays.
    QVERIFY(!mirvel.exists(QStringLiteral("tmpImageName1")));
    QVERIFY(!mirvel.exists(QStringLiteral("tmpImageName2")));
    QVERIFY(QFileInfo(mirvel.filePath(QStringLiteral("mirvel42.bat"))).isFile());
}

namespace {

QString paneText(CMainFrame* frame)
{
    return frame->statusBarPanes()->GetPaneText(0);
}

// Slots count from 1, so slot 2 is index 1. value() gives null for a slot past the end instead of
// stopping the program.
QAction* toolbarAction(CMainFrame* frame, int slot)
{
    return frame->toolBar()->actions().value(slot - 1);
}

}  // namespace

void TestFolianApp::comicShowsInTheComicViewAndGoesWithIt()
{
    CMainFrame* frame = m_app->mainFrame();
    QVERIFY(appOpen(*m_app, fixture(QStringLiteral("mobi/lantern-ledger-mobi6.mobi"))));
    QVERIFY(qobject_cast<CFolianView*>(frame->activeView()));
    QVERIFY(frame->commandAction(ID_FIND_TEXT)->isEnabled());

    QVERIFY(appOpen(*m_app, fixture(QStringLiteral("cbz/portrait-24.cbz"))));
    auto* comic = qobject_cast<CVantleView*>(frame->activeView());
    QVERIFY(comic);
    QCOMPARE(title(), QStringLiteral("portrait-24.cbz - Pagora"));
    QCOMPARE(paneText(frame), QStringLiteral("Image Size (1200*1800)      1/24 Pages"));
    // Noted while the comic is open, because the path is needed after its view is gone.
    const QString folder = m_app->document()->comicWorkFolder();
    QVERIFY(QFileInfo(folder).isDir());
    // Also on the application's list, from which exitAsksTheComponent() shows that folders are
    // deleted at exit.
    QVERIFY(m_app->m_workFolders.contains(folder));
    // What only a book has is off, in the menus and on the toolbar's second button.
    frame->updateCommandUI();
    for (int id : {ID_BOOK_INFO, ID_FIND_TEXT, ID_COPY_TEXT, ID_SELECT_ALL_TEXT})
        QVERIFY2(!frame->commandAction(id)->isEnabled(), qPrintable(QString::number(id)));
    // Menu and toolbar share one action object, so the disabled state checked above holds for the
    // button as well.
    QCOMPARE(toolbarAction(frame, 2), frame->commandAction(ID_BOOK_INFO));
    QVERIFY(frame->commandAction(ID_NEXT_PAGE)->isEnabled());
    QTest::keyClick(comic, Qt::Key_PageDown);
    QCOMPARE(paneText(frame), QStringLiteral("Image Size (1200*1800)      2/24 Pages"));
    frame->commandAction(ID_LAST_PAGE)->trigger();
    QCOMPARE(paneText(frame), QStringLiteral("Image Size (1200*1800)      24/24 Pages"));

    // A book again: the ebook view comes back and the comic's folder goes with the comic view.
    QPointer<CVantleView> gone(comic);
    QVERIFY(appOpen(*m_app, fixture(QStringLiteral("chm/kestrel-handbook-utf8.chm"))));
    QVERIFY(qobject_cast<CFolianView*>(frame->activeView()));
    QVERIFY(gone.isNull());
    // The work folder goes as soon as a book replaces the comic, without waiting for the exit.
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(frame->commandAction(ID_FIND_TEXT)->isEnabled());
    QVERIFY(paneText(frame).startsWith(QStringLiteral("Pages ")));
    QVERIFY(messages().isEmpty());
}

void TestFolianApp::damagedComicThenAGoodOne_data()
{
    QTest::addColumn<QString>("archive");
    QTest::newRow("zero bytes") << "cbz/zero-byte.cbz";
    QTest::newRow("random bytes") << "cbz/random-bytes.cbz";
    QTest::newRow("no JPEG") << "cbz/no-jpeg.cbz";
}

void TestFolianApp::damagedComicThenAGoodOne()
{
    QFETCH(QString, archive);
    CMainFrame* frame = m_app->mainFrame();
    // Unlike a damaged book, which is refused, a damaged comic counts as opened: the comic view
    // comes up without a picture and one message tells why.
    QVERIFY(appOpen(*m_app, fixture(archive)));
    QCOMPARE(messages(), QStringList{QStringLiteral("Could not load the image file.")});
    auto* comic = qobject_cast<CVantleView*>(frame->activeView());
    QVERIFY(comic);
    // Blank and quiet, but it still answers.
    QVERIFY(!comic->isReady());
    const QString before = paneText(frame);
    // With no page to show, a page key and a zoom command must leave the status text alone.
    QTest::keyClick(comic, Qt::Key_PageDown);
    frame->commandAction(ID_ZOOM_IN)->trigger();
    QCOMPARE(paneText(frame), before);
    // Emptied here so that the last check speaks of the good archive only.
    messages().clear();
    QVERIFY(appOpen(*m_app, fixture(QStringLiteral("cbz/subfolder-ch1.cbz"))));
    QCOMPARE(paneText(frame), QStringLiteral("Image Size (1200*1800)      1/5 Pages"));
    QVERIFY(messages().isEmpty());
}

// The application object is the program's own, with a book on its command line, so the tests
// see the start-up the user sees. Settings, the program's data and its registration as the
// reader of its file types go to folders of this run only.
int main(int argc, char** argv)
{
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    // Set before the application is made, because start-up takes its folders from the environment.
    // The paths are encoded since qputenv() takes bytes.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings.path() + QStringLiteral("/data")));
    // Both formats and both scopes are redirected before the first QSettings is made, so neither
    // the user's nor the machine's own settings can reach the tests.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settings.path());
        QSettings::setPath(format, QSettings::SystemScope, settings.path() + QStringLiteral("/system"));
    }
    // In place before InitInstance(), so that a message during start-up is recorded too and the
    // first-frame test can check that there was none.
    UserMessage::setHandler(recordMessage);
    // The archiver and the converters lie in the build folder, not beside the test.
    WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR));
    {
        // What a crashed run left in the converter folder.
        const QString mirvel = settings.path() + QStringLiteral("/data/Mirvel");
        // mkpath() makes the parent folders as well, so the converter folder is there for the
        // batch file below.
        QDir().mkpath(mirvel + QStringLiteral("/tmpImageName1/ch1"));
        QDir().mkpath(mirvel + QStringLiteral("/tmpImageName2"));
        QFile batch(mirvel + QStringLiteral("/mirvel42.bat"));
        if (!batch.open(QIODevice::WriteOnly))
            return 1;
    }
    {
        // A list left by an earlier run, already full.
        QSettings profile(QStringLiteral("Orvane"), QStringLiteral("Pagora"));
        // The block ends before the application is made: the settings object writes its values out
        // when it is destroyed, so start-up finds them.
        profile.beginGroup(QStringLiteral("Recent File List"));
        for (int i = 1; i <= 4; ++i)
            profile.setValue(QStringLiteral("File%1").arg(i), QStringLiteral("/earlier/%1.mobi").arg(i));
    }

    // A variable of its own, because the argument list points into its bytes and the application
    // may read them for as long as it lives.
    QByteArray book = QFile::encodeName(fixture(kCommandLineBook));
    char* appArgv[] = {argv[0], book.data(), nullptr};
    int appArgc = 2;
    CFolianApp app(appArgc, appArgv);
    FirstShow firstShow;
    // After the application exists, as the filter is attached to it, and before InitInstance(),
    // which makes the window; any later and the first show could be missed.
    app.installEventFilter(&firstShow);
    if (!app.InitInstance())
        return 1;

    TestFolianApp test(&app, &firstShow);
    // The test's own options go here and not to the application, which was given just the book.
    const int result = QTest::qExec(&test, argc, argv);
    // The window is already closed if the exit test has run. This call comes while the test object
    // and its folder of books still exist.
    app.ExitInstance();
    return result;
}

#include "tst_folianapp.moc"
