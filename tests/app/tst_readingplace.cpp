// Books open where they were left: through the program's window, a book is opened, moved in,
// left (by opening another or closing the window) and opened again. What is compared is what the
// screen shows: its text before leaving against its text on coming back.

#include <QtTest>

#include <QAbstractScrollArea>
#include <QSettings>
#include <QTemporaryDir>

#include "BigBook.h"
#include "CFolianApp.h"
#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CMainFrame.h"
#include "CVantleView.h"
#include "LVDocView.h"
#include "MPCStatusBar.h"
#include "OpenAndWait.h"
#include "ReadingPlaces.h"
#include "SettingsKeys.h"
#include "TempSettings.h"
#include "TestBooks.h"
#include "UserMessage.h"
#include "WorkFolders.h"
#include "mvImage.h"

using TestBooks::fixture;

namespace {

// Filled by the handler that main installs and emptied by init before each test, so a test that
// ends by finding it empty proves that no user message came up during it.
QStringList& messages()
{
    static QStringList list;
    return list;
}

// Each call makes a new settings object. Tests that plant an entry keep it in an inner block, as
// its destructor writes out pending changes before the book is opened.
QSettings profile()
{
    return QSettings(QString::fromLatin1(SettingsKeys::kOrganization), QString::fromLatin1(SettingsKeys::kApplication));
}

// The first words of a screen's text, enough to tell one screen from another.
QString opening(const QString& screenText)
{
    // Line breaks and runs of spaces become single spaces before the cut, so the 80 characters are
    // all words. A shorter text comes back whole.
    return screenText.simplified().left(80);
}

// What the book view showed each time it was painted while this lives, once the book at `path`
// is the document's: the opening of the engine's screen text, as the image painted is that
// screen's.
class PaintWatcher : public QObject {
public:
    // A filter on the application sees events for its widgets before they do. Make the watcher
    // after leaving the book and before opening it again, or the first paint is missed.
    PaintWatcher(CFolianApp* app, const QString& path) : m_app(app), m_path(path) { qApp->installEventFilter(this); }
    ~PaintWatcher() override { qApp->removeEventFilter(this); }
    QStringList painted() const { return m_painted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            // A scroll area paints its contents on its viewport, so the paint event comes to a
            // child of the view. Comparing with viewport() below leaves out the view's other
            // children.
            auto* view = widget ? qobject_cast<CFolianView*>(widget->parentWidget()) : nullptr;
            LVDocView* engine = m_app->document()->docView();
            // Paints of the book shown before are skipped by the path. The comparison is exact, so
            // the path given must be spelled as the document spells it.
            if (view && widget == view->viewport() && engine && engine->isDocumentOpened() &&
                m_app->document()->GetPathName() == m_path)
                m_painted << opening(engine->getPageText());
        }
        // Returning true would swallow the event and nothing would be painted.
        return false;
    }

private:
    CFolianApp* m_app;
    QString m_path;
    QStringList m_painted;
};

}  // namespace

class TestReadingPlace : public QObject {
    Q_OBJECT
public:
    // The application is only borrowed: main creates it before this object and destroys it after.
    explicit TestReadingPlace(CFolianApp* app) : m_app(app) {}

private slots:
    // Qt Test runs these slots in the order they are declared, on which the first and last tests
    // depend. This one runs once before them all, init before every test and every data row.
    void initTestCase();
    void init();
    // First: the window is empty.
    void aComicLeftAtALaterPageNeverShowsItsFirst();
    void aBookOpensWhereItWasLeft_data();
    void aBookOpensWhereItWasLeft();
    void aBigBookShowsItsPlaceBeforeItsLayoutSettles();
    void thePlaceHoldsInAnotherWindowSizeAndKeepsTheZoom();
    void aComicOpensAtItsPage();
    void aChangedFileOpensAtItsBeginning_data();
    void aChangedFileOpensAtItsBeginning();
    void aDamagedEntryOpensAtTheBeginningAndKeepsTheOthers_data();
    void aDamagedEntryOpensAtTheBeginningAndKeepsTheOthers();
    void aPlacePastTheEndOpensAtTheEnd();
    // Last: the window is closed.
    void closingTheWindowKeepsThePlace();

private:
    CMainFrame* frame() const { return m_app->mainFrame(); }
    LVDocView* engine() const { return m_app->document()->docView(); }
    // Asked for anew at each use, because the active view differs by kind of book: a comic has a
    // CVantleView. Don't hold the pointer across an open.
    QWidget* view() const { return frame()->activeView(); }
    QString counter() const { return frame()->statusBarPanes()->GetPaneText(0); }
    bool open(const QString& path) { return appOpen(*m_app, path); }
    // Opens another book, which leaves the one shown.
    void leave();
    void resizeWindow(const QSize& size);
    // A copy of a fixture of its own, so that its place is this test's alone.
    QString copyOf(const QString& fixturePath, const QString& name);

