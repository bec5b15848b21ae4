/*
 * Drives CFolianView with keys, wheel turns, scroll codes, commands and the scroll bar, and
 * compares the outcome with LVDocView, the engine inside the document. init() builds a new
 * document and view for each test; open() then loads a book, finishes its layout and refreshes the
 * view. Several tests first let the engine run a command to learn where it leads, return to the
 * start, and then give the view the matching input. verifyAgreement() checks that status text and
 * scroll bar match the engine. Two tests load the big book without open(), to watch the view while
 * layout is still going on.
 */
#include <QtTest>

#include <QContextMenuEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QWheelEvent>

#include "BigBook.h"
#include "BookControls.h"
#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CommandId.h"
#include "EngineCommands.h"
#include "LVDocView.h"
#include "OpenAndWait.h"
#include "PaintCounter.h"
#include "TempSettings.h"
#include "TestBooks.h"
#include "UserMessage.h"

using TestBooks::fixture;

namespace {

// Reports the ebook pane as present because the tests build the view themselves, and refuses to
// create one.
class PaneHost : public ViewHost {
public:
    bool hasPaneView(ViewKind kind) const override { return kind == ViewKind::Ebook; }
    bool createPaneView(ViewKind) override { return false; }
};


}  // namespace

class TestFolianView : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void withoutBookNothingHappens();
    void counterAfterOpenAndResize();
    void firstAndLastFollowTheHistoryRule_data();
    void firstAndLastFollowTheHistoryRule();
    void linesAndScreensStopAtBothEnds();
    void wheelMovesThreeLinesPerMessage_data();
    void wheelMovesThreeLinesPerMessage();
    void touchpadStepsAddUpToNotches();
    void scrollCodes_data();
    void scrollCodes();
    void scrollBarMenuMovesTheBook_data();
    void scrollBarMenuMovesTheBook();
    void wheelOverTheBarIsTheWheelOverTheText_data();
    void wheelOverTheBarIsTheWheelOverTheText();
    void thumbSnapsToTheEnd_data();
    void thumbSnapsToTheEnd();
    void draggingTheThumbToTheBottomShowsTheLastScreen();
    void zoomKeysAndCommands();
    void tabWrapsOverTheLinks();
    void enterFollowsLinksAndBackspaceReturns_data();
    void enterFollowsLinksAndBackspaceReturns();
    void otherKeysAreLeftAlone();
    void pageDownStepsTheCounterByOne();
    void whileABigBookIsLaidOut();

private:
    // First: the settings are the suite's own before anything reads them.
    TempSettings m_settings;
    // The two numbers of "Pages %d/%d" as the status bar shows them.
    QPair<int, int> counter() const;
    void open(const QString& file);
    // Where `command` takes the book from `start`; the book is left at `start`, history empty.
    int whereCommandGoes(int start, int command, int param);
    void verifyAgreement();
    int pos() const { return m_doc->docView()->GetPos(); }
    LVDocView* engine() const { return m_doc->docView(); }

    // The view holds a pointer to the document, so the document is declared first: members are
    // destroyed in reverse order, and the view goes before it.
    std::unique_ptr<CFolianDoc> m_doc;
    std::unique_ptr<CFolianView> m_view;
    PaneHost m_host;
};

void TestFolianView::init()
{
    // Each test opens its books as for the first time.
    TempSettings::forgetReadingPlaces();
    // An unexpected message fails the test. QFAIL returns only from the handler, so the test body
    // itself runs on after the failure is recorded.
    UserMessage::setHandler([](const QString& text) { QFAIL(qPrintable("unexpected message: " + text)); });
    m_doc = std::make_unique<CFolianDoc>();
    m_doc->setViewHost(&m_host);
    m_view = std::make_unique<CFolianView>(m_doc.get());
    m_view->resize(800, 600);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // No book is loaded at this point; open() calls this again once there is one.
    m_view->OnInitialUpdate();
}

void TestFolianView::cleanup()
{
    // Same order as the destructor would take: the view must not outlive the document it points
    // to.
    m_view.reset();
    m_doc.reset();
    UserMessage::setHandler({});
}

