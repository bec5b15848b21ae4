// The real main window (offscreen unless told otherwise) opening one file, then doing a list of
// actions with it. For every step it prints how long until the step showed its result (the first
// screen, or a message), how long the event loop was kept waiting at most while the step and the
// work it started (unpacking, listing, converting, laying out, decoding) ran, and when that work
// had settled. A 1 ms timer measures the waits: the longest gap between two of its ticks.
//
//   window_bench FILE [ACTION...]
//
// Actions, done in order once the open has settled:
//   next-page, prev-page, first-page, last-page, zoom-in, zoom-out   the commands, as the menu sends them
//   resize:WxH       the window to W x H pixels
//   find:TEXT        the Find dialog's search for TEXT, forwards, ignoring case
//   wait:MS          nothing for MS milliseconds
//   open:FILE        another file, as the first
//   close            closes the window as the user does
// The window is closed at the end in any case; once the program has ended, what is left in the data
// folder is printed. Settings and the data folder are private to the run.

#include "CFolianApp.h"
#include "CFolianDoc.h"
#include "CMainFrame.h"
#include "CFolianView.h"
#include "CVantleView.h"
#include "CommandId.h"
#include "LVDocView.h"
#include "UserMessage.h"
#include "WorkFolders.h"
#include "mvImage.h"

#include <QAbstractScrollArea>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <map>

namespace {

constexpr int kSettleTimeoutMs = 120000;

// The longest gap between two ticks of a 1 ms timer: how long the window's thread could not
// answer at most.
class LoopWatch : public QObject {
public:
    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
    }
    void restart()
    {
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
        m_timer.start();
    }
    double longestMs() const { return m_longest / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Notes the first paint of the pane's view, once armed, that shows what `counts` asks for.
class PaintWatch : public QObject {
public:
    void arm(QWidget* view, const std::function<bool()>& counts)
    {
        if (m_view)
            m_view->removeEventFilter(this);
        // A scroll area paints in its viewport.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(view))
            view = area->viewport();
        m_view = view;
        m_counts = counts;
        m_painted = false;
        if (view)
            view->installEventFilter(this);
    }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && (!m_counts || m_counts()))
            m_painted = true;
        return false;
    }

private:
    QPointer<QWidget> m_view;
    std::function<bool()> m_counts;
    bool m_painted = false;
};

QStringList g_messages;

qint64 bytesBelow(const QString& folder, int* files)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        bytes += it.nextFileInfo().size();
        ++*files;
    }
    return bytes;
}

class Bench {
public:
    Bench(CFolianApp& app, const QString& data) : m_app(app), m_data(data) {}

    int run(const QString& file, const QStringList& actions)
    {
        CMainFrame* frame = m_app.mainFrame();
        for (int tries = 0; tries < 500 && !(frame->windowHandle() && frame->windowHandle()->isExposed()); ++tries)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::printf("file:      %s (%.1f MB), window %dx%d\n", qPrintable(QFileInfo(file).fileName()),
                    QFileInfo(file).size() / 1e6, frame->width(), frame->height());
        // What the machine itself costs the loop: the figures below are read against it.
        idle(QStringLiteral("idle"), 1000);
        step(
            "open", [&] { m_app.OpenDocumentFile(file); }, true);
        bool closed = false;
        for (const QString& action : actions) {
            if (!perform(action))
                return 2;
            closed = closed || action == QLatin1String("close");
        }
        if (!closed)
            perform(QStringLiteral("close"));
        return 0;
    }

private:
    bool perform(const QString& action)
    {
        static const std::map<QString, int> commands{
            {QStringLiteral("next-page"), ID_NEXT_PAGE},   {QStringLiteral("prev-page"), ID_PREV_PAGE},
            {QStringLiteral("first-page"), ID_FIRST_PAGE}, {QStringLiteral("last-page"), ID_LAST_PAGE},
            {QStringLiteral("zoom-in"), ID_ZOOM_IN},       {QStringLiteral("zoom-out"), ID_ZOOM_OUT}};
        CMainFrame* frame = m_app.mainFrame();
        if (const auto command = commands.find(action); command != commands.end()) {
            step(action, [frame, id = command->second] { frame->commandAction(id)->trigger(); });
        } else if (action.startsWith(QLatin1String("resize:"))) {
            const QStringList size = action.mid(7).split(u'x');
            if (size.size() != 2)
                return usage(action);
            step(action, [frame, size] { frame->resize(size[0].toInt(), size[1].toInt()); });
        } else if (action.startsWith(QLatin1String("find:"))) {
            auto* view = qobject_cast<CFolianView*>(frame->activeView());
            if (!view)
                return usage(action);
            bool finished = false;
            const auto done = QObject::connect(view, &CFolianView::findFinished, [&finished] { finished = true; });
            step(action, [view, text = action.mid(5)] { view->FindInBook(text, false, false); }, false, true,
                 [&finished] { return finished; });
            QObject::disconnect(done);
        } else if (action.startsWith(QLatin1String("open:"))) {
            const QString file = QFileInfo(action.mid(5)).absoluteFilePath();
            step(
                QStringLiteral("open ") + QFileInfo(file).fileName(), [this, file] { m_app.OpenDocumentFile(file); },
                true);
        } else if (action.startsWith(QLatin1String("wait:"))) {
            idle(action, action.mid(5).toInt());
        } else if (action == QLatin1String("close")) {
            step(
                action, [frame] { frame->close(); }, false, false);
        } else {
            return usage(action);
        }
        return true;
    }

