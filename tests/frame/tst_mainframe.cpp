#include <QtTest>

#include <QAccessible>
#include <QDataStream>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CMainFrame.h"
#include "CommandId.h"
#include "LVDocView.h"
#include "MPCStatusBar.h"
#include "OpenAndWait.h"
#include "TestBooks.h"
#include "ToolRunner.h"

namespace {

// QSettings opened with the organization alone and with organization and application are two
// separate stores. The window placement belongs to the first, while "HomePage" and "AdPage" are
// written to the second.
const QString kOrganization = QStringLiteral("Orvane");
const QString kApplication = QStringLiteral("Pagora");
const QString kPlacementKey = QStringLiteral("MAIN_WP");

const QSet<int> kPageCommands{ID_FIRST_PAGE, ID_PREV_PAGE, ID_NEXT_PAGE, ID_LAST_PAGE,
                              ID_ZOOM_IN,    ID_ZOOM_OUT,  ID_HOME_LINK};
const QSet<int> kTextCommands{ID_BOOK_INFO, ID_FIND_TEXT, ID_COPY_TEXT, ID_SELECT_ALL_TEXT, ID_GO_BACK};

// Receives the addresses the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls the handler by the name "open", so this has to stay a slot with that
    // name and a QUrl argument.
    void open(const QUrl& url) { opened.append(url); }
};

// A stop on the command route that remembers what reached it.
class RecordingTarget : public CommandTarget {
public:
    explicit RecordingTarget(QSet<int> handled) : handled(std::move(handled)) {}
    // The frame's states follow this answer: a command that no stop on the route claims is shown
    // disabled.
    bool handlesCommand(int id) const override { return handled.contains(id); }
    void onCommand(int id) override { received.append(id); }

    // Public so that a test can change the answer while the frame is running, without the frame
    // being told.
    QSet<int> handled;
    // In order of arrival, with repeats kept, so a command delivered twice fails a comparison with
    // a single id.
    QList<int> received;
};

// A pane view other than the ebook view, such as the comic view, which handles only some of the
// view commands.
class PaneStandIn : public QWidget, public RecordingTarget {
public:
    // Strong focus lets the view take the keyboard by click and by Tab; the shortcut tests wait
    // for it to have the focus before they press keys.
    explicit PaneStandIn(QSet<int> handled) : RecordingTarget(std::move(handled)) { setFocusPolicy(Qt::StrongFocus); }
};

// The frame as the application sets it up, with the ebook view in its pane and a recording
// application at the end of the route.
struct FrameUnderTest {
    // `adLibrary` empty: the program's own place for the close-time component.
    explicit FrameUnderTest(const QRect& initialGeometry = QRect(40, 50, 560, 420),
                            const QString& adLibrary = QStringLiteral("/nonexistent/libads.so"))
    {
        // The application joins the route before OnCreate() and before any view is installed, so
        // the first command states already take it into account.
        frame.setApplicationTarget(&application);
        if (!adLibrary.isEmpty())
            frame.setAdLibraryPath(adLibrary);
        document.setViewHost(&frame);
        // The geometry is set before OnCreate(), which replaces it when a usable placement is
        // stored. If none is, the frame keeps this rectangle, and the restore test relies on that.
        frame.setGeometry(initialGeometry);
        // The view is put in only if the frame was created; either failure leaves `created` false
        // for the tests that check it.
        created = frame.OnCreate() && document.SwitchFrameView(ViewHost::ViewKind::Ebook);
        frame.paneInitialUpdate();
    }

    // Puts a view handling `handled` in the pane; the frame deletes it when it is replaced.
    PaneStandIn* installStandIn(const QSet<int>& handled)
    {
        auto* view = new PaneStandIn(handled);
        // The same object is handed over twice, as the widget to show and as the stop on the
        // command route. The returned pointer is good only until another view replaces this one.
        frame.setPaneView(view, view);
        return view;
    }

    // The order of these members matters. The frame is given the document's address and the
    // application as target, so both are declared before it; members are destroyed in reverse, and
    // the frame goes first while both still exist.
    CFolianDoc document;
    RecordingTarget application{{ID_FILE_OPEN, ID_APP_EXIT, ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + 1,
                                 ID_FILE_MRU_FILE1 + 2, ID_FILE_MRU_FILE4}};
    CMainFrame frame{&document};
    bool created = false;
};

// Compares the title as stored, with its ampersand, as in "&File". Returns null when no menu has
// that title.
QMenu* menuNamed(CMainFrame& frame, const QString& title)
{
    for (QAction* action : frame.menuBar()->actions()) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Hidden items are passed over even if their text matches, since the menus may keep items that are
// not shown. The text includes the tab and the shortcut, as in "&Copy\tCtrl+C". Returns null when
// nothing matches.
QAction* itemNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text && action->isVisible())
            return action;
    }
    return nullptr;
}

// The menu's visible items, separators as "-".
QStringList itemTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isVisible())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

// Slots count from 1 and include the separators, so 3 and 8 are separators and give null, as does
// a slot outside the toolbar. The data tables use 0 for a command without a button.
QToolButton* toolbarButton(CMainFrame& frame, int slot)
{
    const QList<QAction*> actions = frame.toolBar()->actions();
    if (slot < 1 || slot > actions.size())
        return nullptr;
    return qobject_cast<QToolButton*>(frame.toolBar()->widgetForAction(actions[slot - 1]));
}

// Pane 0 is the message pane, where prompts, the page counter and the idle text appear.
QString statusText(CMainFrame& frame)
{
    return frame.statusBarPanes()->GetPaneText(0);
}

// Drags `data` over `target` and lets go of it there, with the events the window system sends to
// the widget under the pointer. Returns whether the drag was taken and whether the drop was.
std::pair<bool, bool> dropOnto(QWidget* target, const QMimeData& data)
{
    // Plays the sequence of enter, move and drop. Each event is marked as ignored before it is
    // sent, so an accepted event means that the widget took it and not that it started out that
    // way.
    const QPoint centre = target->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(centre + QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QApplication::sendEvent(target, &move);
    // A drop follows only when both enter and move were accepted, as in a real drag. If they
    // disagree, the drag counts as refused and no drop is sent.
    if (enter.isAccepted() != move.isAccepted() || !enter.isAccepted())
        return {enter.isAccepted() && move.isAccepted(), false};
    QDropEvent drop(centre + QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    return {true, drop.isAccepted()};
}

// Looks at direct children only. A null parent gives null, so a failed lookup can be passed on to
// the next one.
QAccessibleInterface* childNamed(QAccessibleInterface* parent, const QString& name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (QAccessibleInterface* child = parent->child(i); child && child->text(QAccessible::Name) == name)
            return child;
    }
    return nullptr;
}

// The placement record as earlier versions wrote it: length, flags, showCmd, two points and the
// normal rectangle as left, top, right, bottom (right and bottom exclusive), little-endian.
QByteArray placementRecord(qint32 showCmd, const QRect& rect)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, and the record is little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    // Eleven 32-bit numbers make the 44 bytes that the first one states. The rectangle is stored
    // by its edges: QRect(90, 30, 480, 380) becomes 90, 30, 570, 410. The four -1 values are the
    // two points.
    out << qint32(44) << qint32(0) << showCmd << qint32(-1) << qint32(-1) << qint32(-1) << qint32(-1)
        << qint32(rect.x()) << qint32(rect.y()) << qint32(rect.x() + rect.width()) << qint32(rect.y() + rect.height());
    return bytes;
}

struct DecodedPlacement {
    qint32 length = 0;
    qint32 showCmd = 0;
    QRect rect;
};

// The reverse of placementRecord() for the parts that are checked. The caller makes sure of the 44
// bytes first.
DecodedPlacement decodePlacement(const QByteArray& bytes)
{
    DecodedPlacement placement;
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::LittleEndian);
    // The flags and the two points are read only to move the stream on to the rectangle.
    qint32 flags, minX, minY, maxX, maxY, left, top, right, bottom;
    in >> placement.length >> flags >> placement.showCmd >> minX >> minY >> maxX >> maxY >> left >> top >> right >>
        bottom;
    // Width and height come from subtracting the edges. Building the rectangle from two corners
    // would make it one pixel too large each way, because QRect counts its bottom right corner as
    // inside.
    placement.rect = QRect(QPoint(left, top), QSize(right - left, bottom - top));
    return placement;
}