void TestFolianView::open(const QString& file)
{
    QVERIFY(openAndWait(*m_doc, fixture(file)));
    m_view->OnInitialUpdate();
    // Page counts still change while layout runs in the background. Finishing it gives the tests
    // steady numbers, and the refresh afterwards brings counter and scroll bar up to them.
    engine()->finishLayout();
    m_view->RefreshView();
}

// The counter and the scroll bar say what the engine says.
void TestFolianView::verifyAgreement()
{
    LVDocView* view = engine();
    // The scroll info is a stored value handed out by reference, so it is brought up to date
    // before the comparison.
    view->updateScrollInfo();
    const LVScrollInfo& info = view->getScrollInfo();
    // The engine counts pages from zero, the status bar from one: page 0 reads "Pages 1/n".
    QCOMPARE(m_view->statusText(), QString::asprintf("Pages %d/%d", view->getCurPage() + 1, view->getPageCount()));
    const QScrollBar* bar = m_view->verticalScrollBar();
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), info.maxpos);
    QCOMPARE(bar->pageStep(), info.pagesize);
    QCOMPARE(bar->value(), info.pos);
}

void TestFolianView::withoutBookNothingHappens()
{
    QSignalSpy status(m_view.get(), &CFolianView::statusTextChanged);
    QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    QTest::keyClick(m_view.get(), Qt::Key_End);
    for (int id : {ID_NEXT_PAGE, ID_LAST_PAGE, ID_ZOOM_IN, ID_FIND_TEXT, ID_COPY_TEXT, ID_BOOK_INFO, ID_SELECT_ALL_TEXT,
                   ID_HOME_LINK})
        m_view->onCommand(id);
    // Wheel and scroll handlers return false when they did nothing, which is the expected answer
    // without a book.
    QVERIFY(!m_view->OnMouseWheel(-120));
    QVERIFY(!m_view->OnVScroll(CFolianView::SB_PAGEDOWN, 0));
    m_view->resize(700, 500);
    // Covers everything above, the resize included: no input may announce a status text while
    // there is no book.
    QCOMPARE(status.count(), 0);
    // Nothing is painted but the window's background.
    const QImage shot = m_view->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() / 2), m_view->palette().base().color());
}

void TestFolianView::counterAfterOpenAndResize()
{
    // open() is avoided here because it finishes the layout, and then there would be no background
    // work left to watch.
    QVERIFY(openAndWait(*m_doc, BigBook::path()));
    m_view->OnInitialUpdate();
    QVERIFY(m_view->statusText().startsWith("Pages 1/"));
    // The book is laid out at the window's size, and the counter follows the background layout.
    QCOMPARE(engine()->getPageImage(0).size(), m_view->viewport()->size());
    // The screen is painted once: while the rest is laid out only the counter and the bar change.
    PaintCounter paints(m_view->viewport());
    // The first paint after opening is waited for and then taken out of the count, so whatever is
    // counted later was caused by the layout.
    QTRY_VERIFY(paints.count > 0);
    paints.count = 0;
    QSignalSpy status(m_view.get(), &CFolianView::statusTextChanged);
    QTRY_VERIFY_WITH_TIMEOUT(engine()->isLayoutComplete(), 60000);
    QTRY_COMPARE(m_view->statusText(), QString::asprintf("Pages 1/%d", engine()->getPageCount()));
    // More than one change shows that the counter moved during layout and did not just jump to its
    // final value.
    QVERIFY(status.count() >= 2);
    QCOMPARE(paints.count, 0);
    verifyAgreement();
    const int pages = engine()->getPageCount();

    m_view->resize(500, 400);
    QCOMPARE(engine()->getPageImage(0).size(), m_view->viewport()->size());
    engine()->finishLayout();
    m_view->RefreshView();
    // A smaller window holds less text on a page, so the same book needs more pages.
    QVERIFY(engine()->getPageCount() > pages);
    verifyAgreement();

    // What is painted is the engine's screen.
    const QImage shot = m_view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shot, engine()->getPageImage(0));
}

void TestFolianView::firstAndLastFollowTheHistoryRule_data()
{
    QTest::addColumn<bool>("keys");
    QTest::newRow("keys") << true;
    QTest::newRow("commands") << false;
}

