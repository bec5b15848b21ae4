/*
 * Drives a shown CFolianView by mouse events, commands and the search dialog, then checks the
 * marked ranges, the scroll position, the clipboard and the messages to the user. Before each test
 * a new document and view are built, and a test then loads a fixture or a book it makes itself,
 * with the layout finished before anything is measured. Searches are asynchronous: a click only
 * starts one, and the result may be read after the view has signalled findFinished. Positions and
 * the tops of ranges are compared in the same document coordinates. The message list is shared
 * state, and an empty one means that no search has reported a failure.
 */
#include <QtTest>

#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "BigBook.h"
#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CSearchDlg.h"
#include "CommandId.h"
#include "EngineCommands.h"
#include "LVDocView.h"
#include "OpenAndWait.h"
#include "TempSettings.h"
#include "TestBooks.h"
#include "UserMessage.h"

using TestBooks::fixture;

namespace {

// Tells the document that the ebook pane is there already and declines to create one, since init()
// makes the view itself.
class PaneHost : public ViewHost {
public:
    bool hasPaneView(ViewKind kind) const override { return kind == ViewKind::Ebook; }
    bool createPaneView(ViewKind) override { return false; }
};

// Three sentences in reading order. kFirst is on the opening screen and kDeep is not; the Select
// All and deep search tests depend on both facts.
const QString kFirst = QStringLiteral("The barometer in the hall fell three points before breakfast.");
const QString kDeep =
    QStringLiteral("Near the end of the book the rain gauge overflowed into the teacup of Mrs Pellow.");
const QString kLast = QStringLiteral("And that was the whole of the weather for the year.");

}  // namespace

// Selecting with the mouse, Copy and Select All, and the Find dialog, on the real view.
class TestSelectionAndFind : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs init and cleanup around each test function, and again for each row of its data
    // table. The slots ending in _data fill those tables and are not tests themselves.
    void init();
    void cleanup();

    void dragDownAndUpGiveTheSameRange();
    void clickClearsTheMarksAndCopyLeavesTheClipboard();
    void autoscrollGrowsTheSelectionAndCopyTakesWhatIsMarked();
    void selectAllCopiesTheBookWithSingleLineFeeds();
    void newTextFindsTheScreenRepeatedMovesBeyondIt();
    void opensAtTheFirstSentenceAndFindsTheDeepOne_data();
    void opensAtTheFirstSentenceAndFindsTheDeepOne();
    void wrapsAroundFromTheEnd();
    void aTextOnlyOnTheScreenIsFoundAgain();
    void aHitOnTheCutBottomLineIsNext();
    void theWindowAnswersWhileABigBookIsSearched_data();
    void theWindowAnswersWhileABigBookIsSearched();
    void aRepeatedNextOnTheLastScreenWraps();
    void caseFolding_data();
    void caseFolding();
    void atMostTwoHundredHitsAreMarked();
    void findReadsMarkupAsShown_data();
    void findReadsMarkupAsShown();
    void noMatchesFound();
    void enterSearchesAndEscapeCloses();
    void anEmptyTextIsNotFound();

private:
    // First: the settings are the suite's own before anything reads them.
    TempSettings m_settings;
    void open(const QString& path);
    QString openMade(const QByteArray& body);
    void press(const QPoint& at);
    void move(const QPoint& to);
    void release(const QPoint& at);
    // The dialog with `text` typed in it.
    std::unique_ptr<CSearchDlg> dialog(const QString& text, bool caseSensitive = false);
    // Asks the document each time instead of keeping the pointer. Usable only between init() and
    // cleanup(), while m_doc is set.
    LVDocView* engine() const { return m_doc->docView(); }
    // The document coordinate at the top of the screen, so it can be compared directly with
    // rangeTop() and nextPagePos().
    int pos() const { return engine()->GetPos(); }

    // Declared before m_view because the view is built on a raw pointer to it: members are
    // destroyed in reverse order, so the view would go first even without cleanup().
    std::unique_ptr<CFolianDoc> m_doc;
    std::unique_ptr<CFolianView> m_view;
    PaneHost m_host;
    // Lives as long as the test object, so the books written here stay on disk between tests.
    QTemporaryDir m_dir;
    // What the program would have told the user, in order, since the start of the current test.
    QStringList m_messages;
};

