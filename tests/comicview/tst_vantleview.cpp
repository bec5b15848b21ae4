// The comic view as the frame uses it: a document whose archive was unpacked into a folder, the
// page list the open job makes from that folder, the status text, keys, wheel and the real scroll bars. Pages
// are small JPEGs written here, or the fixtures unpacked with the archiver.

#include "CFolianDoc.h"
#include "CVantleView.h"
#include "ComicPageScan.h"
#include "CommandId.h"
#include "TempSettings.h"
#include "UserMessage.h"
#include "WorkFolderList.h"
#include "mvImage.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

// FIXTURES_DIR must be a macro that the build defines as a quoted string literal, because it is
// joined to "/cbz" at compile time.
const QString kFixtures = QStringLiteral(FIXTURES_DIR "/cbz");
const QString kSevenZip = QStringLiteral("/usr/bin/7zz");

// Writes a one-colour JPEG and makes its parent folders first, so a caller may pass a name like
// "ch10/b.jpg" without preparing "ch10". The format is fixed by the writer, not by the extension:
// a file called cover.txt gets JPEG data too. A failure ends the whole run, since a failed check
// inside a helper would just return to a test that then goes on without its page.
void writeJpeg(const QString& path, int width, int height)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 120));
    if (!QImageWriter(path, "jpeg").write(image))
        qFatal("cannot write %s", qPrintable(path));
}

// Where the style draws a bar's groove and thumb, as a person sees them.
std::pair<QRect, QRect> grooveAndThumb(const QScrollBar* bar)
{
    // The option is filled by hand because QScrollBar's own initStyleOption is protected. It has
    // to mirror the bar's current range, value and page step, as the style works out the thumb's
    // length and place from these. Both rectangles come back in the bar's own coordinates, so they
    // can serve directly as click positions.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QStyle* style = bar->style();
    return {style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar),
            style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar)};
}

// Opens `bar`'s own menu at `at`, as a right click does, and chooses `item`; false when the menu
// did not show or had no such item.
bool chooseFromBarMenu(QScrollBar* bar, const QPoint& at, const QString& item)
{
    // QScrollBar runs its context menu modally, so sendEvent below does not return until the menu
    // has closed. The zero timer therefore has to be queued before the event is sent: it fires
    // inside the menu's event loop, makes the choice there and sets `chosen` for the return value.
    bool chosen = false;
    QTimer::singleShot(0, bar, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            // The whole text is compared, so the names in the test rows must match the
            // untranslated Qt menu texts exactly.
            if (action->text() == item) {
                chosen = true;
                // A click on the item, not a trigger() on its action, makes the menu close itself
                // and hand the choice back to the bar as it would for a person.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        // With no matching item the menu has to be closed from here, or sendEvent would go on
        // waiting for somebody to choose.
        menu->close();
    });
    // The position counts for more than where the menu pops up: "Scroll here" moves the thumb
    // according to the point of this event, given in the bar's coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &event);
    return chosen;
}

// Page paths relative to `root`, in list order.
QStringList relative(const QString& root, const QStringList& pages)
{
    // The order is kept as given, so comparing the result with a literal list checks the sorting
    // as well as the choice of pages.
    QStringList names;
    const QDir dir(root);
    for (const QString& page : pages)
        names.append(dir.relativeFilePath(page));
    return names;
}

}  // namespace

// Drives a real, shown view through its slots, commands, keys, wheel and scroll bars, and checks
// the page, zoom, bar values and status text that follow. Document and view are new for each test,
// while the temporary folder, the book file and the message handler last for the whole run. Tests
// therefore need folder names of their own; the rows of one data-driven test may share a name
// because they write the same pages again.
class TestVantleView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusTextAfterOpenAndNext();
    void refusesNamesThatAreNotCbz_data();
    void refusesNamesThatAreNotCbz();
    void archiveWithoutJpegLeavesBlankView();
    void mixedCaseExtensions();
    void subFolderPagesFirst();
    void naturalCaseInsensitiveOrder();
    void linksAndOutsideFilesAreNotPages();
    void resolutionCorrectedSizes();
    void pagesAreDecodedAtTheSizeTheyAreShown();
    void keys_data();
    void keys();
    void wheelTurnsFittedPageAndScrollsZoomedOne();
    void stripThroughTheScrollBar();
    void thumbsSpanWhatTheWindowShows_data();
    void thumbsSpanWhatTheWindowShows();
    void scrollBarMenus_data();
    void scrollBarMenus();
    void horizontalScrollHere();
    void scaledStripThumbDrag_data();
    void scaledStripThumbDrag();
    void damagedPageShowsPlaceholder();
    void secondArchiveStartsFittedAtPageOne();
    void commandsOfTheView();
    void destructorDeletesWorkFolders();

