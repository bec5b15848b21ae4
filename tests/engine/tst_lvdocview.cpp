#include <QtTest>

#include <optional>

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstring>
#include <set>

#include "BigBook.h"
#include "EngineCommands.h"
#include "LVDocView.h"
#include "TestBooks.h"

using TestBooks::fixture;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// Opens a book the way the ebook view does: load, render, to the beginning, resize.
std::unique_ptr<LVDocView> open(const QString& file, int width = kWidth, int height = kHeight)
{
    auto view = std::make_unique<LVDocView>(-1);
    if (view->LoadDocument(fixture(file)) != LoadStatus::Ok)
        return nullptr;
    view->Render(0, 0, nullptr);
    view->doCommand(DCMD_BEGIN, 0);
    view->Resize(width, height);
    return view;
}

// Opens a small book made of `body`, laid out completely.
std::unique_ptr<LVDocView> openMade(const QTemporaryDir& dir, const QByteArray& body)
{
    const QByteArray html = "<html><body>" + body + "</body></html>";
    const QString path = TestBooks::write(dir.path(), "made.mobi", TestBooks::makeMobi(html, 65001, "Made"));
    auto view = std::make_unique<LVDocView>(-1);
    if (view->LoadDocument(path) != LoadStatus::Ok)
        return nullptr;
    view->Render(0, 0, nullptr);
    view->Resize(kWidth, kHeight);
    view->finishLayout();
    view->updateScrollInfo();
    return view;
}

// The lines of the screen's text that hold anything.
QStringList screenLines(LVDocView& view)
{
    QStringList lines;
    for (const QString& line : view.getPageText().split(u'\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    return lines;
}

QString firstLine(LVDocView& view)
{
    return view.getPageText().section(u'\n', 0, 0, QString::SectionSkipEmpty).trimmed();
}

// Selects links with Tab until one whose target contains `href`; false when none on screen.
bool selectLink(LVDocView& view, const QString& href)
{
    for (int i = 0; i < 100; ++i) {
        if (!view.selectNextPageLink(true))
            return false;
        if (view.selectedLinkHref().contains(href))
            return true;
    }
    return false;
}

int nonWhitePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2)
            count += (line[x] & 0xffffff) != 0xffffff;
    }
    return count;
}

int colourfulPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            count += c.saturation() > 60 && c.value() > 40;
        }
    }
    return count;
}

// The box around the pixels in which two screens differ.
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

// Whether row `y` of `image` holds anything but white.
bool inkedRow(const QImage& image, int y)
{
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
        if ((line[x] & 0xffffff) != 0xffffff)
            return true;
    }
    return false;
}

// The runs of inked rows of `image` from `from` on, `count` rows: a line of text (or a picture) each.
std::vector<std::pair<int, int>> inkRuns(const QImage& image, int from, int count)
{
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < count; ++y) {
        if (!inkedRow(image, from + y))
            continue;
        if (!runs.empty() && runs.back().second == y)
            runs.back().second = y + 1;
        else
            runs.push_back({y, y + 1});
    }
    return runs;
}

}  // namespace

class TestLVDocView : public QObject {
    Q_OBJECT
private slots:
    void opensAtTheBeginning_data();
    void opensAtTheBeginning();
    void showsImages();
    void malformedFilesFailCleanly_data();
    void malformedFilesFailCleanly();
    void backgroundLayoutSettlesThePageCount();
    void backgroundLayoutCanBeSwitchedOff();
    void pagesSplitAtLineBoundaries();
    void beginAndEndFollowTheHistoryRule();
    void linesScrollByWholeLines();
    void screensStopAtTheEnds();
    void goPosAndScrollInfoAgree();
    void zoomStepsThroughTheSizeList();
    void zoomKeepsTheTextAtTheTop();
    void resizeKeepsTheTextAtTheTop();
    void linksAreFollowedAndBack_data();
    void linksAreFollowedAndBack();
    void externalLinksAreNotFollowed();
    void aNoteAndItsMarkLeadToEachOther_data();
    void aNoteAndItsMarkLeadToEachOther();
    void scrolledScreensMatchFreshOnes_data();
    void scrolledScreensMatchFreshOnes();
    void tabWrapsOverTheScreensLinks();
    void selectedLinkStaysWithItsScreen();
    void absurdImageSizesStayWithinTheStrip();
    void linesScrollThroughTallPictures();
    void linkMarksCoverTheWholeLink();
    void theLinkUnderAPoint();
    void linksOfAHelpFileReachItsPages_data();
    void linksOfAHelpFileReachItsPages();
    void pageDownStartsWithTheCutLine_data();
    void pageDownStartsWithTheCutLine();
    void pagedScreensEndWithWholeLines_data();
    void pagedScreensEndWithWholeLines();
    void aTableLeftForTheNextScreenShowsNothingAtTheFoot();
    void marginsGrowAndTheMeasureStops_data();
    void marginsGrowAndTheMeasureStops();
    void whileTheLayoutRuns();
    void hostileBooksEndInAMessageOrText_data();
    void hostileBooksEndInAMessageOrText();
    void everyPageOfAManyPageHelpFileIsReached();
    void chaptersStartTheirScreens_data();
    void chaptersStartTheirScreens();
    void helpPagesRunOn();
    void theBooksStyleBreaksThePage_data();
    void theBooksStyleBreaksThePage();
};

void TestLVDocView::opensAtTheBeginning_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("firstScreen");
    const QString ledger = QStringLiteral("Every lamp on Kestrel Point was lit at dusk by the same patient hand.");
    for (const char* file :
         {"mobi/lantern-ledger-mobi6.mobi", "mobi/lantern-ledger-kf8.mobi", "mobi/lantern-ledger-joint.mobi",
          "azw/lantern-ledger-kf8.azw", "azw/lantern-ledger-mobi6.azw", "epub/lantern-ledger.epub"})
        QTest::newRow(file) << file << ledger;
    QTest::newRow("cyrillic epub") << "epub/mayak-zapiski.epub"
                                   << "Маяк на мысе Кестрел зажигали каждый вечер ровно в семь часов.";
    QTest::newRow("small epub") << "epub/small-weather.epub"
                                << "The barometer in the hall fell three points before breakfast.";
    QTest::newRow("cyrillic mobi") << "mobi/mayak-cyrillic-mobi6.mobi"
                                   << "Маяк на мысе Кестрел зажигали каждый вечер ровно в семь часов.";
    QTest::newRow("small mobi") << "mobi/small-weather-calibre.mobi"
                                << "The barometer in the hall fell three points before breakfast.";
    QTest::newRow("utf-8 chm") << "chm/kestrel-handbook-utf8.chm"
                               << "Welcome aboard: this handbook opens with the tide bell of Kestrel Point.";
    QTest::newRow("cp1251 chm") << "chm/mayak-handbook-cp1251.chm"
                                << "Добро пожаловать: этот справочник открывается звоном приливного колокола.";
    QTest::newRow("big") << BigBook::path()
                         << "The Long Harbour Chronicle begins on the morning the ice left the river mouth.";
}