void TestFolianView::firstAndLastFollowTheHistoryRule()
{
    QFETCH(bool, keys);
    open("mobi/lantern-ledger-mobi6.mobi");
    auto first = [&] { keys ? QTest::keyClick(m_view.get(), Qt::Key_Home) : m_view->onCommand(ID_FIRST_PAGE); };
    auto last = [&] { keys ? QTest::keyClick(m_view.get(), Qt::Key_End) : m_view->onCommand(ID_LAST_PAGE); };

    // One line down moves the position but stays on page 1. The rule looks at the page, so first()
    // neither moves the book nor remembers a place, and Backspace then has nowhere to go.
    QTest::keyClick(m_view.get(), Qt::Key_Down);
    const int lineDown = pos();
    first();  // still on the first page: nothing
    QCOMPARE(pos(), lineDown);
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(pos(), lineDown);
    verifyAgreement();

    QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    const int middle = pos();
    last();
    QCOMPARE(m_view->statusText(),
             QString::asprintf("Pages %d/%d", engine()->getPageCount(), engine()->getPageCount()));
    verifyAgreement();
    const int end = pos();
    last();  // on the last page: nothing, and nothing remembered
    QCOMPARE(pos(), end);
    // A single Backspace reaches the middle. Had the second last() stored a place, this step would
    // have stayed at the end.
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(pos(), middle);
    first();
    QCOMPARE(pos(), 0);
    QCOMPARE(m_view->statusText(), QString::asprintf("Pages 1/%d", engine()->getPageCount()));
    // This time first() left another page, so it did remember where it came from.
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(pos(), middle);
    verifyAgreement();
}

void TestFolianView::linesAndScreensStopAtBothEnds()
{
    open("mobi/small-weather-calibre.mobi");
    QTest::keyClick(m_view.get(), Qt::Key_Up);
    QTest::keyClick(m_view.get(), Qt::Key_PageUp);
    QCOMPARE(pos(), 0);
    verifyAgreement();
    QTest::keyClick(m_view.get(), Qt::Key_Down);
    const int line = pos();
    QVERIFY(line > 0 && line < 100);
    QTest::keyClick(m_view.get(), Qt::Key_Up);
    QCOMPARE(pos(), 0);
    // A screen further on starts with the line the last one cut or left out. The title page and
    // the contents are pages of their own; chapter 1 fills screens.
    const int screen = m_view->viewport()->height();
    QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    QVERIFY(pos() > 0 && pos() <= screen);
    // Skips the front pages, however many of the three allowed steps that takes; the check after
    // the loop makes sure chapter 1 was reached.
    for (int i = 0; i < 3 && !engine()->getPageText().trimmed().startsWith(QStringLiteral("Chapter 1.")); ++i)
        QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    QVERIFY2(engine()->getPageText().trimmed().startsWith(QStringLiteral("Chapter 1.")),
             qPrintable(engine()->getPageText().left(100)));
    const int chapter = pos();
    QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    const int second = pos();
    // With a 600-pixel screen the step must be more than 300 and at most 600 pixels. A longer step
    // would skip text the reader has not seen.
    QVERIFY(second > chapter + screen / 2 && second <= chapter + screen);
    verifyAgreement();
    m_view->onCommand(ID_NEXT_PAGE);
    QVERIFY(pos() > second + screen / 2 && pos() <= second + screen);
    m_view->onCommand(ID_PREV_PAGE);
    QCOMPARE(pos(), second);

    // Many more steps than needed: the surplus ones must leave the book at its last position,
    // which the comparison with maxpos confirms.
    for (int i = 0; i < 300; ++i)
        QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    const int end = engine()->getScrollInfo().maxpos;
    QCOMPARE(pos(), end);
    QTest::keyClick(m_view.get(), Qt::Key_Down);
    QCOMPARE(pos(), end);
    verifyAgreement();
    QTest::keyClick(m_view.get(), Qt::Key_Up);
    QVERIFY(pos() < end && pos() > end - 100);
    verifyAgreement();
}

