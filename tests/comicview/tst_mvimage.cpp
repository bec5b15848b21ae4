// The image display on a plain scroll area of 800 x 600 pixels: the size rule, the fit and zoom
// layouts, the page strip and its scaled range, the scroll codes and the neighbouring pages kept
// decoded. Expected numbers are worked out by hand from the page and window sizes.

#include "mvImage.h"

#include <QAbstractScrollArea>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kClientWidth = 800;
constexpr int kClientHeight = 600;

QString writeJpeg(const QString& path, int width, int height, int dpiX = 96, int dpiY = 96)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    image.setDotsPerMeterX(qRound(dpiX / 0.0254));
    image.setDotsPerMeterY(qRound(dpiY / 0.0254));
    QImageWriter writer(path, "jpeg");
    if (!writer.write(image))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

}  // namespace

class TestMvImage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sizeRule_data();
    void sizeRule();
    void damagedPageCountsAsOnePixel();
    void firstPageDecodedElsewhereIsShown();
    void zoomBounds_data();
    void zoomBounds();
    void fitCentresHorizontallyAtTop();
    void fittedPageIsWholeBesideTheBar();
    void stripWithoutScaling();
    void stripScaledRange();
    void thumbDragChoosesPageOnRelease_data();
    void thumbDragChoosesPageOnRelease();
    void fittedPageTurnsOnEveryLineStep();
    void zoomedPageScrollCodes_data();
    void zoomedPageScrollCodes();
    void horizontalScrollCodes_data();
    void horizontalScrollCodes();
    void pageChangesStopAtTheEnds();
    void newPageKeepsItsProportions_data();
    void newPageKeepsItsProportions();
    void relayoutRefitsAFittedPage();
    void relayoutKeepsAChosenZoomAndCentres();
    void relayoutPutsTheThumbWhereThePageIs();
    void neighboursKeptDecoded();
    void neighboursOffKeepsNothing();

private:
    // `count` pages of one file.
    void openPages(const QString& file, int count);
    void openPages(const QStringList& pages);

    QTemporaryDir m_dir;
    QString m_portrait;   // 400 x 600: fits the window exactly, zoom 100 %
    QString m_tall;       // 800 x 1600: fitted at 37.5 %
    QString m_landscape;  // 600 x 400
    QString m_wide;       // 1600 x 600: fitted to the width at 50 %
    QString m_damaged;
    std::unique_ptr<QAbstractScrollArea> m_area;
    std::unique_ptr<mvImage> m_image;
    QStringList m_pages;
};

void TestMvImage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_portrait = writeJpeg(m_dir.filePath("portrait.jpg"), 400, 600);
    m_tall = writeJpeg(m_dir.filePath("tall.jpg"), 800, 1600);
    m_landscape = writeJpeg(m_dir.filePath("landscape.jpg"), 600, 400);
    m_wide = writeJpeg(m_dir.filePath("wide.jpg"), 1600, 600);
    m_damaged = m_dir.filePath("damaged.jpg");
    QFile damaged(m_damaged);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // A JPEG's first bytes, then no picture.
    damaged.write(QByteArrayLiteral("\xff\xd8\xff\xe0 this is not a picture"));
}

void TestMvImage::init()
{
    m_area = std::make_unique<QAbstractScrollArea>();
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->resize(kClientWidth, kClientHeight);
    m_area->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_area.get()));
    QCOMPARE(m_area->viewport()->size(), QSize(kClientWidth, kClientHeight));
    m_image = std::make_unique<mvImage>(m_area.get());
}

void TestMvImage::cleanup()
{
    m_image.reset();
    m_area.reset();
    m_pages.clear();
}

void TestMvImage::openPages(const QString& file, int count)
{
    QStringList pages;
    for (int i = 0; i < count; ++i)
        pages.append(file);
    openPages(pages);
}