void TestLVDocView::opensAtTheBeginning()
{
    QFETCH(QString, file);
    QFETCH(QString, firstScreen);
    auto view = open(file);
    QVERIFY(view);
    QVERIFY(view->isDocumentOpened());
    QCOMPARE(view->getProp("doc.file.name"), QFileInfo(file).fileName());
    QCOMPARE(view->getCurPage(), 0);
    QCOMPARE(view->GetPos(), 0);
    QVERIFY(view->getPageCount() > 1);
    QVERIFY2(view->getPageText().simplified().contains(firstScreen), qPrintable(view->getPageText().left(300)));
    const QImage image = view->getPageImage(0);
    QCOMPARE(image.size(), QSize(kWidth, kHeight));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QVERIFY(nonWhitePixels(image) > 500);
}

void TestLVDocView::showsImages()
{
    // The handbook's first screen has its cover picture: colour, not only black text.
    auto chm = open("chm/kestrel-handbook-utf8.chm", 800, 900);
    QVERIFY(chm);
    QVERIFY(colourfulPixels(chm->getPageImage(0)) > 2000);
    // A picture wider than the screen is scaled to the text width, not cut.
    auto mobi = open("mobi/lantern-ledger-mobi6.mobi", 400, 3000);
    QVERIFY(mobi);
    for (int i = 0; i < 3 && colourfulPixels(mobi->getPageImage(0)) < 2000; ++i)
        mobi->doCommand(DCMD_PAGEDOWN, 1);
    const QImage image = mobi->getPageImage(0);
    QVERIFY(colourfulPixels(image) > 2000);
    for (int y = 0; y < image.height(); ++y) {
        const QColor right = image.pixelColor(image.width() - 3, y);
        QVERIFY2(right.saturation() < 60, "a picture runs into the right margin");
    }
}

void TestLVDocView::malformedFilesFailCleanly_data()
{
    QTest::addColumn<QString>("file");
    for (const QString& file : TestBooks::malformedFixtures())
        QTest::newRow(qPrintable(file)) << file;
    QTest::newRow("missing") << "mobi/no-such-book.mobi";
}

void TestLVDocView::malformedFilesFailCleanly()
{
    // Damaged files are refused or show what can be read; either way nothing crashes or hangs.
    QFETCH(QString, file);
    LVDocView view(-1);
    const LoadStatus status = view.LoadDocument(fixture(file));
    if (status != LoadStatus::Ok) {
        QVERIFY(!view.isDocumentOpened());
        QVERIFY(view.getPageImage(0).isNull());
        QVERIFY(!view.doCommand(DCMD_PAGEDOWN, 1));
        return;
    }
    view.Render(0, 0, nullptr);
    view.Resize(kWidth, kHeight);
    view.finishLayout();
    QVERIFY(view.isDocumentOpened());
    QVERIFY(view.getPageCount() >= 1);
    view.doCommand(DCMD_END, 0);
    QCOMPARE(view.getPageImage(0).size(), QSize(kWidth, kHeight));
}

void TestLVDocView::backgroundLayoutSettlesThePageCount()
{
    auto view = open(BigBook::path());
    QVERIFY(view);
    QVERIFY(!view->isLayoutComplete());
    QSignalSpy progress(view.get(), &LVDocView::layoutProgress);
    QTRY_VERIFY_WITH_TIMEOUT(view->isLayoutComplete(), 60000);
    QVERIFY(progress.count() >= 1);
    const int settled = view->getPageCount();

    auto direct = open(BigBook::path());
    direct->finishLayout();
    QCOMPARE(direct->getPageCount(), settled);
    QVERIFY(settled > 500);
    // The reader never moved while the layout went on.
    QCOMPARE(view->GetPos(), 0);
}

void TestLVDocView::backgroundLayoutCanBeSwitchedOff()
{
    // Off, only what is shown is laid out: the big book's first and last screens draw, and no
    // progress comes from workers however long the event loop runs. On again, the layout goes on
    // to the page count a whole layout gives.
    auto view = std::make_unique<LVDocView>(-1);
    view->setBackgroundLayout(false);
    QCOMPARE(view->LoadDocument(fixture(BigBook::path())), LoadStatus::Ok);
    QSignalSpy progress(view.get(), &LVDocView::layoutProgress);
    view->Render(0, 0, nullptr);
    view->doCommand(DCMD_BEGIN, 0);
    view->Resize(kWidth, kHeight);
    QVERIFY(!view->getPageText().isEmpty());
    view->doCommand(DCMD_END, 0);
    QVERIFY(!view->getPageText().isEmpty());
    QTest::qWait(1000);
    QCOMPARE(progress.count(), 0);
    QVERIFY(!view->isLayoutComplete());

    view->setBackgroundLayout(true);
    QTRY_VERIFY_WITH_TIMEOUT(view->isLayoutComplete(), 60000);
    QVERIFY(progress.count() >= 1);
    auto direct = open(BigBook::path());
    direct->finishLayout();
    QCOMPARE(view->getPageCount(), direct->getPageCount());
}

void TestLVDocView::pagesSplitAtLineBoundaries()
{
    // Stepping by lines from one page's start reaches the next page's start exactly: pages begin
    // on line tops, and no line is cut between two pages.
    auto view = open("mobi/small-weather-calibre.mobi");
    view->finishLayout();
    const int pages = view->getPageCount();
    QVERIFY(pages >= 3);
    int page = 0;
    int lines = 0;
    while (page < 2 && lines < 500) {
        const int before = view->GetPos();
        view->doCommand(DCMD_LINEDOWN, 1);
        QVERIFY(view->GetPos() > before);
        ++lines;
        if (view->getCurPage() != page) {
            QCOMPARE(view->getCurPage(), page + 1);
            page = view->getCurPage();
            // The line before belonged to the previous page entirely.
            QVERIFY(view->GetPos() - before <= kHeight);
        }
    }
    QCOMPARE(page, 2);
}

void TestLVDocView::beginAndEndFollowTheHistoryRule()
{
    auto view = open("mobi/lantern-ledger-mobi6.mobi");
    view->finishLayout();
    // On the first page (even a few lines down) the beginning command does nothing.
    QVERIFY(!view->doCommand(DCMD_BEGIN, 0));
    view->doCommand(DCMD_LINEDOWN, 2);
    const int fewLinesDown = view->GetPos();
    QVERIFY(fewLinesDown > 0);
    QCOMPARE(view->getCurPage(), 0);
    QVERIFY(!view->doCommand(DCMD_BEGIN, 0));
    QCOMPARE(view->GetPos(), fewLinesDown);
    QVERIFY(!view->goBack());

    // From elsewhere it goes to the top and remembers where it came from.
    view->doCommand(DCMD_PAGEDOWN, 3);
    const int away = view->GetPos();
    QVERIFY(view->doCommand(DCMD_BEGIN, 0));
    QCOMPARE(view->GetPos(), 0);
    QVERIFY(view->goBack());
    QCOMPARE(view->GetPos(), away);

    // The end command: the last screen, and nothing more once on the last page.
    QVERIFY(view->doCommand(DCMD_END, 0));
    view->updateScrollInfo();
    QCOMPARE(view->GetPos(), view->getScrollInfo().maxpos);
    QCOMPARE(view->getCurPage(), view->getPageCount() - 1);
    QVERIFY(view->getPageText().contains("Notes") || view->getPageText().contains("empty bay"));
    QVERIFY(!view->doCommand(DCMD_END, 0));
    QVERIFY(view->goBack());
    QCOMPARE(view->GetPos(), away);
}