void TestFolianView::wheelMovesThreeLinesPerMessage_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("lines");  // + down, - up, 0: not handled
    QTest::newRow("one notch away") << -120 << 3;
    QTest::newRow("one notch toward") << 120 << -3;
    // A message moves three lines whatever its size, so a delta of 240 counts like 120. Less than
    // a full notch is not handled.
    QTest::newRow("two notches at once") << 240 << -3;
    QTest::newRow("half a notch") << 60 << 0;
}

void TestFolianView::wheelMovesThreeLinesPerMessage()
{
    QFETCH(int, delta);
    QFETCH(int, lines);
    open("mobi/lantern-ledger-mobi6.mobi");
    m_view->onCommand(ID_NEXT_PAGE);
    const int start = pos();
    // The engine shows where the wheel should lead, and the book is put back before the event is
    // sent. For zero lines the probe's result is not used, and the start is expected.
    engine()->doCommand(lines > 0 ? DCMD_LINEDOWN : DCMD_LINEUP, std::abs(lines));
    const int expected = lines == 0 ? start : pos();
    engine()->doCommand(DCMD_GO_POS, start);

    const QPoint at(100, 100);
    // A plain mouse wheel: no pixel delta and no scroll phase, only the angle.
    QWheelEvent wheel(at, m_view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_view->viewport(), &wheel);
    // An unhandled turn must be left unaccepted so that it can pass on to a parent widget.
    QCOMPARE(wheel.isAccepted(), lines != 0);
    QCOMPARE(pos(), expected);
    verifyAgreement();
}

void TestFolianView::touchpadStepsAddUpToNotches()
{
    open("mobi/lantern-ledger-mobi6.mobi");
    engine()->doCommand(DCMD_LINEDOWN, 3);
    const int threeLines = pos();
    engine()->doCommand(DCMD_GO_POS, 0);
    auto scroll = [this](int delta) {
        const QPoint at(100, 100);
        // Unlike the wheel events above, this one has a pixel delta and the phase of a running
        // gesture, as a touchpad sends them.
        QWheelEvent wheel(at, m_view->viewport()->mapToGlobal(at), QPoint(0, delta / 4), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::ScrollUpdate, false);
        QApplication::sendEvent(m_view->viewport(), &wheel);
    };
    // Steps of -30 add up to -30, -60 and -90 without moving the book. The fourth makes -120, a
    // full notch, and the book moves three lines at once.
    for (int i = 0; i < 3; ++i) {
        scroll(-30);
        QCOMPARE(pos(), 0);
    }
    scroll(-30);
    QCOMPARE(pos(), threeLines);
    verifyAgreement();
}

void TestFolianView::scrollCodes_data()
{
    // Each code does what the engine command of the table does from the same place.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("command");  // 0: the screen stays
    QTest::addColumn<int>("param");
    QTest::addColumn<bool>("refresh");
    QTest::newRow("SB_LINEUP") << 0 << int(DCMD_LINEUP) << 1 << true;
    QTest::newRow("SB_LINEDOWN") << 1 << int(DCMD_LINEDOWN) << 1 << true;
    QTest::newRow("SB_PAGEUP") << 2 << int(DCMD_PAGEUP) << 1 << true;
    QTest::newRow("SB_PAGEDOWN") << 3 << int(DCMD_PAGEDOWN) << 1 << true;
    // The parameter equals the thumb position that the test hands to OnVScroll() with every code,
    // but only the two thumb codes may use it.
    QTest::newRow("SB_THUMBPOSITION") << 4 << int(DCMD_GO_POS) << 1234 << true;
    QTest::newRow("SB_THUMBTRACK") << 5 << int(DCMD_GO_POS) << 1234 << true;
    QTest::newRow("SB_TOP") << 6 << int(DCMD_BEGIN) << 0 << true;
    QTest::newRow("SB_BOTTOM") << 7 << int(DCMD_END) << 0 << true;
    // The end of a scroll moves nothing, yet it is handled and refreshes the view; an unknown code
    // does neither.
    QTest::newRow("SB_ENDSCROLL") << 8 << 0 << 0 << true;
    QTest::newRow("unknown") << 9 << 0 << 0 << false;
}