private:
    // First: the settings are the suite's own before anything reads them.
    TempSettings m_settings;
    // Unpacks a fixture archive into a new folder and returns it.
    QString unpack(const QString& archive);
    // A view on a document whose archive `archiveName` was unpacked into `folder`, shown at
    // 800 x 600 and initially updated.
    CVantleView* openView(const QString& folder, const QString& archivePath = QString());
    // The default size is chosen for easy sums: 400 x 600 fits the 800 x 600 window at exactly 100
    // %, and stays there when a vertical bar takes some of the width.
    QString folderWithPages(const QString& name, int count, int width = 400, int height = 600);

    QTemporaryDir m_dir;
    QString m_archive;  // any readable file named *.cbz: the view only checks the name
    // The view is built on a bare pointer to the document, so m_doc stands before m_view here and
    // is destroyed after it.
    std::unique_ptr<CFolianDoc> m_doc;
    std::unique_ptr<CVantleView> m_view;
    QStringList m_messages;
    // It goes up and is not reset between tests, so an unpacked archive does not land among the
    // pages of an earlier one.
    int m_folderCount = 0;
};

// A failed check here makes Qt Test skip the test functions, so a missing archiver is reported
// once and not as a string of failed unpackings. The book file stays empty, since the pages come
// from the work folder. The message handler is set once and writes into m_messages, which init()
// empties before each test.
void TestVantleView::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo(kSevenZip).isExecutable(), "the archiver 7zz is needed");
    m_archive = m_dir.filePath("book.cbz");
    QFile file(m_archive);
    QVERIFY(file.open(QIODevice::WriteOnly));
    UserMessage::setHandler([this](const QString& text) { m_messages.append(text); });
}

// Nearly every book is opened under the same path, m_archive, so a reading place left by one test
// could otherwise decide the first page of the next. The view is not made here: openView() makes
// it on demand, which lets a test create its own beforehand and attach a spy before anything is
// loaded.
void TestVantleView::init()
{
    // Each test opens its books as for the first time.
    TempSettings::forgetReadingPlaces();
    m_messages.clear();
    m_doc = std::make_unique<CFolianDoc>();
}

// The view goes first because it was given a plain pointer to the document. A test may already
// have reset the view itself; resetting an empty pointer again does nothing.
void TestVantleView::cleanup()
{
    m_view.reset();
    m_doc.reset();
}

// The archiver's "x" keeps the folders stored in the archive, which the sub-folder test depends
// on, and "-y" answers its questions so that it cannot wait for input. "-o" takes its folder
// without a space, hence the joined string. The channels are merged so that the text printed on
// failure includes what the archiver wrote to its error output. A program that does not start, a
// run of over 60 seconds and a non-zero exit code all end the test run.
QString TestVantleView::unpack(const QString& archive)
{
    const QString folder = m_dir.filePath(QStringLiteral("unpacked%1").arg(++m_folderCount));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(kSevenZip, {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + folder,
                              kFixtures + u'/' + archive});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        qFatal("could not unpack %s: %s", qPrintable(archive), process.readAll().constData());
    return folder;
}

// Names run p000.jpg, p001.jpg and so on; three digits keep list order equal to index order for up
// to 1000 pages. Existing files are overwritten but not removed, so using a name again with a
// smaller count would leave the old extra pages in the folder, and the scan would find them.
QString TestVantleView::folderWithPages(const QString& name, int count, int width, int height)
{
    const QString folder = m_dir.filePath(name);
    for (int i = 0; i < count; ++i)
        writeJpeg(QStringLiteral("%1/p%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0')), width, height);
    return folder;
}

// Path, work folder and page list are put into the document before OnInitialUpdate(), which makes
// the view load them. A second call in the same test keeps the view and just loads the new book
// into it. A view the test made itself is used as it is: it is neither resized nor shown here, so
// such a test should not rely on the 800 x 600 window.
CVantleView* TestVantleView::openView(const QString& folder, const QString& archivePath)
{
    m_doc->SetPathName(archivePath.isEmpty() ? m_archive : archivePath);
    m_doc->setComicWorkFolder(folder);
    // What the open job's worker hands the document.
    m_doc->setComicPages(ComicPageScan::ScanFolder(folder));
    if (!m_view) {
        m_view = std::make_unique<CVantleView>(m_doc.get());
        m_view->resize(800, 600);
        m_view->show();
        if (!QTest::qWaitForWindowExposed(m_view.get()))
            qFatal("the view was not shown");
    }
    m_view->OnInitialUpdate();
    return m_view.get();
}

// The view is made before openView() so that the spy also hears the signals of the first load. The
// last signal is compared, as loading may send more than one. The page number in the text counts
// from 1, while currentPage() counts from 0.
void TestVantleView::statusTextAfterOpenAndNext()
{
    const QString folder = unpack("portrait-24.cbz");
    m_view = std::make_unique<CVantleView>(m_doc.get());
    QSignalSpy spy(m_view.get(), &CVantleView::statusTextChanged);
    CVantleView* view = openView(folder);
    QVERIFY(view->isReady());
    QCOMPARE(view->pages().size(), 24);
    QVERIFY(!spy.isEmpty());
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("Image Size (1200*1800)      1/24 Pages"));
    view->OnNextPage();
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("Image Size (1200*1800)      2/24 Pages"));
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (1200*1800)      2/24 Pages"));
    QCOMPARE(view->accessibleName(), QStringLiteral("Comic page"));
    QCOMPARE(view->accessibleDescription(), view->statusText());
    QVERIFY(m_messages.isEmpty());
}

