// The whole program as a reader meets it: the main window with its menus, toolbar and status bar,
// the ebook and comic views in it, driven by keys, the wheel and the mouse. Expected values come
// from the sample books' notes or from counting pixels of the window.

#include <QtTest>

#include <QAbstractScrollArea>
#include <QDialog>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolBar>
#include <QWheelEvent>

#include <functional>

#include "ArchiverGate.h"
#include "CFolianApp.h"
#include "CFolianDoc.h"
#include "CFolianView.h"
#include "CMainFrame.h"
#include "CVantleView.h"
#include "CommandId.h"
#include "EngineCommands.h"
#include "LVDocView.h"
#include "MPCStatusBar.h"
#include "OpenAndWait.h"
#include "PaintCounter.h"
#include "TempSettings.h"
#include "TestBooks.h"
#include "UserMessage.h"
#include "WorkFolders.h"
#include "mvImage.h"

using TestBooks::fixture;

namespace {


QStringList& messages()
{
    static QStringList list;
    return list;
}

[[maybe_unused]] QString paneText(CMainFrame* frame)
{
    return frame->statusBarPanes()->GetPaneText(0);
}

// Runs `open` and, from inside the modal dialog it shows, hands the dialog to `look` and closes it.
// False when no dialog showed.
bool duringDialog(const std::function<void()>& open, const std::function<void(QDialog*)>& look)
{
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown = true;
        look(dialog);
        dialog->reject();
    });
    open();
    return shown;
}

// The pages of cbz/mixed-orientation.cbz as its notes count them.
const QList<QSize> kMixedPages{{1200, 1800}, {1800, 1200}, {1200, 1800}, {1800, 1200}, {2400, 1000}, {800, 1600}};

// Where the page's red circle shows in a picture of the window: the box around its red pixels.
QRect redCircle(const QImage& shot)
{
    QRect box;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 140 && c.red() - c.green() > 70 && c.red() - c.blue() > 70)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// What the status bar's message pane showed, each text once in a row, while this lives: the pane
// is painted at once whenever its text changes.
class PaneWatcher : public QObject {
public:
    explicit PaneWatcher(MPCStatusBar* bar) : m_bar(bar) { bar->installEventFilter(this); }
    ~PaneWatcher() override { m_bar->removeEventFilter(this); }
    QStringList shown() const { return m_shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_bar && event->type() == QEvent::Paint) {
            const QString text = m_bar->GetPaneText(0);
            if (m_shown.isEmpty() || m_shown.last() != text)
                m_shown << text;
        }
        return false;
    }

private:
    MPCStatusBar* m_bar;
    QStringList m_shown;
};