void TestLVDocView::linesScrollByWholeLines()
{
    auto view = open("mobi/lantern-ledger-kf8.mobi");
    std::vector<int> positions{view->GetPos()};
    for (int i = 0; i < 12; ++i) {
        view->doCommand(DCMD_LINEDOWN, 1);
        positions.push_back(view->GetPos());
        const int step = positions.back() - positions[positions.size() - 2];
        QVERIFY2(step > 0 && step < 200, qPrintable(QString::number(step)));
    }
    // Up by lines retraces the same line tops.
    for (int i = int(positions.size()) - 2; i >= 0; --i) {
        view->doCommand(DCMD_LINEUP, 1);
        QCOMPARE(view->GetPos(), positions[i]);
    }
    view->doCommand(DCMD_LINEUP, 1);
    QCOMPARE(view->GetPos(), 0);
    // A parameter of three moves three lines.
    view->doCommand(DCMD_LINEDOWN, 3);
    QCOMPARE(view->GetPos(), positions[3]);
}

void TestLVDocView::screensStopAtTheEnds()
{
    auto view = open("mobi/small-weather-calibre.mobi");
    view->doCommand(DCMD_PAGEUP, 1);
    QCOMPARE(view->GetPos(), 0);
    view->doCommand(DCMD_PAGEDOWN, 1);
    // The next screen starts with the line the first one cut or left out, or with the file
    // after the title page.
    QVERIFY(view->GetPos() > 0 && view->GetPos() <= kHeight);
    view->doCommand(DCMD_PAGEUP, 1);
    QCOMPARE(view->GetPos(), 0);
    for (int i = 0; i < 500; ++i)
        view->doCommand(DCMD_PAGEDOWN, 1);
    view->updateScrollInfo();
    const int last = view->getScrollInfo().maxpos;
    QCOMPARE(view->GetPos(), last);
    view->doCommand(DCMD_PAGEDOWN, 1);
    view->doCommand(DCMD_LINEDOWN, 3);
    QCOMPARE(view->GetPos(), last);
    QVERIFY(view->getPageText().contains("And that was the whole of the weather for the year."));
}

void TestLVDocView::goPosAndScrollInfoAgree()
{
    auto view = open(BigBook::path());
    view->finishLayout();
    view->updateScrollInfo();
    const LVScrollInfo info = view->getScrollInfo();
    QCOMPARE(info.pagesize, kHeight);
    QVERIFY(info.maxpos > 100 * kHeight);
    view->doCommand(DCMD_GO_POS, view->scrollPosToDocPos(info.maxpos * 9 / 10));
    // The screen starts at the top of the line at that place.
    QVERIFY(view->GetPos() <= info.maxpos * 9 / 10 && view->GetPos() > info.maxpos * 9 / 10 - 60);
    QCOMPARE(view->getScrollInfo().pos, view->GetPos());
    view->doCommand(DCMD_GO_POS, info.maxpos + 5000);
    QCOMPARE(view->GetPos(), info.maxpos);
    view->doCommand(DCMD_GO_POS, -10);
    QCOMPARE(view->GetPos(), 0);
}

void TestLVDocView::zoomStepsThroughTheSizeList()
{
    auto view = open("mobi/small-weather-calibre.mobi");
    const std::vector<int> sizes{18, 20, 22, 24, 29, 33, 39, 44};
    QCOMPARE(LVDocView::fontSizes(), sizes);
    for (int i = 0; i < 10; ++i)
        view->ZoomFont(-1);
    QCOMPARE(view->getFontSize(), 18);
    view->finishLayout();
    int pages = view->getPageCount();
    for (size_t i = 1; i < sizes.size(); ++i) {
        view->ZoomFont(+1);
        QCOMPARE(view->getFontSize(), sizes[i]);
        view->finishLayout();
        QVERIFY(view->getPageCount() > pages);
        pages = view->getPageCount();
    }
    view->ZoomFont(+1);
    QCOMPARE(view->getFontSize(), 44);
    QCOMPARE(view->getPageCount(), pages);
}

void TestLVDocView::zoomKeepsTheTextAtTheTop()
{
    auto view = open(BigBook::path());
    view->finishLayout();
    view->updateScrollInfo();
    view->doCommand(DCMD_GO_POS, view->getScrollInfo().maxpos / 3);
    view->doCommand(DCMD_LINEDOWN, 1);  // a line top
    const QString before = firstLine(*view);
    QVERIFY(!before.isEmpty());
    // Lines break elsewhere at the new size: the first character of the old top line is now on
    // the top line, wherever in that line it falls.
    view->ZoomFont(+1);
    QVERIFY2(firstLine(*view).contains(before.left(24)), qPrintable(before + " / " + firstLine(*view)));
    // Smaller again: the same paragraph is still the first thing on the screen.
    view->ZoomFont(-1);
    view->ZoomFont(-1);
    QVERIFY(view->getPageText().contains(before.left(20)));
}

void TestLVDocView::resizeKeepsTheTextAtTheTop()
{
    auto view = open("mobi/lantern-ledger-mobi6.mobi");
    view->doCommand(DCMD_PAGEDOWN, 4);
    view->doCommand(DCMD_LINEDOWN, 1);
    const QString before = firstLine(*view);
    view->Resize(500, 700);
    QCOMPARE(view->getPageImage(0).size(), QSize(500, 700));
    QVERIFY2(view->getPageText().left(200).contains(before.left(15)), qPrintable(before));
}

void TestLVDocView::linksAreFollowedAndBack_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("screens");
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("target");
    // The title page is a page of its own; the contents follow it, chapter 1 them.
    QTest::newRow("mobi 6 contents") << "mobi/lantern-ledger-mobi6.mobi" << 1 << "#0000012371"
                                     << "Chapter 3. Lists and a Table";
    QTest::newRow("mobi 6 footnote") << "mobi/lantern-ledger-mobi6.mobi" << 2 << "#0000273545"
                                     << "The copperplate hand was taught at the harbour school until 1901.";
    QTest::newRow("kf8 contents") << "mobi/lantern-ledger-kf8.mobi" << 1 << "part00004.html"
                                  << "Chapter 3. Lists and a Table";
    QTest::newRow("epub contents") << "epub/lantern-ledger.epub" << 1 << "ch03.xhtml#c3"
                                   << "Chapter 3. Lists and a Table";
    QTest::newRow("epub footnote") << "epub/lantern-ledger.epub" << 2 << "notes.xhtml#fn1"
                                   << "The copperplate hand was taught at the harbour school until 1901.";
    QTest::newRow("chm page to page") << "chm/kestrel-handbook-utf8.chm" << 0 << "chapters/part002.html"
                                      << "Part 2. The Quiet Garden";
    QTest::newRow("chm page outside the contents") << "chm/page-outside-contents.chm" << 0 << "hidden.html"
                                                   << "This page is reachable by a link only, not from the contents.";
    QTest::newRow("chm anchor on another page") << "chm/page-outside-contents.chm" << 0 << "b.html#sec"
                                                << "Section in B";
}

