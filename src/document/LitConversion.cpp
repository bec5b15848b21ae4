#include "LitConversion.h"

#include "FolderTree.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTools)

namespace {

// Copies over an existing file, as the converters and the book are put in place every time.
bool copyOver(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

}  // namespace

LitConversion::LitConversion(QObject* parent) : QObject(parent)
{
    connect(&m_runner, &ToolRunner::finished, this, [this](ToolRunner::Result result) {
        if (!result.started) {
            fail();
            return;
        }
        if (result.exitCode != 0)
            qCDebug(lcTools) << "lit2mobi ended with" << result.exitCode;
        emit finished(result.cancelled ? QString() : m_mobiPath, result.cancelled);
    });
}

QString LitConversion::GetProgramFilePath(const QString& name)
{
    return WorkFolders::programFolder() + u'/' + name;
}

QString LitConversion::PrepareLitWorkPath(const QString& prefix, bool emptyFirst)
{
    const QString parent = WorkFolders::applicationDataFolder() + QStringLiteral("/Tavrel");
    QDir().mkpath(parent);
    const QString folder = parent + QStringLiteral("/Lyrrun/");
    if (emptyFirst)
        DeleteLitWorkFolder(folder);
    QDir().mkpath(folder);
    if (emptyFirst)
        return folder;
    return folder + prefix + QString::number(WorkFolders::TickCount());
}

void LitConversion::DeleteLitWorkFolder(const QString& folder)
{
    FolderTree::DeleteFolderTree(folder);
}

QString LitConversion::MakeTempLitName()
{
    return QStringLiteral("tmplit") + QString::number(WorkFolders::TickCount());
}

void LitConversion::Convert(const QString& litPath)
{
    m_folder = PrepareLitWorkPath(QString(), true);
    m_mobiPath.clear();
    // The previous conversion's files are gone from here on.
    if (!copyOver(GetProgramFilePath(QStringLiteral("clit")), m_folder + QStringLiteral("clit")) ||
        !copyOver(GetProgramFilePath(QStringLiteral("lit2mobi")), m_folder + QStringLiteral("lit2mobi"))) {
        qCDebug(lcTools) << "the LIT converters are not beside the program";
        QMetaObject::invokeMethod(
            this, [this] { emit finished(QString(), false); }, Qt::QueuedConnection);
        return;
    }
    const QString name = MakeTempLitName();
    if (!copyOver(litPath, m_folder + name + QStringLiteral(".lit"))) {
        QMetaObject::invokeMethod(this, &LitConversion::fail, Qt::QueuedConnection);
        return;
    }
    m_mobiPath = m_folder + name + QStringLiteral(".mobi");
    // The bare name: the converter runs in the work folder, where the copy lies.
    m_runner.RunLitCommandHidden(m_folder, m_folder + QStringLiteral("lit2mobi"), {name + QStringLiteral(".lit")});
}

void LitConversion::fail()
{
    DeleteLitWorkFolder(m_folder);
    emit finished(QString(), false);
}