void TestMvImage::openPages(const QStringList& pages)
{
    m_pages = pages;
    m_image->Open();
    m_image->SetPages(m_pages);
    // The first page is decoded in a worker when none came with the list.
    QTRY_VERIFY(m_image->isPageDecoded());
}

void TestMvImage::sizeRule_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("dpiX");
    QTest::addColumn<int>("dpiY");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("300x200 dpi") << 1000 << 1000 << 300 << 200 << QSize(666, 1000);
    QTest::newRow("200x300 dpi") << 1000 << 1000 << 200 << 300 << QSize(1000, 666);
    QTest::newRow("72 dpi both") << 1200 << 1800 << 72 << 72 << QSize(1200, 1800);
    QTest::newRow("150x100 dpi") << 900 << 450 << 150 << 100 << QSize(600, 450);
}

void TestMvImage::sizeRule()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, dpiX);
    QFETCH(int, dpiY);
    QFETCH(QSize, expected);
    openPages(writeJpeg(m_dir.filePath("dpi.jpg"), width, height, dpiX, dpiY), 1);
    int w = 0;
    int h = 0;
    QVERIFY(m_image->GetImageSize(w, h));
    QCOMPARE(QSize(w, h), expected);
}

void TestMvImage::damagedPageCountsAsOnePixel()
{
    int w = 0;
    int h = 0;
    QVERIFY(!m_image->GetImageSize(w, h));
    openPages(m_damaged, 1);
    QVERIFY(m_image->isPagePlaceholder());
    QVERIFY(m_image->GetImageSize(w, h));
    QCOMPARE(QSize(w, h), QSize(1, 1));
}

void TestMvImage::firstPageDecodedElsewhereIsShown()
{
    // The open job decodes the first page in its worker: the display takes that picture and
    // does not read the file again. A picture unlike the file's shows which one was taken.
    QImage decoded(300, 200, QImage::Format_RGB32);
    decoded.fill(Qt::red);
    decoded.setDotsPerMeterX(3937);  // 100 dpi
    decoded.setDotsPerMeterY(7874);  // 200 dpi
    m_pages = {m_portrait, m_portrait};
    m_image->Open();
    m_image->SetPages(m_pages, decoded);
    int w = 0;
    int h = 0;
    QVERIFY(m_image->GetImageSize(w, h));
    QCOMPARE(QSize(w, h), QSize(300, 100));
    // The next page comes from its file.
    m_image->NextPage();
    QVERIFY(m_image->GetImageSize(w, h));
    QCOMPARE(QSize(w, h), QSize(400, 600));
}

void TestMvImage::zoomBounds_data()
{
    QTest::addColumn<bool>("fitted");
    QTest::addColumn<int>("steps");  // positive: zoom in, negative: zoom out
    QTest::addColumn<double>("expected");
    QTest::newRow("in once from 100") << false << 1 << 110.0;
    QTest::newRow("in 39 times reaches 490") << false << 39 << 490.0;
    QTest::newRow("in 45 times stays at 490") << false << 45 << 490.0;
    QTest::newRow("out once from 100") << false << -1 << 90.0;
    QTest::newRow("out 8 times reaches 20") << false << -8 << 20.0;
    QTest::newRow("out 12 times stays at 20") << false << -12 << 20.0;
    QTest::newRow("fitted 37.5 out once") << true << -1 << 27.5;
    QTest::newRow("fitted 37.5 out twice") << true << -2 << 17.5;
    QTest::newRow("fitted 37.5 out five times stays") << true << -5 << 17.5;
    QTest::newRow("fitted 37.5 in once") << true << 1 << 47.5;
}

void TestMvImage::zoomBounds()
{
    QFETCH(bool, fitted);
    QFETCH(int, steps);
    QFETCH(double, expected);
    openPages(m_tall, 1);
    if (fitted) {
        m_image->FitToWindow();
        QCOMPARE(m_image->zoom(), 37.5);
    } else {
        QCOMPARE(m_image->zoom(), 100.0);
    }
    for (int i = 0; i < std::abs(steps); ++i) {
        if (steps > 0)
            m_image->ZoomIn();
        else
            m_image->ZoomOut();
    }
    QCOMPARE(m_image->zoom(), expected);
    QVERIFY(!m_image->isBusy());
}