void TestSelectionAndFind::init()
{
    // Each test opens its books as for the first time.
    TempSettings::forgetReadingPlaces();
    m_messages.clear();
    // The handler captures this object, so cleanup() has to take it out again.
    UserMessage::setHandler([this](const QString& text) { m_messages << text; });
    m_doc = std::make_unique<CFolianDoc>();
    m_doc->setViewHost(&m_host);
    m_view = std::make_unique<CFolianView>(m_doc.get());
    m_view->resize(800, 600);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->OnInitialUpdate();
}

void TestSelectionAndFind::cleanup()
{
    // The view goes first, as it was given a raw pointer to the document.
    m_view.reset();
    m_doc.reset();
    UserMessage::setHandler({});
}

void TestSelectionAndFind::open(const QString& path)
{
    // On failure QVERIFY leaves only this helper. The calling test is marked as failed but carries
    // on with its next line.
    QVERIFY(openAndWait(*m_doc, path));
    m_view->OnInitialUpdate();
    // The tests compare positions deep in the book and on its last page, so the layout is
    // completed before the view is refreshed and anything is measured.
    engine()->finishLayout();
    m_view->RefreshView();
}

QString TestSelectionAndFind::openMade(const QByteArray& body)
{
    // The body is joined in as raw bytes and must be UTF-8, which is what code page 65001 means;
    // caseFolding() passes its Cyrillic that way.
    const QByteArray html = "<html><body>" + body + "</body></html>";
    // The file name is the same on every call, so a later book in the same test replaces the
    // earlier one.
    const QString path = TestBooks::write(m_dir.path(), "made.mobi", TestBooks::makeMobi(html, 65001, "Made"));
    open(path);
    return path;
}

