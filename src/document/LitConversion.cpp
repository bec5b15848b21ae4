#include "LitConversion.h"

#include "FolderTree.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcTools)

namespace {

// The lock on the LIT work folder, shared by the conversions of this run: the document cancels a
// conversion when another starts, and the cancelled one may live on for a moment. Only another
// running copy of the program is kept out. Used on the window's thread only.
std::shared_ptr<QLockFile> lockWorkFolder(const QString& lockPath)
{
    static std::map<QString, std::weak_ptr<QLockFile>> held;
    if (std::shared_ptr<QLockFile> lock = held[lockPath].lock())
        return lock;
    auto lock = std::make_shared<QLockFile>(lockPath);
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString application;
        lock->getLockInfo(&pid, &host, &application);
        qCDebug(lcTools) << "the LIT work folder is locked by process" << pid;
        return nullptr;
    }
    held[lockPath] = lock;
    return lock;
}

int& timeLimitOverride()
{
    static int milliseconds = 0;
    return milliseconds;
}

// Copies over an existing file, as the converters and the book are put in place every time.
bool copyOver(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// The LIT work folder's files are copied and deleted by one worker, in the order asked: the
// window's thread never waits for the disk, and a conversion's files are not emptied away under
// the next one's copies.
QThreadPool& folderWorker()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

}  // namespace

void LitConversion::inWorker(std::function<int()> work, std::function<void(int)> then)
{
    // The lock is held by the work as well: the folder stays ours until the work is done, even
    // when this conversion is gone by then.
    auto* watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&folderWorker(), [work = std::move(work), lock = m_lock] { return work(); }));
}

LitConversion::LitConversion(QObject* parent) : QObject(parent)
{
    connect(&m_runner, &ToolRunner::finished, this, [this](ToolRunner::Result result) {
        if (!result.started) {
            fail();
            return;
        }
        if (result.cancelled || result.timedOut) {
            if (result.timedOut) {
                m_refusal = OpenResult::Refusal::ConversionTooLong;
                m_bound = (m_runner.timeLimit() + 999) / 1000;
            }
        } else if (result.exitCode != 0) {
            qCDebug(lcTools) << "lit2mobi ended with" << result.exitCode;
        }
        const bool failed = result.cancelled || result.timedOut;
        const bool cancelled = result.cancelled;
        inWorker(
            [copy = m_copyPath, mobi = m_mobiPath, folder = m_folder, failed] {
                // The book itself is not needed once converted.
                QFile::remove(copy);
                // What a converter ended half-way left behind is of no use to anyone. Only its own
                // files go: the folder may be another conversion's by now, one that replaced this.
                if (failed)
                    removeOwnFiles(folder, copy, mobi);
                return 0;
            },
            [this, failed, cancelled](int) { emit finished(failed ? QString() : m_mobiPath, cancelled); });
    });
}

LitConversion::~LitConversion() = default;

int LitConversion::timeLimitFor(qint64 bytes)
{
    const qint64 seconds = (std::max<qint64>(bytes, 0) * kSecondsPerMegabyte + (1 << 20) - 1) >> 20;
    return int(std::clamp<qint64>(seconds, kMinimumSeconds, 24 * 3600));
}

void LitConversion::setTimeLimitOverride(int milliseconds)
{
    timeLimitOverride() = milliseconds;
}

void LitConversion::finishLater()
{
    QMetaObject::invokeMethod(
        this, [this] { emit finished(QString(), false); }, Qt::QueuedConnection);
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
    m_mobiPath.clear();
    m_refusal = OpenResult::Refusal::None;
    const QString parent = WorkFolders::applicationDataFolder() + QStringLiteral("/Tavrel");
    QDir().mkpath(parent);
    m_lock = lockWorkFolder(parent + QStringLiteral("/Lyrrun.lock"));
    if (!m_lock) {
        m_refusal = OpenResult::Refusal::ConverterBusy;
        finishLater();
        return;
    }
    m_folder = parent + QStringLiteral("/Lyrrun/");
    const QString name = MakeTempLitName();
    m_copyPath = m_folder + name + QStringLiteral(".lit");
    enum Prepared { Ready, NoConverters, NoCopy };
    inWorker(
        [folder = m_folder, copy = m_copyPath, litPath, clit = GetProgramFilePath(QStringLiteral("clit")),
         lit2mobi = GetProgramFilePath(QStringLiteral("lit2mobi"))] {
            PrepareLitWorkPath(QString(), true);
            // The previous conversion's files are gone from here on.
            if (!copyOver(clit, folder + QStringLiteral("clit")) ||
                !copyOver(lit2mobi, folder + QStringLiteral("lit2mobi")))
                return int(NoConverters);
            return int(copyOver(litPath, copy) ? Ready : NoCopy);
        },
        [this, name, litPath](int prepared) {
            if (prepared == NoConverters) {
                qCDebug(lcTools) << "the LIT converters are not beside the program";
                emit finished(QString(), false);
                return;
            }
            if (prepared == NoCopy) {
                fail();
                return;
            }
            m_mobiPath = m_folder + name + QStringLiteral(".mobi");
            m_runner.setTimeLimit(timeLimitOverride() > 0 ? timeLimitOverride()
                                                          : timeLimitFor(QFileInfo(litPath).size()) * 1000);
            // The bare name: the converter runs in the work folder, where the copy lies.
            m_runner.RunLitCommandHidden(m_folder, m_folder + QStringLiteral("lit2mobi"),
                                         {name + QStringLiteral(".lit")});
        });
}

void LitConversion::removeOwnFiles(const QString& folder, const QString& copyPath, const QString& mobiPath)
{
    QFile::remove(mobiPath);
    // lit2mobi explodes the book into <name>-oeb-XXXXXX beside it.
    const QString stem = QFileInfo(copyPath).completeBaseName();
    const QStringList exploded =
        QDir(folder).entryList({stem + QStringLiteral("-oeb-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : exploded)
        FolderTree::DeleteFolderTree(folder + name);
}

void LitConversion::fail()
{
    inWorker(
        [folder = m_folder] {
            DeleteLitWorkFolder(folder);
            return 0;
        },
        [this](int) { emit finished(QString(), false); });
}
