// The contents panel beside the book, through the program's window: the trees it shows for the
// sample books (their contents as the files list them), choosing an entry by mouse and keyboard,
// the way back, the mark that follows the reading, what assistive tools read, and the panel's
// shown state and width kept between runs.

#include <QtTest>

#include <QAccessible>
#include <QAction>
#include <QDockWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "CFolianApp.h"
#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CMainFrame.h"
#include "CVantleView.h"
#include "CommandId.h"
#include "ContentsPanel.h"
#include "LVDocView.h"
#include "MPCStatusBar.h"
#include "OpenAndWait.h"
#include "SettingsKeys.h"
#include "TempSettings.h"
#include "TestBooks.h"
#include "UserMessage.h"
#include "WorkFolders.h"
#include "mvImage.h"

using TestBooks::fixture;

namespace {

// A static inside the function, so the handler that main() installs and the test bodies share one
// list. init() empties it before each test function and data row, so an isEmpty() check speaks of
// the current row alone.
QStringList& messages()
{
    static QStringList list;
    return list;
}

// Each entry as "depth title".
using Tree = QStringList;

// Writes the item before its children and the children one level deeper, so the list reads as the
// panel does from top to bottom. "Parts" with "Part 1. The Second Library" under it gives "0
// Parts", then "1 Part 1. The Second Library".
void collect(QTreeWidgetItem* item, int depth, Tree& out)
{
    out << QString::number(depth) + u' ' + item->text(0);
    for (int i = 0; i < item->childCount(); ++i)
        collect(item->child(i), depth + 1, out);
}

// The starting point for collect(): top-level items count as depth 0, and an empty tree gives an
// empty list.
Tree treeOf(QTreeWidget* tree)
{
    Tree out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        collect(tree->topLevelItem(i), 0, out);
    return out;
}

// The CHM's toc.hhc, nested as its lists are.
const Tree kKestrelTree{
    QStringLiteral("0 Welcome"),
    QStringLiteral("0 First steps"),
    QStringLiteral("1 The keeper’s log"),
    QStringLiteral("1 Accents and alphabets"),
    QStringLiteral("1 Lists and a table"),
    QStringLiteral("1 Pictures and links"),
    QStringLiteral("2 Second section"),
    QStringLiteral("0 Parts"),
    QStringLiteral("1 Part 1. The Second Library"),
    QStringLiteral("1 Part 2. The Quiet Garden"),
    QStringLiteral("1 Part 3. The Northern Bell"),
    QStringLiteral("1 Part 4. The Grey Storm"),
    QStringLiteral("1 Part 5. The Silver Ledger"),
    QStringLiteral("0 Notes"),
};

// The Lantern Ledger's chapters, as its contents page and its NCX list them.
const QStringList kLedgerChapters{
    QStringLiteral("Chapter 1. The Keeper’s Log"),
    QStringLiteral("Chapter 2. Accents and Alphabets"),
    QStringLiteral("Chapter 3. Lists and a Table"),
    QStringLiteral("Chapter 4. Pictures and Links"),
    QStringLiteral("Chapter 5. The Bitter Garden"),
    QStringLiteral("Chapter 6. The Copper Tide"),
    QStringLiteral("Chapter 7. The Old Storm"),
    QStringLiteral("Appendix 8: text of GPL-3"),
    QStringLiteral("Chapter 9. The Winter Orchard"),
    QStringLiteral("Chapter 10. The Lost Ledger"),
    QStringLiteral("Notes"),
};

// The expected tree of a book whose contents have no nesting, in the form collect() writes:
// "Notes" becomes "0 Notes".
Tree flat(const QStringList& titles)
{
    Tree out;
    for (const QString& title : titles)
        out << QStringLiteral("0 ") + title;
    return out;
}

// Matches the whole title at any depth. Without the recursive flag "Part 3. The Northern Bell",
// which lies under "Parts", would not be found. Gives the first match, or null when there is none,
// so callers check before they use it.
QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& title)
{
    const QList<QTreeWidgetItem*> found = tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

}  // namespace