// The extension is compared with its case, so "book.CBZ" is refused. "comics.d/book" has its last
// dot in the folder part, which a search for the last dot over the whole path would take for an
// extension.
void TestVantleView::refusesNamesThatAreNotCbz_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("upper-case extension") << "book.CBZ";
    QTest::newRow("no dot") << "book";
    QTest::newRow("dot only in the folder") << "comics.d/book";
    QTest::newRow("other extension") << "book.zip";
}

// The document holds two good pages the whole time, so the name alone can be the reason for the
// refusal. LoadArchive() is called directly, without OnInitialUpdate(), and exactly one message is
// expected.
void TestVantleView::refusesNamesThatAreNotCbz()
{
    QFETCH(QString, name);
    const QString folder = folderWithPages("refused", 2);
    m_view = std::make_unique<CVantleView>(m_doc.get());
    m_doc->setComicWorkFolder(folder);
    m_doc->setComicPages(ComicPageScan::ScanFolder(folder));
    QVERIFY(!m_view->LoadArchive(m_dir.filePath(name)));
    QCOMPARE(m_messages, QStringList{"Please input valid file (*.cbz)"});
    QVERIFY(m_view->pages().isEmpty());
    QVERIFY(!m_view->isReady());
}

// With no pages loaded, keys, commands and the wheel must pass without effect. The spy is attached
// after the failed load, so its count of 0 speaks for the input alone. Keypad plus is sent on its
// own because the zoom keys need the keypad modifier.
void TestVantleView::archiveWithoutJpegLeavesBlankView()
{
    CVantleView* view = openView(unpack("no-jpeg.cbz"));
    QCOMPARE(m_messages, QStringList{"Could not load the image file."});
    QVERIFY(!view->isReady());
    QSignalSpy spy(view, &CVantleView::statusTextChanged);
    for (int key : {Qt::Key_PageDown, Qt::Key_Right, Qt::Key_End})
        QTest::keyClick(view, Qt::Key(key));
    QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier);
    view->onCommand(ID_NEXT_PAGE);
    view->onCommand(ID_ZOOM_IN);
    QVERIFY(!view->OnKeyDown(Qt::Key_PageDown, Qt::NoModifier));
    QVERIFY(!view->OnMouseWheel(-120));
    QVERIFY(!view->UpdateStatusText());
    QCOMPARE(spy.count(), 0);
    // A blank view paints white.
    const QImage shot = view->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(400, 300), QColor(Qt::white));
}

// Page names are matched without regard to case, unlike the archive's own extension, where
// "book.CBZ" is refused.
void TestVantleView::mixedCaseExtensions()
{
    const QString folder = unpack("mixed-case-ext.cbz");
    CVantleView* view = openView(folder);
    QCOMPARE(relative(folder, view->pages()), (QStringList{"a.JPG", "b.Jpeg"}));
}

// By name alone "a-root.jpg" would come before "ch1"; the expected list shows that the pages of a
// sub-folder precede those of the folder holding it.
void TestVantleView::subFolderPagesFirst()
{
    const QString folder = unpack("subfolder-ch1.cbz");
    CVantleView* view = openView(folder);
    QCOMPARE(relative(folder, view->pages()),
             (QStringList{"ch1/p1.jpg", "ch1/p2.jpg", "ch1/p3.jpg", "a-root.jpg", "b-root.jpg"}));
}