void TestSelectionAndFind::press(const QPoint& at)
{
    // Points are in viewport coordinates, and the event goes to the viewport, the widget that
    // shows the page, not to the view around it.
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void TestSelectionAndFind::move(const QPoint& to)
{
    // A move with the button held, as a drag sends it.
    QMouseEvent event(QEvent::MouseMove, to, m_view->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers the event before it returns, so a test may read the selection on the very
    // next line.
    QApplication::sendEvent(m_view->viewport(), &event);
}

void TestSelectionAndFind::release(const QPoint& at)
{
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

std::unique_ptr<CSearchDlg> TestSelectionAndFind::dialog(const QString& text, bool caseSensitive)
{
    auto dlg = std::make_unique<CSearchDlg>(m_view.get());
    // findChild takes the first child of the type. A second line edit or check box in the dialog
    // would make these two lookups ambiguous.
    dlg->findChild<QLineEdit*>()->setText(text);
    dlg->findChild<QCheckBox*>()->setChecked(caseSensitive);
    return dlg;
}

// Looks a button up by its exact label, including any ampersand that marks a shortcut. Without a
// match it returns null, and the tests dereference the result at once, so a renamed button has to
// be renamed here too.
QPushButton* button(CSearchDlg& dlg, const QString& text)
{
    for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The search ends on the window's thread after a worker has looked through the book; the dialog
// returns at once. Waits for the view to say the search is over.
bool finished(CFolianView& view, const std::function<void()>& action)
{
    // The spy must be in place before the action runs, or a signal sent during the action would be
    // missed.
    QSignalSpy done(&view, &CFolianView::findFinished);
    action();
    // The count catches a signal sent while the action ran, because wait() only notices new ones.
    // Otherwise wait() runs the event loop, which the worker's answer needs in order to arrive,
    // and gives false after ten seconds.
    return done.count() == 1 || done.wait(10000);
}

void TestSelectionAndFind::dragDownAndUpGiveTheSameRange()
{
    open(fixture("mobi/small-weather-calibre.mobi"));
    const QPoint a(120, 120);
    const QPoint b(400, 300);
    // Both points must lie on text, or the drags would have no ends to compare.
    QVERIFY(!engine()->getNodeByPoint(a).isNull() && !engine()->getNodeByPoint(b).isNull());
    press(a);
    move(b);
    release(b);
    const LVDocView::TextRange down = m_view->selection();
    press(b);
    move(a);
    release(a);
    const LVDocView::TextRange up = m_view->selection();
    QVERIFY(down.start < down.end);
    // The second drag runs from b to a, yet start still has to come before end: the range is put
    // in reading order, not in the order of the drag.
    QCOMPARE(up.start, down.start);
    QCOMPARE(up.end, down.end);
    // The engine marks what the view holds.
    QCOMPARE(engine()->selectionRanges().size(), size_t(1));
    QVERIFY(engine()->selectionRanges().front() == up);
}

void TestSelectionAndFind::clickClearsTheMarksAndCopyLeavesTheClipboard()
{
    open(fixture("mobi/small-weather-calibre.mobi"));
    // Marks everything first, so that there is something for the click to clear.
    m_view->onCommand(ID_SELECT_ALL_TEXT);
    QVERIFY(!engine()->selectionRanges().empty());
    press(QPoint(200, 200));
    release(QPoint(200, 200));
    QVERIFY(engine()->selectionRanges().empty());
    // Set after the click, so the text can only change if Copy writes to the clipboard with
    // nothing selected.
    QGuiApplication::clipboard()->setText(QStringLiteral("left alone"));
    m_view->onCommand(ID_COPY_TEXT);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("left alone"));
}

void TestSelectionAndFind::autoscrollGrowsTheSelectionAndCopyTakesWhatIsMarked()
{
    open(fixture("mobi/small-weather-calibre.mobi"));
    const int height = m_view->viewport()->height();
    press(QPoint(60, 100));
    // Thirty pixels under the bottom edge, a point that only a drag with the button held can
    // reach.
    const QPoint below(60, height + 30);
    move(below);
    // The selection after the move alone, before any timer tick. It is the baseline that
    // autoscroll has to outgrow.
    const LVDocView::TextRange moved = m_view->selection();
    // The event sent above does not move the system's cursor, so it is placed at the same point by
    // hand for the ticks to find it there.
    QCursor::setPos(m_view->viewport()->mapToGlobal(below));
    // Every tick the cursor stays below the window scrolls one line and marks further.
    QTRY_VERIFY_WITH_TIMEOUT(pos() > 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(engine()->selectionRanges().front().end > moved.end, 5000);
    const int scrolled = pos();
    // A second advance shows that the scrolling goes on by itself and was not one step caused by
    // the move.
    QTRY_VERIFY_WITH_TIMEOUT(pos() > scrolled, 5000);
    release(below);
    // Read after the release, when the drag is over and no further tick should change the range
    // before Copy.
    const LVDocView::TextRange marked = engine()->selectionRanges().front();
    QVERIFY(marked == m_view->selection());
    m_view->onCommand(ID_COPY_TEXT);
    QCOMPARE(QGuiApplication::clipboard()->text(), engine()->getRangeText(marked));
    QVERIFY(QGuiApplication::clipboard()->text().size() > engine()->getRangeText(moved).size());
}

void TestSelectionAndFind::selectAllCopiesTheBookWithSingleLineFeeds()
{
    open(fixture("mobi/small-weather-calibre.mobi"));
    // Leaves the first page, so a copy that began at the current screen instead of the start of
    // the book would lack kFirst.
    m_view->onCommand(ID_NEXT_PAGE);
    m_view->onCommand(ID_SELECT_ALL_TEXT);
    m_view->onCommand(ID_COPY_TEXT);
    const QString text = QGuiApplication::clipboard()->text();
    const qsizetype first = text.indexOf(kFirst);
    const qsizetype deep = text.indexOf(kDeep);
    const qsizetype last = text.indexOf(kLast);
    // indexOf gives -1 for a missing sentence, so a first index of at least 0 followed by rising
    // ones proves that all three are present and in order.
    QVERIFY2(first >= 0 && first < deep && deep < last, qPrintable(text.left(300)));
    QVERIFY(!text.contains(u'\r'));
    QVERIFY(!text.contains(QStringLiteral("\n\n")));
    // Without this, text that had lost all its line feeds would pass the check for double ones.
    QVERIFY(text.count(u'\n') > 20);
}

void TestSelectionAndFind::newTextFindsTheScreenRepeatedMovesBeyondIt()
{
    open(fixture("mobi/small-weather-calibre.mobi"));
    const int screen = m_view->viewport()->height();
    // "weather" is in the title on the first screen, and all through the book.
    auto dlg = dialog(QStringLiteral("weather"));
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY(m_messages.isEmpty());
    // The first hit is on the first screen; the screen now starts at its line.
    QVERIFY(!engine()->selectionRanges().empty());
    const int firstHit = engine()->rangeTop(engine()->selectionRanges().front());
    // The view has not been scrolled since opening, so a top smaller than the screen height puts
    // the hit on the first screen.
    QVERIFY(firstHit < screen);
    QCOMPARE(pos(), firstHit);
    // Lowered because the search ignores case here and the hit may be written with a capital.
    QCOMPARE(engine()->getRangeText(engine()->selectionRanges().front()).toLower(), QStringLiteral("weather"));
    // The same text again goes beyond the screen.
    const int bottom = pos() + screen;
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY(m_messages.isEmpty());
    // Compared with the foot of the screen as it was before the second click, since that click
    // moves the view.
    QVERIFY(engine()->rangeTop(engine()->selectionRanges().front()) >= bottom);
    QCOMPARE(engine()->getRangeText(engine()->selectionRanges().front()).toLower(), QStringLiteral("weather"));
}

void TestSelectionAndFind::opensAtTheFirstSentenceAndFindsTheDeepOne_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("deep");
    QTest::newRow("MOBI") << fixture("mobi/small-weather-calibre.mobi") << kFirst << kDeep;
    QTest::newRow("EPUB") << fixture("epub/small-weather.epub") << kFirst << kDeep;
    QTest::newRow("EPUB, pictures and notes")
        << fixture("epub/lantern-ledger.epub")
        << "Every lamp on Kestrel Point was lit at dusk by the same patient hand."
        << "Deep in the ledger the clerk found that the harbour accounts of 1893 were signed by a heron named Quillon.";
    QTest::newRow("EPUB, Cyrillic") << fixture("epub/mayak-zapiski.epub")
                                    << "Маяк на мысе Кестрел зажигали каждый вечер ровно в семь часов."
                                    << "Глубоко в архиве нашлась карта острова Велл, которого никогда не существовало.";
    // EPUB 3: contents in a navigation document, which is no part of the text.
    TestBooks::EpubParts parts;
    parts.title = "Night Ferries";
    parts.authors = {"Ola Strand"};
    QByteArray filler;
    // Sixty paragraphs before the deep sentence keep it off the first screen. The same filler
    // after it leaves enough text below for the hit to be scrolled right to the top.
    for (int i = 0; i < 60; ++i)
        filler += "<p>The ferry crossed the sound again, line " + QByteArray::number(i) + " of the log.</p>\n";
    parts.chapters = {
        "<h1>One</h1><p>The night ferry left the pier at nine.</p>\n" + filler,
        "<h1>Two</h1>\n" + filler + "<p>Far out in the sound the pilot saw the green buoy of Skarv.</p>\n" + filler};
    QTest::newRow("EPUB 3") << TestBooks::write(m_dir.path(), "night-ferries.epub", TestBooks::makeEpub(parts))
                            << "The night ferry left the pier at nine."
                            << "Far out in the sound the pilot saw the green buoy of Skarv.";
}

void TestSelectionAndFind::opensAtTheFirstSentenceAndFindsTheDeepOne()
{
    QFETCH(QString, path);
    QFETCH(QString, first);
    QFETCH(QString, deep);
    open(path);
    // simplified() turns line breaks and runs of spaces into single spaces, so a sentence that
    // wraps on the page still matches.
    QVERIFY2(engine()->getPageText().simplified().contains(first), qPrintable(engine()->getPageText().left(300)));
    // If the deep sentence were already visible, finding it would not prove that the search had
    // moved the view.
    QVERIFY(!engine()->getPageText().simplified().contains(deep));
    auto dlg = dialog(deep);
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY(m_messages.isEmpty());
    // The hit is marked and at the top of the screen.
    QVERIFY(pos() > 0);
    QCOMPARE(engine()->getRangeText(engine()->selectionRanges().front()), deep);
    QCOMPARE(engine()->rangeTop(engine()->selectionRanges().front()), pos());
    // Select All and Copy take the whole text, in reading order.
    m_view->onCommand(ID_SELECT_ALL_TEXT);
    m_view->onCommand(ID_COPY_TEXT);
    const QString text = QGuiApplication::clipboard()->text();
    QVERIFY2(text.indexOf(first) >= 0 && text.indexOf(first) < text.indexOf(deep), qPrintable(text.left(300)));
}

void TestSelectionAndFind::wrapsAroundFromTheEnd()
{
    open(fixture("mobi/small-weather-calibre.mobi"));
    m_view->onCommand(ID_LAST_PAGE);
    const int end = pos();
    // Part of kFirst, on the opening screen. From the last page, Next can reach it only by going
    // past the end and starting again at the top.
    auto dlg = dialog(QStringLiteral("three points before breakfast"));
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY(m_messages.isEmpty());
    QVERIFY(pos() < end);
    QVERIFY(pos() < m_view->viewport()->height());
}

void TestSelectionAndFind::aTextOnlyOnTheScreenIsFoundAgain()
{
    // The whole book fits on one screen, so a repeated search has nothing beyond the screen and
    // must come round to the same word, in both directions.
    openMade("<p>Only here: the lonely word quasar.</p>");
    auto dlg = dialog(QStringLiteral("quasar"));
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Previous")->click(); }));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(", ")));
    QCOMPARE(engine()->selectionRanges().size(), size_t(1));
}

void TestSelectionAndFind::aHitOnTheCutBottomLineIsNext()
{
    // Paragraphs of the same words, "zeta" in the first and in the one the screen cuts at its
    // foot, "beta" in the others. Which paragraph is cut is found by looking, and the book made
    // again until the cut one is the marked one.
    const auto book = [](int marked) {
        QByteArray body;
        for (int i = 0; i < 400; ++i)
            body += "<p>" + QByteArray(i == 0 || i == marked ? "zeta" : "beta") + " filler line " +
                    QByteArray::number(1000 + i) + "</p>";
        return body;
    };
    // The paragraph on the line that starts the next page; -1 when the screen cuts no line.
    const auto cutParagraph = [this] {
        // The next page starts with the first line not fully shown. If it starts at or below the
        // foot of the screen, no line was cut.
        const int nextPage = engine()->nextPagePos();
        if (nextPage >= pos() + m_view->viewport()->height())
            return -1;
        // Turned into a viewport point, two pixels below the top of the cut line so that it falls
        // inside that line.
        const LVDocView::TextPoint cut = engine()->getNodeByPoint(QPoint(20, nextPage - pos() + 2));
        const QString text = engine()->getRangeText({cut, {cut.section, cut.offset + 30}});
        const qsizetype at = text.indexOf(QStringLiteral("line "));
        // Skips the five characters of "line " and reads four digits. They are always four because
        // numbering starts at 1000: "1037" gives paragraph 37.
        return at < 0 ? -1 : text.mid(at + 5, 4).toInt() - 1000;
    };
    const QSize size = m_view->size();
    // No paragraph has this number, so the first book has "zeta" in paragraph 0 only.
    int marked = -1;
    int start = 0;
    // Say paragraph 37 is cut in the first book: the second is made with 37 marked, and if 37 is
    // cut there too, the loop ends. Otherwise the newly cut paragraph is tried next, up to twelve
    // books in all.
    for (int attempt = 0; attempt < 12; ++attempt) {
        openMade(book(marked));
        // After a resize or a new book the engine may lag behind the viewport, and the foot of the
        // screen would be measured at the old height.
        QTRY_COMPARE(engine()->GetHeight(), m_view->viewport()->height());
        auto first = dialog(QStringLiteral("zeta"));
        QVERIFY(finished(*m_view, [&] { button(*first, "Next")->click(); }));
        // The first hit is paragraph 0. The place where its search leaves the view is the one from
        // which the repeat must move on.
        start = pos();
        const int cut = cutParagraph();
        if (cut > 0 && cut == marked)
            break;
        if (cut > 0) {
            marked = cut;
        } else {
            // A window whose foot falls between two lines cuts none: a little taller then.
            m_view->resize(size.width(), m_view->height() + 7);
            QTRY_COMPARE(engine()->GetHeight(), m_view->viewport()->height());
        }
    }
    // The loop can also end by running out of attempts, so the condition is checked once more on
    // the book now open.
    QVERIFY2(marked > 0 && cutParagraph() == marked, "no screen cut a marked line");
    const int nextPage = engine()->nextPagePos();
    QVERIFY(nextPage < pos() + m_view->viewport()->height());

    // Again: the half-shown hit at the screen's foot is next, not the wrap back to the top.
    auto dlg = dialog(QStringLiteral("zeta"));
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY2(pos() > start, "the repeated search wrapped around past the cut line");
    // Landing exactly on the next page's start means that the cut line was neither skipped nor
    // left half shown.
    QCOMPARE(pos(), nextPage);
    QCOMPARE(engine()->rangeTop(engine()->selectionRanges().front()), pos());
    QVERIFY(m_messages.isEmpty());
}

void TestSelectionAndFind::theWindowAnswersWhileABigBookIsSearched_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("MOBI") << BigBook::path();
    QTest::newRow("EPUB") << BigBook::epubPath();
}

void TestSelectionAndFind::theWindowAnswersWhileABigBookIsSearched()
{
    QFETCH(QString, path);
    open(path);
    auto dlg = dialog(QStringLiteral("harbour master finally weighs the blue anchor"));
    // finished() is not used here because the test has to look at the state between the click and
    // the answer.
    QSignalSpy done(m_view.get(), &CFolianView::findFinished);
    button(*dlg, "Next")->click();
    // The click has returned before the book was searched: the worker has it. (On a busy machine
    // the worker may even be done by now; its answer is taken only once the loop runs again.)
    QCOMPARE(done.count(), 0);
    QVERIFY(engine()->selectionRanges().empty());
    QVERIFY(done.wait(10000));
    // The first argument of the first signal tells whether the text was found.
    QCOMPARE(done.first().first().toBool(), true);
    QVERIFY(m_messages.isEmpty());
    // The hit, nine tenths into the book, is marked and shown at the top of the screen.
    QCOMPARE(engine()->getRangeText(engine()->selectionRanges().front()),
             QStringLiteral("harbour master finally weighs the blue anchor"));
    QCOMPARE(engine()->rangeTop(engine()->selectionRanges().front()), pos());
    QVERIFY(pos() > engine()->GetFullHeight() / 2);
}

void TestSelectionAndFind::aRepeatedNextOnTheLastScreenWraps()
{
    QByteArray body;
    // Only the first and the last of the 300 paragraphs hold "zeta": one for the last screen and
    // one to wrap to.
    for (int i = 0; i < 300; ++i)
        body +=
            "<p>" + QByteArray(i == 0 || i == 299 ? "zeta" : "beta") + " filler line " + QByteArray::number(i) + "</p>";
    openMade(body);
    m_view->onCommand(ID_LAST_PAGE);
    const int end = pos();
    QVERIFY(end > 0);
    auto dlg = dialog(QStringLiteral("zeta"));
    // A new text: the hit on the last screen, which cannot move further down.
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QCOMPARE(pos(), end);
    // The view is already as far down as it goes, so the hit stays below the top of the screen
    // instead of being brought up to it.
    QVERIFY(engine()->rangeTop(engine()->selectionRanges().front()) > end);
    // Again: nothing lies beyond the last screen, so the search wraps to the first paragraph.
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY2(pos() < end, "the repeated search found the same hit on the last screen again");
    QCOMPARE(engine()->rangeTop(engine()->selectionRanges().front()), pos());
    QVERIFY(m_messages.isEmpty());
}

void TestSelectionAndFind::caseFolding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<int>("hits");
    // The body has "nebula", "Nebula" and "NEBULA": folding takes all 3, exact case only the one
    // written the same way. The Cyrillic word appears twice, once with a capital, so folding has
    // to work beyond ASCII.
    QTest::newRow("folded") << "nebula" << false << 3;
    QTest::newRow("exact case") << "nebula" << true << 1;
    QTest::newRow("capital, exact") << "Nebula" << true << 1;
    QTest::newRow("cyrillic, folded") << QString::fromUtf8("туманность") << false << 2;
}

void TestSelectionAndFind::caseFolding()
{
    QFETCH(QString, text);
    QFETCH(bool, caseSensitive);
    QFETCH(int, hits);
    openMade(QString::fromUtf8("<p>A nebula, a Nebula and a NEBULA; Туманность и туманность.</p>").toUtf8());
    auto dlg = dialog(text, caseSensitive);
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(", ")));
    // One search marks all the hits in this short book, not just the one it moves to, so the
    // number of ranges is the number of matches.
    QCOMPARE(int(engine()->selectionRanges().size()), hits);
}

