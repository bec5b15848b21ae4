#include "WorkFolders.h"

#include "FolderTree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QLockFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <map>
#include <memory>

namespace {

QString& dataFolderOverride()
{
    static QString folder;
    return folder;
}

QString& programFolderOverride()
{
    static QString folder;
    return folder;
}

// The locks on this run's comic work folders, by folder. Another copy of the program running at
// the same time finds them held and leaves those folders alone; a lock whose program has died is
// stale, and its folder is purged.
std::map<QString, std::unique_ptr<QLockFile>>& folderLocks()
{
    static std::map<QString, std::unique_ptr<QLockFile>> locks;
    return locks;
}

// Deletions handed to workers; only the window's thread touches the list.
QList<QFuture<void>>& backgroundDeletions()
{
    static QList<QFuture<void>> deletions;
    return deletions;
}

QString lockPathOf(const QString& folder)
{
    return folder + QStringLiteral(".lock");
}

QString converterFolder()
{
    const QString folder = WorkFolders::applicationDataFolder() + QStringLiteral("/Mirvel");
    QDir().mkpath(folder);
    return folder;
}

}  // namespace

QString WorkFolders::applicationDataFolder()
{
    if (!dataFolderOverride().isEmpty())
        return dataFolderOverride();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

void WorkFolders::setApplicationDataFolder(const QString& folder)
{
    dataFolderOverride() = folder;
}

QString WorkFolders::programFolder()
{
    if (!programFolderOverride().isEmpty())
        return programFolderOverride();
    return QCoreApplication::applicationDirPath();
}

void WorkFolders::setProgramFolder(const QString& folder)
{
    programFolderOverride() = folder;
}

qint64 WorkFolders::TickCount()
{
    return QDeadlineTimer::current().deadline();
}

QString WorkFolders::MakeUniqueWorkFolder(const QString& prefix)
{
    const QString folder = converterFolder();
    // mkdir fails on an existing name, so the name taken is one nobody else holds.
    qint64 tick = TickCount();
    for (int attempt = 0; attempt < 1000; ++attempt, ++tick) {
        const QString path = folder + u'/' + prefix + QString::number(tick);
        if (!QFileInfo::exists(path) && QDir().mkdir(path)) {
            auto lock = std::make_unique<QLockFile>(lockPathOf(path));
            if (lock->tryLock(0))
                folderLocks()[path] = std::move(lock);
            return path;
        }
    }
    return {};
}

QString WorkFolders::GetSevenZipPath()
{
    return programFolder() + QStringLiteral("/core/7zz");
}

void WorkFolders::DeleteWorkFolders(const std::vector<QString>& folders)
{
    for (QFuture<void>& deletion : backgroundDeletions())
        deletion.waitForFinished();
    backgroundDeletions().clear();
    for (const QString& folder : folders) {
        FolderTree::DeleteFolderTree(folder);
        // Unlocking removes the lock file.
        if (!QFileInfo::exists(folder))
            folderLocks().erase(folder);
    }
}

void WorkFolders::DeleteWorkFoldersInBackground(const std::vector<QString>& folders)
{
    // The folders are on their way out: another running copy may purge them as well.
    for (const QString& folder : folders)
        folderLocks().erase(folder);
    if (folders.empty())
        return;
    backgroundDeletions().removeIf([](const QFuture<void>& deletion) { return deletion.isFinished(); });
    // Even asking the disk whether they are there is the worker's.
    backgroundDeletions().append(QtConcurrent::run([folders] {
        for (const QString& folder : folders) {
            if (QFileInfo::exists(folder))
                FolderTree::DeleteFolderTree(folder);
        }
    }));
}

void WorkFolders::PurgeConverterFolder()
{
    const QDir folder(converterFolder());
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    // Plain files (and links) are not folders, and DeleteFolderTree leaves them.
    for (const QString& entry : entries) {
        const QString path = folder.filePath(entry);
        if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
            continue;
        // A folder another running copy of the program still shows stays.
        QLockFile lock(lockPathOf(path));
        if (QFileInfo::exists(lockPathOf(path)) && !lock.tryLock(0))
            continue;
        FolderTree::DeleteFolderTree(path);
    }
}