// Gives an invalid QVariant when nothing is stored, which is how the tests tell that no placement
// was saved.
QVariant storedPlacement()
{
    return QSettings(kOrganization).value(kPlacementKey);
}

}  // namespace

// Qt Test runs initTestCase() once at the start, and init() and cleanup() around each data row, so
// rows of one test are separated from each other as well as from other tests. A slot ending in
// _data fills the table for the slot of the same name.
class TestMainFrame : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowShowsTheCommands();
    void commandStatesFollowTheRoute_data();
    void commandStatesFollowTheRoute();
    void theViewIsAskedBeforeTheApplication_data();
    void theViewIsAskedBeforeTheApplication();
    void statesAreAskedAgainBeforeAMenuOpens();
    void shortcuts_data();
    void shortcuts();
    void shortcutsAreHeldWhileAToolRuns();
    void menuPrompts_data();
    void menuPrompts();
    void toolbarPrompts_data();
    void toolbarPrompts();
    void recentFilesTakeThePlaceholdersPlace_data();
    void recentFilesTakeThePlaceholdersPlace();

    void insertPane_data();
    void insertPane();
    void attachControl_data();
    void attachControl();
    void resizePaneKeepsIdAndStyle();
    void homeLinkFollowsItsPane_data();
    void homeLinkFollowsItsPane();
    void homeLinkOpensItsAddressAndSendsItsCommand();
    void homeLinkWorksFromTheKeyboard();
    void statusBarPanesAreReadAloud();
    void commandsHaveTheirPlainNames_data();
    void commandsHaveTheirPlainNames();

    void placementIsSavedOnClose_data();
    void placementIsSavedOnClose();
    void placementIsRestored_data();
    void placementIsRestored();
    void closeAsksTheComponent_data();
    void closeAsksTheComponent();
    void dropsOnTheBookView_data();
    void dropsOnTheBookView();
    void closeComponentOnlyFromTheProgramFolder();

private:
    // Holds the redirected settings. Both folders are deleted with the test object.
    QTemporaryDir m_settingsDir;
    // Holds the folders, false libraries and call logs of the tests about closing.
    QTemporaryDir m_workDir;
};

void TestMainFrame::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    QVERIFY(m_workDir.isValid());
    // Both formats and both scopes are redirected before any QSettings is opened, so the tests
    // neither read nor overwrite the settings of the user who runs them. The system scope counts
    // too, because QSettings falls back to it for keys it does not find.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, m_settingsDir.path());
        QSettings::setPath(format, QSettings::SystemScope, m_settingsDir.path() + QStringLiteral("/system"));
    }
}

void TestMainFrame::init()
{
    // Both stores are emptied, or a placement, home page or component address left by one test
    // would shape the next frame.
    QSettings(kOrganization).clear();
    QSettings(kOrganization, kApplication).clear();
    // With this variable unset the test component answers 0, and with the log variable unset it
    // writes nothing.
    qunsetenv("PAGORA_TEST_ADS_RESULT");
    qunsetenv("PAGORA_TEST_ADS_LOG");
}

void TestMainFrame::cleanup()
{
    // Menus a failed check left open would take the next test's input.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

void TestMainFrame::windowShowsTheCommands()
{
    FrameUnderTest f;
    QVERIFY(f.created);
    QCOMPARE(f.frame.windowTitle(), QStringLiteral("Pagora"));

    QStringList titles;
    for (QAction* action : f.frame.menuBar()->actions())
        titles << action->text();
    QCOMPARE(titles, QStringList({QStringLiteral("&File"), QStringLiteral("&View")}));
    QCOMPARE(itemTexts(menuNamed(f.frame, QStringLiteral("&File"))),
             QStringList({"&Open...\tCtrl+O", "&Information\tCtrl+I", "-", "Recent File", "-", "E&xit"}));
    QCOMPARE(itemTexts(menuNamed(f.frame, QStringLiteral("&View"))),
             QStringList({"&Find...\tCtrl+F", "&Copy\tCtrl+C", "-", "First Page\tHome", "Previous Page\tPage Up",
                          "Next Page\tPage Down", "Last Page\tEnd", "-", "Zoom in\t+", "Zoom out\t-",
                          "Select All\tCtrl+A", "-", "&Back\tAlt+Left", "&Contents\tF9", "F&ull Screen\tF11"}));

    QCOMPARE(f.frame.toolBar()->iconSize(), QSize(32, 32));
    QStringList buttons;
    // A separator has no QToolButton and shows up as "-", which puts the grouping of the buttons
    // under test along with their order.
    for (int slot = 1; slot <= f.frame.toolBar()->actions().size(); ++slot) {
        QToolButton* button = toolbarButton(f.frame, slot);
        buttons << (button ? button->toolTip() : QStringLiteral("-"));
        if (button)
            QVERIFY2(!button->icon().isNull(), qPrintable(button->toolTip()));
    }
    QCOMPARE(buttons, QStringList({"Open", "Infomation", "-", "Go to first page", "Previous Page", "Next Page",
                                   "Go to last page", "-", "Zoom in", "Zoom out"}));
}

void TestMainFrame::commandStatesFollowTheRoute_data()
{
    QTest::addColumn<bool>("comicView");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    // Counted as toolbarButton() counts, with 0 for commands that have no button.
    QTest::addColumn<int>("toolbarSlot");
    QTest::addColumn<bool>("enabled");
    // Where the command lands when run: "view", "application", or empty.
    QTest::addColumn<QString>("handler");

    // One entry describes a command under both views; the loop below turns it into two data rows.
    // The handler "frame" stands for commands that the frame carries out itself, so neither
    // recorder may receive them.
    struct Row {
        const char* menu;
        const char* item;
        int slot;
        bool ebook;
        bool comic;
        const char* handler;
    };
    const Row rows[] = {
        {"&File", "&Open...\tCtrl+O", 1, true, true, "application"},
        {"&File", "&Information\tCtrl+I", 2, true, false, "view"},
        {"&File", "Recent File", 0, false, false, ""},
        {"&File", "E&xit", 0, true, true, "application"},
        {"&View", "&Find...\tCtrl+F", 0, true, false, "view"},
        {"&View", "&Copy\tCtrl+C", 0, true, false, "view"},
        {"&View", "First Page\tHome", 4, true, true, "view"},
        {"&View", "Previous Page\tPage Up", 5, true, true, "view"},
        {"&View", "Next Page\tPage Down", 6, true, true, "view"},
        {"&View", "Last Page\tEnd", 7, true, true, "view"},
        {"&View", "Zoom in\t+", 9, true, true, "view"},
        {"&View", "Zoom out\t-", 10, true, true, "view"},
        {"&View", "Select All\tCtrl+A", 0, true, false, "view"},
        {"&View", "&Back\tAlt+Left", 0, true, false, "view"},
        {"&View", "&Contents\tF9", 0, true, true, "frame"},
        {"&View", "F&ull Screen\tF11", 0, true, true, "frame"},
    };
    for (const Row& row : rows) {
        // Cuts the text at the tab, so "&Copy\tCtrl+C" gives a row named after "&Copy".
        const QString name = QString::fromUtf8(row.item).section(u'\t', 0, 0);
        // A disabled command has no handler, whatever the entry says, so the name is replaced by
        // an empty one.
        QTest::addRow("ebook view, %s", qPrintable(name))
            << false << row.menu << row.item << row.slot << row.ebook << (row.ebook ? row.handler : "");
        QTest::addRow("comic view, %s", qPrintable(name))
            << true << row.menu << row.item << row.slot << row.comic << (row.comic ? row.handler : "");
    }
}

void TestMainFrame::commandStatesFollowTheRoute()
{
    QFETCH(bool, comicView);
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(int, toolbarSlot);
    QFETCH(bool, enabled);
    QFETCH(QString, handler);

    FrameUnderTest f;
    // Without the comic view the real ebook view stays in the pane. It keeps no record, so for its
    // rows the test can only check whether the application received the command.
    PaneStandIn* comic = comicView ? f.installStandIn(kPageCommands) : nullptr;
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));

    QMenu* popup = menuNamed(f.frame, menu);
    QVERIFY(popup);
    // Opening the menu makes the frame ask for the states again, so what is read next is what a
    // user would see.
    popup->popup(f.frame.mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QAction* action = itemNamed(popup, item);
    QVERIFY(action);
    QCOMPARE(action->isEnabled(), enabled);
    // The button has to agree with the menu item, since both show the state of one command.
    if (toolbarSlot) {
        QToolButton* button = toolbarButton(f.frame, toolbarSlot);
        QVERIFY(button);
        QCOMPARE(button->isEnabled(), enabled);
    }

    // Chosen from the open menu, as the user would.
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(action).center());
    // The menu actions carry their command id as data, which links the item clicked to the ids in
    // the recorders. Clicking a disabled item delivers nothing, so its rows expect the id in
    // neither list.
    const int id = action->data().toInt();
    QCOMPARE(f.application.received.contains(id), handler == QLatin1String("application"));
    if (comic)
        QCOMPARE(comic->received.contains(id), handler == QLatin1String("view"));
}

