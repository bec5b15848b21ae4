// Times the comic path on a generated archive of 200 pages of 1200 x 1800 pixels (about 45 KB of
// noisy gradient each, some 9 MB in all): unpacking it with the archiver, the first page shown by
// the comic view's own code, a page turn with the neighbouring pages kept decoded and without,
// and the peak resident memory.
//
//   comic_bench [width height]      the view's size, 1024 x 768 when not given
//   comic_bench --write-archive FILE   only makes the archive, for timing the whole program on it
//                                      (bench/launch_bench.sh FILE)

#include "CFolianDoc.h"
#include "CVantleView.h"
#include "ComicPageScan.h"
#include "PageImage.h"
#include "UserMessage.h"
#include "mvImage.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Must leave room for the indices main uses: the lone decodes read pages 100 to 119, and the two
// runs of turns go kSteps pages forward each.
constexpr int kPages = 200;
constexpr int kPageWidth = 1200;
constexpr int kPageHeight = 1800;
// Sample count of three measurements: lone decodes, turns with neighbours and turns without. It
// must be at least 1, since median and min_element read from the samples.
constexpr int kSteps = 20;
const QString kSevenZip = QStringLiteral("/usr/bin/7zz");

double ms(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

// Takes the highest resident size so far from the kernel's VmHWM line, such as "VmHWM:   51200
// kB": the label's six characters are cut off, the padding trimmed and the first word, 51200,
// returned. Gives -1 where the file or the line does not exist.
long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A gradient that differs per page under a little noise: JPEG cannot squeeze noise, so the pages
// come out at a realistic size.
QImage page(int index)
{
    QImage image(kPageWidth, kPageHeight, QImage::Format_RGB32);
    // The seed depends on the index alone, so each run of the benchmark makes the same pictures.
    quint32 seed = 2654435761u * quint32(index + 1);
    for (int y = 0; y < kPageHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kPageWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte, 0 to 255, is reduced to 0 to 8 and shifted to -4 to 4. The low bits of
            // such a generator repeat after short periods and would show as a pattern.
            const int noise = int((seed >> 24) % 9) - 4;
            // Red grows to the right, green downwards, and blue is fixed per page: x = 600 gives
            // red 600 * 255 / 1200 = 127, and page index 7 gives blue 259 % 256 = 3, before noise.
            // Without qBound, noise at the dark edge would go below 0.
            line[x] = qRgb(qBound(0, x * 255 / kPageWidth + noise, 255), qBound(0, y * 255 / kPageHeight + noise, 255),
                           qBound(0, (index * 37) % 256 + noise, 255));
        }
    }
    return image;
}

// Runs the archiver and blocks until it ends. An empty folder leaves the working directory as it
// is; a failed start or a nonzero exit code prints the archiver's output and gives false.
bool run(const QStringList& arguments, const QString& folder = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(kSevenZip, arguments);
    // The -1 lifts QProcess's default limit of 30 seconds, which a slow disk could exceed.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "7zz failed: %s\n", process.readAll().constData());
        return false;
    }
    return true;
}