// Digits compare as numbers and case is ignored, for folders as well as files: A9 comes before a10
// although '1' sorts before '9', and Ch3 falls between ch2 and ch10. cover.txt does contain a
// JPEG, since writeJpeg() writes nothing else, so it is the name that keeps it out.
void TestVantleView::naturalCaseInsensitiveOrder()
{
    const QString folder = m_dir.filePath("natural");
    for (const char* name : {"page10.jpg", "Page2.JPG", "page1.jpeg", "page9.jpg", "cover.txt", "ch10/b.jpg",
                             "ch2/a10.jpg", "ch2/A9.jpg", "Ch3/x.jpg"})
        writeJpeg(folder + u'/' + QLatin1String(name), 40, 60);
    CVantleView* view = openView(folder);
    QCOMPARE(relative(folder, view->pages()), (QStringList{"ch2/A9.jpg", "ch2/a10.jpg", "Ch3/x.jpg", "ch10/b.jpg",
                                                           "page1.jpeg", "Page2.JPG", "page9.jpg", "page10.jpg"}));
}

// Four links are tried: to a file and to a folder, each inside and outside the work folder.
// Following link-to-sub would list inner.jpg twice, and following the outside ones would bring in
// pages that do not belong to the book. Just the two real files may remain, the sub-folder's
// first.
void TestVantleView::linksAndOutsideFilesAreNotPages()
{
    const QString outside = m_dir.filePath("outside");
    writeJpeg(outside + "/elsewhere.jpg", 40, 60);
    writeJpeg(outside + "/deep/hidden.jpg", 40, 60);
    const QString folder = m_dir.filePath("links");
    writeJpeg(folder + "/real.jpg", 40, 60);
    writeJpeg(folder + "/sub/inner.jpg", 40, 60);
    QVERIFY(QFile::link(folder + "/real.jpg", folder + "/link-to-real.jpg"));
    QVERIFY(QFile::link(outside + "/elsewhere.jpg", folder + "/link-outside.jpg"));
    QVERIFY(QFile::link(folder + "/sub", folder + "/link-to-sub"));
    QVERIFY(QFile::link(outside + "/deep", folder + "/link-deep"));
    CVantleView* view = openView(folder);
    QCOMPARE(relative(folder, view->pages()), (QStringList{"sub/inner.jpg", "real.jpg"}));
}

// When the two resolutions differ, the finer axis is scaled down to the coarser one: 1000 pixels
// at 300 dpi against 200 give 1000 * 200 / 300 = 666.67, which is cut to 666 and not rounded up.
// The third page has the same ratio the other way round.
void TestVantleView::resolutionCorrectedSizes()
{
    CVantleView* view = openView(unpack("dpi-300x200.cbz"));
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (1000*1000)      1/3 Pages"));
    // A page's resolution is known once its pixels arrive from the decoder.
    view->OnNextPage();
    QTRY_COMPARE(view->statusText(), QStringLiteral("Image Size (666*1000)      2/3 Pages"));
    view->OnNextPage();
    QTRY_COMPARE(view->statusText(), QStringLiteral("Image Size (1000*666)      3/3 Pages"));
}

void TestVantleView::keys_data()
{
    // Five 400 x 600 pages fitted at 100 %, page index 2 shown.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("page");
    QTest::addColumn<double>("zoom");
    // Starting from index 2 of 0 to 4 keeps the outcomes apart: previous gives 1 and first gives
    // 0, next gives 3 and last gives 4.
    const int none = Qt::NoModifier;
    const int keypad = Qt::KeypadModifier;
    QTest::newRow("page down: next") << int(Qt::Key_PageDown) << none << 3 << 100.0;
    QTest::newRow("right: next") << int(Qt::Key_Right) << none << 3 << 100.0;
    QTest::newRow("page up: previous") << int(Qt::Key_PageUp) << none << 1 << 100.0;
    QTest::newRow("left: previous") << int(Qt::Key_Left) << none << 1 << 100.0;
    QTest::newRow("home: first") << int(Qt::Key_Home) << none << 0 << 100.0;
    QTest::newRow("end: last") << int(Qt::Key_End) << none << 4 << 100.0;
    QTest::newRow("keypad plus: zoom in") << int(Qt::Key_Plus) << keypad << 2 << 110.0;
    QTest::newRow("keypad minus: zoom out") << int(Qt::Key_Minus) << keypad << 2 << 90.0;
    // The key codes are those of the zoom rows above; it is the missing keypad modifier that makes
    // them do nothing.
    QTest::newRow("main plus: nothing") << int(Qt::Key_Plus) << none << 2 << 100.0;
    QTest::newRow("main minus: nothing") << int(Qt::Key_Minus) << none << 2 << 100.0;
    QTest::newRow("down arrow: nothing") << int(Qt::Key_Down) << none << 2 << 100.0;
    QTest::newRow("up arrow: nothing") << int(Qt::Key_Up) << none << 2 << 100.0;
}