void TestLVDocView::linksAreFollowedAndBack()
{
    QFETCH(QString, file);
    QFETCH(int, screens);
    QFETCH(QString, href);
    QFETCH(QString, target);
    auto view = open(file, kWidth, 1200);
    if (screens > 0)
        view->doCommand(DCMD_PAGEDOWN, screens);
    const int from = view->GetPos();
    QVERIFY2(selectLink(*view, href), qPrintable(view->getPageText()));
    QVERIFY(view->goSelectedLink());
    QVERIFY(view->GetPos() > from);
    // The target comes to the top of the screen, unless it is on the book's last screen.
    view->updateScrollInfo();
    const bool lastScreen = view->GetPos() == view->getScrollInfo().maxpos;
    const QString shown = lastScreen ? view->getPageText() : view->getPageText().left(200);
    QVERIFY2(shown.contains(target), qPrintable(view->getPageText().left(200)));
    QVERIFY(view->selectedLinkHref().isEmpty());
    QVERIFY(view->goBack());
    QCOMPARE(view->GetPos(), from);
}

void TestLVDocView::aNoteAndItsMarkLeadToEachOther_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("kf8") << "mobi/lantern-ledger-kf8.mobi";
    QTest::newRow("epub") << "epub/lantern-ledger.epub";
}

void TestLVDocView::aNoteAndItsMarkLeadToEachOther()
{
    // The first note's mark ends the first paragraph of chapter 1, on its first screen (after
    // the title page and the contents); the note on the notes page links back to it.
    QFETCH(QString, file);
    const QString note = QStringLiteral("The copperplate hand was taught at the harbour school until 1901.");
    const QString markLine = QStringLiteral("every single winter");
    auto view = open(file, kWidth, 1200);
    view->doCommand(DCMD_PAGEDOWN, 2);
    QVERIFY2(view->getPageText().contains(markLine), qPrintable(view->getPageText().left(200)));
    // Follows the screen's `n`th link; what the screen then shows, or nothing when there is none.
    auto follow = [&view](int n) -> std::optional<QString> {
        const std::vector<LVDocView::PageLink> links = view->getCurrentPageLinks();
        if (n >= int(links.size()))
            return std::nullopt;
        if (!view->goLink(links[size_t(n)]))
            return QString();
        return view->getPageText().simplified();
    };
    const int start = view->GetPos();
    int notePos = -1;
    for (int n = 0; n < 60 && notePos < 0; ++n) {
        const std::optional<QString> shown = follow(n);
        if (!shown)
            break;
        if (view->GetPos() != start && shown->contains(note))
            notePos = view->GetPos();
        else if (view->GetPos() != start)
            QVERIFY(view->goBack());
    }
    QVERIFY2(notePos > start, "no link on the first screen leads to the first note");
    int backPos = -1;
    for (int n = 0; n < 60 && backPos < 0; ++n) {
        const std::optional<QString> shown = follow(n);
        if (!shown)
            break;
        if (view->GetPos() < notePos && shown->left(400).contains(markLine))
            backPos = view->GetPos();
        else if (view->GetPos() != notePos)
            QVERIFY(view->goBack());
    }
    QVERIFY2(backPos >= start && backPos < notePos, "no link of the note leads back to its mark");
}

void TestLVDocView::externalLinksAreNotFollowed()
{
    auto view = open("mobi/lantern-ledger-kf8.mobi", kWidth, 1200);
    view->doCommand(DCMD_PAGEDOWN, 1);  // the contents
    QVERIFY(selectLink(*view, "part00005.html"));
    QVERIFY(view->goSelectedLink());
    // Chapter 4 holds the one web address of the book; walk its screens to find it.
    bool found = false;
    for (int i = 0; i < 10 && !found; ++i) {
        found = selectLink(*view, "http://www.example.org");
        if (!found)
            view->doCommand(DCMD_PAGEDOWN, 1);
    }
    QVERIFY(found);
    const int at = view->GetPos();
    QVERIFY(!view->goSelectedLink());
    QCOMPARE(view->GetPos(), at);
}

void TestLVDocView::tabWrapsOverTheScreensLinks()
{
    auto view = open("chm/kestrel-handbook-utf8.chm", kWidth, 1400);
    const auto links = view->getCurrentPageLinks();
    QVERIFY(links.size() >= 5);
    for (const auto& link : links)
        QVERIFY(!link.href.isEmpty());
    // Forward through all of them and round to the first again; backward wraps to the last.
    for (const auto& link : links) {
        QVERIFY(view->selectNextPageLink(true));
        QCOMPARE(view->selectedLinkHref(), link.href);
    }
    QVERIFY(view->selectNextPageLink(true));
    QCOMPARE(view->selectedLinkHref(), links.front().href);
    QVERIFY(view->selectPrevPageLink(true));
    QCOMPARE(view->selectedLinkHref(), links.back().href);
    // The selected link is drawn marked.
    const QImage marked = view->getPageImage(0);
    view->goBack();
    LVDocView plain(-1);
    QCOMPARE(plain.LoadDocument(fixture("chm/kestrel-handbook-utf8.chm")), LoadStatus::Ok);
    plain.Render(0, 0, nullptr);
    plain.Resize(kWidth, 1400);
    QVERIFY(marked != plain.getPageImage(0));
}

void TestLVDocView::selectedLinkStaysWithItsScreen()
{
    auto view = open("mobi/lantern-ledger-kf8.mobi");
    view->doCommand(DCMD_PAGEDOWN, 1);  // the contents
    QVERIFY(view->selectNextPageLink(true));
    view->doCommand(DCMD_PAGEDOWN, 20);
    const int at = view->GetPos();
    QVERIFY(view->selectedLinkHref().isEmpty());
    QVERIFY(!view->goSelectedLink());
    QCOMPARE(view->GetPos(), at);
}

void TestLVDocView::absurdImageSizesStayWithinTheStrip()
{
    QTemporaryDir dir;
    auto made = openMade(dir,
                         "<p>before</p><p><img src=\"none.jpg\" width=\"1\" height=\"3000000000\"></p>"
                         "<p>after the picture</p>");
    QVERIFY(made);
    LVDocView& view = *made;
    QVERIFY(view.getScrollInfo().maxpos > 0);
    QVERIFY(view.getPageCount() > 1);
    QVERIFY(view.doCommand(DCMD_END, 0));
    QVERIFY(view.getPageText().contains("after the picture"));
    QCOMPARE(view.getCurPage(), view.getPageCount() - 1);
}

void TestLVDocView::linesScrollThroughTallPictures()
{
    QTemporaryDir dir;
    auto made = openMade(dir,
                         "<p>above</p><p><img src=\"none.jpg\" width=\"300\" height=\"2000\"></p>"
                         "<p>below the picture</p><p>more</p><p>more</p><p>more</p><p>more</p>");
    QVERIFY(made);
    LVDocView& view = *made;
    // The picture is fitted to the screen, but it still takes more than half of one.
    const int end = view.getScrollInfo().maxpos;
    QVERIFY(end > 0);
    int steps = 0;
    while (view.GetPos() < end && steps < 50) {
        const int before = view.GetPos();
        view.doCommand(DCMD_LINEDOWN, 1);
        QVERIFY(view.GetPos() > before);
        QVERIFY(view.GetPos() - before <= kHeight / 2);
        ++steps;
    }
    QVERIFY(steps >= 1);  // the picture was scrolled through, not jumped over
    QVERIFY(view.getPageText().contains("below the picture"));
}