// A wheel notch over `widget`, with `modifiers` held.
void wheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QWheelEvent event(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// The keys and wheel notches the key tests send; "wheel up" and "wheel down" are notches.
void press(QWidget* view, const QString& key, Qt::KeyboardModifiers modifiers)
{
    static const QHash<QString, Qt::Key> keys{
        {"space", Qt::Key_Space}, {"plus", Qt::Key_Plus},          {"equal", Qt::Key_Equal},   {"minus", Qt::Key_Minus},
        {"left", Qt::Key_Left},   {"page down", Qt::Key_PageDown}, {"page up", Qt::Key_PageUp}};
    if (key == QLatin1String("wheel up"))
        wheel(static_cast<QAbstractScrollArea*>(view)->viewport(), 120, modifiers);
    else if (key == QLatin1String("wheel down"))
        wheel(static_cast<QAbstractScrollArea*>(view)->viewport(), -120, modifiers);
    else
        QTest::keyClick(view, keys.value(key), modifiers);
}

// The box around the pixels in which two pictures differ.
QRect differingBox(const QImage& a, const QImage& b)
{
    QRect box;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// A move of the pointer with no button held, as the window system sends it.
void hover(QWidget* widget, const QPoint& at)
{
    QMouseEvent event(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A move with the left button held, as a drag sends it.
void drag(QWidget* widget, const QPoint& to)
{
    QMouseEvent event(QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

class TestReaderWindow : public QObject {
    Q_OBJECT
public:
    explicit TestReaderWindow(CFolianApp* app) : m_app(app) {}

private slots:
    void initTestCase();
    void init();

    // First: the window must be empty when the comic opens.
    void aComicsFirstPageShowsBeforeItUnpacksAsItStays();
    void aBookWithoutATitle();
    void comicPagesKeepTheirProportions_data();
    void comicPagesKeepTheirProportions();
    void aFittedComicPageStaysFittedWhenTheWindowChanges();
    void theStatusLineComesBackAfterAPrompt_data();
    void theStatusLineComesBackAfterAPrompt();
    void bookKeys_data();
    void bookKeys();
    void comicKeys_data();
    void comicKeys();
    void aClickOnAContentsEntryFollowsIt_data();
    void aClickOnAContentsEntryFollowsIt();
    void clicksDragsAndThePointer();
    void fullScreen_data();
    void fullScreen();
    // Last: the window is gone afterwards.
    void ctrlQQuits();

private:
    CMainFrame* frame() const { return m_app->mainFrame(); }
    CVantleView* comicView() const { return qobject_cast<CVantleView*>(frame()->activeView()); }
    LVDocView* engine() const { return m_app->document()->docView(); }
    // Where the contents entry whose text starts with `text` is drawn on the screen shown: the
    // part of the window its mark, given by Tab, changes. Tab leaves the entry selected.
    QRect contentsEntry(const QString& text);
    // Gives the window a new size and waits until its view has it.
    void resizeWindow(const QSize& size);
    bool open(const QString& path) { return appOpen(*m_app, path); }

    CFolianApp* m_app;
    QTemporaryDir m_books;
};

void TestReaderWindow::initTestCase()
{
    QVERIFY(m_books.isValid());
    QVERIFY(frame());
    QVERIFY(QTest::qWaitForWindowActive(frame()));
}

void TestReaderWindow::init()
{
    // Each test opens its books as for the first time: the last test's book, whose place is kept
    // as it is left, is left for a blank one before the places are forgotten. The first test
    // finds the window empty.
    if (!m_app->document()->GetPathName().isEmpty()) {
        const QString blank =
            TestBooks::write(m_books.path(), QStringLiteral("between tests.mobi"),
                             TestBooks::makeMobi("<html><body><p>Between.</p></body></html>", 65001, ""));
        QVERIFY(open(blank));
    }
    TempSettings::forgetReadingPlaces();
    messages().clear();
    // Without a window manager nothing gives the window back its activation after a dialog.
    frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame()));
}

void TestReaderWindow::aComicsFirstPageShowsBeforeItUnpacksAsItStays()
{
    // Into an empty window, the first page read from the archive shows while the archiver still
    // runs, and the finished open draws the very same picture.
    QVERIFY(!m_app->document()->docView()->isDocumentOpened());
    QImage early;
    bool opened = false;
    const QObject scope;  // the connections end with the test
    const ArchiverGate gate(QStringLiteral(PAGORA_PROGRAM_DIR));
    QVERIFY(gate.isValid());
    WorkFolders::setProgramFolder(gate.programFolder());
    const auto realArchiver = qScopeGuard([] { WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR)); });
    // Paints of the page from the preview on: the finished open paints nothing again.
    std::unique_ptr<PaintCounter> paints;
    connect(m_app->document(), &CFolianDoc::previewed, &scope, [&] {
        gate.release();
        if (CVantleView* view = comicView(); view && !opened) {
            early = view->viewport()->grab().toImage();
            paints = std::make_unique<PaintCounter>(view->viewport());
        }
    });
    connect(m_app->document(), &CFolianDoc::opened, &scope, [&] { opened = true; });
    QVERIFY(open(fixture(QStringLiteral("cbz/portrait-24.cbz"))));
    QVERIFY(!early.isNull());
    // The preview's own paint (the grab above only drew a copy), and none after it.
    QTest::qWait(100);
    QCOMPARE(paints->count, 1);
    QVERIFY(comicView()->isReady());
    QCOMPARE(comicView()->image()->currentPage(), 0);
    const QImage settled = comicView()->viewport()->grab().toImage();
    QCOMPARE(settled.size(), early.size());
    QVERIFY(settled == early);
    // Input waited for the whole list and works now.
    QTest::keyClick(comicView(), Qt::Key_PageDown);
    QCOMPARE(comicView()->image()->currentPage(), 1);
    QVERIFY(messages().isEmpty());
}

void TestReaderWindow::aBookWithoutATitle()
{
    // The information shows the empty title the book has; the window's title names the file.
    const QString path = TestBooks::write(m_books.path(), QStringLiteral("field notes.mobi"),
                                          TestBooks::makeMobi("<html><body><p>Notes.</p></body></html>", 65001, ""));
    QVERIFY(open(path));
    QCOMPARE(frame()->windowTitle(), QStringLiteral("field notes.mobi - Pagora"));
    QString title = QStringLiteral("(not read)");
    QVERIFY(duringDialog([this] { QTest::keyClick(frame()->activeView(), Qt::Key_I, Qt::ControlModifier); },
                         [&](QDialog* dialog) {
                             for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
                                 if (edit->accessibleName() == QLatin1String("Title"))
                                     title = edit->text();
                             }
                         }));
    QCOMPARE(title, QString());
    QVERIFY(messages().isEmpty());
}

void TestReaderWindow::resizeWindow(const QSize& size)
{
    if (frame()->size() == size)
        return;
    const QSize before = frame()->activeView()->size();
    frame()->resize(size);
    QTRY_VERIFY(frame()->activeView()->size() != before);
}

void TestReaderWindow::comicPagesKeepTheirProportions_data()
{
    QTest::addColumn<bool>("zoomed");
    QTest::newRow("fitted") << false;
    // One step out from the first page's fit: every page is whole in the window.
    QTest::newRow("zoomed out") << true;
}

void TestReaderWindow::comicPagesKeepTheirProportions()
{
    // Portrait and landscape pages in turn: each is drawn in its own proportions, so the circle
    // on it is round.
    QFETCH(bool, zoomed);
    QVERIFY(open(fixture(QStringLiteral("cbz/mixed-orientation.cbz"))));
    CVantleView* view = comicView();
    QVERIFY(view);
    if (zoomed)
        QTest::keyClick(view, Qt::Key_Minus, Qt::KeypadModifier);
    const double zoom = view->image()->zoom();
    for (int page = 0; page < kMixedPages.size(); ++page) {
        if (page > 0)
            QTest::keyClick(view, Qt::Key_Right);
        QTRY_VERIFY(view->image()->isPageDecoded());
        const QSize size = kMixedPages[page];
        QCOMPARE(
            paneText(frame()),
            QStringLiteral("Image Size (%1*%2)      %3/6 Pages").arg(size.width()).arg(size.height()).arg(page + 1));
        const QRect box = view->image()->pageRect();
        const double aspect = double(size.width()) / size.height();
        QVERIFY2(qAbs(double(box.width()) / box.height() - aspect) < 0.01 * aspect,
                 qPrintable(QStringLiteral("page %1 drawn %2 x %3").arg(page + 1).arg(box.width()).arg(box.height())));
        if (zoomed) {
            QCOMPARE(view->image()->zoom(), zoom);
            QCOMPARE(box.width(), int(size.width() * zoom / 100));
        } else {
            // Fitted: as tall or as wide as the window.
            const QSize client = view->viewport()->size();
            QVERIFY2(
                box.height() == client.height() || box.width() >= client.width() - 1,
                qPrintable(QStringLiteral("page %1 drawn %2 x %3").arg(page + 1).arg(box.width()).arg(box.height())));
        }
        const QRect circle = redCircle(view->viewport()->grab().toImage());
        QVERIFY2(circle.width() > 10, qPrintable(QStringLiteral("page %1: no circle").arg(page + 1)));
        QVERIFY2(qAbs(circle.width() - circle.height()) <= std::max(2, circle.width() / 25),
                 qPrintable(
                     QStringLiteral("page %1: circle %2 x %3").arg(page + 1).arg(circle.width()).arg(circle.height())));
    }
    // Back over the pages: the same.
    for (int page = kMixedPages.size() - 2; page >= 0; --page) {
        QTest::keyClick(view, Qt::Key_Left);
        const QRect box = view->image()->pageRect();
        const QSize size = kMixedPages[page];
        QVERIFY(qAbs(double(box.width()) / box.height() - double(size.width()) / size.height()) <
                0.01 * size.width() / size.height());
    }
    QVERIFY(messages().isEmpty());
}

void TestReaderWindow::aFittedComicPageStaysFittedWhenTheWindowChanges()
{
    resizeWindow(QSize(900, 800));
    QVERIFY(open(fixture(QStringLiteral("cbz/mixed-orientation.cbz"))));
    CVantleView* view = comicView();
    QVERIFY(view);
    QTest::keyClick(view, Qt::Key_Right);
    // The 1800 x 1200 page, fitted: whole in the window and touching two of its edges, whatever
    // the window's size.
    for (const QSize& size : {QSize(600, 500), QSize(1200, 900), QSize(700, 1000)}) {
        resizeWindow(size);
        const QRect box = view->image()->pageRect();
        const QRect client = view->viewport()->rect();
        QVERIFY2(client.contains(box), qPrintable(QStringLiteral("%1 x %2 at %3, %4 in %5 x %6")
                                                      .arg(box.width())
                                                      .arg(box.height())
                                                      .arg(box.x())
                                                      .arg(box.y())
                                                      .arg(client.width())
                                                      .arg(client.height())));
        QVERIFY(box.width() == client.width() || box.height() == client.height());
        QVERIFY(qAbs(double(box.width()) / box.height() - 1.5) < 0.015);
        QCOMPARE(paneText(frame()), QStringLiteral("Image Size (1800*1200)      2/6 Pages"));
    }
    // Once the reader zooms, the zoom stays.
    QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier);
    const double zoom = view->image()->zoom();
    const QSize zoomedBox = view->image()->pageRect().size();
    resizeWindow(QSize(900, 800));
    QCOMPARE(view->image()->zoom(), zoom);
    QCOMPARE(view->image()->pageRect().size(), zoomedBox);
}