void TestMvImage::fitCentresHorizontallyAtTop()
{
    openPages(m_tall, 1);
    m_image->FitToWindow();
    QCOMPARE(m_image->drawWidth(), 300);
    QCOMPARE(m_image->drawHeight(), 600);
    QCOMPARE(m_image->originX(), 250);
    QCOMPARE(m_image->originY(), 0);
    // One page as tall as the window: nothing to scroll.
    QVERIFY(!m_area->verticalScrollBar()->isVisible());
    QVERIFY(!m_area->horizontalScrollBar()->isVisible());

    openPages(m_wide, 1);
    m_image->FitToWindow();
    QCOMPARE(m_image->drawWidth(), 800);
    QCOMPARE(m_image->drawHeight(), 300);
    QCOMPARE(m_image->zoom(), 50.0);
}

void TestMvImage::fittedPageIsWholeBesideTheBar()
{
    // Three 1600 x 600 pages fitted to the width: their strip needs the vertical bar, and the page
    // is fitted into what the bar leaves.
    openPages(m_wide, 3);
    m_image->FitToWindow();
    QVERIFY(m_area->verticalScrollBar()->isVisible());
    const int cW = m_area->viewport()->width();
    QVERIFY(cW < kClientWidth);
    QCOMPARE(m_image->pageRect(), QRect(0, 0, cW, cW * 600 / 1600));
}

void TestMvImage::stripWithoutScaling()
{
    openPages(m_portrait, 20);
    m_image->FitToWindow();
    QCOMPARE(m_image->drawHeight(), 600);
    QVERIFY(!m_image->isLargeRange());
    QScrollBar* bar = m_area->verticalScrollBar();
    QVERIFY(bar->isVisible());
    // A strip of 12000 seen 600 at a time: the thumb's last place is 12000 - 600 + 1.
    QCOMPARE(bar->maximum(), 11401);
    QCOMPARE(bar->pageStep(), 600);
    QCOMPARE(bar->value(), 0);
    m_image->SetPageScrollPos(5);
    QCOMPARE(bar->value(), 2850);
    m_image->FirstPage();
    for (int i = 0; i < 5; ++i)
        m_image->NextPage();
    QCOMPARE(m_image->currentPage(), 5);
    QCOMPARE(bar->value(), 2850);
}

void TestMvImage::stripScaledRange()
{
    openPages(m_portrait, 100);
    m_image->FitToWindow();
    QVERIFY(m_image->isLargeRange());
    QCOMPARE(m_image->scrollScale(), float(60000.0 / 29400.0));
    QScrollBar* bar = m_area->verticalScrollBar();
    QCOMPARE(bar->maximum(), 30000 - 600 + 1);
    QCOMPARE(bar->pageStep(), 600);
    const QList<QPair<int, int>> thumbs = {{1, 294}, {7, 2058}, {50, 14700}, {99, 29106}};
    for (const auto& [page, thumb] : thumbs) {
        m_image->SetPageScrollPos(page);
        QCOMPARE(bar->value(), thumb);
    }
    m_image->LastPage();
    QCOMPARE(m_image->currentPage(), 99);
    QCOMPARE(bar->value(), 29106);
}

void TestMvImage::thumbDragChoosesPageOnRelease_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("expected");
    QTest::newRow("100 pages, 294") << 100 << 294 << 1;
    QTest::newRow("100 pages, 293") << 100 << 293 << 0;
    QTest::newRow("100 pages, 29400") << 100 << 29400 << 99;
    QTest::newRow("100 pages, the bar's end") << 100 << 29401 << 99;
    QTest::newRow("20 pages, 2850") << 20 << 2850 << 5;
    QTest::newRow("20 pages, 2849") << 20 << 2849 << 4;
}