void TestMainFrame::statesAreAskedAgainBeforeAMenuOpens()
{
    FrameUnderTest f;
    f.installStandIn(kPageCommands);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
    // The action is looked up once and kept; the changes of state below must reach this same
    // action and the toolbar button with it.
    QAction* information =
        itemNamed(menuNamed(f.frame, QStringLiteral("&File")), QStringLiteral("&Information\tCtrl+I"));
    QVERIFY(information);
    QVERIFY(!information->isEnabled());

    // Nothing tells the frame that the application now handles it: opening a menu asks again.
    f.application.handled.insert(ID_BOOK_INFO);
    // The View menu is opened although the item lives in the File menu: opening one menu has to
    // refresh the commands of both, and the toolbar.
    QMenu* view = menuNamed(f.frame, QStringLiteral("&View"));
    view->popup(f.frame.mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QVERIFY(information->isEnabled());
    QVERIFY(toolbarButton(f.frame, 2)->isEnabled());
    // Closes the menu, so the changes that follow cannot owe their effect to an open popup.
    QTest::keyClick(view, Qt::Key_Escape);

    // Putting another view in the pane asks again as well.
    f.application.handled.remove(ID_BOOK_INFO);
    // This view claims ID_BOOK_INFO through kTextCommands, so the item comes on again with no menu
    // opened in between. The frame deletes the view that was there before.
    f.installStandIn(kPageCommands | kTextCommands);
    QVERIFY(information->isEnabled());
    f.installStandIn(kPageCommands);
    QVERIFY(!information->isEnabled());
    QVERIFY(!toolbarButton(f.frame, 2)->isEnabled());

    // A book for the ebook view brings that view back, and its commands with it.
    QVERIFY(f.document.SwitchFrameView(ViewHost::ViewKind::Ebook));
    QVERIFY(qobject_cast<CFolianView*>(f.frame.activeView()));
    QVERIFY(information->isEnabled());
    QVERIFY(toolbarButton(f.frame, 2)->isEnabled());
}

void TestMainFrame::shortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The ids delivered to the view followed by those delivered to the application. An empty list
    // means that the key set off no command at all.
    QTest::addColumn<QList<int>>("expected");

    // An int, because the column is one; shortcuts() turns it back into modifiers.
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Ctrl+O opens") << int(Qt::Key_O) << ctrl << QList<int>{ID_FILE_OPEN};
    QTest::newRow("Ctrl+I shows the information") << int(Qt::Key_I) << ctrl << QList<int>{ID_BOOK_INFO};
    QTest::newRow("Ctrl+C copies") << int(Qt::Key_C) << ctrl << QList<int>{ID_COPY_TEXT};
    QTest::newRow("Ctrl+F finds") << int(Qt::Key_F) << ctrl << QList<int>{ID_FIND_TEXT};
    QTest::newRow("Ctrl+A selects all") << int(Qt::Key_A) << ctrl << QList<int>{ID_SELECT_ALL_TEXT};
    // The menus show these keys, but they are the view's own keys, not commands.
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << QList<int>{};
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0 << QList<int>{};
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0 << QList<int>{};
    QTest::newRow("End") << int(Qt::Key_End) << 0 << QList<int>{};
    QTest::newRow("+") << int(Qt::Key_Plus) << 0 << QList<int>{};
    QTest::newRow("-") << int(Qt::Key_Minus) << 0 << QList<int>{};
    // The keypad sets its own modifier, so this is a different key event from the plain "+" and
    // gets its own row.
    QTest::newRow("keypad +") << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << QList<int>{};
    QTest::newRow("Ctrl+X is nothing") << int(Qt::Key_X) << ctrl << QList<int>{};
    // What readers elsewhere offer.
    QTest::newRow("Ctrl+plus zooms in") << int(Qt::Key_Plus) << ctrl << QList<int>{ID_ZOOM_IN};
    // On many keyboards "+" is the shifted "=", so Ctrl with the unshifted key has to zoom in too.
    QTest::newRow("Ctrl+= zooms in") << int(Qt::Key_Equal) << ctrl << QList<int>{ID_ZOOM_IN};
    QTest::newRow("Ctrl+minus zooms out") << int(Qt::Key_Minus) << ctrl << QList<int>{ID_ZOOM_OUT};
    QTest::newRow("Alt+Left goes back") << int(Qt::Key_Left) << int(Qt::AltModifier) << QList<int>{ID_GO_BACK};
    QTest::newRow("Ctrl+Q quits") << int(Qt::Key_Q) << ctrl << QList<int>{ID_APP_EXIT};
    QTest::newRow("=") << int(Qt::Key_Equal) << 0 << QList<int>{};
}

void TestMainFrame::shortcuts()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QList<int>, expected);

    FrameUnderTest f;
    // The view claims the page and text commands, which leaves opening and quitting to the
    // application. Between them they cover the ids in the table.
    PaneStandIn* view = f.installStandIn(kPageCommands | kTextCommands);
    f.frame.show();
    // Qt delivers shortcuts only in the active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&f.frame));
    QTRY_VERIFY(view->hasFocus());

    // Sent to the view that has the focus, so the key takes the usual path: the shortcuts are
    // tried before the view sees it.
    QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(view->received + f.application.received, expected);
}

void TestMainFrame::shortcutsAreHeldWhileAToolRuns()
{
    // An archive being unpacked or a book being converted: a dialog opened meanwhile would act
    // on a half-opened document.
    FrameUnderTest f;
    PaneStandIn* view = f.installStandIn(kPageCommands | kTextCommands);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.frame));
    QTRY_VERIFY(view->hasFocus());
    ToolRunner runner;
    // The frame learns of a running tool through this watch, so it is set before the command
    // starts.
    f.frame.toolProgress().watch(&runner);
    // No progress dialog: without a window manager nothing would give the frame back its
    // activation after it.
    runner.setProgressDelay(60000);
    QSignalSpy finished(&runner, &ToolRunner::finished);
    // Sleeping for half a second keeps the tool running while the five shortcuts below are
    // pressed.
    runner.RunCommandHidden(QStringLiteral("/bin/sleep"), {QStringLiteral("0.5")});
    for (int key : {Qt::Key_O, Qt::Key_I, Qt::Key_F, Qt::Key_C, Qt::Key_A})
        QTest::keyClick(view, Qt::Key(key), Qt::ControlModifier);
    // Held back means dropped and not queued: the last comparison would show these ids if they
    // arrived once the tool had ended.
    QCOMPARE(view->received + f.application.received, QList<int>());
    QVERIFY(finished.wait(10000));
    QTest::keyClick(view, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_I, Qt::ControlModifier);
    // The view's list is put first, so ID_BOOK_INFO leads although Ctrl+O was pressed before
    // Ctrl+I.
    QCOMPARE(view->received + f.application.received, QList<int>({ID_BOOK_INFO, ID_FILE_OPEN}));
}