void TestVantleView::pagesAreDecodedAtTheSizeTheyAreShown()
{
    // 1200 x 1800 pages in an 800 x 600 window: fitted, a page is 600 pixels tall on screen, and
    // no more are decoded; zoomed past that, the page's own pixels come.
    CVantleView* view = openView(folderWithPages("sizes", 3, 1200, 1800));
    QTRY_VERIFY(view->image()->isPageDecoded());
    // A third of 1200 x 1800. The status text still gives the page's full size, so that figure
    // must not be taken from the decoded picture.
    QCOMPARE(view->image()->decodedSize(), QSize(400, 600));
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (1200*1800)      1/3 Pages"));
    view->OnNextPage();
    QTRY_VERIFY(view->image()->isPageDecoded());
    QCOMPARE(view->image()->decodedSize(), QSize(400, 600));
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (1200*1800)      2/3 Pages"));
    view->OnZoomIn();
    QCOMPARE(view->image()->pageRect().height(), 780);  // 33⅓ % and one step of 10
    // The page box grows at once, but the larger picture arrives from the decoder later, so this
    // check waits while the one above does not.
    QTRY_COMPARE(view->image()->decodedSize(), QSize(1200, 1800));
    // The zoom carries over to the next page, which is therefore wanted at its full size from the
    // start and not first at 400 x 600.
    view->OnNextPage();
    QTRY_VERIFY(view->image()->isPageDecoded());
    QCOMPARE(view->image()->decodedSize(), QSize(1200, 1800));
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (1200*1800)      3/3 Pages"));
}

void TestVantleView::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, page);
    QFETCH(double, zoom);
    CVantleView* view = openView(folderWithPages("keys", 5));
    view->OnNextPage();
    view->OnNextPage();
    QCOMPARE(view->image()->currentPage(), 2);
    QCOMPARE(view->image()->zoom(), 100.0);
    QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(view->image()->currentPage(), page);
    QCOMPARE(view->image()->zoom(), zoom);
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (400*600)      %1/5 Pages").arg(page + 1));
}

void TestVantleView::wheelTurnsFittedPageAndScrollsZoomedOne()
{
    CVantleView* view = openView(folderWithPages("wheel", 3));
    // Sends one wheel message with the given vertical angle to the viewport, which is where a
    // scroll area receives its wheel events. A negative delta moves forward through the book.
    auto notch = [view](int delta) {
        const QPointF centre(400, 300);
        QWheelEvent event(centre, view->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &event);
    };
    notch(-120);
    QCOMPARE(view->image()->currentPage(), 1);
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (400*600)      2/3 Pages"));
    notch(-360);  // one message, one step, whatever its size
    QCOMPARE(view->image()->currentPage(), 2);
    notch(120);
    QCOMPARE(view->image()->currentPage(), 1);

    // At 110 % the page is 660 high in 600: a notch scrolls 30 pixels and keeps the page.
    view->OnZoomIn();
    // The zoomed page starts centred, with its top at (600 - 660) / 2 = -30. The downward notch
    // has to come first: it brings the top to -60 and the bottom edge just to the window's,
    // whereas an upward step from the start would reach the page's top edge and turn to the
    // previous page.
    const int top = view->image()->pageRect().top();
    notch(-120);
    QCOMPARE(view->image()->currentPage(), 1);
    QCOMPARE(view->image()->pageRect().top(), top - 30);
    notch(120);
    QCOMPARE(view->image()->pageRect().top(), top);
}

void TestVantleView::stripThroughTheScrollBar()
{
    CVantleView* view = openView(folderWithPages("strip20", 20));
    QScrollBar* bar = view->verticalScrollBar();
    QVERIFY(bar->isVisible());
    // Twenty pages of 600 make a strip of 12000, of which 600 show at a time, so the bar ends at
    // 11401.
    QCOMPARE(bar->maximum(), 12000 - 600 + 1);
    QCOMPARE(bar->pageStep(), 600);
    for (int i = 0; i < 5; ++i)
        view->OnNextPage();
    // A page's place on the bar is its index times (12000 - 600) / 20 = 570, hence 5 * 570 = 2850.
    // After a step the bar takes the place of the new page, 6 * 570 = 3420, and not its old value
    // plus the step.
    QCOMPARE(bar->value(), 2850);
    // The bar's arrow is a line step: on a fitted page, the next page.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(view->image()->currentPage(), 6);
    QCOMPARE(bar->value(), 3420);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(view->image()->currentPage(), 5);
    QCOMPARE(bar->value(), 2850);
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (400*600)      6/20 Pages"));
}

void TestVantleView::thumbsSpanWhatTheWindowShows_data()
{
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<int>("pageWidth");
    QTest::addColumn<int>("pageHeight");
    QTest::addColumn<int>("zoomSteps");
    // 1600 x 600 fitted at 50 %, then 60 %: a box 960 wide in 800.
    QTest::newRow("wide page scrolled to its right edge") << true << 1600 << 600 << 1;
    // 300 x 600 fitted at 100 %, then 150 %: a box 900 high in 600.
    QTest::newRow("tall page scrolled to its bottom") << false << 300 << 600 << 5;
}

