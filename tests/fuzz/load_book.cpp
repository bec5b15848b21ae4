// libFuzzer target: a book given as bytes goes the way a book opened in Pagora goes. The readers take
// paths, so the bytes are written to a file with the target's extension (PAGORA_FUZZ_EXTENSION), then
// opened, laid out for its first screens, drawn, paged, scrolled to its end and back, and followed by
// each link of its first screen. The rest of the book is not laid out: the background layout is off,
// so an input costs what its first screens cost (the splitter still reads all of it), and a run
// tries a hundred inputs where it would lay out one big book.
//
// A crash, a sanitizer report, a hang past libFuzzer's -timeout or memory past -rss_limit_mb is a
// finding: whatever a file holds, none of these steps may do any of that.

#include "FuzzSupport.h"
#include "EngineCommands.h"
#include "LVDocView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#ifndef PAGORA_FUZZ_EXTENSION
#error "PAGORA_FUZZ_EXTENSION must name the file extension of the target's format, e.g. \".mobi\""
#endif

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr size_t kMaxLinks = 4;

QString bookPath;

// Runs what the event loop would run between the user's steps: layout progress, timers.
void settle()
{
    QCoreApplication::processEvents();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    FuzzSupport::quietLogUnlessAsked();

    // Qt gets only the program name: libFuzzer's flags are none of its business.
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    Q_UNUSED(argc);
    static QGuiApplication app(qtArgc, qtArgv);

    bookPath = FuzzSupport::workFolder(QDir::tempPath(), "pagora-fuzz-book-XXXXXX") + QStringLiteral("/book") +
               QLatin1String(PAGORA_FUZZ_EXTENSION);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(bookPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            qFatal("cannot write %s", qUtf8Printable(bookPath));
    }

    auto view = std::make_unique<LVDocView>(-1);
    view->setBackgroundLayout(false);
    if (view->LoadDocument(bookPath) != LoadStatus::Ok)
        return 0;
    // A small screen: fewer pixels to draw per step, and more screens to a section.
    view->Resize(kWidth, kHeight);
    view->getPageImage(0);

    for (int i = 0; i < 2; ++i) {
        view->doCommand(DCMD_PAGEDOWN, 1);
        view->getPageImage(0);
    }
    view->doCommand(DCMD_END, 0);
    view->getPageImage(0);
    view->doCommand(DCMD_LINEUP, 1);
    view->getPageImage(0);

    // Back to the first screen, where a book's contents and their links usually are: each of its
    // links is followed, drawn where it leads, and left again.
    view->doCommand(DCMD_BEGIN, 0);
    if (view->selectNextPageLink(true) && view->goSelectedLink()) {
        view->getPageImage(0);
        view->goBack();
    }
    const std::vector<LVDocView::PageLink> links = view->getCurrentPageLinks();
    for (size_t i = 1; i < links.size() && i < kMaxLinks; ++i) {
        if (view->goLink(links[i])) {
            view->getPageImage(0);
            view->goBack();
        }
    }
    view->getPageCount();
    view.reset();
    settle();
    return 0;
}