    CFolianApp* m_app;
    // The folder and the copies in it are deleted with this object.
    QTemporaryDir m_books;
};

void TestReadingPlace::initTestCase()
{
    QVERIFY(m_books.isValid());
    QVERIFY(frame());
    QVERIFY(QTest::qWaitForWindowActive(frame()));
}

void TestReadingPlace::init()
{
    messages().clear();
    // Undoes the narrower window that one test leaves behind, so that screens are compared at a
    // known size.
    resizeWindow(QSize(800, 900));
}

void TestReadingPlace::leave()
{
    // A failed QVERIFY returns from this function only: the failure is recorded, but the calling
    // test runs on.
    QVERIFY(open(fixture(QStringLiteral("mobi/palmdoc-plain-small.mobi"))));
}

void TestReadingPlace::resizeWindow(const QSize& size)
{
    // Without this return, the wait below for a changed view size would time out and fail.
    if (frame()->size() == size)
        return;
    const QSize before = view()->size();
    frame()->resize(size);
    QTRY_VERIFY(view()->size() != before);
    // The view may have its new size before the engine does. Page text read earlier would still be
    // broken for the old width.
    if (engine()->isDocumentOpened())
        QTRY_COMPARE(engine()->GetWidth(), qobject_cast<QAbstractScrollArea*>(view())->viewport()->width());
}

QString TestReadingPlace::copyOf(const QString& fixturePath, const QString& name)
{
    const QString path = m_books.filePath(name);
    // QFile::copy refuses to overwrite, and data rows of one test reuse the same name, so the copy
    // of the row before has to go first.
    QFile::remove(path);
    if (!QFile::copy(fixturePath, path))
        return QString();
    // A copy takes over the permissions of its source. A read-only fixture would give a copy that
    // can't be appended to.
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

void TestReadingPlace::aComicLeftAtALaterPageNeverShowsItsFirst()
{
    // Into an empty window a comic shows its first page while it unpacks; one left at its eighth
    // page waits for its pages instead, and shows that page.
    QVERIFY(m_app->document()->GetPathName().isEmpty());
    const QString path = copyOf(fixture(QStringLiteral("cbz/portrait-24.cbz")), QStringLiteral("left.cbz"));
    {
        QSettings settings = profile();
        // Pages count from zero here, so 7 is the eighth page, which the counter shows as 8/24.
        ReadingPlaces::Write(settings, ReadingPlaces::keyOf(path), {7, 0, -1});
    }
    // The spy has to be connected before the book opens, or an early preview would go uncounted.
    QSignalSpy previewed(m_app->document(), &CFolianDoc::previewed);
    QVERIFY(open(path));
    QCOMPARE(previewed.count(), 0);
    auto* comic = qobject_cast<CVantleView*>(view());
    QVERIFY(comic);
    QCOMPARE(comic->image()->currentPage(), 7);
    QTRY_VERIFY(counter().endsWith(QStringLiteral("8/24 Pages")));
    QVERIFY(messages().isEmpty());
}

void TestReadingPlace::aBookOpensWhereItWasLeft_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<int>("pagesDown");
    QTest::newRow("KF8") << QStringLiteral("azw/lantern-ledger-kf8.azw") << 7;
    QTest::newRow("MOBI 6") << QStringLiteral("mobi/lantern-ledger-mobi6.mobi") << 12;
    QTest::newRow("CHM") << QStringLiteral("chm/kestrel-handbook-utf8.chm") << 5;
    QTest::newRow("EPUB") << QStringLiteral("epub/lantern-ledger.epub") << 9;
}