void TestMvImage::thumbDragChoosesPageOnRelease()
{
    QFETCH(int, pages);
    QFETCH(int, position);
    QFETCH(int, expected);
    openPages(m_portrait, pages);
    m_image->FitToWindow();
    m_image->OnVScroll(mvImage::SB_THUMBTRACK, position);
    QVERIFY(m_image->isTracking());
    // The number follows the thumb at once.
    QCOMPARE(m_image->currentPage(), expected);
    QCOMPARE(m_area->verticalScrollBar()->value(), position);
    m_image->OnVScroll(mvImage::SB_THUMBPOSITION, position);
    m_image->OnVScroll(mvImage::SB_ENDSCROLL, 0);
    QVERIFY(!m_image->isTracking());
    QCOMPARE(m_image->currentPage(), expected);
    // The thumb stays where it was let go.
    QCOMPARE(m_area->verticalScrollBar()->value(), position);
}

void TestMvImage::fittedPageTurnsOnEveryLineStep()
{
    openPages(m_portrait, 3);
    m_image->FitToWindow();
    m_image->OnVScroll(mvImage::SB_LINEDOWN, 0);
    QCOMPARE(m_image->currentPage(), 1);
    m_image->OnVScroll(mvImage::SB_PAGEDOWN, 0);
    QCOMPARE(m_image->currentPage(), 2);
    m_image->OnVScroll(mvImage::SB_LINEUP, 0);
    QCOMPARE(m_image->currentPage(), 1);
    m_image->OnVScroll(mvImage::SB_PAGEUP, 0);
    QCOMPARE(m_image->currentPage(), 0);
    QCOMPARE(m_image->scrollY(), 0);
}

void TestMvImage::zoomedPageScrollCodes_data()
{
    // Three 400 x 600 pages, page 1 shown at 110 %: box 440 x 660, origin y -30, offset 0; the
    // offset may go from -31 (bottom edge passed) to 30 (top edge reached).
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("scrollY");
    QTest::addColumn<int>("originY");
    QTest::newRow("line down scrolls 30") << int(mvImage::SB_LINEDOWN) << 1 << -30 << -30;
    QTest::newRow("line up reaches the top: previous page at its bottom") << int(mvImage::SB_LINEUP) << 0 << -60 << 0;
    QTest::newRow("page down (660 / 3) passes the bottom: next page at its top")
        << int(mvImage::SB_PAGEDOWN) << 2 << 0 << 0;
    QTest::newRow("page up passes the top") << int(mvImage::SB_PAGEUP) << 0 << -60 << 0;
    QTest::newRow("top edge is the previous page") << int(mvImage::SB_TOP) << 0 << -60 << 0;
    QTest::newRow("bottom edge is the next page") << int(mvImage::SB_BOTTOM) << 2 << 0 << 0;
    QTest::newRow("thumb position changes nothing") << int(mvImage::SB_THUMBPOSITION) << 1 << 0 << -30;
}

void TestMvImage::zoomedPageScrollCodes()
{
    QFETCH(int, code);
    QFETCH(int, page);
    QFETCH(int, scrollY);
    QFETCH(int, originY);
    openPages(m_portrait, 3);
    m_image->FitToWindow();
    m_image->NextPage();
    m_image->ZoomIn();
    QCOMPARE(m_image->zoom(), 110.0);
    QCOMPARE(m_image->drawHeight(), 660);
    QCOMPARE(m_image->originY(), -30);
    m_image->OnVScroll(code, 0);
    QCOMPARE(m_image->currentPage(), page);
    QCOMPARE(m_image->scrollY(), scrollY);
    QCOMPARE(m_image->originY(), originY);
}