// The slots run in the order declared, on one application and one window, so what a test leaves
// behind is there for the next. hiddenUntilAskedFor() needs to be first, before anything opens the
// panel, and shownStateAndWidthAreKept() last, because it destroys the window.
class TestContentsPanel : public QObject {
    Q_OBJECT
public:
    explicit TestContentsPanel(CFolianApp* app) : m_app(app) {}

private slots:
    void initTestCase();
    void init();
    void hiddenUntilAskedFor();
    void theBooksContents_data();
    void theBooksContents();
    void withoutAContentsPageTheHeadings();
    void choosingAnEntryGoesThereAndBackspaceReturns_data();
    void choosingAnEntryGoesThereAndBackspaceReturns();
    void theMarkFollowsTheReading();
    void aComicListsItsPages();
    void assistiveToolsReadTheTitles();
    void shownStateAndWidthAreKept();

private:
    // These accessors ask again at each call instead of keeping pointers: opening a comic after a
    // book puts another view in the window, and a kept view pointer would then be stale.
    CMainFrame* frame() const { return m_app->mainFrame(); }
    ContentsPanel* panel() const { return frame()->contentsPanel(); }
    QTreeWidget* tree() const { return panel()->tree(); }
    LVDocView* engine() const { return m_app->document()->docView(); }
    QWidget* view() const { return frame()->activeView(); }
    QString counter() const { return frame()->statusBarPanes()->GetPaneText(0); }
    bool open(const QString& path) { return appOpen(*m_app, path); }
    void showPanel();

    // Not owned: main() keeps the application on its stack, and it outlives this object.
    CFolianApp* m_app;
};

// The size is fixed because later tests depend on it: which text starts a page, and which chapter
// is reached one page up, follow from how much fits on the screen.
void TestContentsPanel::initTestCase()
{
    QVERIFY(frame());
    QVERIFY(QTest::qWaitForWindowActive(frame()));
    frame()->resize(900, 900);
}

void TestContentsPanel::init()
{
    messages().clear();
    // Qt reports a focus widget only while the window is active, so the hasFocus() checks and the
    // shortcut keys need this before each test.
    frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame()));
}

// F9 is a toggle, so it is pressed only when the panel is hidden; a press with the panel open, as
// an earlier test may have left it, would close it.
void TestContentsPanel::showPanel()
{
    if (panel()->isHidden())
        QTest::keyClick(frame(), Qt::Key_F9);
    QTRY_VERIFY(panel()->isVisible());
}

void TestContentsPanel::hiddenUntilAskedFor()
{
    // The first test: nothing has shown it yet.
    QVERIFY(panel()->isHidden());
    QAction* action = frame()->commandAction(ID_CONTENTS);
    QVERIFY(action);
    // The part after the tab is the key as the menu shows it, while shortcut() is the key that
    // works. Both are checked, so that the label cannot drift from the real key.
    QCOMPARE(action->text(), QStringLiteral("&Contents\tF9"));
    QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F9));
    QVERIFY(open(fixture(QStringLiteral("mobi/lantern-ledger-kf8.mobi"))));
    QVERIFY(panel()->isHidden());

    // The key is sent to the book first and to the tree afterwards: opening the panel moves the
    // focus, and F9 has to work from either place. The action's check mark must follow the panel
    // both ways.
    QTest::keyClick(view(), Qt::Key_F9);
    QTRY_VERIFY(panel()->isVisible());
    QVERIFY(action->isChecked());
    QTRY_VERIFY(tree()->hasFocus());
    QTest::keyClick(tree(), Qt::Key_F9);
    QTRY_VERIFY(panel()->isHidden());
    QVERIFY(!action->isChecked());
}

void TestContentsPanel::theBooksContents_data()
{
    QTest::addColumn<QString>("book");
    // Tree is another name for QStringList, which QVariant already knows, so the column needs no
    // metatype declaration.
    QTest::addColumn<Tree>("expected");
    QTest::newRow("CHM") << QStringLiteral("chm/kestrel-handbook-utf8.chm") << kKestrelTree;
    // The KF8 and joint books list "Contents" itself as an entry, so twelve titles are expected;
    // the rows that read the MOBI 6 contents page expect the eleven chapters alone.
    QTest::newRow("KF8") << QStringLiteral("azw/lantern-ledger-kf8.azw")
                         << flat(QStringList{QStringLiteral("Contents")} + kLedgerChapters);
    QTest::newRow("joint") << QStringLiteral("mobi/lantern-ledger-joint.mobi")
                           << flat(QStringList{QStringLiteral("Contents")} + kLedgerChapters);
    // Converted to MOBI 6, the book keeps its contents page.
    QTest::newRow("LIT") << QStringLiteral("lit/The Lantern Ledger.lit") << flat(kLedgerChapters);
    QTest::newRow("MOBI 6, the contents page")
        << QStringLiteral("mobi/lantern-ledger-mobi6.mobi") << flat(kLedgerChapters);
}