void TestSelectionAndFind::findReadsMarkupAsShown_data()
{
    // `span` is how many characters of the page the hit marks: the text's own, and the marks of
    // where a line may break within it. `copied` is what Select All and Copy give.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hit");
    QTest::addColumn<int>("span");
    QTest::addColumn<QString>("copied");
    // "lighthouse keeper" has 17 characters, and the soft hyphen inside it makes a span of 18,
    // though it shows in neither the hit nor the copy.
    QTest::newRow("soft hyphen") << QByteArray("<p>The light&shy;house keeper waved.</p>")
                                 << QStringLiteral("lighthouse keeper") << QStringLiteral("lighthouse keeper") << 18
                                 << QStringLiteral("The lighthouse keeper waved.");
    QTest::newRow("soft hyphen, one word")
        << QByteArray("<p>The light&shy;house keeper waved.</p>") << QStringLiteral("lighthouse")
        << QStringLiteral("lighthouse") << 11 << QStringLiteral("The lighthouse keeper waved.");
    // 16 letters and two soft hyphens make 18. The search text is in lower case and has a letter
    // outside ASCII, so folding and skipping have to work together.
    QTest::newRow("soft hyphens, a text not in ASCII")
        << QByteArray("<p>Der Leucht&shy;turm&shy;w&auml;rter winkt.</p>") << QString::fromUtf8("leuchtturmw\u00e4rter")
        << QString::fromUtf8("Leuchtturmw\u00e4rter") << 18 << QString::fromUtf8("Der Leuchtturmw\u00e4rter winkt.");
    // The layout hyphenates an English book's longer words: the span of a hit counts the soft
    // hyphens it put in ("light-house", "up-per").
    QTest::newRow("soft hyphen typed in the text")
        << QByteArray("<p>The lighthouse keeper</p>") << QString::fromUtf8("light\u00adhouse")
        << QStringLiteral("lighthouse") << 11 << QStringLiteral("The lighthouse keeper");
    // The two marks are treated differently: the zero-width space is left out of the text taken,
    // while the joiner stays. 17 visible characters plus both marks make 19.
    QTest::newRow("zero-width space and joiner")
        << QByteArray("<p>The light&#8203;house keep&zwj;er</p>") << QStringLiteral("lighthouse keeper")
        << QString::fromUtf8("lighthouse keep\u200der") << 19 << QString::fromUtf8("The lighthouse keep\u200der");
    // In the copy each cell stands on its own line, whether the next cell is in the same row or a
    // new one.
    QTest::newRow("soft hyphen in a table")
        << QByteArray(
               "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>The light&shy;house keeper</td></tr>"
               "</table>")
        << QStringLiteral("lighthouse keeper") << QStringLiteral("lighthouse keeper") << 18
        << QStringLiteral("a\nb\nc\nThe lighthouse keeper");
    // A > inside a quoted value must not end the tag, or part of the title would turn up in the
    // text. The hit also runs across the closing link tag.
    QTest::newRow("quoted >") << QByteArray("<p><a href=\"#n\" title=\"a > b\">lighthouse keeper</a> waved.</p>")
                              << QStringLiteral("keeper waved") << QStringLiteral("keeper waved") << 12
                              << QStringLiteral("lighthouse keeper waved.");
    QTest::newRow("' and \" values") << QByteArray("<p title='say \"hi\"' lang=\"it's\">It's \"quoted\" here</p>")
                                     << QStringLiteral("\"QUOTED\" here") << QStringLiteral("\"quoted\" here") << 13
                                     << QStringLiteral("It's \"quoted\" here");
    QTest::newRow("unquoted values") << QByteArray("<p class=note><a href=#n>Plain</a> text</p>")
                                     << QStringLiteral("plain text") << QStringLiteral("Plain text") << 10
                                     << QStringLiteral("Plain text");
    // An entity counts as the single character it stands for, which gives 14 here, and the title's
    // value stays out of the copy.
    QTest::newRow("entities in attributes and text")
        << QByteArray("<p title=\"Tom &amp; Jerry\">Tom &amp; Jerry&#8217;s caf&eacute;</p>")
        << QString::fromUtf8("& Jerry\u2019s caf\u00e9") << QString::fromUtf8("& Jerry\u2019s caf\u00e9") << 14
        << QString::fromUtf8("Tom & Jerry\u2019s caf\u00e9");
    // 15 visible characters and the soft hyphen the layout puts into "UPPER" make 16.
    QTest::newRow("upper-case tags") << QByteArray("<P CLASS=\"x\">UPPER <B>bold</B> text</P>")
                                     << QStringLiteral("upper bold text") << QStringLiteral("UPPER bold text") << 16
                                     << QStringLiteral("UPPER bold text");
}