void TestFolianView::scrollCodes()
{
    QFETCH(int, code);
    QFETCH(int, command);
    QFETCH(int, param);
    QFETCH(bool, refresh);
    open("mobi/lantern-ledger-mobi6.mobi");
    QCOMPARE(m_view->viewport()->height(), 600);
    engine()->doCommand(DCMD_GO_POS, 1800);
    const int start = pos();
    // The engine goes to the top of the line at the asked place, so the start may lie somewhat
    // before 1800.
    QVERIFY(start > 1700 && start <= 1800);
    int expected = start;
    if (command != 0) {
        engine()->doCommand(command, param);
        expected = pos();
        // A command that did not move the book would let the test pass without showing anything.
        QVERIFY(expected != start);
        engine()->doCommand(DCMD_GO_POS, start);
        // The trial run may have left places in the history; they are used up so that the view
        // starts with none.
        while (engine()->goBack()) {
        }
    }
    m_view->RefreshView();
    QSignalSpy status(m_view.get(), &CFolianView::statusTextChanged);
    QCOMPARE(m_view->OnVScroll(code, 1234), refresh);
    QCOMPARE(pos(), expected);
    // A handled code announces the status exactly once, an unknown one not at all.
    QCOMPARE(status.count(), refresh ? 1 : 0);
    if (refresh)
        verifyAgreement();
}

int TestFolianView::whereCommandGoes(int start, int command, int param)
{
    engine()->doCommand(DCMD_GO_POS, start);
    engine()->doCommand(command, param);
    const int reached = pos();
    engine()->doCommand(DCMD_GO_POS, start);
    while (engine()->goBack()) {
    }
    // The engine was moved without the view's knowledge, so scroll bar and counter have to catch
    // up.
    m_view->RefreshView();
    return reached;
}

void TestFolianView::scrollBarMenuMovesTheBook_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("command");  // 0: "Scroll here", the thumb's new place
    QTest::addColumn<int>("param");
    QTest::newRow("Scroll here") << "Scroll here" << 0 << 0;
    QTest::newRow("Top") << "Top" << int(DCMD_BEGIN) << 0;
    QTest::newRow("Bottom") << "Bottom" << int(DCMD_END) << 0;
    QTest::newRow("Page up") << "Page up" << int(DCMD_PAGEUP) << 1;
    QTest::newRow("Page down") << "Page down" << int(DCMD_PAGEDOWN) << 1;
    QTest::newRow("Scroll up") << "Scroll up" << int(DCMD_LINEUP) << 1;
    QTest::newRow("Scroll down") << "Scroll down" << int(DCMD_LINEDOWN) << 1;
}