void TestContentsPanel::theBooksContents()
{
    QFETCH(QString, book);
    QFETCH(Tree, expected);
    QVERIFY(open(fixture(book)));
    showPanel();
    // Compares order, depth and title in one go, so an entry at the wrong level fails just as a
    // missing one does.
    QCOMPARE(treeOf(tree()), expected);
    QVERIFY(messages().isEmpty());
}

// A book made here without a contents page, so the panel has to build its tree from the headings
// in the text.
void TestContentsPanel::withoutAContentsPageTheHeadings()
{
    QByteArray html = "<html><head></head><body><h1>The Harbour</h1>";
    // The cases the tree must cope with: an entity, which becomes "&"; inline markup, which is
    // dropped; and an h3 straight under an h1. That h3 is expected at depth 1, and so is the h2
    // after it, so depth comes from the headings above and not from the number in the tag.
    for (const char* heading : {"<h2>Morning &amp; tide</h2>", "<h2>The <i>north</i> mole</h2>", "<h1>The Town</h1>",
                                "<h3>Too deep for a level of its own</h3>", "<h2>Market</h2>"}) {
        // Forty paragraphs before each of these headings keep them well apart, so that a page
        // starting with "The Town" shows that the click moved the book.
        for (int i = 0; i < 40; ++i)
            html += "<p>Boats came in and went out again while the gulls watched from the posts.</p>";
        html += heading;
    }
    html += "<p>The end.</p></body></html>";
    QTemporaryDir dir;
    const QString path =
        TestBooks::write(dir.path(), QStringLiteral("headings.mobi"), TestBooks::makeMobi(html, 65001, "Headings"));
    QVERIFY(open(path));
    showPanel();
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    QCOMPARE(treeOf(tree()), (Tree{QStringLiteral("0 The Harbour"), QStringLiteral("1 Morning & tide"),
                                   QStringLiteral("1 The north mole"), QStringLiteral("0 The Town"),
                                   QStringLiteral("1 Too deep for a level of its own"), QStringLiteral("1 Market")}));
    QTreeWidgetItem* item = findItem(tree(), QStringLiteral("The Town"));
    QVERIFY(item);
    // An item outside the visible part has a rectangle outside the viewport, and a click at its
    // centre would miss it. The click goes to the viewport because the rectangle is in its
    // coordinates.
    tree()->scrollToItem(item);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, tree()->visualItemRect(item).center());
    // simplified() turns line breaks and runs of spaces into single spaces, so the check does not
    // depend on where the heading wraps.
    const QString shown = engine()->getPageText().simplified();
    QVERIFY2(shown.startsWith(QStringLiteral("The Town")), qPrintable(shown.left(100)));
    QCOMPARE(tree()->currentItem(), item);
    // Leave the book before its folder goes.
    QVERIFY(open(fixture(QStringLiteral("mobi/lantern-ledger-mobi6.mobi"))));
}

void TestContentsPanel::choosingAnEntryGoesThereAndBackspaceReturns_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("entry");
    // The text the page must begin with after the jump, kept apart from the entry that is chosen,
    // though these rows use the same words for both.
    QTest::addColumn<QString>("heading");
    QTest::addColumn<bool>("byKeyboard");
    const QString kf8 = QStringLiteral("azw/lantern-ledger-kf8.azw");
    const QString chapter3 = QStringLiteral("Chapter 3. Lists and a Table");
    QTest::newRow("KF8, a click") << kf8 << chapter3 << chapter3 << false;
    QTest::newRow("KF8, Enter") << kf8 << chapter3 << chapter3 << true;
    QTest::newRow("MOBI 6, a click") << QStringLiteral("mobi/lantern-ledger-mobi6.mobi") << chapter3 << chapter3
                                     << false;
    QTest::newRow("CHM, a click") << QStringLiteral("chm/kestrel-handbook-utf8.chm")
                                  << QStringLiteral("Part 3. The Northern Bell")
                                  << QStringLiteral("Part 3. The Northern Bell") << false;
}