void TestReaderWindow::theStatusLineComesBackAfterAPrompt_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("line");  // what the view writes, as a pattern
    QTest::addColumn<bool>("menu");     // a menu item's prompt, else a toolbar button's
    const QString book = QStringLiteral("mobi/lantern-ledger-kf8.mobi");
    const QString comic = QStringLiteral("cbz/portrait-24.cbz");
    const QString pages = QStringLiteral("^Pages 2/\\d+$");
    const QString image = QStringLiteral("^Image Size \\(1200\\*1800\\)      2/24 Pages$");
    QTest::newRow("book, toolbar") << book << pages << false;
    QTest::newRow("book, menu") << book << pages << true;
    QTest::newRow("comic, toolbar") << comic << image << false;
    QTest::newRow("comic, menu") << comic << image << true;
}

void TestReaderWindow::theStatusLineComesBackAfterAPrompt()
{
    QFETCH(QString, file);
    QFETCH(QString, line);
    QFETCH(bool, menu);
    QVERIFY(open(fixture(file)));
    QWidget* view = frame()->activeView();
    // A book laid out to its end: no more progress of the layout rewrites the counter.
    if (LVDocView* engine = m_app->document()->docView(); engine && engine->isDocumentOpened()) {
        engine->finishLayout();
        QTest::qWait(50);
    }
    QTest::mouseMove(view);
    QTest::keyClick(view, Qt::Key_PageDown);
    const QRegularExpression expected(line);
    QVERIFY2(expected.match(paneText(frame())).hasMatch(), qPrintable(paneText(frame())));

    // The prompts show as they are described, and "Ready" when they end; the view's line is
    // what stays.
    PaneWatcher watcher(frame()->statusBarPanes());
    if (menu) {
        QMenu* popup = nullptr;
        for (QAction* action : frame()->menuBar()->actions()) {
            if (action->text() == QLatin1String("&View"))
                popup = action->menu();
        }
        QVERIFY(popup);
        popup->popup(frame()->mapToGlobal(QPoint(20, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QAction* next = frame()->commandAction(ID_NEXT_PAGE);
        QTest::mouseMove(popup, popup->actionGeometry(next).center());
        QTRY_COMPARE(paneText(frame()), QStringLiteral("Next Page"));
        QTest::keyClick(popup, Qt::Key_Escape);
        QTRY_VERIFY(!popup->isVisible());
    } else {
        QWidget* button = frame()->toolBar()->widgetForAction(frame()->commandAction(ID_LAST_PAGE));
        QVERIFY(button);
        QTest::mouseMove(button);
        QTRY_COMPARE(paneText(frame()), QStringLiteral("Go to last page"));
        QTest::mouseMove(view);
    }
    QTRY_VERIFY2(expected.match(paneText(frame())).hasMatch(), qPrintable(paneText(frame())));
    const QStringList shown = watcher.shown();
    QVERIFY2(shown.contains(QStringLiteral("Ready")), qPrintable(shown.join(u'|')));
    QVERIFY2(expected.match(shown.last()).hasMatch(), qPrintable(shown.join(u'|')));
}

void TestReaderWindow::bookKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("likeKey");  // the key that moves the book the same way; empty: no move
    QTest::addColumn<int>("fontSize");     // the text size afterwards, from 22 pixels
    QTest::addColumn<QString>("book");
    const QString kf8 = QStringLiteral("mobi/lantern-ledger-kf8.mobi");
    const QString epub = QStringLiteral("epub/lantern-ledger.epub");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("space: a screen on") << "space" << none << "page down" << 22 << kf8;
    QTest::newRow("shift+space: a screen back") << "space" << int(Qt::ShiftModifier) << "page up" << 22 << kf8;
    QTest::newRow("ctrl+plus: larger") << "plus" << ctrl << "" << 24 << kf8;
    QTest::newRow("ctrl+=: larger") << "equal" << ctrl << "" << 24 << kf8;
    QTest::newRow("ctrl+minus: smaller") << "minus" << ctrl << "" << 20 << kf8;
    QTest::newRow("ctrl+wheel up: larger") << "wheel up" << ctrl << "" << 24 << kf8;
    QTest::newRow("ctrl+wheel down: smaller") << "wheel down" << ctrl << "" << 20 << kf8;
    QTest::newRow("keypad plus: larger") << "plus" << int(Qt::KeypadModifier) << "" << 24 << kf8;
    QTest::newRow("main keyboard's plus: nothing") << "plus" << none << "" << 22 << kf8;
    QTest::newRow("main keyboard's minus: nothing") << "minus" << none << "" << 22 << kf8;
    QTest::newRow("EPUB, space: a screen on") << "space" << none << "page down" << 22 << epub;
    QTest::newRow("EPUB, ctrl+plus: larger") << "plus" << ctrl << "" << 24 << epub;
    QTest::newRow("EPUB, ctrl+minus: smaller") << "minus" << ctrl << "" << 20 << epub;
}

void TestReaderWindow::bookKeys()
{
    QFETCH(QString, key);
    QFETCH(int, modifiers);
    QFETCH(QString, likeKey);
    QFETCH(int, fontSize);
    QFETCH(QString, book);
    resizeWindow(QSize(800, 700));
    QVERIFY(open(fixture(book)));
    QWidget* view = frame()->activeView();
    engine()->finishLayout();
    QCOMPARE(engine()->getFontSize(), 22);
    QTest::keyClick(view, Qt::Key_PageDown);
    QTest::keyClick(view, Qt::Key_PageDown);
    const int start = engine()->GetPos();
    int expected = start;
    if (!likeKey.isEmpty()) {
        press(view, likeKey, Qt::NoModifier);
        expected = engine()->GetPos();
        QVERIFY(expected != start);
        engine()->doCommand(DCMD_GO_POS, start);
    }
    const QString counter = paneText(frame());
    press(view, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(engine()->getFontSize(), fontSize);
    if (fontSize == 22) {
        QCOMPARE(engine()->GetPos(), expected);
    }
    if (likeKey.isEmpty() && fontSize == 22)
        QCOMPARE(paneText(frame()), counter);
    QVERIFY(messages().isEmpty());
}

void TestReaderWindow::comicKeys_data()
{
    // Five pages, the third shown.
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("zoomSteps");  // steps of 10 % from the fit
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("space: the next page") << "space" << none << 3 << 0;
    QTest::newRow("shift+space: the previous page") << "space" << int(Qt::ShiftModifier) << 1 << 0;
    QTest::newRow("ctrl+plus: zoom in") << "plus" << ctrl << 2 << 1;
    QTest::newRow("ctrl+=: zoom in") << "equal" << ctrl << 2 << 1;
    QTest::newRow("ctrl+minus: zoom out") << "minus" << ctrl << 2 << -1;
    QTest::newRow("ctrl+wheel up: zoom in") << "wheel up" << ctrl << 2 << 1;
    QTest::newRow("ctrl+wheel down: zoom out") << "wheel down" << ctrl << 2 << -1;
    QTest::newRow("main keyboard's plus: nothing") << "plus" << none << 2 << 0;
    // Back is the book's; in a comic Alt+Left is Left, the previous page.
    QTest::newRow("alt+left: the previous page") << "left" << int(Qt::AltModifier) << 1 << 0;
}

void TestReaderWindow::comicKeys()
{
    QFETCH(QString, key);
    QFETCH(int, modifiers);
    QFETCH(int, page);
    QFETCH(int, zoomSteps);
    QVERIFY(open(fixture(QStringLiteral("cbz/mixed-orientation.cbz"))));
    CVantleView* view = comicView();
    QVERIFY(view);
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(view->image()->currentPage(), 2);
    const double fit = view->image()->zoom();
    press(view, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(view->image()->currentPage(), page);
    if (page == 2)
        QCOMPARE(view->image()->zoom(), fit + 10 * zoomSteps);
    const QSize size = kMixedPages[page];
    QCOMPARE(paneText(frame()),
             QStringLiteral("Image Size (%1*%2)      %3/6 Pages").arg(size.width()).arg(size.height()).arg(page + 1));
}

QRect TestReaderWindow::contentsEntry(const QString& text)
{
    auto* view = qobject_cast<CFolianView*>(frame()->activeView());
    if (!view)
        return {};
    QString href;
    for (const LVDocView::PageLink& link : engine()->getCurrentPageLinks()) {
        if (engine()->getRangeText({{link.section, link.start}, {link.section, link.end}}).startsWith(text))
            href = link.href;
    }
    if (href.isEmpty())
        return {};
    const QImage plain = view->viewport()->grab().toImage();
    for (int i = 0; i < 100 && engine()->selectedLinkHref() != href; ++i)
        QTest::keyClick(view, Qt::Key_Tab);
    if (engine()->selectedLinkHref() != href)
        return {};
    return differingBox(plain, view->viewport()->grab().toImage());
}

void TestReaderWindow::aClickOnAContentsEntryFollowsIt_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<int>("backKey");
    QTest::addColumn<int>("backModifiers");
    const QString kf8 = QStringLiteral("mobi/lantern-ledger-kf8.mobi");
    const QString epub = QStringLiteral("epub/lantern-ledger.epub");
    QTest::newRow("back with Backspace") << kf8 << int(Qt::Key_Backspace) << int(Qt::NoModifier);
    QTest::newRow("back with Alt+Left") << kf8 << int(Qt::Key_Left) << int(Qt::AltModifier);
    QTest::newRow("EPUB, back with Backspace") << epub << int(Qt::Key_Backspace) << int(Qt::NoModifier);
}

void TestReaderWindow::aClickOnAContentsEntryFollowsIt()
{
    QFETCH(QString, book);
    QFETCH(int, backKey);
    QFETCH(int, backModifiers);
    resizeWindow(QSize(800, 900));
    QVERIFY(open(fixture(book)));
    auto* view = qobject_cast<CFolianView*>(frame()->activeView());
    QVERIFY(view);
    // The contents page comes first or second.
    QRect entry = contentsEntry(QStringLiteral("Chapter 4"));
    if (entry.isEmpty()) {
        QTest::keyClick(view, Qt::Key_PageDown);
        entry = contentsEntry(QStringLiteral("Chapter 4"));
    }
    QVERIFY2(!entry.isEmpty(), qPrintable(engine()->getPageText().left(300)));
    const int contents = engine()->GetPos();
    const QString counter = paneText(frame());

    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, entry.center());
    const QString shown = engine()->getPageText().simplified();
    QVERIFY2(shown.startsWith(QStringLiteral("Chapter 4. Pictures and Links")), qPrintable(shown.left(200)));
    QVERIFY(paneText(frame()) != counter);

    QTest::keyClick(view, Qt::Key(backKey), Qt::KeyboardModifiers(backModifiers));
    QCOMPARE(engine()->GetPos(), contents);
    QCOMPARE(paneText(frame()), counter);
    QVERIFY(messages().isEmpty());
}

void TestReaderWindow::clicksDragsAndThePointer()
{
    resizeWindow(QSize(800, 900));
    QVERIFY(open(fixture(QStringLiteral("mobi/lantern-ledger-kf8.mobi"))));
    auto* view = qobject_cast<CFolianView*>(frame()->activeView());
    QVERIFY(view);
    QRect entry = contentsEntry(QStringLiteral("Chapter 4"));
    if (entry.isEmpty()) {
        QTest::keyClick(view, Qt::Key_PageDown);
        entry = contentsEntry(QStringLiteral("Chapter 4"));
    }
    QVERIFY(!entry.isEmpty());
    QWidget* viewport = view->viewport();
    const int at = engine()->GetPos();
    // Beside the link, on the margin's white, and on the link.
    const QPoint off(viewport->width() - 5, entry.center().y());

    hover(viewport, entry.center());
    QCOMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
    hover(viewport, off);
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);

    // A drag that starts on the link selects and stays.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, entry.center());
    drag(viewport, entry.center() + QPoint(0, 60));
    drag(viewport, entry.center() + QPoint(0, 120));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, entry.center() + QPoint(0, 120));
    QCOMPARE(engine()->GetPos(), at);
    QVERIFY(!engine()->selectionRanges().empty());
    QVERIFY(!view->selection().start.isNull());

    // A click off a link clears the marks and stays.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, off);
    QCOMPARE(engine()->GetPos(), at);
    QVERIFY(engine()->selectionRanges().empty());

    // Pressed on the link, let go elsewhere: no click.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, entry.center());
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, off);
    QCOMPARE(engine()->GetPos(), at);
}