void TestLVDocView::scrolledScreensMatchFreshOnes_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("ordinary screen") << 1.0;
    QTest::newRow("high-density screen") << 2.0;
}

void TestLVDocView::scrolledScreensMatchFreshOnes()
{
    // Screens reached by scrolling reuse the pixels of the screens before; they must be the very
    // image a fresh view draws at the same place.
    QFETCH(qreal, ratio);
    auto scrolled = open("mobi/lantern-ledger-kf8.mobi");
    scrolled->setDevicePixelRatio(ratio);
    scrolled->getPageImage(0);
    for (int command : {DCMD_LINEDOWN, DCMD_LINEDOWN, DCMD_PAGEDOWN, DCMD_LINEDOWN, DCMD_LINEUP, DCMD_LINEUP}) {
        scrolled->doCommand(command, 1);
        scrolled->getPageImage(0);
    }
    const QImage image = scrolled->getPageImage(0);
    QCOMPARE(image.size(), QSize(kWidth, kHeight) * ratio);
    QCOMPARE(image.deviceIndependentSize(), QSizeF(kWidth, kHeight));

    // Pixel positions compare between two views once both know every section's height.
    scrolled->finishLayout();
    auto fresh = open("mobi/lantern-ledger-kf8.mobi");
    fresh->finishLayout();
    fresh->setDevicePixelRatio(ratio);
    fresh->doCommand(DCMD_GO_POS, scrolled->GetPos());
    QCOMPARE(fresh->GetPos(), scrolled->GetPos());
    QVERIFY(image == fresh->getPageImage(0));
    QVERIFY(nonWhitePixels(image) > 1000);
}

void TestLVDocView::linkMarksCoverTheWholeLink()
{
    // A footnote reference is both a link and a link target; it was marked on its first
    // character only.
    QTemporaryDir dir;
    auto made = openMade(dir,
                         "<p>See the note <a id=\"ref1\" href=\"#note1\">[12]</a> below.</p>"
                         "<p><a id=\"note1\"></a>The note itself.</p>");
    QVERIFY(made);
    const auto links = made->getCurrentPageLinks();
    QCOMPARE(int(links.size()), 1);
    QCOMPARE(links[0].end - links[0].start, 4);  // "[12]"
}

void TestLVDocView::theLinkUnderAPoint()
{
    QTemporaryDir dir;
    QByteArray filler;
    for (int i = 0; i < 80; ++i)
        filler += "<p>Filler paragraph " + QByteArray::number(i) + " keeps the target off the first screen.</p>";
    auto made = openMade(dir, "<p>See the note <a href=\"#far\">to the far <b>place</b></a> below the line.</p>" +
                                  filler + "<p id=\"far\">The far place.</p>" + filler);
    QVERIFY(made);
    // Where the link is drawn: what its selection marks.
    const QImage plain = made->getPageImage(0);
    QVERIFY(made->selectNextPageLink(true));
    const QRect box = differingBox(plain, made->getPageImage(0));
    QVERIFY2(box.width() > 40 && box.height() > 5,
             qPrintable(QStringLiteral("%1 x %2").arg(box.width()).arg(box.height())));
    const int middle = box.center().y();

    // On the link, in either of its pieces: the whole link.
    for (const QPoint& point : {box.center(), QPoint(box.left() + 3, middle), QPoint(box.right() - 3, middle)}) {
        const LVDocView::PageLink link = made->getLinkByPoint(point);
        QCOMPARE(link.href, QStringLiteral("#far"));
        QCOMPARE(link.end - link.start, int(qstrlen("to the far place")));
    }
    // Off it: the text before and after it, the next line, the empty margin.
    for (const QPoint& point : {QPoint(box.left() - 8, middle), QPoint(box.right() + 8, middle),
                                QPoint(box.center().x(), box.bottom() + box.height() + 4), QPoint(kWidth - 4, middle),
                                QPoint(box.center().x(), -5), QPoint(box.center().x(), kHeight + 5)})
        QVERIFY2(made->getLinkByPoint(point).section < 0,
                 qPrintable(QStringLiteral("%1, %2").arg(point.x()).arg(point.y())));

    // Followed, with the place left in the history.
    QVERIFY(made->goLink(made->getLinkByPoint(box.center())));
    QVERIFY2(firstLine(*made).contains("The far place."), qPrintable(firstLine(*made)));
    QVERIFY(made->goBack());
    QCOMPARE(made->GetPos(), 0);
    QVERIFY(!made->goLink(made->getLinkByPoint(QPoint(kWidth - 4, middle))));
}

void TestLVDocView::linksOfAHelpFileReachItsPages_data()
{
    // chm/link-forms.chm: its first page links to its other pages as help files do.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("arrival");  // the first line shown after following it; empty: not followed
    QTest::newRow("ms-its with an anchor") << "The tides by ms-its" << "Tides of the outer basin";
    QTest::newRow("mk:@MSITStore") << "The lamps by MSITStore" << "Lamps of the breakwater";
    QTest::newRow("backslashes, other case") << "The harbour by backslash" << "Harbour";
    QTest::newRow("capitals with an anchor") << "The tides in capitals" << "Tides of the outer basin";
    QTest::newRow("a page that is not there") << "A page that is not there" << "";
}

void TestLVDocView::linksOfAHelpFileReachItsPages()
{
    QFETCH(QString, text);
    QFETCH(QString, arrival);
    auto view = open("chm/link-forms.chm");
    QVERIFY(view);
    QCOMPARE(firstLine(*view), QStringLiteral("Link forms"));
    std::optional<LVDocView::PageLink> link;
    for (const LVDocView::PageLink& candidate : view->getCurrentPageLinks()) {
        if (view->getRangeText({{candidate.section, candidate.start}, {candidate.section, candidate.end}}) == text)
            link = candidate;
    }
    QVERIFY2(link, qPrintable(text));
    QCOMPARE(view->goLink(*link), !arrival.isEmpty());
    if (arrival.isEmpty()) {
        QCOMPARE(firstLine(*view), QStringLiteral("Link forms"));
        return;
    }
    QCOMPARE(firstLine(*view), arrival);
    QVERIFY(view->goBack());
    QCOMPARE(firstLine(*view), QStringLiteral("Link forms"));
}

void TestLVDocView::pageDownStartsWithTheCutLine_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("height");
    QTest::newRow("kf8") << "mobi/lantern-ledger-kf8.mobi" << kHeight;
    QTest::newRow("kf8, odd height") << "mobi/lantern-ledger-kf8.mobi" << 533;
    QTest::newRow("chm") << "chm/kestrel-handbook-utf8.chm" << 701;
    QTest::newRow("mobi 6") << "mobi/small-weather-calibre.mobi" << 450;
}