void TestMvImage::horizontalScrollCodes_data()
{
    // The 1600 x 600 page fitted at 50 %, zoomed to 60 %: box 960 wide in 800, origin x -80; the
    // offset may go from -81 to 80 and the thumb is |offset + origin|.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("scrollX");
    QTest::addColumn<int>("thumb");
    QTest::newRow("line left") << int(mvImage::SB_LINEUP) << 0 << 30 << 50;
    QTest::newRow("line right") << int(mvImage::SB_LINEDOWN) << 0 << -30 << 110;
    QTest::newRow("page left clamps") << int(mvImage::SB_PAGEUP) << 0 << 80 << 0;
    QTest::newRow("page right clamps") << int(mvImage::SB_PAGEDOWN) << 0 << -81 << 161;
    QTest::newRow("thumb track") << int(mvImage::SB_THUMBTRACK) << 100 << -20 << 100;
    QTest::newRow("left end does nothing") << int(mvImage::SB_TOP) << 0 << 0 << 80;
    QTest::newRow("right end does nothing") << int(mvImage::SB_BOTTOM) << 0 << 0 << 80;
}

void TestMvImage::horizontalScrollCodes()
{
    QFETCH(int, code);
    QFETCH(int, position);
    QFETCH(int, scrollX);
    QFETCH(int, thumb);
    openPages(m_wide, 1);
    m_image->FitToWindow();
    m_image->ZoomIn();
    QCOMPARE(m_image->zoom(), 60.0);
    QCOMPARE(m_image->drawWidth(), 960);
    QCOMPARE(m_image->originX(), -80);
    QScrollBar* bar = m_area->horizontalScrollBar();
    QVERIFY(bar->isVisible());
    QVERIFY(!m_area->verticalScrollBar()->isVisible());
    // A box 960 wide seen 800 at a time: the thumb's last place is 161, where the page's right
    // edge meets the window's.
    QCOMPARE(bar->maximum(), 161);
    QCOMPARE(bar->pageStep(), 800);
    m_image->OnHScroll(code, position);
    QCOMPARE(m_image->scrollX(), scrollX);
    QCOMPARE(bar->value(), thumb);
}

void TestMvImage::pageChangesStopAtTheEnds()
{
    openPages(m_portrait, 3);
    m_image->FitToWindow();
    m_image->PrevPage();
    QCOMPARE(m_image->currentPage(), 0);
    m_image->FirstPage();
    QCOMPARE(m_image->currentPage(), 0);
    QVERIFY(m_image->hasPageImage());
    m_image->LastPage();
    QCOMPARE(m_image->currentPage(), 2);
    m_image->NextPage();
    QCOMPARE(m_image->currentPage(), 2);
    m_image->GoToPage(1);
    QCOMPARE(m_image->currentPage(), 1);
}

void TestMvImage::newPageKeepsItsProportions_data()
{
    // A 400 x 600 page, then a 600 x 400 one, in 800 x 600.
    QTest::addColumn<bool>("zoomed");
    QTest::newRow("fitted page: the next is fitted") << false;
    QTest::newRow("zoomed page: the next keeps the zoom") << true;
}

void TestMvImage::newPageKeepsItsProportions()
{
    QFETCH(bool, zoomed);
    openPages(QStringList{m_portrait, m_landscape});
    m_image->FitToWindow();
    if (zoomed)
        m_image->ZoomIn();
    m_image->NextPage();
    QCOMPARE(m_image->currentPage(), 1);
    int w = 0;
    int h = 0;
    QVERIFY(m_image->GetImageSize(w, h));
    QCOMPARE(QSize(w, h), QSize(600, 400));
    const QSize box(m_image->drawWidth(), m_image->drawHeight());
    if (zoomed) {
        // The portrait page at 110 %, and so the landscape one.
        QCOMPARE(m_image->zoom(), 110.0);
        QCOMPARE(box, QSize(660, 440));
    } else {
        // As wide as the window beside the vertical bar, which the two pages' strip needs.
        const int cW = m_area->viewport()->width();
        QVERIFY(m_area->verticalScrollBar()->isVisible());
        QVERIFY(cW < kClientWidth);
        QCOMPARE(box, QSize(cW, cW * 400 / 600));
        QCOMPARE(m_image->zoom(), box.height() * 100.0 / 400);
    }
    QCOMPARE(m_image->isFitted(), !zoomed);
    // And back: the portrait page in its own proportions again.
    m_image->PrevPage();
    QCOMPARE(QSize(m_image->drawWidth(), m_image->drawHeight()), zoomed ? QSize(440, 660) : QSize(400, 600));
}

