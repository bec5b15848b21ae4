/*
 * Runs a child process in its own process group and reports the outcome through `finished`.
 * start() resets the flags, arms the timers and launches the program. cancel(), stop() and the
 * time limit only kill the group; the result goes out later, when QProcess reports the end and
 * end() clears `m_running`. That flag ties the parts together: a timer or a kill request that
 * comes after the run does nothing.
 */
#include "ToolRunner.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

Q_LOGGING_CATEGORY(lcTools, "pagora.tools", QtWarningMsg)

ToolRunner::ToolRunner(QObject* parent) : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_progressDelay.setSingleShot(true);
    m_progressDelay.setInterval(1000);
    connect(&m_progressDelay, &QTimer::timeout, this, [this] {
        if (m_running)
            emit progressDue();
    });
    m_timeLimit.setSingleShot(true);
    // Zero stands for no limit: start() arms this timer only for an interval above 0.
    m_timeLimit.setInterval(0);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] {
        if (!m_running)
            return;
        m_timedOut = true;
        qCDebug(lcTools) << m_programName << "ran past its time limit of" << m_timeLimit.interval() << "ms";
        killGroup();
    });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ToolRunner::DrainChildOutput);
    connect(&m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // The last output is read before end(), so it is logged ahead of whatever the slots of
        // `finished` do. A killed tool counts as a crash exit and reports -1 instead of its exit
        // code.
        DrainChildOutput();
        qCDebug(lcTools) << m_programName << "ended after" << m_clock.elapsed() << "ms, exit code" << exitCode
                         << (status == QProcess::CrashExit ? "(crashed)" : "");
        end({true, m_cancelled, m_timedOut, status == QProcess::NormalExit ? exitCode : -1});
    });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // QProcess sends no `finished` after a failed start, so the run must be closed here. A
        // crash also arrives as an error, but its `finished` follows and closes the run.
        if (error != QProcess::FailedToStart)
            return;
        qCDebug(lcTools) << "CreateProcess" << m_programName << m_process.errorString();
        end({false, m_cancelled, m_timedOut, -1});
    });
}

ToolRunner::~ToolRunner()
{
    if (m_running) {
        // Disconnecting first keeps the end of the killed tool, which arrives during the wait
        // below, from emitting `finished` out of a destructor.
        m_process.disconnect(this);
        killGroup();
        m_process.waitForFinished(1000);
    }
}

void ToolRunner::RunCommandHidden(const QString& program, const QStringList& arguments)
{
    start(QString(), program, arguments);
}

void ToolRunner::RunLitCommandHidden(const QString& folder, const QString& program, const QStringList& arguments)
{
    start(folder, program, arguments);
}

void ToolRunner::start(const QString& folder, const QString& program, const QStringList& arguments)
{
    Q_ASSERT(!m_running);
    m_running = true;
    m_cancelled = false;
    m_timedOut = false;
    m_programName = QFileInfo(program).fileName();
    m_clock.start();
    qCDebug(lcTools) << "running" << program << arguments << "in" << (folder.isEmpty() ? QStringLiteral(".") : folder);
    emit started();
    m_progressDelay.start();
    if (m_timeLimit.interval() > 0)
        m_timeLimit.start();
    // The tool leads a process group of its own, so that ending it ends what it started too (the
    // converter runs clit). A file past the size limit ends it at once, with no core left behind.
    const rlim_t fileSizeLimit = m_fileSizeLimit > 0 ? rlim_t(m_fileSizeLimit) : RLIM_INFINITY;
    // This runs in the child between fork and exec, so it may make only async-signal-safe calls;
    // the limit is captured by value for that reason.
    m_process.setChildProcessModifier([fileSizeLimit] {
        ::setpgid(0, 0);
        if (fileSizeLimit != RLIM_INFINITY) {
            const rlimit size{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &size);
            const rlimit core{0, 0};
            ::setrlimit(RLIMIT_CORE, &core);
            // An ignored signal stays ignored across exec, and a write past the limit would then
            // merely fail instead of ending the tool.
            struct sigaction action = {};
            action.sa_handler = SIG_DFL;
            ::sigaction(SIGXFSZ, &action, nullptr);
        }
    });
    m_process.setWorkingDirectory(folder);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.start(program, arguments, QIODevice::ReadOnly);
}

void ToolRunner::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    qCDebug(lcTools) << m_programName << "cancelled";
    killGroup();
}

void ToolRunner::stop()
{
    if (m_running)
        killGroup();
}

void ToolRunner::killGroup()
{
    const qint64 pid = m_process.processId();
    // The pid is 0 when no process runs, and kill() with 0 would hit this program's own group.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    m_process.kill();
}

void ToolRunner::DrainChildOutput()
{
    const QByteArray output = m_process.readAllStandardOutput();
    if (!output.isEmpty())
        qCDebug(lcTools).noquote() << m_programName << ":" << QString::fromLocal8Bit(output).trimmed();
}

void ToolRunner::end(Result result)
{
    if (!m_running)
        return;
    // Cleared before the signal, so a slot of `finished` can start the next run without tripping
    // the assertion in start().
    m_running = false;
    m_progressDelay.stop();
    m_timeLimit.stop();
    emit finished(result);
}
