// Opens a book through LVDocView the way the ebook view does and prints how long each step
// takes: reading, the first screen, the background layout (how long the window's thread waits
// at most meanwhile, how far the early page total is from the settled one, when it settles), a
// zoom and a resize with the same figures, the next screen, line scrolls, thumb jumps and the
// peak resident memory.
//
//   engine_bench <book> [width height] [--repeat N] [--first-screen]
//
// --first-screen stops after the first screen, printing how long it took and the memory.
// --repeat N first writes a copy of a MOBI 6 book whose text is the original's N times over
// (its compressed text records repeated), for a book of any size from the 5 MB sample.

#include "EngineCommands.h"
#include "LVDocView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <sys/resource.h>
#include <cmath>
#include <cstdio>

namespace {

double ms(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

quint32 be32(const QByteArray& b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

quint16 be16(const QByteArray& b, qsizetype at)
{
    return qFromBigEndian<quint16>(b.constData() + at);
}

void put32(QByteArray& b, qsizetype at, quint32 v)
{
    qToBigEndian(v, b.data() + at);
}

void put16(QByteArray& b, qsizetype at, quint16 v)
{
    qToBigEndian(v, b.data() + at);
}

// A MOBI 6 book whose text records are the source's, `times` over; the records after the text
// (index, pictures, FLIS, FCIS) follow, and the header's record numbers are moved accordingly.
QByteArray repeatedBook(const QByteArray& source, int times)
{
    const int count = be16(source, 76);
    std::vector<qsizetype> offsets;
    for (int i = 0; i < count; ++i)
        offsets.push_back(be32(source, 78 + 8 * i));
    offsets.push_back(source.size());
    auto record = [&](int i) { return source.mid(offsets[i], offsets[i + 1] - offsets[i]); };
    QByteArray record0 = record(0);
    const int textRecords = be16(record0, 8);
    const int shift = textRecords * (times - 1);
    put32(record0, 4, be32(record0, 4) * quint32(times));
    put16(record0, 8, quint16(textRecords * times));
    const int m = 16;
    const int headerLength = int(be32(record0, m + 4));
    auto moveIndex32 = [&](int at) {
        if (at + 4 <= m + headerLength && be32(record0, at) != 0xFFFFFFFF && int(be32(record0, at)) > textRecords)
            put32(record0, at, be32(record0, at) + quint32(shift));
    };
    for (int at : {m + 64, m + 92, m + 184, m + 192, m + 228})
        moveIndex32(at);
    put16(record0, m + 178, quint16(be16(record0, m + 178) + shift));

    QList<QByteArray> records{record0};
    for (int t = 0; t < times; ++t) {
        for (int i = 1; i <= textRecords; ++i)
            records.append(record(i));
    }
    for (int i = textRecords + 1; i < count; ++i)
        records.append(record(i));
    QByteArray out = source.left(78);
    put16(out, 76, quint16(records.size()));
    qsizetype offset = 78 + 8 * records.size() + 2;
    for (int i = 0; i < records.size(); ++i) {
        QByteArray entry(8, '\0');
        put32(entry, 0, quint32(offset));
        put32(entry, 4, quint32(2 * i) & 0x00FFFFFF);
        out += entry;
        offset += records[i].size();
    }
    out += QByteArray(2, '\0');
    for (const QByteArray& r : records)
        out += r;
    return out;
}

// Runs the event loop until the background layout is complete, as the window would, with a
// handler that refreshes what the view shows whenever the engine reports progress. Reports the
// longest time the loop was kept from its 1 ms ticks, the largest distance of the page total
// from the settled one, and how long it took.
struct Settling {
    double longestWaitMs = 0;
    double worstTotalError = 0;
    double settleMs = 0;
    int settled = 0;
};

Settling settle(LVDocView& view)
{
    Settling result;
    std::vector<int> totals{view.getPageCount()};
    const int firstEnd = view.lastScreenPos();
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer tick;
    tick.start();
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        result.longestWaitMs = std::max(result.longestWaitMs, ms(tick));
        tick.restart();
    });
    auto connection = QObject::connect(&view, &LVDocView::layoutProgress, [&] {
        view.updateScrollInfo();
        totals.push_back(view.getPageCount());
        view.getCurPage();
        view.getPageImage(0);
    });
    ticker.start();
    while (!view.isLayoutComplete())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
    result.settleMs = ms(clock);
    QObject::disconnect(connection);
    result.settled = view.getPageCount();
    if (qEnvironmentVariableIsSet("BENCH_TOTALS")) {
        std::printf("end estimated %d, settled %d; ", firstEnd, view.lastScreenPos());
        for (int total : totals)
            std::printf("%d ", total);
        std::printf("\n");
    }
    for (int total : totals)
        result.worstTotalError =
            std::max(result.worstTotalError, std::abs(total - result.settled) / double(result.settled));
    return result;
}

void printSettling(const char* what, const Settling& s)
{
    std::printf(
        "%-27s%8.1f ms to settle at %d pages; longest wait of the loop %.1f ms; "
        "early total off by %.2f %% at most\n",
        what, s.settleMs, s.settled, s.longestWaitMs, 100 * s.worstTotalError);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool firstScreenOnly = args.removeAll(QStringLiteral("--first-screen")) > 0;
    int repeat = 1;
    const qsizetype repeatAt = args.indexOf(QStringLiteral("--repeat"));
    if (repeatAt >= 0 && repeatAt + 1 < args.size()) {
        repeat = std::max(1, args[repeatAt + 1].toInt());
        args.remove(repeatAt, 2);
    }
    // --write FILE keeps the repeated book there (for launching the program on it) and stops.
    QString writeTo;
    const qsizetype writeAt = args.indexOf(QStringLiteral("--write"));
    if (writeAt >= 0 && writeAt + 1 < args.size()) {
        writeTo = args[writeAt + 1];
        args.remove(writeAt, 2);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: engine_bench <book> [width height] [--repeat N [--write FILE]]\n");
        return 2;
    }
    const int width = args.size() > 2 ? args[1].toInt() : 900;
    const int height = args.size() > 2 ? args[2].toInt() : 1000;
    QString path = args[0];
    QTemporaryDir dir;
    if (repeat > 1) {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        path = writeTo.isEmpty() ? dir.filePath(QStringLiteral("repeated.mobi")) : writeTo;
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(repeatedBook(source.readAll(), repeat)) < 0)
            return 1;
        if (!writeTo.isEmpty()) {
            out.close();
            std::printf("wrote %s\n", qPrintable(writeTo));
            return 0;
        }
    }