void TestMvImage::relayoutRefitsAFittedPage()
{
    openPages(m_tall, 1);
    m_image->FitToWindow();
    m_area->resize(1000, 800);
    QCOMPARE(m_area->viewport()->size(), QSize(1000, 800));
    m_image->Relayout();
    // 800 x 1600 fitted into 800 rows.
    QCOMPARE(m_image->zoom(), 50.0);
    QCOMPARE(m_image->drawWidth(), 400);
    QCOMPARE(m_image->drawHeight(), 800);
    QCOMPARE(m_image->originX(), 300);
    QCOMPARE(m_image->originY(), 0);
    QVERIFY(m_image->isFitted());
}

void TestMvImage::relayoutKeepsAChosenZoomAndCentres()
{
    openPages(m_tall, 1);
    m_image->FitToWindow();
    m_image->ZoomIn();
    QCOMPARE(m_image->zoom(), 47.5);
    m_area->resize(1000, 800);
    m_image->Relayout();
    QCOMPARE(m_image->zoom(), 47.5);
    QCOMPARE(m_image->drawWidth(), 380);
    QCOMPARE(m_image->drawHeight(), 760);
    QCOMPARE(m_image->originX(), 310);
    QCOMPARE(m_image->originY(), 20);
    QVERIFY(!m_image->isFitted());
}

void TestMvImage::relayoutPutsTheThumbWhereThePageIs()
{
    // A page zoomed taller than the window and scrolled down, then the window grows: the page is
    // shown centred from its top again, and the thumb must say so.
    openPages(m_tall, 1);
    m_image->FitToWindow();
    for (int i = 0; i < 7; ++i)
        m_image->ZoomIn();
    QCOMPARE(m_image->zoom(), 107.5);
    for (int i = 0; i < 5; ++i)
        m_image->OnVScroll(mvImage::SB_LINEDOWN, 0);
    QVERIFY(m_image->scrollY() < 0);
    m_area->resize(1000, 800);
    m_image->Relayout();
    QCOMPARE(m_image->scrollY(), 0);
    // 1600 px at 107.5 % is 1720 tall; centred in 800 it starts 460 above the window.
    QCOMPARE(m_image->originY(), -460);
    QCOMPARE(m_area->verticalScrollBar()->value(), 460);
}

void TestMvImage::neighboursKeptDecoded()
{
    openPages(m_portrait, 6);
    m_image->FitToWindow();
    const PageCache& cache = m_image->pageCache();
    QTRY_COMPARE(cache.keptPages(), (QList<int>{0, 1}));
    m_image->NextPage();
    QTRY_COMPARE(cache.keptPages(), (QList<int>{0, 1, 2}));
    m_image->NextPage();
    QTRY_COMPARE(cache.keptPages(), (QList<int>{1, 2, 3}));
    m_image->GoToPage(5);
    QVERIFY(cache.keptPages().size() <= 3);
    QTRY_COMPARE(cache.keptPages(), (QList<int>{4, 5}));
    QTRY_VERIFY(!cache.isDecoding());
}

void TestMvImage::neighboursOffKeepsNothing()
{
    m_image->setKeepNeighbours(false);
    openPages(m_portrait, 4);
    m_image->FitToWindow();
    m_image->NextPage();
    QCOMPARE(m_image->currentPage(), 1);
    QVERIFY(m_image->hasPageImage());
    QTRY_VERIFY(m_image->isPageDecoded());
    QVERIFY(m_image->pageCache().keptPages().isEmpty());
    QVERIFY(!m_image->pageCache().isDecoding());
}

QTEST_MAIN(TestMvImage)
#include "tst_mvimage.moc"