void TestSelectionAndFind::findReadsMarkupAsShown()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QString, hit);
    QFETCH(int, span);
    QFETCH(QString, copied);
    openMade(body);
    auto dlg = dialog(text);
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(", ")));
    QCOMPARE(engine()->selectionRanges().size(), size_t(1));
    const LVDocView::TextRange marked = engine()->selectionRanges().front();
    // Only the offsets are subtracted, so this is a length only while both ends lie in the same
    // section, as they should in these short bodies.
    QCOMPARE(marked.end.offset - marked.start.offset, span);
    // The text taken from a range can be shorter than its span, because soft hyphens are left out
    // of it.
    QCOMPARE(engine()->getRangeText(marked), hit);
    m_view->onCommand(ID_SELECT_ALL_TEXT);
    m_view->onCommand(ID_COPY_TEXT);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

void TestSelectionAndFind::atMostTwoHundredHitsAreMarked()
{
    QByteArray body = "<p>";
    // 500 matches, well over the limit, so a count of exactly 200 can only come from the cap.
    for (int i = 0; i < 500; ++i)
        body += "tick ";
    body += "</p>";
    openMade(body);
    auto dlg = dialog(QStringLiteral("tick"));
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Next")->click(); }));
    QCOMPARE(int(engine()->selectionRanges().size()), 200);
}

