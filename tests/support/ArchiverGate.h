#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A program folder whose archiver (core/7zz) waits until it is released, 10 s at most, and then
// runs the real one. Suites that check what shows while a comic unpacks release it once the first
// page has shown: on a busy machine a small archive could otherwise be unpacked before its first
// page was read from it, and the open would skip the early page.
class ArchiverGate {
public:
    explicit ArchiverGate(const QString& realProgramFolder)
    {
        QDir(m_folder.path()).mkpath(QStringLiteral("core"));
        QFile script(m_folder.filePath(QStringLiteral("core/7zz")));
        m_valid = script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\ni=0\nwhile [ ! -e '" + releasedFile().toUtf8() +
                     "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\nexec '" +
                     realProgramFolder.toUtf8() + "/core/7zz' \"$@\"\n");
        script.close();
        m_valid = m_valid && script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    bool isValid() const { return m_valid && m_folder.isValid(); }
    // The folder to hand to WorkFolders::setProgramFolder.
    QString programFolder() const { return m_folder.path(); }
    void release() const { QFile(releasedFile()).open(QIODevice::WriteOnly); }

private:
    QString releasedFile() const { return m_folder.filePath(QStringLiteral("released")); }

    QTemporaryDir m_folder;
    bool m_valid = false;
};
