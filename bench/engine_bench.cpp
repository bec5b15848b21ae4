// Opens a book through LVDocView the way the ebook view does and prints how long each step
// takes: the first screen, the complete page list, the next screen, a zoom step, a line scroll,
// a thumb jump and the peak resident memory.
//
//   engine_bench <book> [width height]

#include "EngineCommands.h"
#include "LVDocView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <sys/resource.h>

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

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: engine_bench <book> [width height]\n");
        return 2;
    }
    const int width = argc > 3 ? std::atoi(argv[2]) : 900;
    const int height = argc > 3 ? std::atoi(argv[3]) : 1000;

    QElapsedTimer total;
    total.start();
    LVDocView view(-1);
    if (view.LoadDocument(QString::fromLocal8Bit(argv[1])) != LoadStatus::Ok) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    const double loaded = ms(total);
    const int initialFont = view.getFontSize();
    view.Render(0, 0, nullptr);
    view.doCommand(DCMD_BEGIN, 0);
    view.Resize(width, height);
    QImage first = view.getPageImage(0);
    const double firstScreen = ms(total);

    QElapsedTimer t;
    t.start();
    view.finishLayout();
    const double pageList = ms(t);
    const int pages = view.getPageCount();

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
    t.restart();
    for (int i = 0; i < kSteps; ++i) {
        view.doCommand(DCMD_LINEDOWN, 1);
    }
    const double lineCommand = ms(t) / kSteps;

    view.updateScrollInfo();
    const int maxpos = view.getScrollInfo().maxpos;
    t.restart();
    for (int i = 0; i < kSteps; ++i) {
        view.doCommand(DCMD_GO_POS, view.scrollPosToDocPos(int(qint64(maxpos) * (i * 7 % kSteps) / kSteps)));
        view.getPageImage(0);
    }
    view.doCommand(DCMD_GO_POS, view.scrollPosToDocPos(maxpos / 2));
    view.getPageImage(0);
    const double thumbJump = ms(t) / (kSteps + 1);

    t.restart();
    view.ZoomFont(+1);
    view.getPageImage(0);
    const double zoom = ms(t);

    t.restart();
    view.finishLayout();
    const double zoomRest = ms(t);

    std::printf("book:                      %s\n", argv[1]);
    std::printf("screen:                    %dx%d, font %d px (zoomed to %d)\n", width, height,
                initialFont, view.getFontSize());
    std::printf("read and convert:          %8.1f ms\n", loaded);
    std::printf("first screen image:        %8.1f ms from open\n", firstScreen);
    std::printf("page list complete:        %8.1f ms after the first screen (%d pages)\n", pageList, pages);
    std::printf("next screen (prefetched):  %8.2f ms\n", nextScreen);
    std::printf("next screen (drawn):       %8.2f ms (mean of %d)\n", nextScreenCold, kSteps);
    std::printf("line scroll:               %8.2f ms (mean of %d; the move alone %.3f ms)\n", lineScroll, kSteps,
                lineCommand);
    std::printf("thumb jump:                %8.2f ms (mean of %d, across the book)\n", thumbJump, kSteps + 1);
    std::printf("zoom step to new screen:   %8.1f ms (rest of the layout in the background: %.1f ms)\n", zoom,
                zoomRest);
    std::printf("peak resident memory:      %8ld MB\n", peakRssMb());
    Q_UNUSED(first);
    return 0;
}