void TestSelectionAndFind::noMatchesFound()
{
    open(fixture("mobi/small-weather-calibre.mobi"));
    // Starts away from the top, so that a failed search which jumped to the start of the book
    // would be noticed.
    m_view->onCommand(ID_NEXT_PAGE);
    const int at = pos();
    auto dlg = dialog(QStringLiteral("xylophone of Saturn"));
    QVERIFY(finished(*m_view, [&] { button(*dlg, "Previous")->click(); }));
    QCOMPARE(m_messages, QStringList{QStringLiteral("No matches found.")});
    QCOMPARE(pos(), at);
    QVERIFY(engine()->selectionRanges().empty());
}

void TestSelectionAndFind::enterSearchesAndEscapeCloses()
{
    open(fixture("mobi/small-weather-calibre.mobi"));
    // These words are part of kDeep, which is not on the first screen, so finding them has to
    // scroll the view.
    auto dlg = dialog(QStringLiteral("rain gauge overflowed"));
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    // The key goes to the line edit, where a user would press it. The dialog must stay open
    // afterwards for another search.
    QVERIFY(finished(*m_view, [&] { QTest::keyClick(dlg->findChild<QLineEdit*>(), Qt::Key_Return); }));
    QVERIFY(dlg->isVisible());
    QVERIFY(!engine()->selectionRanges().empty());
    QVERIFY(pos() > 0);
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    QVERIFY(!dlg->isVisible());
}