void TestMainFrame::menuPrompts_data()
{
    QTest::addColumn<bool>("comicView");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("Open") << false << "&File"
                          << "&Open...\tCtrl+O"
                          << "Open an existing document";
    QTest::newRow("Information") << false << "&File"
                                 << "&Information\tCtrl+I"
                                 << "Infomation";
    // A disabled item still has to explain itself when the pointer rests on it, so the prompt is
    // the same as for the enabled one.
    QTest::newRow("Information, disabled") << true << "&File"
                                           << "&Information\tCtrl+I"
                                           << "Infomation";
    QTest::newRow("Recent File placeholder") << false << "&File"
                                             << "Recent File"
                                             << "Open this document";
    QTest::newRow("Exit") << false << "&File"
                          << "E&xit"
                          << "Quit the application; prompts to save documents";
    // An empty prompt is an expectation too: the text that a view wrote earlier has to disappear
    // and not stay as if it described this item.
    QTest::newRow("Find has none") << false << "&View"
                                   << "&Find...\tCtrl+F"
                                   << "";
    QTest::newRow("Copy") << false << "&View"
                          << "&Copy\tCtrl+C"
                          << "Copy selected text";
    QTest::newRow("First Page") << true << "&View"
                                << "First Page\tHome"
                                << "Go to first page";
    QTest::newRow("Previous Page") << false << "&View"
                                   << "Previous Page\tPage Up"
                                   << "Previous Page";
    QTest::newRow("Next Page") << true << "&View"
                               << "Next Page\tPage Down"
                               << "Next Page";
    QTest::newRow("Last Page") << false << "&View"
                               << "Last Page\tEnd"
                               << "Go to last page";
    QTest::newRow("Zoom in") << false << "&View"
                             << "Zoom in\t+"
                             << "Zoom in";
    QTest::newRow("Zoom out") << true << "&View"
                              << "Zoom out\t-"
                              << "Zoom out";
    QTest::newRow("Select All") << false << "&View"
                                << "Select All\tCtrl+A"
                                << "Select All";
}

void TestMainFrame::menuPrompts()
{
    QFETCH(bool, comicView);
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(QString, prompt);

    FrameUnderTest f;
    if (comicView)
        f.installStandIn(kPageCommands);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.frame));
    // What a view last wrote, which the prompt replaces.
    f.frame.setMessageText(QStringLiteral("Pages 3/9"));
    // Parks the pointer away from the place where the menu opens, so that moving onto the item
    // later counts as a new hover.
    QTest::mouseMove(f.frame.centralWidget());

    QMenu* popup = menuNamed(f.frame, menu);
    popup->popup(f.frame.mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QAction* action = itemNamed(popup, item);
    QVERIFY(action);
    QTest::mouseMove(popup, popup->actionGeometry(action).center());
    // The prompt follows from mouse events that may take a moment to arrive, so the check is
    // repeated until it holds or times out.
    QTRY_COMPARE(statusText(f.frame), prompt);

    QTest::keyClick(popup, Qt::Key_Escape);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(statusText(f.frame), QStringLiteral("Ready"));
}

void TestMainFrame::toolbarPrompts_data()
{
    // Slots 3 and 8 are missing because they are separators.
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("comicView");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("Open") << 1 << false << "Open an existing document";
    QTest::newRow("Information") << 2 << false << "Infomation";
    QTest::newRow("Information, disabled") << 2 << true << "Infomation";
    QTest::newRow("First Page") << 4 << true << "Go to first page";
    QTest::newRow("Previous Page") << 5 << false << "Previous Page";
    QTest::newRow("Next Page") << 6 << false << "Next Page";
    QTest::newRow("Last Page") << 7 << true << "Go to last page";
    QTest::newRow("Zoom in") << 9 << false << "Zoom in";
    QTest::newRow("Zoom out") << 10 << true << "Zoom out";
}

void TestMainFrame::toolbarPrompts()
{
    QFETCH(int, slot);
    QFETCH(bool, comicView);
    QFETCH(QString, prompt);

    FrameUnderTest f;
    if (comicView)
        f.installStandIn(kPageCommands);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.frame));
    // The pointer is moved away first and the text set afterwards, so leaving some other widget
    // cannot wipe out the text that the prompt has to replace.
    QTest::mouseMove(f.frame.centralWidget());
    f.frame.setMessageText(QStringLiteral("Pages 3/9"));

    QToolButton* button = toolbarButton(f.frame, slot);
    QVERIFY(button);
    // The rows with a disabled button expect a prompt as well, so the frame cannot depend on the
    // button being enabled.
    QTest::mouseMove(button);
    QTRY_COMPARE(statusText(f.frame), prompt);

    QTest::mouseMove(f.frame.centralWidget());
    // Leaving the button brings the idle text, just as closing a menu does.
    QTRY_COMPARE(statusText(f.frame), QStringLiteral("Ready"));
}

void TestMainFrame::recentFilesTakeThePlaceholdersPlace_data()
{
    QTest::addColumn<QStringList>("files");
    // The texts as the menu holds them. The digit after the ampersand is the access key, and an
    // ampersand in a path is doubled so that it is shown: "Salt & Sea" becomes "Salt && Sea".
    QTest::addColumn<QStringList>("items");

    QTest::newRow("none") << QStringList() << QStringList{"Recent File"};
    QTest::newRow("two, one with an ampersand") << QStringList{"/books/Weather.mobi", "/books/Salt & Sea.azw"}
                                                << QStringList{"&1 /books/Weather.mobi", "&2 /books/Salt && Sea.azw"};
    QTest::newRow("four") << QStringList{"/a/1.mobi", "/a/2.chm", "/a/3.lit", "/a/4.cbz"}
                          << QStringList{"&1 /a/1.mobi", "&2 /a/2.chm", "&3 /a/3.lit", "&4 /a/4.cbz"};
}

void TestMainFrame::recentFilesTakeThePlaceholdersPlace()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, items);

    FrameUnderTest f;
    // A longer list first: the shorter one must replace it, not add to it.
    f.frame.setRecentFiles({"/old/1.mobi", "/old/2.mobi", "/old/3.mobi", "/old/4.mobi"});
    f.frame.setRecentFiles(files);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.frame));

    QMenu* file = menuNamed(f.frame, QStringLiteral("&File"));
    file->popup(f.frame.mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(file));
    // The whole menu is compared, which shows that the recent files stand between the two
    // separators and that the placeholder is gone once there are files.
    QCOMPARE(itemTexts(file),
             QStringList({"&Open...\tCtrl+O", "&Information\tCtrl+I", "-"}) + items + QStringList({"-", "E&xit"}));

    for (int i = 0; i < items.size(); ++i) {
        QAction* action = itemNamed(file, items[i]);
        // With no files the single item is the placeholder, which stays disabled.
        QCOMPARE(action->isEnabled(), !files.isEmpty());
        // Every item has the same prompt, so the pane is cleared before each move; otherwise the
        // text left by the item before would satisfy the check.
        f.frame.setMessageText(QString());
        QTest::mouseMove(file, file->actionGeometry(action).center());
        QTRY_COMPARE(statusText(f.frame), QStringLiteral("Open this document"));
    }
    if (!files.isEmpty()) {
        // The last file is the one that shows an error in numbering: with four files its command
        // is ID_FILE_MRU_FILE1 + 3, with two it is ID_FILE_MRU_FILE1 + 1.
        QAction* last = itemNamed(file, items.last());
        QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(last).center());
        QCOMPARE(f.application.received, QList<int>{ID_FILE_MRU_FILE1 + int(files.size()) - 1});
    }
}

void TestMainFrame::insertPane_data()
{
    QTest::addColumn<QList<int>>("panes");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("id");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("after the message pane") << QList<int>{0} << 1 << 310 << QList<int>{0, 310};
    QTest::newRow("between two panes") << QList<int>{0, 310} << 1 << 311 << QList<int>{0, 311, 310};
    // A position beyond the end does not append. With panes 0 and 310, inserting 311 at 7 puts it
    // before 310, so the last pane stays last.
    QTest::newRow("past the end: before the last pane") << QList<int>{0, 310} << 7 << 311 << QList<int>{0, 311, 310};
    // An id can appear once only. The insertion is refused and the panes stay as they are; the
    // next row shows the same for the id of the message pane.
    QTest::newRow("an id already there") << QList<int>{0, 310} << 1 << 310 << QList<int>{0, 310};
    QTest::newRow("the message pane's id") << QList<int>{0} << 1 << 0 << QList<int>{0};
}