// Sorts its own copy, so the caller's samples keep their order. Of 20 values it returns index 10,
// the upper of the two middle ones; the list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Steps `count` pages forward, timing each turn with its painting. Between turns the reader
// looks at the page: the worker gets to finish what it was given.
std::vector<double> pageTurns(CVantleView& view, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer wait;
        wait.start();
        // Waits outside the timed part, for 2 seconds at most, so a decode that hangs cannot stop
        // the benchmark.
        while (view.image()->pageCache().isDecoding() && wait.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        view.OnNextPage();
        // repaint() paints before it returns, whereas update() would only queue the painting and
        // leave it out of the time.
        view.viewport()->repaint();
        times.push_back(ms(t));
    }
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString writeTo = args.size() == 2 && args[0] == QLatin1String("--write-archive") ? args[1] : QString();
    // "--write-archive FILE" is two arguments as well, so a size is read only when writeTo is
    // empty. A single argument leaves both defaults in force.
    const int width = args.size() >= 2 && writeTo.isEmpty() ? args[0].toInt() : 1024;
    const int height = args.size() >= 2 && writeTo.isEmpty() ? args[1].toInt() : 768;
    if (!QFileInfo(kSevenZip).isExecutable()) {
        std::fprintf(stderr, "needs %s\n", qPrintable(kSevenZip));
        return 1;
    }
    UserMessage::setHandler([](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });

    // Holds the pictures, the archive and the unpacked pages, and deletes them on every return
    // from main. Being declared before the document and the view, it outlives both.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    QDir().mkpath(source);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kPages; ++i) {
        // Numbers are padded to three digits, page001.jpg to page200.jpg, so that sorting by name
        // gives the page order.
        QImageWriter writer(QStringLiteral("%1/page%2.jpg").arg(source).arg(i + 1, 3, 10, QLatin1Char('0')), "jpeg");
        writer.setQuality(50);
        if (!writer.write(page(i))) {
            std::fprintf(stderr, "cannot write page %d\n", i + 1);
            return 1;
        }
    }
    const QString archive = dir.filePath(QStringLiteral("bench.cbz"));
    // Run inside the source folder on ".", so the entries carry no temporary path. The pages are
    // stored uncompressed (-mx=0), as JPEG data hardly shrinks further.
    if (!run({QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx=0"), archive, QStringLiteral(".")},
             source))
        return 1;
    const double generated = ms(t);
    if (!writeTo.isEmpty()) {
        // QFile::copy refuses to overwrite, so an earlier file of that name has to go first.
        QFile::remove(writeTo);
        return QFile::copy(archive, writeTo) ? 0 : 1;
    }

    const QString folder = dir.filePath(QStringLiteral("unpacked"));
    t.restart();
    // -y answers the archiver's questions, which would otherwise block a wait without limit. -o
    // takes the folder with no space between.
    if (!run({QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + folder, archive}))
        return 1;
    const double unpacked = ms(t);
    // Covers making the pages but not the archiver, which is a process of its own. The peak never
    // falls, so the final figure is at least this one.
    const long rssBeforeView = peakRssKb();

    // The listing alone, as the open job's worker makes it.
    t.restart();
    const QStringList pages = ComicPageScan::ScanFolder(folder);
    const double listed = ms(t);

    // The document is filled by hand with the folder and list made above, so the view's times
    // contain no unpacking.
    CFolianDoc document;
    document.SetPathName(archive);
    document.setComicWorkFolder(folder);
    document.setComicPages(pages);
    CVantleView view(&document);
    view.resize(width, height);
    view.show();
    t.restart();
    // The window handle is null until the native window exists. After 5 seconds the run goes on
    // even if the window was never exposed.
    while (!view.windowHandle() || !view.windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (t.elapsed() > 5000)
            break;
    }
    QCoreApplication::processEvents();

    t.restart();
    view.OnInitialUpdate();
    view.viewport()->repaint();
    const double firstPage = ms(t);
    if (!view.isReady()) {
        std::fprintf(stderr, "the view shows no page\n");
        return 1;
    }

    std::vector<double> decodes;
    for (int i = 0; i < kSteps; ++i) {
        QElapsedTimer d;
        d.start();
        // Calls the decoder directly rather than through the view's page cache. A page that fails
        // is reported, but its time still counts in the median.
        const PageImage decoded = PageImage::decode(view.pages().at(100 + i));
        decodes.push_back(ms(d));
        if (decoded.isNull())
            std::fprintf(stderr, "page %d did not decode\n", 101 + i);
    }

    // The second run goes on from the page where the first stopped, so it does not turn to the
    // same pages again.
    const std::vector<double> kept = pageTurns(view, kSteps);
    view.image()->setKeepNeighbours(false);
    const std::vector<double> alone = pageTurns(view, kSteps);

    std::printf("archive:                   %d pages of %dx%d, %.1f MB (made in %.0f ms)\n", kPages, kPageWidth,
                kPageHeight, QFileInfo(archive).size() / 1e6, generated);
    std::printf("view:                      %dx%d, page box %dx%d\n", view.viewport()->width(),
                view.viewport()->height(), view.image()->drawWidth(), view.image()->drawHeight());
    std::printf("unpack (7zz x):            %8.1f ms\n", unpacked);
    std::printf("page list of the folder:   %8.1f ms\n", listed);
    std::printf("first page shown:          %8.1f ms (decode, fit, paint)\n", firstPage);
    std::printf("one page decoded alone:    %8.2f ms median of %d\n", median(decodes), kSteps);
    std::printf("next page, neighbours kept:%8.2f ms median of %d (min %.2f, max %.2f)\n", median(kept), kSteps,
                *std::min_element(kept.begin(), kept.end()), *std::max_element(kept.begin(), kept.end()));
    std::printf("next page, decoded then:   %8.2f ms median of %d (min %.2f, max %.2f)\n", median(alone), kSteps,
                *std::min_element(alone.begin(), alone.end()), *std::max_element(alone.begin(), alone.end()));
    std::printf("peak resident memory:      %8.1f MB (%.1f MB before the view)\n", peakRssKb() / 1024.0,
                rssBeforeView / 1024.0);
    std::printf("status text:               %s\n", qPrintable(view.statusText()));
    return 0;
}