void TestFolianView::scrollBarMenuMovesTheBook()
{
    QFETCH(QString, item);
    QFETCH(int, command);
    QFETCH(int, param);
    open("mobi/lantern-ledger-mobi6.mobi");
    m_view->onCommand(ID_NEXT_PAGE);
    m_view->onCommand(ID_NEXT_PAGE);
    const int start = pos();
    // "Scroll here" has no engine command to compare with; -1 is no position, so the next check
    // lets it through.
    const int expected = command ? whereCommandGoes(start, command, param) : -1;
    QVERIFY(expected != start);

    // The bar's own menu, opened three quarters down the bar, as a right click does.
    QScrollBar* bar = m_view->verticalScrollBar();
    const QPoint at(bar->width() / 2, bar->height() * 3 / 4);
    bool chosen = false;
    // The menu runs its own event loop inside sendEvent(), so the click has to be queued
    // beforehand. The timer fires once that loop is running and finds the menu as the active
    // popup.
    QTimer::singleShot(0, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions()) {
            if (action->text() == item) {
                chosen = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        // Without the wanted entry the menu must still be closed, or sendEvent() would not return.
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &event);
    // Checks inside the timer return only from the lambda, so the test makes sure here that an
    // entry was clicked.
    QVERIFY2(chosen, qPrintable(item));

    if (command) {
        QCOMPARE(pos(), expected);
    } else {
        // Into the book's second half, where the thumb was put (the bar then agrees, below).
        QVERIFY2(pos() > bar->maximum() / 2 && pos() < bar->maximum(), qPrintable(QString::number(pos())));
    }
    verifyAgreement();
}

void TestFolianView::wheelOverTheBarIsTheWheelOverTheText_data()
{
    QTest::addColumn<int>("delta");
    QTest::newRow("one notch away") << -120;
    QTest::newRow("one notch toward") << 120;
    QTest::newRow("two notches at once") << -240;
    QTest::newRow("half a notch") << -60;
}

void TestFolianView::wheelOverTheBarIsTheWheelOverTheText()
{
    QFETCH(int, delta);
    open("mobi/lantern-ledger-mobi6.mobi");
    m_view->onCommand(ID_NEXT_PAGE);
    const int start = pos();
    // Sends the same turn to the middle of either widget, so only the place under the pointer
    // differs between the two runs.
    const auto turn = [delta](QWidget* under) {
        const QPoint at(under->width() / 2, under->height() / 2);
        QWheelEvent wheel(at, under->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(under, &wheel);
    };
    turn(m_view->viewport());
    const int overText = pos();
    engine()->doCommand(DCMD_GO_POS, start);
    m_view->RefreshView();

    turn(m_view->verticalScrollBar());
    QCOMPARE(pos(), overText);
    verifyAgreement();
}

void TestFolianView::thumbSnapsToTheEnd_data()
{
    QTest::addColumn<unsigned>("position");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<unsigned>("result");
    // The limit lies at 99.5 percent of the maximum, and the thumb must be past it to snap. 995 of
    // 1000 and 199000 of 200000 are exactly on it and stay; one more jumps to the end.
    QTest::newRow("995 stays") << 995u << 1000 << 995u;
    QTest::newRow("996 snaps") << 996u << 1000 << 1000u;
    QTest::newRow("the end") << 1000u << 1000 << 1000u;
    QTest::newRow("the top") << 0u << 1000 << 0u;
    // A book that fits on one screen has a maximum of 0, and the result must stay 0.
    QTest::newRow("empty range") << 0u << 0 << 0u;
    QTest::newRow("large book, just below") << 199000u << 200000 << 199000u;
    QTest::newRow("large book, snaps") << 199001u << 200000 << 200000u;
}

void TestFolianView::thumbSnapsToTheEnd()
{
    QFETCH(unsigned, position);
    QFETCH(int, maximum);
    QFETCH(unsigned, result);
    QCOMPARE(BookControls::thumbSnap(position, maximum), result);
}

void TestFolianView::draggingTheThumbToTheBottomShowsTheLastScreen()
{
    open(BigBook::path());
    QScrollBar* bar = m_view->verticalScrollBar();
    // While the slider is held down, setSliderPosition() behaves like a drag by hand.
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum() / 2);
    // The screen starts at the top of the line at the thumb's place.
    QVERIFY(pos() <= bar->maximum() / 2 && pos() > bar->maximum() / 2 - 60);
    // The bar settles on the line's top and not on the place the thumb was dragged to.
    QCOMPARE(bar->value(), pos());
    bar->setSliderPosition(bar->maximum());
    bar->setSliderDown(false);
    QCOMPARE(pos(), engine()->getScrollInfo().maxpos);
    QVERIFY(engine()->getPageText().contains("The Long Harbour Chronicle ends as the last ferry leaves at midnight."));
    QCOMPARE(m_view->statusText(),
             QString::asprintf("Pages %d/%d", engine()->getPageCount(), engine()->getPageCount()));
    verifyAgreement();
    // The arrow buttons of the bar step by lines.
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QVERIFY(pos() < engine()->getScrollInfo().maxpos);
    verifyAgreement();
}

void TestFolianView::zoomKeysAndCommands()
{
    open("mobi/small-weather-calibre.mobi");
    const int size = engine()->getFontSize();
    QTest::keyClick(m_view.get(), Qt::Key_Plus);  // main keyboard: not a zoom key
    QTest::keyClick(m_view.get(), Qt::Key_Minus);
    QCOMPARE(engine()->getFontSize(), size);
    // The keypad modifier is what tells this key from the plus on the main keyboard.
    QTest::keyClick(m_view.get(), Qt::Key_Plus, Qt::KeypadModifier);
    QVERIFY(engine()->getFontSize() > size);
    QTest::keyClick(m_view.get(), Qt::Key_Minus, Qt::KeypadModifier);
    QCOMPARE(engine()->getFontSize(), size);

    // Ten steps are enough to reach the largest size, 44, from the starting size; the steps beyond
    // it have no effect.
    for (int i = 0; i < 10; ++i)
        m_view->onCommand(ID_ZOOM_IN);
    QCOMPARE(engine()->getFontSize(), 44);
    // A new size means a new layout. The status texts can be compared only when the page count has
    // settled.
    engine()->finishLayout();
    m_view->RefreshView();
    const QString atLargest = m_view->statusText();
    m_view->onCommand(ID_ZOOM_IN);
    QCOMPARE(m_view->statusText(), atLargest);
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(m_view.get(), Qt::Key_Minus, Qt::KeypadModifier);
    // The smallest size, reached in the same way from the top.
    QCOMPARE(engine()->getFontSize(), 18);
    engine()->finishLayout();
    m_view->RefreshView();
    QVERIFY(m_view->statusText() != atLargest);
    verifyAgreement();
}

void TestFolianView::tabWrapsOverTheLinks()
{
    // The tall window gets enough of the contents page on one screen for at least three links, as
    // checked below.
    m_view->resize(800, 1400);
    open("chm/kestrel-handbook-utf8.chm");
    const auto links = engine()->getCurrentPageLinks();
    QVERIFY(links.size() >= 3);
    const QImage plain = engine()->getPageImage(0);
    QTest::keyClick(m_view.get(), Qt::Key_Tab);
    QCOMPARE(engine()->selectedLinkHref(), links.front().href);
    // The selected link is visibly marked, so the page picture must differ from the one without a
    // selection.
    QVERIFY(engine()->getPageImage(0) != plain);
    // From the first link, backwards wraps to the last, and Tab from there wraps to the first
    // again.
    QTest::keyClick(m_view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(engine()->selectedLinkHref(), links.back().href);
    QTest::keyClick(m_view.get(), Qt::Key_Tab);
    QCOMPARE(engine()->selectedLinkHref(), links.front().href);
    // Tab keeps the focus in the view.
    QVERIFY(m_view->hasFocus() || !QApplication::focusWidget());
}

void TestFolianView::enterFollowsLinksAndBackspaceReturns_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("pages");  // the contents follow this many pages
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("target");
    // The contents pages: their third link leads to chapter 3 (MOBI) and to the lists page,
    // another HTML page of the handbook (CHM).
    QTest::newRow("mobi") << "mobi/lantern-ledger-mobi6.mobi" << 1 << 3 << "Chapter 3. Lists and a Table";
    QTest::newRow("chm") << "chm/kestrel-handbook-utf8.chm" << 0 << 3 << "Lists and a table";
}

void TestFolianView::enterFollowsLinksAndBackspaceReturns()
{
    QFETCH(QString, file);
    QFETCH(int, pages);
    QFETCH(int, tabs);
    QFETCH(QString, target);
    m_view->resize(800, 1400);
    open(file);
    for (int i = 0; i < pages; ++i)
        QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    const int contents = pos();
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(m_view.get(), Qt::Key_Tab);
    // Makes sure Tab selected a link, since Return is meant to follow it.
    QVERIFY(!engine()->selectedLinkHref().isEmpty());
    QTest::keyClick(m_view.get(), Qt::Key_Return);
    QVERIFY(pos() > contents);
    // The target has to stand near the top of the new screen, so only the first 100 characters are
    // searched.
    QVERIFY2(engine()->getPageText().left(100).contains(target, Qt::CaseInsensitive),
             qPrintable(engine()->getPageText().left(100)));
    verifyAgreement();
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(pos(), contents);
    verifyAgreement();
}

void TestFolianView::otherKeysAreLeftAlone()
{
    open("mobi/small-weather-calibre.mobi");
    QTest::keyClick(m_view.get(), Qt::Key_PageDown);
    const int at = pos();
    for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_A, Qt::Key_Escape}) {
        // Built by hand because keyClick() does not tell whether the key was accepted. A new event
        // starts out accepted, so the view has to ignore it actively.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(m_view.get(), &press);
        QVERIFY(!press.isAccepted());
        QCOMPARE(pos(), at);
    }
    // Ctrl does not change what a key does.
    QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(pos(), 0);
}