    QElapsedTimer total;
    total.start();
    LVDocView view(-1);
    if (view.LoadDocument(path) != LoadStatus::Ok) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(path));
        return 1;
    }
    const double loaded = ms(total);
    const int initialFont = view.getFontSize();
    view.Render(0, 0, nullptr);
    view.doCommand(DCMD_BEGIN, 0);
    view.Resize(width, height);
    view.getPageImage(0);
    const double firstScreen = ms(total);
    const long firstScreenRss = peakRssMb();
    if (firstScreenOnly) {
        std::printf("%-40s read %7.1f ms, first screen %7.1f ms from open, %d sections, peak %ld MB\n",
                    qPrintable(args[0].section(u'/', -1)), loaded, firstScreen, view.sectionCount(), firstScreenRss);
        return 0;
    }
    // Search, Select All and a selection re-mark, right after opening, with the layout running.
    QElapsedTimer t;
    t.start();
    std::vector<LVDocView::TextRange> words;
    const QString nineTenths =
        QStringLiteral("At nine tenths of the chronicle the harbour master finally weighs the blue anchor");
    // As the Find dialog does it: the sections holding the text are found by a worker, and the
    // window's thread only places the hits.
    const std::vector<int> sections = view.findSections(nineTenths, true).result();
    const double searchWorker = ms(t);
    t.restart();
    const bool found = view.findText(nineTenths, true, false, 0, -1, words, 200, height, &sections);
    const double searchWindow = ms(t);
    const double search = searchWorker + searchWindow;
    t.restart();
    constexpr int kRemarks = 20;
    for (int i = 0; i < kRemarks; ++i) {
        view.selectRange({view.getNodeByPoint(QPoint(100, 100)), view.getNodeByPoint(QPoint(300 + i * 10, 400))});
        view.getPageImage(0);
    }
    const double remark = ms(t) / kRemarks;
    view.clearSelection();
    view.doCommand(DCMD_BEGIN, 0);
    const Settling opened = settle(view);
    const long settledRss = peakRssMb();

    // Select All with its text, once the layout has settled.
    t.restart();
    const LVDocView::TextPoint start = view.getNodeByPoint(QPoint(0, -view.GetPos()));
    const LVDocView::TextPoint stop = view.getNodeByPoint(QPoint(view.GetWidth(), view.GetFullHeight()));
    const QString all = view.getRangeText({start, stop});
    const double selectAll = ms(t);

    // End at once, while nothing else is laid out yet, after a zoom.
    t.restart();
    view.ZoomFont(+1);
    view.getPageImage(0);
    const double zoom = ms(t);
    t.restart();
    view.doCommand(DCMD_END, 0);
    view.getPageImage(0);
    const double end = ms(t);
    const bool endReadsLast = view.getCurPage() == view.getPageCount() - 1;
    view.doCommand(DCMD_BEGIN, 0);
    const Settling zoomed = settle(view);
    t.restart();
    view.Resize(width * 3 / 4, height);
    view.getPageImage(0);
    const double resize = ms(t);
    const Settling resized = settle(view);
    view.Resize(width, height);
    view.ZoomFont(-1);
    view.finishLayout();

    // Let the next screen's prefetch run as it would while the reader reads.
    QCoreApplication::processEvents();
    t.restart();
    view.doCommand(DCMD_PAGEDOWN, 1);
    view.getPageImage(0);
    const double nextScreen = ms(t);

    // Averages over a run of steps, as a reader pages on: screens drawn without the prefetch,
    // line scrolls, and thumb jumps to places far apart.
    constexpr int kSteps = 20;
    t.restart();
    for (int i = 0; i < kSteps; ++i) {
        view.doCommand(DCMD_PAGEDOWN, 1);
        view.getPageImage(0);
    }
    const double nextScreenCold = ms(t) / kSteps;

    t.restart();
    for (int i = 0; i < kSteps; ++i) {
        view.doCommand(DCMD_LINEDOWN, 1);
        view.getPageImage(0);
    }
    const double lineScroll = ms(t) / kSteps;

    view.updateScrollInfo();
    const int maxpos = view.getScrollInfo().maxpos;
    t.restart();
    for (int i = 0; i < kSteps; ++i) {
        view.doCommand(DCMD_GO_POS, view.scrollPosToDocPos(int(qint64(maxpos) * (i * 7 % kSteps) / kSteps)));
        view.getPageImage(0);
    }
    const double thumbJump = ms(t) / kSteps;

    std::printf("book:                      %s%s\n", qPrintable(args[0]),
                repeat > 1 ? qPrintable(QStringLiteral(" (text %1 times over)").arg(repeat)) : "");
    std::printf("screen:                    %dx%d, font %d px\n", width, height, initialFont);
    std::printf("read and convert:          %8.1f ms\n", loaded);
    std::printf("first screen image:        %8.1f ms from open (resident memory by then %ld MB)\n", firstScreen,
                firstScreenRss);
    std::printf(
        "search right after opening:%8.1f ms (the sentence at nine tenths %s): %.1f ms in a worker, "
        "%.1f ms on the window's thread\n",
        search, found ? "found" : "NOT FOUND", searchWorker, searchWindow);
    std::printf("select all, its text:      %8.1f ms (%lld characters)\n", selectAll, (long long)all.size());
    std::printf("selection re-mark:         %8.2f ms (mean of %d, with the screen drawn)\n", remark, kRemarks);
    printSettling("background layout:", opened);
    std::printf("peak resident memory by then:%6ld MB\n", settledRss);
    std::printf("zoom step to new screen:   %8.1f ms\n", zoom);
    std::printf("end during the layout:     %8.1f ms (reads the last page: %s)\n", end, endReadsLast ? "yes" : "NO");
    printSettling("layout after zoom:", zoomed);
    std::printf("resize to a new screen:    %8.1f ms\n", resize);
    printSettling("layout after resize:", resized);
    std::printf("next screen (prefetched):  %8.2f ms\n", nextScreen);
    std::printf("next screen (drawn):       %8.2f ms (mean of %d)\n", nextScreenCold, kSteps);
    std::printf("line scroll:               %8.2f ms (mean of %d)\n", lineScroll, kSteps);
    std::printf("thumb jump:                %8.2f ms (mean of %d, across the book)\n", thumbJump, kSteps);
    std::printf("peak resident memory:      %8ld MB (Select All's text included)\n", peakRssMb());
    return 0;
}