void TestReadingPlace::aBookOpensWhereItWasLeft()
{
    QFETCH(QString, book);
    QFETCH(int, pagesDown);
    const QString path = copyOf(fixture(book), QFileInfo(book).fileName());
    QVERIFY(open(path));
    const QString first = opening(engine()->getPageText());
    for (int i = 0; i < pagesDown; ++i)
        QTest::keyClick(view(), Qt::Key_PageDown);
    const QString left = opening(engine()->getPageText());
    // Guards against an empty success: if the keys moved nothing, coming back to the beginning
    // would pass as coming back to the place.
    QVERIFY(left != first);
    // Layout is finished before the page and the count are noted, so both are final numbers that
    // can be compared with those after reopening.
    engine()->finishLayout();
    const int leftPage = engine()->getCurPage();
    const int leftPages = engine()->getPageCount();
    leave();

    PaintWatcher watcher(m_app, path);
    QVERIFY(open(path));
    QCOMPARE(opening(engine()->getPageText()), left);
    // Painting comes through the event loop, so one paint is waited for. With an empty list the
    // loop below would check nothing.
    QTRY_VERIFY(!watcher.painted().isEmpty());
    // Every recorded screen must match, so even one brief showing of the beginning before the jump
    // fails.
    for (const QString& painted : watcher.painted())
        QCOMPARE(painted, left);
    // The same page of as many, once both are counted rather than estimated.
    engine()->finishLayout();
    QCOMPARE(engine()->getPageCount(), leftPages);
    QCOMPARE(engine()->getCurPage(), leftPage);

    // Coming back was a jump from the beginning: Backspace goes there.
    QTest::keyClick(view(), Qt::Key_Backspace);
    QCOMPARE(engine()->GetPos(), 0);
    QCOMPARE(opening(engine()->getPageText()), first);
    QVERIFY(messages().isEmpty());
}

void TestReadingPlace::aBigBookShowsItsPlaceBeforeItsLayoutSettles()
{
    // Near its end, far from anything laid out at the start.
    QVERIFY(open(BigBook::path()));
    QTest::keyClick(view(), Qt::Key_End);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view(), Qt::Key_PageUp);
    const QString left = opening(engine()->getPageText());
    // Only 40 characters are looked for, because the opening is cut at 80: a longer sentence could
    // never be found in it, and the check would always pass.
    QVERIFY(!left.contains(QLatin1String(BigBook::kFirstSentence).left(40)));
    leave();

    PaintWatcher watcher(m_app, QFileInfo(BigBook::path()).absoluteFilePath());
    QVERIFY(open(BigBook::path()));
    // Checked directly after opening, before any wait lets the event loop go on with the layout.
    // The text compared next is then known to come from an unfinished one.
    QVERIFY(!engine()->isLayoutComplete());
    QCOMPARE(opening(engine()->getPageText()), left);
    // The counter is past the book's first nine tenths at once, from the estimate.
    const QRegularExpression pages(QStringLiteral("^Pages (\\d+)/(\\d+)$"));
    const QRegularExpressionMatch match = pages.match(counter());
    QVERIFY2(match.hasMatch(), qPrintable(counter()));
    // Nine tenths in whole numbers, without division: of 1000 pages, page 901 passes (9010 > 9000)
    // and page 900 does not.
    QVERIFY2(match.captured(1).toInt() * 10 > match.captured(2).toInt() * 9, qPrintable(counter()));
    QTRY_VERIFY(!watcher.painted().isEmpty());
    for (const QString& painted : watcher.painted())
        QCOMPARE(painted, left);

    QTest::keyClick(view(), Qt::Key_Backspace);
    QCOMPARE(engine()->GetPos(), 0);
    QVERIFY(engine()->getPageText().simplified().contains(QLatin1String(BigBook::kFirstSentence)));
}

void TestReadingPlace::thePlaceHoldsInAnotherWindowSizeAndKeepsTheZoom()
{
    const QString path = copyOf(fixture(QStringLiteral("mobi/lantern-ledger-kf8.mobi")), QStringLiteral("sized.mobi"));
    QVERIFY(open(path));
    QTest::keyClick(view(), Qt::Key_Plus, Qt::ControlModifier);
    const int zoom = engine()->fontSizeIndex();
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(view(), Qt::Key_PageDown);
    // The first line's words, which a narrower screen breaks into shorter lines: a line of words.
    QString topLine = engine()->getPageText().section(u'\n', 0, 0).simplified();
    // Four spaces mean at least five words. Headings and other short lines are passed by moving
    // down, at most 20 times.
    for (int i = 0; i < 20 && topLine.count(u' ') < 4; ++i) {
        QTest::keyClick(view(), Qt::Key_Down);
        topLine = engine()->getPageText().section(u'\n', 0, 0).simplified();
    }
    // The first three words, few enough to stay findable after the text is broken anew. The length
    // check below rejects words so short that they could match by chance.
    const QString words = topLine.section(u' ', 0, 2);
    QVERIFY2(words.size() > 8, qPrintable(topLine));
    leave();

    // Zoom and window size are changed while the other book is shown, so the zoom compared below
    // has to come back with the book.
    QTest::keyClick(view(), Qt::Key_Minus, Qt::ControlModifier);
    resizeWindow(QSize(560, 700));
    QVERIFY(open(path));
    QCOMPARE(engine()->fontSizeIndex(), zoom);
    // The line with the left top line's first character is on top now.
    const QString shown = engine()->getPageText().simplified();
    // The words may start a little way into the screen, as the new top line can begin before the
    // old one did. If the old line had 60 characters, positions 0 to 59 pass; -1 means not found.
    QVERIFY2(shown.indexOf(words) >= 0 && shown.indexOf(words) < topLine.size(),
             qPrintable(words + QStringLiteral(" / ") + shown.left(200)));
}

