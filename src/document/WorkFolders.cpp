#include "WorkFolders.h"

#include "FolderTree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

QString WorkFolders::MakeWorkPath(const QString& prefix)
{
    return converterFolder() + u'/' + prefix + QString::number(TickCount());
}

QString WorkFolders::MakeUniqueWorkFolder(const QString& prefix)
{
    const QString folder = converterFolder();
    // mkdir fails on an existing name, so the name taken is one nobody else holds.
    qint64 tick = TickCount();
    for (int attempt = 0; attempt < 1000; ++attempt, ++tick) {
        const QString path = folder + u'/' + prefix + QString::number(tick);
        if (!QFileInfo::exists(path) && QDir().mkdir(path))
            return path;
    }
    return {};
}

QString WorkFolders::GetSevenZipPath()
{
    return programFolder() + QStringLiteral("/core/7zz");
}

void WorkFolders::DeleteWorkFolders(const std::vector<QString>& folders)
{
    for (const QString& folder : folders)
        FolderTree::DeleteFolderTree(folder);
}

void WorkFolders::PurgeConverterFolder()
{
    const QDir folder(converterFolder());
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    // Plain files (and links) are not folders, and DeleteFolderTree leaves them.
    for (const QString& entry : entries)
        FolderTree::DeleteFolderTree(folder.filePath(entry));
}