void TestLVDocView::pageDownStartsWithTheCutLine()
{
    // Each screen starts at the top of a line: the line the screen before cut at its bottom or
    // left out. The counter steps by one.
    QFETCH(QString, file);
    QFETCH(int, height);
    auto view = open(file, kWidth, height);
    QVERIFY(view);
    view->finishLayout();
    // The line tops, found by stepping line by line: another path through the engine.
    auto probe = open(file, kWidth, height);
    probe->finishLayout();
    std::set<int> lineTops{0};
    for (int at = -1; at != probe->GetPos();) {
        at = probe->GetPos();
        probe->doCommand(DCMD_LINEDOWN, 1);
        lineTops.insert(probe->GetPos());
    }
    for (int i = 0; i < 40; ++i) {
        const int before = view->GetPos();
        const int page = view->getCurPage();
        view->doCommand(DCMD_PAGEDOWN, 1);
        if (view->GetPos() == before)
            break;  // the end
        const int top = view->GetPos();
        QVERIFY2(lineTops.count(top),
                 qPrintable(QStringLiteral("page %1 starts at %2, inside a line").arg(page + 2).arg(top)));
        // Nothing but the blank between two lines is skipped.
        QVERIFY2(top > before && top <= before + height + 40,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(top)));
        QCOMPARE(view->getCurPage(), page + 1);
    }
    QVERIFY(view->getCurPage() >= 3);
}

void TestLVDocView::pagedScreensEndWithWholeLines_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("kf8, 1000x800") << "azw/lantern-ledger-kf8.azw" << 1000 << 800;
    QTest::newRow("kf8, odd height") << "mobi/lantern-ledger-kf8.mobi" << kWidth << 533;
    QTest::newRow("chm") << "chm/kestrel-handbook-utf8.chm" << 640 << 701;
    QTest::newRow("mobi 6") << "mobi/small-weather-calibre.mobi" << kWidth << 450;
    QTest::newRow("epub") << "epub/lantern-ledger.epub" << 1280 << 1000;
}

void TestLVDocView::pagedScreensEndWithWholeLines()
{
    // Every screen reached by paging shows each line either whole or not at all: the lines are
    // the runs of ink of the same stretch of the book drawn on a screen four times as tall.
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, height);
    auto view = open(file, width, height);
    auto tall = open(file, width, 4 * height);
    QVERIFY(view && tall);
    view->finishLayout();
    tall->finishLayout();
    int screens = 0;
    int cutFeet = 0;
    for (int i = 0; i < 60; ++i) {
        const int pos = view->GetPos();
        const QImage screen = view->getPageImage(0).convertToFormat(QImage::Format_RGB32);
        tall->doCommand(DCMD_GO_POS, pos);
        const int shift = pos - tall->GetPos();
        QVERIFY2(shift >= 0 && shift + height <= 4 * height, qPrintable(QString::number(shift)));
        const QImage whole = tall->getPageImage(0).convertToFormat(QImage::Format_RGB32);
        view->doCommand(DCMD_PAGEDOWN, 1);
        const int next = view->GetPos();
        bool blankSeen = false;
        for (const auto& [top, bottom] : inkRuns(whole, shift, height + 1)) {
            const int last = std::min(bottom, height);
            bool same = true;
            bool blank = true;
            for (int y = top; y < last; ++y) {
                same = same && std::memcmp(screen.constScanLine(y), whole.constScanLine(shift + y),
                                           size_t(screen.bytesPerLine())) == 0;
                blank = blank && !inkedRow(screen, y);
            }
            const QString where = QStringLiteral("screen at %1, ink rows %2-%3").arg(pos).arg(top).arg(bottom);
            if (top == 0 && bottom > height) {
                QVERIFY2(same, qPrintable(where + QStringLiteral(": a tall picture at the top is cut, not dropped")));
                continue;
            }
            if (bottom > height) {
                QVERIFY2(blank, qPrintable(where + QStringLiteral(": the line across the foot is drawn")));
            } else {
                QVERIFY2(same || blank, qPrintable(where + QStringLiteral(": drawn in part")));
                // Lines are left out only at the foot, and the next page starts with them.
                QVERIFY2(!blankSeen || blank, qPrintable(where + QStringLiteral(": drawn below a left-out line")));
            }
            if (blank && !blankSeen && next != pos) {
                blankSeen = true;
                ++cutFeet;
                QVERIFY2(top >= next - pos,
                         qPrintable(where + QStringLiteral(": left out, but the next page starts at %1").arg(next)));
            }
        }
        ++screens;
        if (next == pos)
            break;
    }
    QVERIFY(screens >= 3);
    QVERIFY(cutFeet >= 1);
}

void TestLVDocView::aTableLeftForTheNextScreenShowsNothingAtTheFoot()
{
    // Paragraphs that fill most of the screen, then a table with thick red borders, pushed down a
    // few pixels more each time (by the margin above the last paragraph), so that its first row
    // falls across the foot with the table's top border above the foot or below it. Where the
    // row's text does not fit (as the same book drawn on a screen four times as tall shows), the
    // screen is the one the paragraphs alone make: nothing of the table, nor of what follows, is
    // drawn at its foot. The next screen starts with the table's top border.
    QTemporaryDir dir;
    QByteArray lines;
    for (int i = 0; i < 10; ++i)
        lines += "<p>The keeper wrote the evening tides into the ledger, line " + QByteArray::number(i) + ".</p>";
    const QByteArray table = "<table border=\"3\" cellspacing=\"2\" cellpadding=\"6\" style=\"border-color: #e00000\">"
                             "<tr><td>Harbour dues</td><td>Ferry</td></tr><tr><td>Lamp oil</td><td>Rope</td></tr></table>";
    // Rows of an image that hold the table's red, and rows that hold grey or black (text).
    const auto rowHas = [](const QImage& image, int y, bool red) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c != Qt::white && (c.saturation() > 100) == red)
                return true;
        }
        return false;
    };
    int lastLine = 0;
    {
        auto alone = openMade(dir, lines);
        QVERIFY(alone);
        const auto runs = inkRuns(alone->getPageImage(0).convertToFormat(QImage::Format_RGB32), 0, kHeight);
        QVERIFY(!runs.empty());
        lastLine = runs.back().second;
        QVERIFY2(lastLine < kHeight - 100, qPrintable(QString::number(lastLine)));
    }
    int leftOut = 0;
    int borderAboveFoot = 0;
    for (int push = 0; push < 120; push += 3) {
        const QByteArray paragraphs = lines + "<p style=\"margin-top: " +
                                      QByteArray::number(kHeight - lastLine - 110 + push) + "px\">The end.</p>";
        auto alone = openMade(dir, paragraphs);
        auto view = openMade(dir, paragraphs + table + lines + lines);
        QVERIFY(alone && view);
        const QString where = QStringLiteral("pushed %1 px").arg(push);
        const QImage reference = alone->getPageImage(0).convertToFormat(QImage::Format_RGB32);
        const QImage screen = view->getPageImage(0).convertToFormat(QImage::Format_RGB32);
        // Where the table and its first row's text are.
        view->Resize(kWidth, 4 * kHeight);
        view->finishLayout();
        const QImage tall = view->getPageImage(0).convertToFormat(QImage::Format_RGB32);
        int tableTop = lastLine;
        while (tableTop < tall.height() && !rowHas(tall, tableTop, true))
            ++tableTop;
        int rowText = tableTop;
        while (rowText < tall.height() && !rowHas(tall, rowText, false))
            ++rowText;
        int rowTextEnd = rowText;
        while (rowTextEnd < tall.height() && rowHas(tall, rowTextEnd, false))
            ++rowTextEnd;
        QVERIFY2(rowTextEnd < tall.height(), qPrintable(where));
        if (rowTextEnd <= kHeight)
            continue;  // the row may fit
        ++leftOut;
        borderAboveFoot += tableTop < kHeight;
        for (int y = 0; y < kHeight; ++y) {
            QVERIFY2(std::memcmp(screen.constScanLine(y), reference.constScanLine(y), size_t(screen.bytesPerLine())) == 0,
                     qPrintable(where + QStringLiteral(": row %1 differs from the screen without the table (the "
                                                       "table's top at %2)")
                                            .arg(y)
                                            .arg(tableTop)));
        }
        if (tableTop >= kHeight)
            continue;
        // The next screen: the row, under the table's top border.
        view->Resize(kWidth, kHeight);
        view->finishLayout();
        view->doCommand(DCMD_BEGIN, 0);
        view->doCommand(DCMD_PAGEDOWN, 1);
        const QImage next = view->getPageImage(0).convertToFormat(QImage::Format_RGB32);
        const auto red = [&next](int y) {
            int count = 0;
            for (int x = 0; x < next.width(); ++x)
                count += next.pixelColor(x, y).saturation() > 100;
            return count;
        };
        // Its top row is the border across the table; below it, in the cell spacing, only the
        // table's sides.
        QVERIFY2(red(0) > 100 && red(3) < 10, qPrintable(where + QStringLiteral(": %1 %2").arg(red(0)).arg(red(3))));
    }
    QVERIFY(leftOut >= 3);
    QVERIFY2(borderAboveFoot >= 3, qPrintable(QString::number(borderAboveFoot)));
}