    // Lets the loop run with nothing to do for `ms` milliseconds.
    void idle(const QString& name, int ms)
    {
        m_watch.restart();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        std::printf("%-12s %-12s %8.1f ms, longest wait of the loop %6.1f ms\n", qPrintable(name), "nothing to do",
                    double(ms), m_watch.longestMs());
    }

    static bool usage(const QString& action)
    {
        std::fprintf(stderr, "unknown action %s\n", qPrintable(action));
        return false;
    }

    // Does `what`, then lets the event loop run until its result shows and its work has settled.
    // `finished`, when given, tells when the step's own work is done (a search's worker).
    void step(const QString& name, const std::function<void()>& what, bool isOpen = false, bool waitForScreen = true,
              const std::function<bool()>& finished = {})
    {
        CMainFrame* frame = m_app.mainFrame();
        CFolianDoc* document = m_app.document();
        g_messages.clear();
        // An open's screen is one that shows the new book or comic, painted as the open ends or
        // after; the pane may have a new view by then.
        const auto showsIt = [document, frame] {
            if (document->isOpening())
                return false;
            if (const auto* comic = qobject_cast<CVantleView*>(frame->activeView()))
                return comic->isReady();
            return document->docView() && document->docView()->isDocumentOpened();
        };
        m_paint.arm(frame->activeView(), isOpen ? std::function<bool()>(showsIt) : nullptr);
        bool opened = false;
        QMetaObject::Connection onOpened = QObject::connect(document, &CFolianDoc::opened, [&] {
            opened = true;
            if (!m_paint.painted())
                m_paint.arm(frame->activeView(), showsIt);
        });
        QElapsedTimer clock;
        m_watch.restart();
        clock.start();
        what();
        double shown = -1;
        double settledAt = -1;
        while (clock.elapsed() < kSettleTimeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
            const bool result = !g_messages.isEmpty() || m_paint.painted() || !waitForScreen ||
                                (isOpen && !opened && !document->isOpening());
            if (shown < 0 && result)
                shown = clock.nsecsElapsed() / 1e6;
            if (shown >= 0 && isSettled() && (!finished || finished())) {
                settledAt = clock.nsecsElapsed() / 1e6;
                break;
            }
        }
        // A little more, for work that starts only once the result is shown.
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(onOpened);
        const double longest = m_watch.longestMs();
        QString shownAs = !g_messages.isEmpty() ? QStringLiteral("message     ")
                          : m_paint.painted()   ? QStringLiteral("first screen")
                                                : QStringLiteral("nothing     ");
        std::printf(
            "%-12s %s %8.1f ms, longest wait of the loop %6.1f ms, settled %s", qPrintable(name), qPrintable(shownAs),
            shown, longest,
            settledAt < 0 ? "NOT within the time allowed" : qPrintable(QString::number(settledAt, 'f', 0) + " ms"));
        if (!g_messages.isEmpty())
            std::printf(": \"%s\"", qPrintable(g_messages.join(QStringLiteral("\" \""))));
        else if (const auto* comic = qobject_cast<CVantleView*>(frame->activeView()); comic && comic->isReady())
            std::printf(": %s", qPrintable(comic->statusText()));
        else if (document->docView() && document->docView()->isDocumentOpened())
            std::printf(": %d pages", document->docView()->getPageCount());
        std::printf("\n");
        std::fflush(stdout);
    }

    bool isSettled() const
    {
        const CFolianDoc* document = m_app.document();
        if (document->isOpening())
            return false;
        if (const auto* comic = qobject_cast<CVantleView*>(m_app.mainFrame()->activeView()))
            return !comic->image() || !comic->image()->pageCache().isDecoding();
        const LVDocView* book = document->docView();
        return !book || !book->isDocumentOpened() || book->isLayoutComplete();
    }

    CFolianApp& m_app;
    QString m_data;
    LoopWatch m_watch;
    PaintWatch m_paint;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_bench FILE [ACTION...]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    const QString data = home.filePath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
    UserMessage::setHandler([](const QString& text) { g_messages << text; });
    // The archiver and the converters lie in the build folder, one above the benchmarks.
    WorkFolders::setProgramFolder(QStringLiteral(PAGORA_PROGRAM_DIR));

    const QString file = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    QStringList actions;
    for (int i = 2; i < argc; ++i)
        actions << QString::fromLocal8Bit(argv[i]);
    char* appArgv[] = {argv[0], nullptr};
    int appArgc = 1;
    CFolianApp app(appArgc, appArgv);
    if (!app.InitInstance())
        return 1;
    const int result = Bench(app, data).run(file, actions);
    app.ExitInstance();
    // What the program leaves behind once it has ended.
    int files = 0;
    const qint64 all = bytesBelow(data, &files);
    int workFiles = 0;
    const qint64 work = bytesBelow(data + QStringLiteral("/Mirvel"), &workFiles) +
                        bytesBelow(data + QStringLiteral("/Tavrel"), &workFiles);
    std::printf("%-12s data folder: %.2f MB in %d files, of which work folders %.2f MB in %d files\n", "left",
                all / 1e6, files, work / 1e6, workFiles);
    return result;
}