// A single page is used so that the bar stands for that page's box and not for a strip of several,
// and so that there is no next page to turn to when the far edge is passed.
void TestVantleView::thumbsSpanWhatTheWindowShows()
{
    // The thumb is as long, against its groove, as the window is against the page box, and once
    // the page's far edge is in the window the thumb meets the groove's far end.
    QFETCH(bool, horizontal);
    QFETCH(int, pageWidth);
    QFETCH(int, pageHeight);
    QFETCH(int, zoomSteps);
    CVantleView* view = openView(folderWithPages(QStringLiteral("span%1").arg(horizontal), 1, pageWidth, pageHeight));
    for (int i = 0; i < zoomSteps; ++i)
        QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier);
    QScrollBar* bar = horizontal ? view->horizontalScrollBar() : view->verticalScrollBar();
    QVERIFY(bar->isVisible());
    // The other bar has to stay hidden, or it would take part of the viewport and the sums would
    // no longer hold. At these zooms the wide page is 360 high in 600 and the tall one 450 wide in
    // 800.
    QVERIFY(!(horizontal ? view->verticalScrollBar() : view->horizontalScrollBar())->isVisible());
    const QRect box = view->image()->pageRect();
    const int shown = horizontal ? view->viewport()->width() : view->viewport()->height();
    const int whole = horizontal ? box.width() : box.height();
    QCOMPARE(whole, horizontal ? 960 : 900);

    // Clicks into the groove beyond the thumb, as far as they take the page.
    for (int i = 0; i < 20; ++i) {
        // The click point lies 2 pixels inside the groove's end. Once the thumb has arrived there
        // it covers that point, and the clicks left over move nothing.
        const QRect groove = grooveAndThumb(bar).first;
        const QPoint farEnd = horizontal ? QPoint(groove.right() - 2, groove.center().y())
                                         : QPoint(groove.center().x(), groove.bottom() - 2);
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, farEnd);
    }
    // The page's far edge is in the window (the scrolling rule lets it pass the window's edge by
    // a pixel).
    const QRect page = view->image()->pageRect();
    // QRect's right() and bottom() are one less than start plus length. For the wide page the
    // furthest position is left = -80 - 81 = -161, so right() = -161 + 960 - 1 = 798, the lowest
    // value the check below admits for a window of 800.
    const int farEdge = horizontal ? page.right() : page.bottom();
    QVERIFY2(farEdge < shown && farEdge >= shown - 2, qPrintable(QString::number(farEdge)));

    const auto [groove, thumb] = grooveAndThumb(bar);
    const int grooveLength = horizontal ? groove.width() : groove.height();
    const int thumbLength = horizontal ? thumb.width() : thumb.height();
    // The style sizes the thumb as page step over range plus page step. For the wide page that is
    // 800 / (161 + 800), almost but not quite 800 / 960; the 2 pixels allow for this and for
    // rounding.
    QVERIFY2(qAbs(thumbLength - grooveLength * shown / whole) <= 2,
             qPrintable(QStringLiteral("thumb %1 of a %2 groove").arg(thumbLength).arg(grooveLength)));
    QCOMPARE(horizontal ? thumb.right() : thumb.bottom(), horizontal ? groove.right() : groove.bottom());
}

void TestVantleView::scrollBarMenus_data()
{
    // Ten 400 x 600 pages, page index 4 shown; "zoomed" shows it at 110 %, 660 high in 600. The
    // menu opens at the groove's far end ("bottom"), its near end ("top") or half way down.
    QTest::addColumn<bool>("zoomed");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("page");
    QTest::newRow("scroll here at the far end: the last page") << false << "bottom"
                                                               << "Scroll here" << 9;
    QTest::newRow("scroll here at the near end: the first page") << false << "top"
                                                                 << "Scroll here" << 0;
    QTest::newRow("page down: the next page") << false << "middle"
                                              << "Page down" << 5;
    QTest::newRow("scroll up: the previous page") << false << "middle"
                                                  << "Scroll up" << 3;
    // The top edge of a page taller than the window is the previous page's bottom, and the
    // bottom edge the next page's top.
    QTest::newRow("top of a zoomed page") << true << "middle"
                                          << "Top" << 3;
    QTest::newRow("bottom of a zoomed page") << true << "middle"
                                             << "Bottom" << 5;
}