void TestMainFrame::insertPane()
{
    QFETCH(QList<int>, panes);
    QFETCH(int, position);
    QFETCH(int, id);
    QFETCH(QList<int>, expected);

    MPCStatusBar bar;
    bar.resize(600, 24);
    QVector<quint32> ids;
    for (int pane : panes)
        ids << quint32(pane);
    bar.SetIndicators(ids);
    bar.SetPaneText(0, QStringLiteral("Ready"));
    // Each pane after the first gets its own width and text, 41 and "pane 1" for the first of
    // them, so that properties moved to the wrong pane are noticed.
    for (int i = 1; i < bar.GetCount(); ++i) {
        bar.ResizePane(i, 40 + i);
        bar.SetPaneText(i, QStringLiteral("pane %1").arg(i));
        bar.SetPaneStyle(i, MPCStatusBar::SBPS_POPOUT);
    }
    struct Pane {
        quint32 style;
        int width;
        QString text;
    };
    // Keyed by id and not by index, because an insertion shifts the indexes of the panes after it.
    QHash<quint32, Pane> before;
    for (int i = 0; i < bar.GetCount(); ++i) {
        quint32 paneId, style;
        int width;
        // Fills the three variables through references.
        bar.GetPaneInfo(i, paneId, style, width);
        before.insert(paneId, {style, width, bar.GetPaneText(i)});
    }

    // The call should report success exactly when the list changes, so comparing the two lists
    // gives the expected answer without a column of its own.
    QCOMPARE(bar.InsertPane(position, quint32(id)), expected != panes);

    QList<int> after;
    for (int i = 0; i < bar.GetCount(); ++i)
        after << int(bar.GetItemID(i));
    QCOMPARE(after, expected);
    // Checked apart from the snapshot, so the message pane has to stretch without borders whatever
    // is inserted beside it.
    QCOMPARE(bar.GetPaneStyle(0), MPCStatusBar::SBPS_STRETCH | MPCStatusBar::SBPS_NOBORDERS);
    for (int i = 0; i < bar.GetCount(); ++i) {
        quint32 paneId, style;
        int width;
        bar.GetPaneInfo(i, paneId, style, width);
        // The new pane has nothing earlier to be compared with. The others must have kept their
        // style, width and text.
        if (!before.contains(paneId))
            continue;
        QCOMPARE(style, before[paneId].style);
        QCOMPARE(width, before[paneId].width);
        QCOMPARE(bar.GetPaneText(i), before[paneId].text);
    }
}

void TestMainFrame::attachControl_data()
{
    QTest::addColumn<int>("firstPane");
    QTest::addColumn<int>("secondPane");
    QTest::addColumn<bool>("firstAttached");
    QTest::addColumn<bool>("secondAttached");

    QTest::newRow("two panes") << 310 << 311 << true << true;
    // A pane holds one control; the first keeps its place and the second is refused.
    QTest::newRow("a second control on the same pane") << 310 << 310 << true << false;
    QTest::newRow("an id that is not a pane") << 999 << 310 << false << true;
}

void TestMainFrame::attachControl()
{
    QFETCH(int, firstPane);
    QFETCH(int, secondPane);
    QFETCH(bool, firstAttached);
    QFETCH(bool, secondAttached);

    MPCStatusBar bar;
    bar.resize(600, 24);
    bar.SetIndicators({MPCStatusBar::ID_SEPARATOR, 310, 311});
    // Both labels are children of the bar and are deleted with it, whether or not they end up
    // attached.
    auto* first = new QLabel(QStringLiteral("first"), &bar);
    auto* second = new QLabel(QStringLiteral("second"), &bar);
    // Taken before the calls, so a refused control can be shown not to have been moved.
    const QRect unplaced = second->geometry();
    QCOMPARE(bar.AttachControl(first, quint32(firstPane), false), firstAttached);
    QCOMPARE(bar.AttachControl(second, quint32(secondPane), false), secondAttached);

    // An attached control sits in its pane; a refused one is left where it was.
    if (firstAttached)
        QVERIFY(bar.GetItemRect(bar.CommandToIndex(quint32(firstPane))).contains(first->geometry().center()));
    if (secondAttached)
        QVERIFY(bar.GetItemRect(bar.CommandToIndex(quint32(secondPane))).contains(second->geometry().center()));
    else
        QCOMPARE(second->geometry(), unplaced);
}

void TestMainFrame::resizePaneKeepsIdAndStyle()
{
    MPCStatusBar bar;
    bar.SetIndicators({MPCStatusBar::ID_SEPARATOR, 310});
    // The style is set before the width, so the check at the end shows that resizing leaves it
    // alone.
    bar.SetPaneStyle(1, MPCStatusBar::SBPS_NOBORDERS | MPCStatusBar::SBPS_POPOUT);
    bar.ResizePane(1, 77);
    quint32 id, style;
    int width;
    bar.GetPaneInfo(1, id, style, width);
    QCOMPARE(id, 310u);
    QCOMPARE(style, MPCStatusBar::SBPS_NOBORDERS | MPCStatusBar::SBPS_POPOUT);
    QCOMPARE(width, 77);
}

void TestMainFrame::homeLinkFollowsItsPane_data()
{
    QTest::addColumn<QSize>("size");
    // Both sizes are measured against the starting geometry of 560 by 420, so the pane has to
    // follow the window's edge outwards and inwards.
    QTest::newRow("wider") << QSize(760, 480);
    QTest::newRow("narrower") << QSize(430, 400);
}

void TestMainFrame::homeLinkFollowsItsPane()
{
    QFETCH(QSize, size);
    QSettings(kOrganization, kApplication).setValue(QStringLiteral("HomePage"), "https://home.example.test/");

    FrameUnderTest f;
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
    f.frame.resize(size);

    MPCStatusBar* bar = f.frame.statusBarPanes();
    // The link's pane stands directly after the message pane; its index is found through the
    // command id it shares.
    QCOMPARE(bar->CommandToIndex(ID_HOME_LINK), 1);
    QLabel* link = f.frame.homeLink();
    QVERIFY(link->text().contains(QLatin1String("https://home.example.test/")));
    QVERIFY(link->isVisible());
    // The bar gets its new width through layout events after the resize. The link's position is
    // read only once the bar has caught up with the frame.
    QTRY_COMPARE(bar->width(), f.frame.width());
    // Whole, inside the bar, at its right edge, and right of the message pane.
    const QRect placed = link->geometry();
    QVERIFY2(bar->rect().contains(placed), QDebug::toString(placed).toUtf8());
    QVERIFY(placed.width() >= link->sizeHint().width());
    QVERIFY(placed.height() >= link->sizeHint().height());
    // Close to the right edge without fixing the exact margin: the gap has to stay under a quarter
    // of the link's natural width.
    QVERIFY2(bar->rect().right() - placed.right() < link->sizeHint().width() / 4, QDebug::toString(placed).toUtf8());
    QVERIFY(bar->GetItemRect(0).right() < placed.left());
}

void TestMainFrame::homeLinkOpensItsAddressAndSendsItsCommand()
{
    QSettings(kOrganization, kApplication).setValue(QStringLiteral("HomePage"), "https://home.example.test/");
    UrlCatcher catcher;
    // Takes over the https scheme, so a click is recorded here and no browser is started.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    FrameUnderTest f;
    PaneStandIn* comic = f.installStandIn(kPageCommands);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));

    QLabel* link = f.frame.homeLink();
    // A point inside the text, one "https" in from the left and halfway down, since a click beside
    // the text would not hit the link.
    const QPoint onText(link->fontMetrics().horizontalAdvance(QStringLiteral("https")), link->height() / 2);
    QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, onText);
    // Removed before the results are compared, because a failed check returns at once and would
    // leave a handler whose object is gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // The keyboard stays with the book.
    QVERIFY(!link->hasFocus());
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://home.example.test/"))});
    // The view on the route swallows the link's command; nothing further down sees it.
    QCOMPARE(comic->received, QList<int>{ID_HOME_LINK});
    QVERIFY(f.application.received.isEmpty());
}