void TestContentsPanel::choosingAnEntryGoesThereAndBackspaceReturns()
{
    QFETCH(QString, book);
    QFETCH(QString, entry);
    QFETCH(QString, heading);
    QFETCH(bool, byKeyboard);
    QVERIFY(open(fixture(book)));
    showPanel();
    const int before = engine()->GetPos();
    // Compared at the end only up to the slash, so "Pages 3/90" and "Pages 3/95" count as the same
    // place.
    const QString counterBefore = counter();
    QTreeWidgetItem* item = findItem(tree(), entry);
    QVERIFY(item);
    if (byKeyboard) {
        tree()->setFocus();
        // Puts the mark on the entry directly instead of travelling there with the arrow keys; the
        // row is about what Return does.
        tree()->setCurrentItem(item);
        QTest::keyClick(tree(), Qt::Key_Return);
    } else {
        tree()->scrollToItem(item);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, tree()->visualItemRect(item).center());
    }
    const QString shown = engine()->getPageText().simplified();
    QVERIFY2(shown.startsWith(heading), qPrintable(shown.left(200)));
    // This holds only for an entry beyond the page the book opens on, so a new row needs an entry
    // that lies further in.
    QVERIFY(counter() != counterBefore);
    // The message guards against a null current item, since that is one of the ways this check can
    // fail.
    QVERIFY2(tree()->currentItem() == item,
             qPrintable(tree()->currentItem() ? tree()->currentItem()->text(0) : QStringLiteral("(none)")));
    // The book has the keyboard: Backspace is its key.
    QTRY_VERIFY(view()->hasFocus());
    QTest::keyClick(view(), Qt::Key_Backspace);
    QCOMPARE(engine()->GetPos(), before);
    // The page count is an estimate that the jump may have bettered.
    QCOMPARE(counter().section(u'/', 0, 0), counterBefore.section(u'/', 0, 0));
    QVERIFY(messages().isEmpty());
}

void TestContentsPanel::theMarkFollowsTheReading()
{
    QVERIFY(open(fixture(QStringLiteral("azw/lantern-ledger-kf8.azw"))));
    showPanel();
    QTest::keyClick(view(), Qt::Key_End);
    // While nothing is marked the expression gives an empty string, so the macro tries again
    // instead of following a null pointer.
    QTRY_COMPARE(tree()->currentItem() ? tree()->currentItem()->text(0) : QString(), QStringLiteral("Notes"));
    // Chosen, chapter 7 is marked; a page up, where chapter 6 ends, chapter 6 is; line by line
    // down, chapter 7 again once its heading is in the screen's upper half.
    QTreeWidgetItem* six = findItem(tree(), QStringLiteral("Chapter 6. The Copper Tide"));
    QTreeWidgetItem* seven = findItem(tree(), QStringLiteral("Chapter 7. The Old Storm"));
    QVERIFY(six && seven);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, tree()->visualItemRect(seven).center());
    QCOMPARE(tree()->currentItem(), seven);
    QTest::keyClick(view(), Qt::Key_PageUp);
    QCOMPARE(tree()->currentItem(), six);
    // Stops as soon as the heading is the first text on the page. The limit of 100 lines ends the
    // loop if that does not happen, and the check after it then fails instead of the test hanging.
    for (int i = 0; i < 100 && !engine()->getPageText().simplified().startsWith(QStringLiteral("Chapter 7.")); ++i)
        QTest::keyClick(view(), Qt::Key_Down);
    QVERIFY(engine()->getPageText().simplified().startsWith(QStringLiteral("Chapter 7. The Old Storm")));
    QCOMPARE(tree()->currentItem(), seven);
    QTest::keyClick(view(), Qt::Key_Home);
    QVERIFY(tree()->currentItem() != six);
}