void TestLVDocView::marginsGrowAndTheMeasureStops_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("minMargin");
    QTest::addColumn<int>("maxMeasure");
    // Margins of a twentieth of the width, 24 pixels at least; a wide window's lines stay near
    // 75 characters of 22 pixels (about 10 pixels each in running text), centred.
    QTest::newRow("narrow") << 420 << 24 << 420;
    QTest::newRow("1000") << 1000 << 50 << 900;
    QTest::newRow("wide") << 2400 << 120 << 900;
}

void TestLVDocView::marginsGrowAndTheMeasureStops()
{
    QFETCH(int, width);
    QFETCH(int, minMargin);
    QFETCH(int, maxMeasure);
    auto view = open("azw/lantern-ledger-kf8.azw", width, kHeight);
    QVERIFY(view);
    view->finishLayout();
    int left = width;
    int right = 0;
    for (int i = 0; i < 4; ++i) {
        const QImage screen = view->getPageImage(0).convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < screen.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
            for (int x = 0; x < screen.width(); ++x) {
                if ((line[x] & 0xffffff) != 0xffffff) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                }
            }
        }
        view->doCommand(DCMD_PAGEDOWN, 1);
    }
    QVERIFY2(left >= minMargin && width - right >= minMargin, qPrintable(QStringLiteral("%1-%2").arg(left).arg(right)));
    QVERIFY2(right - left <= maxMeasure, qPrintable(QString::number(right - left)));
    // Justified text fills the measure: the margins match.
    QVERIFY2(std::abs(left - (width - right)) <= 3, qPrintable(QStringLiteral("%1-%2").arg(left).arg(right)));
}

void TestLVDocView::whileTheLayoutRuns()
{
    // What a reader of a big book sees before its layout has finished.
    auto view = open(BigBook::path());
    QVERIFY(!view->isLayoutComplete());
    const int early = view->getPageCount();

    // End shows the book's last screen at once, and reads as the last page.
    QVERIFY(view->doCommand(DCMD_END, 0));
    QVERIFY2(view->getPageText().contains("The Long Harbour Chronicle ends as the last ferry leaves at midnight."),
             qPrintable(view->getPageText().right(300)));
    QCOMPARE(view->getCurPage(), view->getPageCount() - 1);
    // A second End does nothing, so Back returns to the beginning.
    QVERIFY(!view->doCommand(DCMD_END, 0));
    QVERIFY(view->goBack());
    QCOMPARE(view->GetPos(), 0);
    QVERIFY(!view->goBack());

    // Paging on steps the counter by one, while the sections ahead are still estimates.
    for (int i = 0; i < 40; ++i) {
        const int page = view->getCurPage();
        view->doCommand(DCMD_PAGEDOWN, 1);
        QCOMPARE(view->getCurPage(), page + 1);
    }
    view->doCommand(DCMD_BEGIN, 0);
    while (view->goBack()) {
    }
    view->doCommand(DCMD_GO_POS, 0);

    // The total shown at any moment is within 3 % of the settled one.
    std::vector<int> totals{early};
    QObject::connect(view.get(), &LVDocView::layoutProgress, [&] { totals.push_back(view->getPageCount()); });
    QTRY_VERIFY_WITH_TIMEOUT(view->isLayoutComplete(), 120000);
    const int settled = view->getPageCount();
    // An independent count: the screens Page Down shows from the beginning to the end.
    QCOMPARE(view->GetPos(), 0);
    int screens = 1;
    for (;;) {
        const int at = view->GetPos();
        view->doCommand(DCMD_PAGEDOWN, 1);
        if (view->GetPos() == at)
            break;
        ++screens;
    }
    QCOMPARE(screens, settled);
    for (int total : totals)
        QVERIFY2(std::abs(total - settled) <= settled * 3 / 100,
                 qPrintable(QStringLiteral("%1 of %2").arg(total).arg(settled)));
}

void TestLVDocView::hostileBooksEndInAMessageOrText_data()
{
    QTest::addColumn<QString>("file");
    // Whether the layout's pieces are bounded by the file's size: the help files' pages are
    // compressed, and the 300-page one has 300 page breaks in 72 KB.
    QTest::addColumn<bool>("boundedBySize");
    // The hostile samples, the broken ones, the help files the fuzzer starts from and what it found.
    const QList<QPair<QString, bool>> folders{{fixture("hostile"), true},
                                              {fixture("malformed"), true},
                                              {fixture("chm"), false},
                                              {QStringLiteral(FUZZ_REGRESSIONS_DIR "/fuzz_chm"), true},
                                              {QStringLiteral(FUZZ_REGRESSIONS_DIR "/fuzz_mobi"), true}};
    for (const auto& [folder, bounded] : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList({"*.mobi", "*.azw", "*.chm"}, QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(dir.dirName() + u'/' + file)) << dir.filePath(file) << bounded;
    }
}

void TestLVDocView::hostileBooksEndInAMessageOrText()
{
    QFETCH(QString, file);
    QFETCH(bool, boundedBySize);
    LVDocView view(-1);
    const LoadStatus status = view.LoadDocument(file);
    if (status != LoadStatus::Ok) {
        // The window says the file cannot be shown.
        QCOMPARE(status, LoadStatus::Damaged);
        return;
    }
    view.Render(0, 0, nullptr);
    view.Resize(kWidth, kHeight);
    QVERIFY(!view.getPageImage(0).isNull());
    view.doCommand(DCMD_END, 0);
    view.getPageImage(0);
    view.finishLayout();
    // However many page breaks a book has, it lays out in pieces of a reasonable size: memory
    // follows the book's size, not its count of sections.
    const qint64 bytes = QFileInfo(file).size();
    if (boundedBySize)
        QVERIFY(view.sectionCount() <= 8 + 8 * bytes / (12 * 1024));
}

