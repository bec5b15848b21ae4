#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// Runs one external program (the archiver, the LIT converter) for an open. The program is
// started directly with an argument list, never through a shell, its input is closed so a
// prompt ends at once, and its merged output goes to the "pagora.tools" log. The caller hears of
// the end through `finished`; nothing waits. It tells whoever shows runs (the frame's
// ToolProgress) when a run starts and when it has gone on for about a second: the window then
// holds its input off and shows a wait cursor, and later a progress dialog whose Cancel ends the
// tool.
class ToolRunner : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool started = false;    // the program could be started (and has ended)
        bool cancelled = false;  // the user ended it
        bool timedOut = false;   // it ran past the time limit and was ended
        int exitCode = -1;
    };

    explicit ToolRunner(QObject* parent = nullptr);
    ~ToolRunner() override;

    // The archiver's form: runs in the program's current folder.
    void RunCommandHidden(const QString& program, const QStringList& arguments);
    // The LIT converter's form: runs in `folder`, where it finds the files it is given by name.
    void RunLitCommandHidden(const QString& folder, const QString& program, const QStringList& arguments);
    // Ends a running tool; `finished` follows with `cancelled` set.
    void cancel();
    // Ends a running tool for the caller, which knows why; `finished` follows.
    void stop();
    bool isRunning() const { return m_running; }

    // Bounds for the next run: the largest file the tool may write (0: none), past which the
    // system ends it, and how long it may run (0: no limit), past which it is ended and
    // `finished` says it timed out.
    void setFileSizeLimit(qint64 bytes) { m_fileSizeLimit = bytes; }
    void setTimeLimit(int milliseconds) { m_timeLimit.setInterval(milliseconds); }
    int timeLimit() const { return m_timeLimit.interval(); }

    // How long a run goes before progressDue (tests shorten it).
    void setProgressDelay(int milliseconds) { m_progressDelay.setInterval(milliseconds); }

signals:
    // A run began.
    void started();
    // The run has gone on long enough for the reader to be offered a way to end it.
    void progressDue();
    void finished(ToolRunner::Result result);

private:
    void start(const QString& folder, const QString& program, const QStringList& arguments);
    void DrainChildOutput();
    // Ends the tool and everything it started.
    void killGroup();
    void end(Result result);

    QProcess m_process;
    QTimer m_progressDelay;
    QTimer m_timeLimit;
    qint64 m_fileSizeLimit = 0;
    QElapsedTimer m_clock;
    QString m_programName;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_timedOut = false;
};

Q_DECLARE_METATYPE(ToolRunner::Result)