void TestVantleView::scrollBarMenus()
{
    QFETCH(bool, zoomed);
    QFETCH(QString, at);
    QFETCH(QString, item);
    QFETCH(int, page);
    CVantleView* view = openView(folderWithPages("menus", 10));
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(view, Qt::Key_Right);
    if (zoomed)
        QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier);
    QCOMPARE(view->image()->currentPage(), 4);
    QScrollBar* bar = view->verticalScrollBar();
    QVERIFY(bar->isVisible());
    const QRect groove = grooveAndThumb(bar).first;
    // One pixel inside either end is close enough. Ten pages make a strip of 6000 with (6000 -
    // 600) / 10 = 540 per page, so the last page begins at 9 * 540 = 4860 on a bar that ends at
    // 5401, and the first page covers everything below 540.
    const int y = at == "bottom" ? groove.bottom() - 1 : at == "top" ? groove.top() + 1 : groove.center().y();
    QVERIFY2(chooseFromBarMenu(bar, QPoint(bar->width() / 2, y), item), qPrintable(item));
    QCOMPARE(view->image()->currentPage(), page);
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (400*600)      %1/10 Pages").arg(page + 1));
}

void TestVantleView::horizontalScrollHere()
{
    // 1600 x 600 at 60 %: a box 960 wide in 800, shown centred.
    CVantleView* view = openView(folderWithPages("scrollhere", 1, 1600, 600));
    QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier);
    QScrollBar* bar = view->horizontalScrollBar();
    QVERIFY(bar->isVisible());
    QCOMPARE(view->image()->pageRect().left(), -80);
    const QRect groove = grooveAndThumb(bar).first;
    // The bar's end, 161, puts the page's left edge at -161 and its right() at -161 + 960 - 1 =
    // 798; one place less gives 799. Hence the limit of 798 below.
    QVERIFY(chooseFromBarMenu(bar, QPoint(groove.right() - 1, bar->height() / 2), "Scroll here"));
    // The page's right edge is in the window.
    QVERIFY2(view->image()->pageRect().right() >= 798, qPrintable(QString::number(view->image()->pageRect().right())));
    QVERIFY(chooseFromBarMenu(bar, QPoint(groove.left() + 1, bar->height() / 2), "Scroll here"));
    // And the left edge, give or take the pixel the click was in from the groove's end.
    QVERIFY2(view->image()->pageRect().left() >= -2 && view->image()->pageRect().left() <= 0,
             qPrintable(QString::number(view->image()->pageRect().left())));
}

void TestVantleView::scaledStripThumbDrag_data()
{
    // A hundred pages of 600 make a strip of 60000, shown on a scaled range of 30000, so a page
    // takes (30000 - 600) / 100 = 294 places. 14700 / 294 is 50. 29400 / 294 would be 100, one
    // past the last index, and is held to 99.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("page");
    QTest::newRow("294 is page index 1") << 294 << 1;
    QTest::newRow("29400 is the last page") << 29400 << 99;
    QTest::newRow("14700 is page index 50") << 14700 << 50;
}

void TestVantleView::scaledStripThumbDrag()
{
    QFETCH(int, position);
    QFETCH(int, page);
    CVantleView* view = openView(folderWithPages("strip100", 100));
    QScrollBar* bar = view->verticalScrollBar();
    QCOMPARE(bar->maximum(), 30000 - 600 + 1);
    view->OnLastPage();
    QCOMPARE(bar->value(), 29106);
    view->OnFirstPage();
    QCOMPARE(bar->value(), 0);

    // These calls act as a mouse drag does: slider down, thumb moved, slider up. The page is
    // settled on release, while the counter has followed the thumb before that.
    bar->setSliderDown(true);
    bar->setSliderPosition(position);
    // While the thumb is held only the counter follows it.
    QCOMPARE(view->image()->currentPage(), page);
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (400*600)      %1/100 Pages").arg(page + 1));
    QVERIFY(view->image()->isTracking());
    bar->setSliderDown(false);
    QVERIFY(!view->image()->isTracking());
    QCOMPARE(view->image()->currentPage(), page);
    // The thumb is not pulled to the page's own place: let go at 29400 it stays there, although
    // going to page index 99 by command puts it at 29106, as seen above.
    QCOMPARE(bar->value(), position);
}