void TestMainFrame::homeLinkWorksFromTheKeyboard()
{
    QSettings(kOrganization, kApplication).setValue(QStringLiteral("HomePage"), "https://home.example.test/");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    FrameUnderTest f;
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.frame));
    QWidget* view = f.frame.activeView();
    QTRY_VERIFY(view->hasFocus());

    // Without a book the view has no links of its own to walk: Tab moves on, to the link.
    QLabel* link = f.frame.homeLink();
    // The first key moves the focus and the second acts on the link, so the wait between them is
    // needed.
    QTest::keyClick(view, Qt::Key_Tab);
    QTRY_VERIFY(link->hasFocus());
    QTest::keyClick(link, Qt::Key_Return);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://home.example.test/"))});
    QVERIFY(f.application.received.isEmpty());
}

void TestMainFrame::statusBarPanesAreReadAloud()
{
    QSettings(kOrganization, kApplication).setValue(QStringLiteral("HomePage"), "https://home.example.test/");
    FrameUnderTest f;
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.frame));
    // A real book is opened because the message has to be the view's own page counter and not a
    // text that the test has set.
    QVERIFY(openAndWait(f.document, TestBooks::fixture("mobi/lantern-ledger-mobi6.mobi")));
    f.frame.paneInitialUpdate();
    // The layout has to be complete before the view is refreshed and the page count read;
    // otherwise the counter in the pane and the one built here could name different totals.
    f.document.docView()->finishLayout();
    static_cast<CFolianView*>(f.frame.activeView())->RefreshView();
    const QString counter = QStringLiteral("Pages 1/%1").arg(f.document.docView()->getPageCount());

    MPCStatusBar* bar = f.frame.statusBarPanes();
    QAccessibleInterface* barInterface = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(barInterface);
    QCOMPARE(barInterface->role(), QAccessible::StatusBar);
    // The message pane has no fixed name: it is found by the text it shows, which is also its
    // value.
    QAccessibleInterface* message = childNamed(barInterface, counter);
    QVERIFY2(message, qPrintable(counter));
    QCOMPARE(message->role(), QAccessible::StaticText);
    QCOMPARE(message->text(QAccessible::Value), counter);
    QCOMPARE(message->parent(), barInterface);
    // Asking the parent for the child's index and then for that child has to lead back to the same
    // object, as screen readers walk the tree both ways.
    QCOMPARE(barInterface->child(barInterface->indexOfChild(message)), message);
    // Accessible rectangles are in screen coordinates, so the bar's rectangle is moved there
    // before the two are compared.
    QVERIFY(message->rect().intersects(QRect(bar->mapToGlobal(QPoint()), bar->size())));
    // The link, a control of its own, is there too.
    QVERIFY(childNamed(barInterface, QStringLiteral("https://home.example.test/")));

    // A highlighted menu item's prompt is read where it is shown, and so is what follows it.
    // (That screen readers are told of each change is seen through AT-SPI, tests/atspi.)
    QMenu* popup = menuNamed(f.frame, QStringLiteral("&File"));
    popup->popup(f.frame.mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QTest::mouseMove(popup, popup->actionGeometry(itemNamed(popup, QStringLiteral("&Open...\tCtrl+O"))).center());
    // Asked of the object found earlier: it has to stay in use and report the new text, not be
    // replaced when the text changes.
    QTRY_COMPARE(message->text(QAccessible::Name), QStringLiteral("Open an existing document"));
    QTest::keyClick(popup, Qt::Key_Escape);
    // After the idle text the view writes its counter again, and that is read.
    QCOMPARE(message->text(QAccessible::Value), counter);
}

void TestMainFrame::commandsHaveTheirPlainNames_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    // The name without the access key mark and the shortcut, which are read separately:
    // "&Find...\tCtrl+F" is "Find..." with the key "Ctrl+F".
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("toolbarSlot");
    // The spoken name of the toolbar button. It can differ from the menu item's, as "Open" does
    // from "Open...", and is empty where there is no button.
    QTest::addColumn<QString>("buttonName");

    QTest::newRow("Open") << "&File"
                          << "&Open...\tCtrl+O"
                          << "Open..."
                          << "Ctrl+O" << 1 << "Open";
    QTest::newRow("Information") << "&File"
                                 << "&Information\tCtrl+I"
                                 << "Information"
                                 << "Ctrl+I" << 2 << "Information";
    QTest::newRow("Recent File") << "&File"
                                 << "Recent File"
                                 << "Recent File"
                                 << "" << 0 << "";
    // The item's text is as it always was; the menu shows the shortcut beside it.
    QTest::newRow("Exit") << "&File"
                          << "E&xit"
                          << "Exit"
                          << "Ctrl+Q" << 0 << "";
    QTest::newRow("Find") << "&View"
                          << "&Find...\tCtrl+F"
                          << "Find..."
                          << "Ctrl+F" << 0 << "";
    QTest::newRow("Copy") << "&View"
                          << "&Copy\tCtrl+C"
                          << "Copy"
                          << "Ctrl+C" << 0 << "";
    QTest::newRow("First Page") << "&View"
                                << "First Page\tHome"
                                << "First Page"
                                << "Home" << 4 << "First Page";
    QTest::newRow("Previous Page") << "&View"
                                   << "Previous Page\tPage Up"
                                   << "Previous Page"
                                   << "Page Up" << 5 << "Previous Page";
    QTest::newRow("Next Page") << "&View"
                               << "Next Page\tPage Down"
                               << "Next Page"
                               << "Page Down" << 6 << "Next Page";
    QTest::newRow("Last Page") << "&View"
                               << "Last Page\tEnd"
                               << "Last Page"
                               << "End" << 7 << "Last Page";
    QTest::newRow("Zoom in") << "&View"
                             << "Zoom in\t+"
                             << "Zoom in"
                             << "+" << 9 << "Zoom in";
    QTest::newRow("Zoom out") << "&View"
                              << "Zoom out\t-"
                              << "Zoom out"
                              << "-" << 10 << "Zoom out";
    QTest::newRow("Select All") << "&View"
                                << "Select All\tCtrl+A"
                                << "Select All"
                                << "Ctrl+A" << 0 << "";
    QTest::newRow("Back") << "&View"
                          << "&Back\tAlt+Left"
                          << "Back"
                          << "Alt+Left" << 0 << "";
    QTest::newRow("Contents") << "&View"
                              << "&Contents\tF9"
                              << "Contents"
                              << "F9" << 0 << "";
    QTest::newRow("Full Screen") << "&View"
                                 << "F&ull Screen\tF11"
                                 << "Full Screen"
                                 << "F11" << 0 << "";
}

void TestMainFrame::commandsHaveTheirPlainNames()
{
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(QString, name);
    QFETCH(QString, key);
    QFETCH(int, toolbarSlot);
    QFETCH(QString, buttonName);

    FrameUnderTest f;
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));

    // Reached as a screen reader does: from the menu bar down.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(f.frame.menuBar());
    QVERIFY(bar);
    // remove() changes the fetched string itself, so from here on it reads "File" or "View".
    QAccessibleInterface* opener = childNamed(bar, menu.remove(u'&'));
    QVERIFY2(opener, qPrintable(menu));
    // The menu bar's entry holds the popup menu as its child, and the parent check below makes
    // sure that the way back up works too.
    QAccessibleInterface* popup = opener->child(0);
    QVERIFY(popup);
    QCOMPARE(popup->role(), QAccessible::PopupMenu);
    QCOMPARE(popup->parent(), opener);
    QAccessibleInterface* entry = childNamed(popup, name);
    QVERIFY2(entry, qPrintable(name));
    QCOMPARE(entry->role(), QAccessible::MenuItem);
    QCOMPARE(entry->text(QAccessible::Accelerator), key);
    QAccessibleActionInterface* actions = entry->actionInterface();
    QVERIFY(actions);
    // A command without a key has to report no bindings at all, not a list with one empty string.
    const QStringList bindings = key.isEmpty() ? QStringList() : QStringList{key};
    // Bindings are asked for by action name, so they are compared only when the entry offers an
    // action.
    if (!actions->actionNames().isEmpty())
        QCOMPARE(actions->keyBindingsForAction(actions->actionNames().first()), bindings);
    // The menu itself still shows the key in its column.
    auto* action = qobject_cast<QAction*>(entry->object());
    QVERIFY(action);
    // The plain names must not come at the cost of the menu's own text, which keeps the ampersand
    // and the tab.
    QCOMPARE(action->text(), item);

    if (toolbarSlot) {
        // Even the slot without a command is guarded above, so a null button here means that the
        // toolbar has changed.
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(toolbarButton(f.frame, toolbarSlot));
        QVERIFY(button);
        QCOMPARE(button->text(QAccessible::Name), buttonName);
    }
}

