#include "ComicExtraction.h"

#include "WorkFolderList.h"
#include "WorkFolders.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTools)

ComicExtraction::ComicExtraction(WorkFolderList* workFolders, QObject* parent)
    : QObject(parent), m_workFolders(workFolders)
{
    connect(&m_runner, &ToolRunner::finished, this, [this](ToolRunner::Result result) {
        if (!result.started || result.cancelled) {
            emit finished(QString(), result.cancelled);
            return;
        }
        // A damaged archive still gives what could be unpacked; the rest is for the log.
        if (result.exitCode != 0)
            qCDebug(lcTools) << "the archiver ended with" << result.exitCode << "for" << m_folder;
        ContainWorkFolder(m_folder);
        emit finished(m_folder, false);
    });
}

void ComicExtraction::ExtractComicArchive(const QString& archive)
{
    const QString sevenZip = WorkFolders::GetSevenZipPath();
    m_folder = WorkFolders::MakeUniqueWorkFolder(QStringLiteral("tmpImageName"));
    if (m_folder.isEmpty()) {
        // Nowhere to unpack to: as if the archiver had not started.
        QMetaObject::invokeMethod(
            this, [this] { emit finished(QString(), false); }, Qt::QueuedConnection);
        return;
    }
    if (m_workFolders)
        m_workFolders->append(m_folder);
    // "x" keeps the archive's own folders below the work folder. The output folder follows -o
    // directly; the archive is one argument whatever its name holds.
    // -spd: the archive's name is a name, not a pattern ("Who?.cbz" must not also unpack
    // "Whoa.cbz"); -aoa: entries of the same name overwrite each other instead of asking; "--":
    // a name starting with "-" is no switch.
    m_runner.RunCommandHidden(sevenZip, {QStringLiteral("x"), QStringLiteral("-o") + m_folder, QStringLiteral("-spd"),
                                         QStringLiteral("-aoa"), QStringLiteral("--"), archive});
}

void ComicExtraction::ContainWorkFolder(const QString& folder)
{
    if (folder.isEmpty())
        return;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QStringList links;
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        if (entry.isSymLink())
            links << entry.filePath();
    }
    for (const QString& link : std::as_const(links))
        QFile::remove(link);
}