void TestReadingPlace::aComicOpensAtItsPage()
{
    const QString path = copyOf(fixture(QStringLiteral("cbz/portrait-24.cbz")), QStringLiteral("pages.cbz"));
    QVERIFY(open(path));
    auto* comic = qobject_cast<CVantleView*>(view());
    QVERIFY(comic);
    for (int i = 0; i < 5; ++i)
        comic->OnNextPage();
    QCOMPARE(comic->image()->currentPage(), 5);
    leave();

    QVERIFY(open(path));
    // The view is fetched again because another book was shown in between.
    comic = qobject_cast<CVantleView*>(view());
    QVERIFY(comic);
    QCOMPARE(comic->image()->currentPage(), 5);
    QTRY_VERIFY(counter().endsWith(QStringLiteral("6/24 Pages")));
    QVERIFY(messages().isEmpty());
}

void TestReadingPlace::aChangedFileOpensAtItsBeginning_data()
{
    QTest::addColumn<bool>("grow");
    QTest::newRow("another time") << false;
    QTest::newRow("another size") << true;
}

void TestReadingPlace::aChangedFileOpensAtItsBeginning()
{
    QFETCH(bool, grow);
    const QString path =
        copyOf(fixture(QStringLiteral("mobi/lantern-ledger-mobi6.mobi")), QStringLiteral("changed.mobi"));
    QVERIFY(open(path));
    const QString first = opening(engine()->getPageText());
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(view(), Qt::Key_PageDown);
    // Without a real move, opening at position 0 below would prove nothing.
    QVERIFY(engine()->GetPos() > 0);
    leave();

    // Read before the file is touched, since appending sets a new modification time.
    const QDateTime time = QFileInfo(path).lastModified();
    if (grow) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(16, '\0'));
    }
    {
        // Opened a second time, after the block above has closed the file and flushed its bytes. A
        // later flush would overwrite the time set here. ReadWrite doesn't truncate, so the size
        // stays.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The same time for a grown file: only its size tells it changed.
        QVERIFY(file.setFileTime(grow ? time : time.addSecs(-3600), QFileDevice::FileModificationTime));
    }

    QVERIFY(open(path));
    QCOMPARE(engine()->GetPos(), 0);
    QCOMPARE(opening(engine()->getPageText()), first);
}

void TestReadingPlace::aDamagedEntryOpensAtTheBeginningAndKeepsTheOthers_data()
{
    // A QVariant column, so that rows can store values that aren't strings at all, such as bytes
    // or a list.
    QTest::addColumn<QVariant>("value");
    QTest::newRow("words") << QVariant(QStringLiteral("the middle of chapter two"));
    QTest::newRow("too few numbers") << QVariant(QStringLiteral("3;200"));
    QTest::newRow("negative") << QVariant(QStringLiteral("-4;-100;2;1"));
    QTest::newRow("past an int") << QVariant(QStringLiteral("99999999999;5;2;1"));
    QTest::newRow("zoom out of range") << QVariant(QStringLiteral("5;100;-7;1"));
    // The length is given because the first byte is zero: measured as a C string, the array would
    // be empty.
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\xff\x01;;;", 7));
    QTest::newRow("a list") << QVariant(QStringList{QStringLiteral("3"), QStringLiteral("4")});
    QTest::newRow("empty") << QVariant(QString());
}