void TestVantleView::damagedPageShowsPlaceholder()
{
    const QString folder = m_dir.filePath("damaged");
    writeJpeg(folder + "/a.jpg", 400, 600);
    QFile damaged(folder + "/b.jpg");
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a picture at all");
    // Closed before the view opens the folder, so that the buffered bytes are in the file when the
    // decoder reads it.
    damaged.close();
    CVantleView* view = openView(folder);
    view->OnNextPage();
    // That b.jpg holds no picture shows once the decoder has tried it, so this has to wait.
    QTRY_VERIFY(view->image()->isPagePlaceholder());
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (1*1)      2/2 Pages"));
    // The placeholder counts as one pixel square and is fitted as such (600 x 600, centred):
    // light grey inside, a darker frame on its edge, white around it.
    const QImage shot = view->viewport()->grab().toImage();
    const QRect box = view->image()->pageRect();
    QCOMPARE(box.size(), QSize(600, 600));
    QCOMPARE(shot.pixelColor(box.center()), QColor(0xdd, 0xdd, 0xdd));
    QCOMPARE(shot.pixelColor(box.left(), box.center().y()), QColor(0x99, 0x99, 0x99));
    QCOMPARE(shot.pixelColor(box.left() - 5, box.center().y()), QColor(Qt::white));
    view->OnPreviousPage();
    const QImage page = view->viewport()->grab().toImage();
    // The placeholder's centre can be used again here, because the 400 x 600 page is centred in
    // the same window and covers that point too.
    const QColor pixel = page.pixelColor(box.center());
    // The JPEG's blue, give or take its compression.
    QVERIFY2(qAbs(pixel.blue() - 120) < 8 && qAbs(pixel.red() - 30) < 8, qPrintable(pixel.name()));
}

// The first book is left on its last page and zoomed to 110 %, so that a page or zoom carried over
// into the second would show. The second openView() call loads into the same view.
void TestVantleView::secondArchiveStartsFittedAtPageOne()
{
    CVantleView* view = openView(folderWithPages("first", 4));
    view->OnLastPage();
    view->OnZoomIn();
    QCOMPARE(view->image()->zoom(), 110.0);
    openView(unpack("portrait-24.cbz"));
    QCOMPARE(view->image()->currentPage(), 0);
    // 1200 x 1800 fitted into 600 rows.
    QCOMPARE(view->image()->drawHeight(), 600);
    QCOMPARE(view->image()->drawWidth(), 400);
    QCOMPARE(view->statusText(), QStringLiteral("Image Size (1200*1800)      1/24 Pages"));
}

void TestVantleView::commandsOfTheView()
{
    CVantleView* view = openView(folderWithPages("commands", 3));
    for (int id : {ID_ZOOM_IN, ID_ZOOM_OUT, ID_FIRST_PAGE, ID_PREV_PAGE, ID_NEXT_PAGE, ID_LAST_PAGE, ID_HOME_LINK})
        QVERIFY2(view->handlesCommand(id), qPrintable(QString::number(id)));
    for (int id : {ID_BOOK_INFO, ID_FIND_TEXT, ID_COPY_TEXT, ID_SELECT_ALL_TEXT, ID_FILE_OPEN})
        QVERIFY2(!view->handlesCommand(id), qPrintable(QString::number(id)));
    // The sequence goes 2, 1, 0, 1, so that every one of these commands has to move the page to
    // pass; starting with the first-page command on a newly opened book would prove nothing.
    view->onCommand(ID_LAST_PAGE);
    QCOMPARE(view->image()->currentPage(), 2);
    view->onCommand(ID_PREV_PAGE);
    QCOMPARE(view->image()->currentPage(), 1);
    view->onCommand(ID_FIRST_PAGE);
    QCOMPARE(view->image()->currentPage(), 0);
    view->onCommand(ID_NEXT_PAGE);
    QCOMPARE(view->image()->currentPage(), 1);
    view->onCommand(ID_ZOOM_IN);
    QCOMPARE(view->image()->zoom(), 110.0);
    view->onCommand(ID_ZOOM_OUT);
    QCOMPARE(view->image()->zoom(), 100.0);
    // The view accepts this command, as the list above checks, yet the page stays. Index 1 is on
    // show at this point, so a jump to the first page would be noticed.
    view->onCommand(ID_HOME_LINK);
    QCOMPARE(view->image()->currentPage(), 1);
}

void TestVantleView::destructorDeletesWorkFolders()
{
    WorkFolderList folders;
    const QString first = folderWithPages("work1", 2);
    const QString second = folderWithPages("work2", 1);
    const QString kept = folderWithPages("notlisted", 1);
    folders.append(first);
    folders.append(second);
    // This folder was never made, so the list also holds an entry with nothing to delete.
    folders.append(m_dir.filePath("already-gone"));
    m_doc->setWorkFolders(&folders);
    openView(first);
    QVERIFY(m_view->isReady());
    // Deletion is started by destroying the view, so the test does it here and does not leave it
    // to cleanup(). The unlisted folder is checked last, when the listed ones are already gone, so
    // a deletion reaching too far would have had time to show.
    m_view.reset();
    // A worker deletes them, the window's thread going on meanwhile.
    QTRY_VERIFY(!QFileInfo::exists(first));
    QTRY_VERIFY(!QFileInfo::exists(second));
    QVERIFY(QFileInfo::exists(kept));
}

// Makes a QApplication, which widgets need, and runs the slots. The generated .moc file has to be
// included below because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestVantleView)
#include "tst_vantleview.moc"