QPair<int, int> TestFolianView::counter() const
{
    static const QRegularExpression format(QStringLiteral("^Pages (\\d+)/(\\d+)$"));
    const QRegularExpressionMatch match = format.match(m_view->statusText());
    if (!match.hasMatch())
        return {-1, -1};
    return {match.captured(1).toInt(), match.captured(2).toInt()};
}

void TestFolianView::pageDownStepsTheCounterByOne()
{
    // Each Page Down shows the next page whole: the counter steps by one, and the screen starts
    // at the top of a line (the line tops come from stepping a second engine line by line).
    open("mobi/lantern-ledger-kf8.mobi");
    const QSize size = m_view->viewport()->size();
    LVDocView probe(-1);
    QCOMPARE(probe.LoadDocument(fixture("mobi/lantern-ledger-kf8.mobi")), LoadStatus::Ok);
    probe.Render(0, 0, nullptr);
    // Lines break according to the window's size, so the second engine must have the same one for
    // its line tops to match.
    probe.Resize(size.width(), size.height());
    probe.finishLayout();
    QSet<int> lineTops{0};
    // Goes down line by line until a step no longer moves the book. Starting at -1 lets the first
    // round run, since no position equals it.
    for (int at = -1; at != probe.GetPos();) {
        at = probe.GetPos();
        probe.doCommand(DCMD_LINEDOWN, 1);
        lineTops.insert(probe.GetPos());
    }
    const int total = counter().second;
    // Forty steps from page 1 end on page 41, so the book needs more than 40 pages.
    QVERIFY(total > 40);
    for (int i = 1; i <= 40; ++i) {
        QTest::keyClick(m_view.get(), Qt::Key_PageDown);
        QCOMPARE(counter(), qMakePair(i + 1, total));
        QVERIFY2(lineTops.contains(pos()), qPrintable(QString::number(pos())));
    }
}