void TestReadingPlace::aDamagedEntryOpensAtTheBeginningAndKeepsTheOthers()
{
    QFETCH(QVariant, value);
    const QString path =
        copyOf(fixture(QStringLiteral("mobi/lantern-ledger-kf8.mobi")), QStringLiteral("damaged.mobi"));
    const QString other = copyOf(fixture(QStringLiteral("chm/kestrel-handbook-utf8.chm")), QStringLiteral("other.chm"));
    const QString key = ReadingPlaces::keyOf(path);
    const QString otherKey = ReadingPlaces::keyOf(other);
    // With equal keys the second write below would replace the damaged value, and the test would
    // pass without trying it.
    QVERIFY(!key.isEmpty() && key != otherKey);
    {
        QSettings settings = profile();
        settings.beginGroup(QString::fromLatin1(SettingsKeys::kReadingPlaceGroup));
        settings.setValue(key, value);
        settings.setValue(otherKey, QStringLiteral("2;10;3;5"));
    }
    QVERIFY(open(path));
    QCOMPARE(engine()->GetPos(), 0);
    QVERIFY2(engine()->getPageText().simplified().contains(
                 QStringLiteral("Every lamp on Kestrel Point was lit at dusk by the same patient hand.")),
             qPrintable(engine()->getPageText().left(200)));
    leave();

    // Read only after leave(), which is when the opened book's entry is written again.
    QSettings settings = profile();
    settings.beginGroup(QString::fromLatin1(SettingsKeys::kReadingPlaceGroup));
    QCOMPARE(settings.value(otherKey).toString(), QStringLiteral("2;10;3;5"));
    // The book's own entry is written anew, at its beginning.
    QVERIFY(settings.value(key).toString().startsWith(QStringLiteral("0;0;")));
    QVERIFY(messages().isEmpty());
}

void TestReadingPlace::aPlacePastTheEndOpensAtTheEnd()
{
    const QString path = copyOf(fixture(QStringLiteral("mobi/lantern-ledger-kf8.mobi")), QStringLiteral("past.mobi"));
    {
        QSettings settings = profile();
        settings.beginGroup(QString::fromLatin1(SettingsKeys::kReadingPlaceGroup));
        // Both numbers are far beyond the book but still fit a 32-bit int (at most 2147483647), so
        // this entry is well formed, unlike the damaged ones above.
        settings.setValue(ReadingPlaces::keyOf(path), QStringLiteral("100000;2000000000;2;1"));
    }
    QVERIFY(open(path));
    engine()->finishLayout();
    // Pages count from zero, so the last is the count less one. The count is final only after
    // finishLayout.
    QCOMPARE(engine()->getCurPage(), engine()->getPageCount() - 1);
    // The last page: the notes, a file of their own after the last chapter.
    QVERIFY(engine()->getPageText().simplified().contains(
        QStringLiteral("The guest book is kept in the museum at Kestrel Point.")));
    QVERIFY(messages().isEmpty());
}

void TestReadingPlace::closingTheWindowKeepsThePlace()
{
    const QString path = copyOf(fixture(QStringLiteral("mobi/lantern-ledger-kf8.mobi")), QStringLiteral("closed.mobi"));
    QVERIFY(open(path));
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(view(), Qt::Key_PageDown);
    // Taken while the window is still open, to be compared with what closing it writes.
    const TextPos top = engine()->topTextPos();
    QVERIFY(top.section > 0 || top.charPos > 0);
    QVERIFY(frame()->close());

    QSettings settings = profile();
    // Read gives an optional, so it is verified before its fields are used.
    const std::optional<ReadingPlaces::Place> place = ReadingPlaces::Read(settings, ReadingPlaces::keyOf(path));
    QVERIFY(place);
    QCOMPARE(place->section, top.section);
    QCOMPARE(place->offset, top.charPos);
}

int main(int argc, char** argv)
{
    // Declared first, so it is in place before the application starts and is destroyed after it.
    const TempSettings settings;
    if (!settings.isValid())
        return 1;
    UserMessage::setHandler([](const QString& text) { messages() << text; });
    WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR));

    // The application gets only the program name, while qExec below gets the full command line, so
    // test options never reach the application as arguments. Both variables come before app
    // because Qt's application classes need argc and argv to outlive them.
    char* appArgv[] = {argv[0], nullptr};
    int appArgc = 1;
    CFolianApp app(appArgc, appArgv);
    if (!app.InitInstance())
        return 1;
    TestReadingPlace test(&app);
    // The result is held until ExitInstance has run, so the application is shut down after failed
    // tests too.
    const int result = QTest::qExec(&test, argc, argv);
    app.ExitInstance();
    return result;
}

#include "tst_readingplace.moc"