void TestReaderWindow::fullScreen_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("byEscape");  // leaves by Escape, else by F11 again
    QTest::newRow("book, F11") << "mobi/lantern-ledger-kf8.mobi" << false;
    QTest::newRow("book, Escape") << "mobi/lantern-ledger-kf8.mobi" << true;
    QTest::newRow("comic, Escape") << "cbz/mixed-orientation.cbz" << true;
}

void TestReaderWindow::fullScreen()
{
    QFETCH(QString, file);
    QFETCH(bool, byEscape);
    // Smaller than the screen.
    resizeWindow(QSize(640, 480));
    QVERIFY(open(fixture(file)));
    QWidget* view = frame()->activeView();
    const QRect normal = frame()->geometry();
    const QSize viewSize = view->size();
    QVERIFY(frame()->menuBar()->isVisible() && frame()->toolBar()->isVisible() &&
            frame()->statusBarPanes()->isVisible());

    QTest::keyClick(view, Qt::Key_F11);
    QTRY_VERIFY(frame()->windowState() & Qt::WindowFullScreen);
    QVERIFY(!frame()->menuBar()->isVisible());
    QVERIFY(!frame()->toolBar()->isVisible());
    QVERIFY(!frame()->statusBarPanes()->isVisible());
    // The page has the whole screen.
    QTRY_COMPARE(view->size(), frame()->screen()->geometry().size());
    QVERIFY(view->width() >= viewSize.width() && view->height() > viewSize.height());
    // The keys still work there.
    QTest::keyClick(view, Qt::Key_PageDown);
    QVERIFY(frame()->windowState() & Qt::WindowFullScreen);

    QTest::keyClick(view, byEscape ? Qt::Key_Escape : Qt::Key_F11);
    QTRY_VERIFY(!(frame()->windowState() & Qt::WindowFullScreen));
    QVERIFY(frame()->menuBar()->isVisible() && frame()->toolBar()->isVisible() &&
            frame()->statusBarPanes()->isVisible());
    QTRY_COMPARE(frame()->geometry(), normal);
    // Escape outside full screen is nothing of the frame's.
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(!(frame()->windowState() & Qt::WindowFullScreen));
}

void TestReaderWindow::ctrlQQuits()
{
    QVERIFY(open(fixture(QStringLiteral("mobi/lantern-ledger-kf8.mobi"))));
    QVERIFY(frame()->isVisible());
    QTest::keyClick(frame()->activeView(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!frame() || !frame()->isVisible());
}

int main(int argc, char** argv)
{
    const TempSettings settings;
    if (!settings.isValid())
        return 1;
    UserMessage::setHandler([](const QString& text) { messages() << text; });
    // The archiver lies in the build folder, not beside the test.
    WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR));

    char* appArgv[] = {argv[0], nullptr};
    int appArgc = 1;
    CFolianApp app(appArgc, appArgv);
    if (!app.InitInstance())
        return 1;
    TestReaderWindow test(&app);
    const int result = QTest::qExec(&test, argc, argv);
    app.ExitInstance();
    return result;
}

#include "tst_readerwindow.moc"