void TestLVDocView::everyPageOfAManyPageHelpFileIsReached()
{
    // Its directory spans several chunks; a listing that started partway lost half the pages.
    auto view = open("chm/many-pages-300.chm", kWidth, 2000);
    QVERIFY(view);
    view->finishLayout();
    QVERIFY(view->getPageText().contains("First sentence of many."));
    std::set<int> headings;
    static const QRegularExpression heading(QStringLiteral("\\bPage (\\d+)\\b"));
    for (int at = -1; at != view->GetPos();) {
        at = view->GetPos();
        for (auto it = heading.globalMatch(view->getPageText()); it.hasNext();)
            headings.insert(it.next().captured(1).toInt());
        view->doCommand(DCMD_PAGEDOWN, 1);
    }
    QCOMPARE(int(headings.size()), 300);
    QCOMPARE(*headings.begin(), 0);
    QCOMPARE(*headings.rbegin(), 299);
}

void TestLVDocView::chaptersStartTheirScreens_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("kf8, 1000x800") << "mobi/lantern-ledger-kf8.mobi" << 1000 << 800;
    QTest::newRow("kf8, odd height") << "azw/lantern-ledger-kf8.azw" << kWidth << 533;
    QTest::newRow("epub") << "epub/lantern-ledger.epub" << 1000 << 800;
    QTest::newRow("mobi 6") << "mobi/lantern-ledger-mobi6.mobi" << 1000 << 800;
}

void TestLVDocView::chaptersStartTheirScreens()
{
    // Paging from the beginning, every chapter heading of the book is the first line of the
    // screen it shows on; the counter reached by Page Down at the end is the page count.
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, height);
    // The Lantern Ledger's chapters, as its contents page and its NCX list them.
    const QStringList headings{
        QStringLiteral("Chapter 1. The Keeper’s Log"),   QStringLiteral("Chapter 2. Accents and Alphabets"),
        QStringLiteral("Chapter 3. Lists and a Table"),  QStringLiteral("Chapter 4. Pictures and Links"),
        QStringLiteral("Chapter 5. The Bitter Garden"),  QStringLiteral("Chapter 6. The Copper Tide"),
        QStringLiteral("Chapter 7. The Old Storm"),      QStringLiteral("Appendix 8: text of GPL-3"),
        QStringLiteral("Chapter 9. The Winter Orchard"), QStringLiteral("Chapter 10. The Lost Ledger"),
    };
    auto view = open(file, width, height);
    QVERIFY(view);
    view->finishLayout();
    QStringList starts;  // the headings that start a screen, in the order reached
    int screens = 1;
    for (;;) {
        const QStringList lines = screenLines(*view);
        QVERIFY(!lines.isEmpty());
        // The contents page lists them all.
        if (lines.front() != QLatin1String("Contents")) {
            for (qsizetype i = 1; i < lines.size(); ++i) {
                QVERIFY2(
                    !headings.contains(lines.at(i)),
                    qPrintable(
                        QStringLiteral("screen %1: \"%2\" below \"%3\"").arg(screens).arg(lines.at(i), lines.front())));
            }
            if (headings.contains(lines.front()))
                starts.append(lines.front());
        }
        const int at = view->GetPos();
        const int page = view->getCurPage();
        view->doCommand(DCMD_PAGEDOWN, 1);
        if (view->GetPos() == at)
            break;
        QCOMPARE(view->getCurPage(), page + 1);
        ++screens;
    }
    QCOMPARE(starts, headings);
    QCOMPARE(screens, view->getPageCount());
    QCOMPARE(view->getCurPage(), view->getPageCount() - 1);
}

void TestLVDocView::helpPagesRunOn()
{
    // A help file's pages are one strip: a tall first screen goes on from the welcome page into
    // the keeper's log, the next page ("Second section" is one of its headings).
    auto view = open(QStringLiteral("chm/kestrel-handbook-utf8.chm"), 1000, 2000);
    QVERIFY(view);
    view->finishLayout();
    const QStringList lines = screenLines(*view);
    QCOMPARE(lines.value(0), QStringLiteral("Kestrel Point Handbook"));
    QVERIFY2(lines.contains(QStringLiteral("Second section")), qPrintable(lines.join(u'|')));
}

void TestLVDocView::theBooksStyleBreaksThePage_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("breaking");  // the part's heading, with what breaks the page before it
    QTest::addColumn<bool>("breaks");
    QTest::newRow("none") << QByteArray() << QByteArray("<h2>Second part</h2>") << false;
    QTest::newRow("style attribute") << QByteArray()
                                     << QByteArray("<h2 style=\"page-break-before: always\">Second part</h2>") << true;
    QTest::newRow("style sheet") << QByteArray("<style>h2.part { page-break-before: always; }</style>")
                                 << QByteArray("<h2 class=\"part\">Second part</h2>") << true;
    QTest::newRow("after the block before")
        << QByteArray("<style>.end { page-break-after: always }</style>")
        << QByteArray("<p class=\"end\">The end of the first part.</p><h2>Second part</h2>") << true;
    QTest::newRow("mobi page break") << QByteArray() << QByteArray("<mbp:pagebreak/><h2>Second part</h2>") << true;
}

void TestLVDocView::theBooksStyleBreaksThePage()
{
    // A break in the middle of a file: paged, the first screen ends above the part's heading
    // and the next starts with it; scrolled by lines, the screen runs on over the break.
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, breaking);
    QFETCH(bool, breaks);
    QTemporaryDir dir;
    QByteArray first;
    for (int i = 1; i <= 6; ++i)
        first += "<p>Line " + QByteArray::number(i) + " of the first part.</p>";
    const QByteArray html = "<html><head>" + head + "</head><body>" + first + breaking +
                            "<p>The second part begins here.</p></body></html>";
    const QString path = TestBooks::write(dir.path(), "parts.mobi", TestBooks::makeMobi(html, 65001, "Parts"));
    LVDocView view(-1);
    QCOMPARE(view.LoadDocument(path), LoadStatus::Ok);
    view.Render(0, 0, nullptr);
    view.Resize(kWidth, kHeight);
    view.finishLayout();
    QVERIFY(screenLines(view).contains(QStringLiteral("Line 6 of the first part.")));
    QCOMPARE(screenLines(view).contains(QStringLiteral("Second part")), !breaks);
    QCOMPARE(view.getPageCount(), breaks ? 2 : 1);
    if (breaks) {
        QVERIFY(view.doCommand(DCMD_PAGEDOWN, 1));
        QCOMPARE(firstLine(view), QStringLiteral("Second part"));
        QCOMPARE(view.getCurPage(), 1);
        QVERIFY(view.doCommand(DCMD_PAGEUP, 1));
        QCOMPARE(view.GetPos(), 0);
        QVERIFY(view.doCommand(DCMD_PAGEDOWN, 1));
        QCOMPARE(firstLine(view), QStringLiteral("Second part"));
        QVERIFY(view.doCommand(DCMD_BEGIN, 0));
        // Free scrolling is not paging: the second line's screen shows both parts (the first
        // step goes from the margin to the first line).
        view.doCommand(DCMD_LINEDOWN, 2);
        QCOMPARE(firstLine(view), QStringLiteral("Line 2 of the first part."));
        QVERIFY(screenLines(view).contains(QStringLiteral("Second part")));
        QVERIFY(screenLines(view).contains(QStringLiteral("The second part begins here.")));
    }
}

QTEST_MAIN(TestLVDocView)
#include "tst_lvdocview.moc"