void TestMainFrame::placementIsSavedOnClose_data()
{
    QTest::addColumn<QString>("state");
    // The number the record has to hold for the state beside it: 1 normal, 3 maximized, 2
    // minimized. placementIsRestored_data() uses the same three.
    QTest::addColumn<int>("showCmd");

    QTest::newRow("normal") << "normal" << 1;
    QTest::newRow("maximized") << "maximized" << 3;
    QTest::newRow("minimized") << "minimized" << 2;
}

void TestMainFrame::placementIsSavedOnClose()
{
    QFETCH(QString, state);
    QFETCH(int, showCmd);

    const QRect normal(60, 70, 520, 400);
    FrameUnderTest f(normal);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
    // Confirms that the window really got this rectangle, since the saved one is compared with it
    // in the end.
    QCOMPARE(f.frame.geometry(), normal);
    if (state == QLatin1String("maximized")) {
        f.frame.showMaximized();
        // The window system may take a while to change the state; closing earlier could save the
        // old one.
        QTRY_VERIFY(f.frame.geometry() != normal);
    } else if (state == QLatin1String("minimized")) {
        f.frame.showMinimized();
        QTRY_VERIFY(f.frame.isMinimized());
    }
    // Nothing may be written while the window is open, so the record found below comes from
    // closing it.
    QVERIFY(!storedPlacement().isValid());

    QVERIFY(f.frame.close());
    const QVariant stored = storedPlacement();
    QCOMPARE(stored.typeId(), int(QMetaType::QByteArray));
    QCOMPARE(stored.toByteArray().size(), 44);
    const DecodedPlacement placement = decodePlacement(stored.toByteArray());
    QCOMPARE(placement.length, 44);
    QCOMPARE(placement.showCmd, showCmd);
    // In all three states the normal rectangle is saved, not the one that the maximized or
    // minimized window covered.
    QCOMPARE(placement.rect, normal);
    // Beside the program's profile, not in it.
    QSettings profile(kOrganization, kApplication);
    // Without this, QSettings would look the key up in the organization's store when the
    // application's lacks it, and would find the placement there.
    profile.setFallbacksEnabled(false);
    QVERIFY(!profile.contains(kPlacementKey));
}

void TestMainFrame::placementIsRestored_data()
{
    // A QVariant, because some rows store a value of the wrong type and not a byte array.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QRect>("expected");
    // False when only the size is known: the window must then lie on the primary screen.
    QTest::addColumn<bool>("exactPosition");
    QTest::addColumn<bool>("maximized");

    // The same rectangle that placementIsRestored() gives the frame, so a rejected record shows as
    // an unchanged window.
    const QRect initial(40, 50, 560, 420);
    const QRect saved(90, 30, 480, 380);
    // The expected rectangles are worked out from the screen at hand, so the rows hold for any
    // screen that is large enough.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QByteArray normal = placementRecord(1, saved);

    QTest::newRow("normal") << QVariant(normal) << saved << true << false;
    QTest::newRow("maximized") << QVariant(placementRecord(3, saved)) << saved << true << true;
    // A window closed while minimized must not come back hidden, so this state restores as a
    // normal window.
    QTest::newRow("minimized comes back normal") << QVariant(placementRecord(2, saved)) << saved << true << false;
    // What lies outside the screen is brought onto it, shrunk to fit if need be.
    const QRect partly(area.x() + 40, area.bottom() - 100, 480, 380);
    // The window is moved up just far enough. On an area of 1280 by 800 at the origin it was saved
    // with its top at 699 and 380 high; it comes back at 800 - 380 = 420 with the same left edge.
    QTest::newRow("partly off the screen comes back whole")
        << QVariant(placementRecord(1, partly)) << QRect(area.x() + 40, area.y() + area.height() - 380, 480, 380)
        << true << false;
    if (QGuiApplication::screens().size() > 1) {
        // Most of it on the second screen: onto that one, not the first.
        const QRect second = QGuiApplication::screens().at(1)->availableGeometry();
        // Of its 600 pixels of width, 100 reach left of the second screen and 500 lie on it, so
        // its left edge is moved to that screen's.
        const QRect straddling(second.x() - 100, second.y() + 60, 600, 400);
        QTest::newRow("mostly on the second screen") << QVariant(placementRecord(1, straddling))
                                                     << QRect(second.x(), second.y() + 60, 600, 400) << true << false;
    }
    // Only the top is outside, by 200 pixels; it moves down to the edge of the area and keeps its
    // size.
    const QRect above(area.x() + 30, area.y() - 200, 480, 380);
    QTest::newRow("title bar above the screen")
        << QVariant(placementRecord(1, above)) << QRect(area.x() + 30, area.y(), 480, 380) << true << false;
    // Too large both ways, so it is cut down to the whole available area.
    const QRect oversized(area.x() - 200, area.y() - 150, area.width() + 900, area.height() + 700);
    QTest::newRow("larger than the screen") << QVariant(placementRecord(1, oversized)) << area << true << false;
    QTest::newRow("larger than the screen, maximized")
        << QVariant(placementRecord(3, oversized)) << area << true << true;
    QTest::newRow("off every screen") << QVariant(placementRecord(
                                             1, QRect(area.right() + 3000, area.bottom() + 2000, 480, 380)))
                                      << QRect(QPoint(), QSize(480, 380)) << false << false;
    // Both things have to survive: the size for the normal rectangle and the maximized state on
    // top of it.
    QTest::newRow("off every screen, maximized") << QVariant(placementRecord(3, QRect(-5000, -4000, 480, 380)))
                                                 << QRect(QPoint(), QSize(480, 380)) << false << true;
    // One byte short, one byte long or empty: a record is taken only at its exact length.
    QTest::newRow("43 bytes") << QVariant(normal.left(43)) << initial << true << false;
    QTest::newRow("45 bytes") << QVariant(normal + '\0') << initial << true << false;
    QTest::newRow("empty") << QVariant(QByteArray()) << initial << true << false;
    // Exactly 44 characters long, so the length alone would let it through; it is the type that
    // has to be refused.
    QTest::newRow("a string") << QVariant(QString::fromLatin1(normal.toHex().left(44))) << initial << true << false;
    QTest::newRow("a number") << QVariant(44) << initial << true << false;
}

void TestMainFrame::placementIsRestored()
{
    QFETCH(QVariant, stored);
    QFETCH(QRect, expected);
    QFETCH(bool, exactPosition);
    QFETCH(bool, maximized);

    // Stored before the frame is built, because the record is read while the frame is being
    // created.
    QSettings(kOrganization).setValue(kPlacementKey, stored);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // With a known position the rectangle has to match to the pixel. Otherwise the size has to
    // match and the window has to lie wholly in the primary screen's area.
    const auto restored = [&](const QRect& actual) {
        return exactPosition ? actual == expected : actual.size() == expected.size() && area.contains(actual);
    };

    FrameUnderTest f(QRect(40, 50, 560, 420));
    QVERIFY(f.created);
    // The restored rectangle is in place before any maximizing.
    QVERIFY2(restored(f.frame.geometry()), QDebug::toString(f.frame.geometry()).toUtf8());
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
    QVERIFY(!f.frame.isMinimized());
    if (maximized) {
        QTRY_VERIFY(f.frame.isMaximized());
        // While maximized, the window's own geometry is the screen's; the restored rectangle is
        // the one it would return to.
        QVERIFY2(restored(f.frame.normalGeometry()), QDebug::toString(f.frame.normalGeometry()).toUtf8());
    } else {
        // Lets pending events through first, so a change to maximized that arrives late would
        // still be noticed.
        QCoreApplication::processEvents();
        QVERIFY(!f.frame.isMaximized());
        QVERIFY2(restored(f.frame.geometry()), QDebug::toString(f.frame.geometry()).toUtf8());
    }
}

