// libFuzzer target: a book given as bytes goes the way a book opened in Pagora goes. The readers take
// paths, so the bytes are written to a file with the target's extension (PAGORA_FUZZ_EXTENSION), then
// opened, laid out, drawn, paged, scrolled and followed by link, and laid out to the end.
//
// A crash, a sanitizer report, a hang past libFuzzer's -timeout or memory past -rss_limit_mb is a
// finding: whatever a file holds, none of these steps may do any of that.

#include "EngineCommands.h"
#include "LVDocView.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#ifndef PAGORA_FUZZ_EXTENSION
#error "PAGORA_FUZZ_EXTENSION must name the file extension of the target's format, e.g. \".mobi\""
#endif

namespace {

QString bookPath;
QtMessageHandler defaultHandler = nullptr;

// Thousands of inputs a second each log their complaints about the file: that output would bury
// libFuzzer's own. PAGORA_FUZZ_LOG=1 shows it (when replaying one input).
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        defaultHandler(type, context, message);
}

// Runs what the event loop would run between the user's steps: layout progress, timers.
void settle()
{
    QCoreApplication::processEvents();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIntValue("PAGORA_FUZZ_LOG") == 0)
        defaultHandler = qInstallMessageHandler(quietHandler);

    // Qt gets only the program name: libFuzzer's flags are none of its business.
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    Q_UNUSED(argc);
    static QGuiApplication app(qtArgc, qtArgv);

    static QTemporaryDir scratch;
    if (!scratch.isValid())
        qFatal("cannot make a temporary folder");
    bookPath = scratch.filePath(QStringLiteral("book") + QLatin1String(PAGORA_FUZZ_EXTENSION));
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
    if (view->LoadDocument(bookPath) != LoadStatus::Ok)
        return 0;
    view->Resize(600, 800);
    view->getPageImage(0);
    settle();

    for (int i = 0; i < 3; ++i) {
        view->doCommand(DCMD_PAGEDOWN, 1);
        view->getPageImage(0);
    }
    settle();
    view->doCommand(DCMD_END, 0);
    view->getPageImage(0);
    view->doCommand(DCMD_LINEUP, 1);
    view->getPageImage(0);
    settle();

    // Back to the first screen, where a book's contents and their links usually are.
    view->doCommand(DCMD_BEGIN, 0);
    if (view->selectNextPageLink(true) && view->goSelectedLink()) {
        view->getPageImage(0);
        view->goBack();
    }
    settle();

    view->finishLayout();
    view->getPageCount();
    view->getPageImage(0);
    view.reset();
    settle();
    return 0;
}