void TestFolianView::whileABigBookIsLaidOut()
{
    // Today's readers open big books; the layout of the rest goes on while they read.
    QSignalSpy status(m_view.get(), &CFolianView::statusTextChanged);
    QVERIFY(openAndWait(*m_doc, BigBook::path()));
    m_view->OnInitialUpdate();
    // The rest of the test means something only if the layout is still running at this point.
    QVERIFY(!engine()->isLayoutComplete());
    QCOMPARE(counter().first, 1);
    // Twenty steps lead from page 1 to page 21, the page that Backspace has to find again below.
    for (int i = 2; i <= 21; ++i) {
        QTest::keyClick(m_view.get(), Qt::Key_PageDown);
        QCOMPARE(counter().first, i);
    }
    QTest::keyClick(m_view.get(), Qt::Key_End);
    QCOMPARE(counter().first, counter().second);
    // Already on the last page, so this End remembers nothing and one Backspace is enough to
    // return to page 21.
    QTest::keyClick(m_view.get(), Qt::Key_End);
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(counter().first, 21);

    QTRY_VERIFY_WITH_TIMEOUT(engine()->isLayoutComplete(), 120000);
    // The counter learns of the finished layout through the event loop, so it may lag a little
    // behind the engine.
    QTRY_COMPARE(counter().second, engine()->getPageCount());
    const int settled = counter().second;
    for (const QList<QVariant>& shown : std::as_const(status)) {
        // The total is the part after the slash: "Pages 5/1200" gives 1200. Every total shown
        // since the book was opened must lie within three percent of the final one, so with 1200
        // pages it may be off by 36 at most.
        const int total = shown.at(0).toString().section(u'/', 1).toInt();
        QVERIFY2(std::abs(total - settled) <= settled * 3 / 100, qPrintable(shown.at(0).toString()));
    }
}

QTEST_MAIN(TestFolianView)
#include "tst_folianview.moc"