void TestContentsPanel::aComicListsItsPages()
{
    QVERIFY(open(fixture(QStringLiteral("cbz/portrait-24.cbz"))));
    // The cast shows that the comic view is in place and gives access to its pages and image.
    auto* comic = qobject_cast<CVantleView*>(view());
    QVERIFY(comic);
    showPanel();
    QCOMPARE(tree()->topLevelItemCount(), 24);
    // Each page by its file name, in the order they are shown.
    for (int i = 0; i < 24; ++i)
        QCOMPARE(tree()->topLevelItem(i)->text(0), QFileInfo(comic->pages().at(i)).fileName());
    QVERIFY(tree()->topLevelItem(0)->text(0).endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
            tree()->topLevelItem(0)->text(0).endsWith(QLatin1String(".png"), Qt::CaseInsensitive));
    // Index 9 is the tenth page: the image counts from 0 and reports 9, while the status bar
    // counts from 1 and shows 10/24.
    QTreeWidgetItem* tenth = tree()->topLevelItem(9);
    tree()->scrollToItem(tenth);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, tree()->visualItemRect(tenth).center());
    QCOMPARE(comic->image()->currentPage(), 9);
    QTRY_VERIFY(counter().endsWith(QStringLiteral("10/24 Pages")));
    // Turns the page from the comic's side, without touching the panel: the mark must go on to
    // index 10 by itself.
    comic->OnNextPage();
    QCOMPARE(tree()->currentItem(), tree()->topLevelItem(10));
    QVERIFY(messages().isEmpty());
}

void TestContentsPanel::assistiveToolsReadTheTitles()
{
    QVERIFY(open(fixture(QStringLiteral("chm/kestrel-handbook-utf8.chm"))));
    showPanel();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(tree());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Tree);
    QStringList names;
    // The interface lists the laid-out rows as one flat run, nested ones included, so nested
    // titles are found only while their branches are open. Children with another role are left
    // out.
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (child && child->role() == QAccessible::TreeItem)
            names << child->text(QAccessible::Name);
    }
    QStringList titles;
    for (const QString& entry : kKestrelTree)
        titles << entry.section(u' ', 1);
    QCOMPARE(names, titles);
}

void TestContentsPanel::shownStateAndWidthAreKept()
{
    showPanel();
    // The layout may not grant exactly 260 pixels, so a difference of 4 is accepted here. The
    // width really reached is then noted, and the stored value must equal that one exactly.
    frame()->resizeDocks({panel()}, {260}, Qt::Horizontal);
    QTRY_VERIFY(qAbs(panel()->width() - 260) <= 4);
    const int width = panel()->width();
    // The profile is read after the window is destroyed, so the values found are those left once
    // it has closed.
    frame()->DestroyWindow();
    QSettings profile(SettingsKeys::kOrganization, SettingsKeys::kApplication);
    QCOMPARE(profile.value(SettingsKeys::kContentsVisible).toBool(), true);
    QCOMPARE(profile.value(SettingsKeys::kContentsWidth).toInt(), width);

    // A window made now shows it again, as wide.
    CMainFrame next(nullptr);
    QVERIFY(next.OnCreate());
    // Something has to fill the middle, or the panel would have no neighbour to share the width
    // with. The window takes ownership of the widget.
    next.setCentralWidget(new QWidget);
    // The same size as the first window had, so that the kept width meets the same room.
    next.resize(900, 900);
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    QVERIFY(next.contentsPanel()->isVisible());
    QTRY_VERIFY2(qAbs(next.contentsPanel()->width() - width) <= 4,
                 qPrintable(QString::number(next.contentsPanel()->width())));
    QVERIFY(next.commandAction(ID_CONTENTS)->isChecked());
}

int main(int argc, char** argv)
{
    // Made before the application and alive until main() returns, so that it spans start-up, the
    // tests and ExitInstance().
    const TempSettings settings;
    if (!settings.isValid())
        return 1;
    UserMessage::setHandler([](const QString& text) { messages() << text; });
    WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR));

    // The application gets a list of its own with just the program name, so that test options in
    // argv are not taken for a book. The list and its count must stay alive as long as the
    // application, which keeps referring to them.
    char* appArgv[] = {argv[0], nullptr};
    int appArgc = 1;
    CFolianApp app(appArgc, appArgv);
    if (!app.InitInstance())
        return 1;
    TestContentsPanel test(&app);
    // The result is kept so that ExitInstance() can run before the program returns it.
    const int result = QTest::qExec(&test, argc, argv);
    app.ExitInstance();
    return result;
}

#include "tst_contentspanel.moc"