void TestMainFrame::closeAsksTheComponent_data()
{
    // "test" is the working component; the other names stand for a missing file, a file that is no
    // library, and a library without the expected function.
    QTest::addColumn<QString>("component");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closes");

    QTest::newRow("answers 2: stays open") << "test" << QByteArray("2") << false;
    QTest::newRow("answers 0") << "test" << QByteArray("0") << true;
    QTest::newRow("answers 1") << "test" << QByteArray("1") << true;
    QTest::newRow("answers -1") << "test" << QByteArray("-1") << true;
    QTest::newRow("answers 3") << "test" << QByteArray("3") << true;
    // The answer 2 would keep the window open if anything delivered it, so closing shows that a
    // component that cannot be used does not stand in the way.
    QTest::newRow("no component") << "absent" << QByteArray("2") << true;
    QTest::newRow("not a library") << "garbage" << QByteArray("2") << true;
    QTest::newRow("a library without the function") << "other" << QByteArray("2") << true;
}

void TestMainFrame::closeAsksTheComponent()
{
    QFETCH(QString, component);
    QFETCH(QByteArray, answer);
    QFETCH(bool, closes);

    // Each row has a folder of its own, so no log or false library is left over from another row.
    // The colon in some row names is replaced to suit file names.
    const QString folder = m_workDir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u':', u'_'));
    QVERIFY(QDir().mkpath(folder));
    // For "absent" this path is used as it is, with no file there.
    QString library = folder + QStringLiteral("/libads.so");
    if (component == QLatin1String("test")) {
        library = QStringLiteral(ADS_TEST_LIBRARY);
    } else if (component == QLatin1String("garbage")) {
        QFile file(library);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x5a'));
    } else if (component == QLatin1String("other")) {
        library = QStringLiteral(ADS_NO_ENTRY_LIBRARY);
    }
    const QString log = folder + QStringLiteral("/calls.log");
    // The component reads both variables at each call, so setting them in this process before
    // closing is enough.
    qputenv("PAGORA_TEST_ADS_RESULT", answer);
    qputenv("PAGORA_TEST_ADS_LOG", QFile::encodeName(log));
    QSettings(kOrganization, kApplication).setValue(QStringLiteral("AdPage"), "https://ads.example.test/news?a=1");

    FrameUnderTest f;
    // Replaces the path that FrameUnderTest gave the frame, in time for the close below.
    f.frame.setAdLibraryPath(library);
    QSignalSpy closing(&f.frame, &CMainFrame::closing);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));

    // Read before closing, for comparison with the window id that the component is handed.
    const quint64 window = f.frame.winId();
    QCOMPARE(f.frame.close(), closes);
    QCOMPARE(f.frame.isVisible(), !closes);
    // Refusing to close has to leave everything as it was: the window stays visible, closing() is
    // not emitted and no placement is saved.
    QCOMPARE(closing.isEmpty(), !closes);
    QCOMPARE(storedPlacement().isValid(), closes);

    QFile calls(log);
    if (component == QLatin1String("test")) {
        QVERIFY(calls.open(QIODevice::ReadOnly));
        // The log line is split into window, product and page; exactly three fields also means
        // that the component was called once.
        const QList<QByteArray> fields = calls.readAll().trimmed().split('|');
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields[0].toULongLong(), window);
        QCOMPARE(fields[1], QByteArray("Pagora"));
        QCOMPARE(fields[2], QByteArray("https://ads.example.test/news?a=1"));
    } else {
        // The log is created by the first call, so its absence shows that nothing was called.
        QVERIFY(!calls.exists());
    }
}

void TestMainFrame::dropsOnTheBookView_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("opened");  // empty: the drag is refused

    const QUrl web(QStringLiteral("https://example.test/remote.mobi"));
    const QUrl first = QUrl::fromLocalFile(QStringLiteral("/books/first one.mobi"));
    const QUrl second = QUrl::fromLocalFile(QStringLiteral("/books/second.chm"));
    QTest::newRow("a web link") << QList<QUrl>{web} << "";
    QTest::newRow("two web links") << QList<QUrl>{web, QUrl(QStringLiteral("ftp://example.test/a.mobi"))} << "";
    QTest::newRow("a file") << QList<QUrl>{second} << "/books/second.chm";
    // Entries that are not local files are passed over, and of the files only the first is opened.
    QTest::newRow("files after a web link: the first file")
        << QList<QUrl>{web, first, second} << "/books/first one.mobi";
}

void TestMainFrame::dropsOnTheBookView()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, opened);

    FrameUnderTest f;
    QSignalSpy dropped(&f.frame, &CMainFrame::fileDropped);
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.frame));
    auto* view = qobject_cast<CFolianView*>(f.frame.activeView());
    QVERIFY(view);

    QMimeData data;
    data.setUrls(urls);
    // Where users drop: on the page.
    const auto [taken, dropAccepted] = dropOnto(view->viewport(), data);
    QCOMPARE(taken, !opened.isEmpty());
    QCOMPARE(dropAccepted, !opened.isEmpty());
    // One signal even when several files are dropped, and none for a refused drag.
    QCOMPARE(dropped.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(dropped.first().first().toString(), opened);
}

void TestMainFrame::closeComponentOnlyFromTheProgramFolder()
{
    // A component where the loader would look for a bare name (the working folder and the
    // library path that the test is run with), and a log of its calls.
    const QString componentFolder = QFileInfo(QStringLiteral(ADS_TEST_LIBRARY)).absolutePath();
    // The test has to be run with this library path. Without it the first half would pass for the
    // wrong reason, as there would be no component to find by a bare name.
    QVERIFY(qEnvironmentVariable("LD_LIBRARY_PATH").split(u':').contains(componentFolder));
    const QString log = m_workDir.filePath(QStringLiteral("program-folder-calls.log"));
    qputenv("PAGORA_TEST_ADS_RESULT", "0");
    qputenv("PAGORA_TEST_ADS_LOG", QFile::encodeName(log));
    const QString workingFolder = QDir::currentPath();
    QDir::setCurrent(componentFolder);
    // Runs when the function is left, also after a failed check, so later tests keep their working
    // folder.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(workingFolder); });
    {
        // An empty path makes FrameUnderTest leave the frame's own choice of library in place,
        // which is what this test is about.
        FrameUnderTest f(QRect(40, 50, 560, 420), QString());
        f.frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
        QVERIFY(f.frame.close());
    }
    // The component can be found by a bare name, yet it was not called.
    QVERIFY(!QFile::exists(log));

    // Beside the program it is called.
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/libads.so");
    // The copy below fails if the file is already there, and a leftover would also have made the
    // first half meaningless.
    QVERIFY(!QFile::exists(besideProgram));
    QVERIFY(QFile::copy(QStringLiteral(ADS_TEST_LIBRARY), besideProgram));
    // Taken away again even after a failed check; otherwise the next run would stop at the check
    // above.
    const auto remove = qScopeGuard([&] { QFile::remove(besideProgram); });
    {
        FrameUnderTest f(QRect(40, 50, 560, 420), QString());
        f.frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
        QVERIFY(f.frame.close());
    }
    // The same steps now leave a log, so the missing one before was due to the place and not to a
    // component that does not work.
    QVERIFY(QFile::exists(log));
}

void TestMainFrame::theViewIsAskedBeforeTheApplication_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("id");
    QTest::newRow("a view command") << "&View"
                                    << "Next Page\tPage Down" << int(ID_NEXT_PAGE);
    QTest::newRow("an application command") << "&File"
                                            << "&Open...\tCtrl+O" << int(ID_FILE_OPEN);
}

void TestMainFrame::theViewIsAskedBeforeTheApplication()
{
    // When the pane view and the application both handle a command, the view alone gets it.
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(int, id);
    FrameUnderTest f;
    // The application now claims the command whichever row it is, so both stops on the route could
    // take it.
    f.application.handled.insert(id);
    PaneStandIn* view = f.installStandIn({id});
    f.frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frame));
    QAction* action = itemNamed(menuNamed(f.frame, menu), item);
    QVERIFY(action);
    // Triggered without opening the menu. A disabled action would do nothing, so this also needs
    // the states that were refreshed when the view was put in.
    action->trigger();
    QCOMPARE(view->received, QList<int>{id});
    // Delivery ends at the first stop that handles the command; a frame that told both would fail
    // here.
    QVERIFY(f.application.received.isEmpty());
}

QTEST_MAIN(TestMainFrame)
#include "tst_mainframe.moc"