void TestSelectionAndFind::anEmptyTextIsNotFound()
{
    // Previous and Next look for it and say it is not there; Enter does nothing.
    open(fixture("mobi/small-weather-calibre.mobi"));
    m_view->onCommand(ID_NEXT_PAGE);
    const int at = pos();
    auto dlg = dialog(QString());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QVERIFY(finished(*m_view, [&] { QTest::mouseClick(button(*dlg, "Next"), Qt::LeftButton); }));
    QCOMPARE(m_messages, QStringList{QStringLiteral("No matches found.")});
    QVERIFY(finished(*m_view, [&] { QTest::mouseClick(button(*dlg, "Previous"), Qt::LeftButton); }));
    // The list is not cleared between the clicks, so the second search adds the same message
    // again.
    QCOMPARE(m_messages, QStringList(2, QStringLiteral("No matches found.")));
    // Not wrapped in finished(): Enter on an empty text starts no search, so there would be no
    // signal to wait for.
    QTest::keyClick(dlg->findChild<QLineEdit*>(), Qt::Key_Return);
    QCOMPARE(m_messages.size(), 2);
    QVERIFY(dlg->isVisible());
    QCOMPARE(pos(), at);
    QVERIFY(engine()->selectionRanges().empty());
}

// Supplies a main() with a QApplication, which the widgets need, and runs the test slots.
QTEST_MAIN(TestSelectionAndFind)
#include "tst_selectionandfind.moc"
