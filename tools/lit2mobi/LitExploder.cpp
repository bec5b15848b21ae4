/*
 * Runs clit as a child process in the work folder and turns its outcome into true, or false with a
 * reason. explode() checks for the program, starts it, waits, then judges the exit; what was
 * printed stays for output() until the next call.
 */
#include "LitExploder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

// clit's own words on a failure are its last line (for instance "This file does not appear to be
// a .LIT file."); they make the best reason.
QString lastLine(const QByteArray& output)
{
    const QList<QByteArray> lines = output.split('\n');
    // Searched from the end, past blank lines: "a\nb\n" splits into "a", "b" and "", and gives
    // "b".
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromLocal8Bit(*it).simplified();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

}  // namespace

LitExploder::LitExploder(const QString& workFolder) : m_workFolder(workFolder) {}

QString LitExploder::programPath() const
{
    // An absolute path keeps QProcess from searching PATH for another clit.
    return QDir(m_workFolder).absoluteFilePath(QStringLiteral("clit"));
}

bool LitExploder::isAvailable() const
{
    const QFileInfo program(programPath());
    return program.isFile() && program.isExecutable();
}

bool LitExploder::explode(const QString& bookName, const QString& outputFolder, QString* error, int timeoutMs)
{
    // Cleared first, so a run that never starts does not show the previous run's output.
    m_output.clear();
    if (!isAvailable()) {
        *error = QStringLiteral("clit is missing: no executable %1").arg(programPath());
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(m_workFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // clit needs the trailing slash to take the argument as a folder it may create.
    QString folderArgument = outputFolder;
    if (!folderArgument.endsWith(QLatin1Char('/')))
        folderArgument += QLatin1Char('/');
    process.start(programPath(), {bookName, folderArgument});
    if (!process.waitForStarted()) {
        *error = QStringLiteral("cannot start clit: %1").arg(process.errorString());
        return false;
    }
    // If clit asks a question it meets end of input instead of waiting for the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // Waiting after the kill lets the process end before its remaining output is read.
        process.kill();
        process.waitForFinished();
        m_output = process.readAll();
        *error = QStringLiteral("clit did not finish within %1 s").arg(timeoutMs / 1000);
        return false;
    }
    m_output = process.readAll();
    // An exit code means something only after a normal exit, so a crash is told apart first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = lastLine(m_output);
        *error = process.exitStatus() != QProcess::NormalExit
                     ? QStringLiteral("clit crashed")
                     : QStringLiteral("clit failed (exit code %1)").arg(process.exitCode());
        if (!said.isEmpty())
            *error += QStringLiteral(": ") + said;
        return false;
    }
    return true;
}
