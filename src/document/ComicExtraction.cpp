#include "ComicExtraction.h"

#include "FolderTree.h"
#include "FolderWalk.h"
#include "WorkFolderList.h"
#include "WorkFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcTools)

namespace {

ComicExtraction::Limits& currentLimits()
{
    static ComicExtraction::Limits limits;
    return limits;
}

// Removes what lies at `path` inside the folder `rootFd` unless it is a folder; no link on the
// way is followed.
void removeAt(int rootFd, const QByteArray& path)
{
    const QList<QByteArray> parts = path.split('/');
    int fd = ::dup(rootFd);
    for (qsizetype k = 0; fd >= 0 && k + 1 < parts.size(); ++k) {
        const int next = ::openat(fd, parts[k].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return;
    struct stat status;
    if (::fstatat(fd, parts.last().constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode)) {
        qCDebug(lcTools) << "removed" << QFile::decodeName(path) << ", which the archive may not hold";
        ::unlinkat(fd, parts.last().constData(), 0);
    }
    ::close(fd);
}

}  // namespace

ComicExtraction::ComicExtraction(WorkFolderList* workFolders, QObject* parent)
    : QObject(parent), m_workFolders(workFolders)
{
    m_watch.setInterval(kWatchInterval);
    connect(&m_watch, &QTimer::timeout, this, &ComicExtraction::measure);
    connect(&m_checking, &QFutureWatcher<Check>::finished, this, &ComicExtraction::onChecked);
    connect(&m_measuring, &QFutureWatcher<Usage>::finished, this, &ComicExtraction::onMeasured);
    connect(&m_concluding, &QFutureWatcher<OpenResult::Refusal>::finished, this, [this] {
        m_state = State::Done;
        const OpenResult::Refusal refusal = m_concluding.future().result();
        if (refusal != OpenResult::Refusal::None && m_refusal == OpenResult::Refusal::None) {
            // Found only by the last measure: a file the archiver could not write in full.
            m_refusal = refusal;
            m_bound = refusal == OpenResult::Refusal::TooManyEntries ? m_entryBound : m_byteBound;
        }
        emit finished({m_folder, false, m_refusal, m_bound});
    });
    connect(&m_runner, &ToolRunner::finished, this, &ComicExtraction::onUnpacked);
}

ComicExtraction::~ComicExtraction()
{
    // Workers still running hold only copies; their results go nowhere.
    m_checking.disconnect(this);
    m_measuring.disconnect(this);
    m_concluding.disconnect(this);
}

ComicExtraction::Limits ComicExtraction::limits()
{
    return currentLimits();
}

void ComicExtraction::setLimits(const Limits& limits)
{
    currentLimits() = limits;
}

qint64 ComicExtraction::byteBound(qint64 archiveSize)
{
    const qint64 size = std::max<qint64>(archiveSize, 0);
    const qint64 relative =
        size > currentLimits().maxBytes / kBytesPerArchiveByte ? currentLimits().maxBytes : size * kBytesPerArchiveByte;
    return std::min(currentLimits().maxBytes, relative);
}

void ComicExtraction::emitLater(const Outcome& outcome)
{
    m_state = State::Done;
    QMetaObject::invokeMethod(
        this, [this, outcome] { emit finished(outcome); }, Qt::QueuedConnection);
}

void ComicExtraction::ExtractComicArchive(const QString& archive)
{
    m_archive = archive;
    m_folder = WorkFolders::MakeUniqueWorkFolder(QStringLiteral("tmpImageName"));
    if (m_folder.isEmpty()) {
        // Nowhere to unpack to: as if the archiver had not started.
        emitLater({});
        return;
    }
    if (m_workFolders)
        m_workFolders->append(m_folder);
    m_byteBound = byteBound(QFileInfo(archive).size());
    m_entryBound = currentLimits().maxEntries;
    m_state = State::Checking;
    const qint64 entryBound = m_entryBound;
    m_checking.setFuture(QtConcurrent::run([archive, entryBound] {
        Check check;
        QFile file(archive);
        if (file.open(QIODevice::ReadOnly))
            check.isZip = ZipDirectory::hasZipSignature(file.read(ZipDirectory::kHeadSize));
        if (check.isZip)
            check.listed = check.directory.read(archive, entryBound);
        return check;
    }));
}

void ComicExtraction::onChecked()
{
    if (m_state != State::Checking)
        return;
    const Check check = m_checking.future().result();
    if (m_cancelled) {
        emitLater({m_folder, true});
        return;
    }
    if (!check.isZip) {
        // The archiver would unpack any format it knows (an xz stream of a gigabyte, say): what
        // is not a ZIP archive is no comic, and the folder stays empty.
        qCDebug(lcTools) << m_archive << "is no ZIP archive; nothing is unpacked";
        emitLater({m_folder});
        return;
    }
    if (check.listed) {
        m_refusedPaths = check.directory.refusedPaths();
        m_plainPaths = check.directory.plainPaths();
        if (check.directory.entryCount() > m_entryBound) {
            refuse(OpenResult::Refusal::TooManyEntries, m_entryBound);
            return;
        }
        if (check.directory.unpackedBytes() > m_byteBound) {
            refuse(OpenResult::Refusal::UnpacksTooLarge, m_byteBound);
            return;
        }
    }
    unpack();
}

void ComicExtraction::unpack()
{
    m_state = State::Unpacking;
    // One more byte than the bound: a file the system stops there has crossed it.
    m_runner.setFileSizeLimit(m_byteBound + 1);
    m_watch.start();
    // "x" keeps the archive's own folders below the work folder. The output folder follows -o
    // directly; the archive is one argument whatever its name holds.
    // -tzip: read as a ZIP archive only; -spd: the archive's name is a name, not a pattern
    // ("Who?.cbz" must not also unpack "Whoa.cbz"); -aoa: entries of the same name overwrite each
    // other instead of asking; -xr!..: an entry with a ".." in its name is skipped, not placed
    // inside under a name of the archiver's making; "--": a name starting with "-" is no switch.
    m_runner.RunCommandHidden(
        WorkFolders::GetSevenZipPath(),
        {QStringLiteral("x"), QStringLiteral("-tzip"), QStringLiteral("-o") + m_folder, QStringLiteral("-spd"),
         QStringLiteral("-aoa"), QStringLiteral("-xr!.."), QStringLiteral("--"), m_archive});
    emit unpacking();
}

void ComicExtraction::measure()
{
    if (m_state != State::Unpacking || m_measuring.isRunning())
        return;
    m_measuring.setFuture(QtConcurrent::run(&ComicExtraction::usageOf, m_folder, m_byteBound, m_entryBound));
}

void ComicExtraction::onMeasured()
{
    if (m_state != State::Unpacking)
        return;
    const Usage usage = m_measuring.future().result();
    if (usage.bytes > m_byteBound)
        refuse(OpenResult::Refusal::UnpacksTooLarge, m_byteBound);
    else if (usage.crosses(m_byteBound, m_entryBound))
        refuse(OpenResult::Refusal::TooManyEntries, m_entryBound);
}

void ComicExtraction::refuse(OpenResult::Refusal refusal, qint64 bound)
{
    qCDebug(lcTools) << m_archive << "crosses a bound:" << int(refusal) << bound;
    m_refusal = refusal;
    m_bound = bound;
    m_watch.stop();
    if (m_runner.isRunning()) {
        // The runner's end concludes.
        m_runner.stop();
        return;
    }
    onUnpacked({true, false, false, -1});
}

void ComicExtraction::onUnpacked(ToolRunner::Result result)
{
    m_watch.stop();
    if (result.cancelled || m_cancelled) {
        emitLater({m_folder, true});
        return;
    }
    if (!result.started) {
        emitLater({});
        return;
    }
    // A damaged archive still gives what could be unpacked; the rest is for the log.
    if (result.exitCode != 0 && m_refusal == OpenResult::Refusal::None)
        qCDebug(lcTools) << "the archiver ended with" << result.exitCode << "for" << m_folder;
    m_state = State::Concluding;
    const QString folder = m_folder;
    const bool refused = m_refusal != OpenResult::Refusal::None;
    const qint64 byteBound = m_byteBound;
    const qint64 entryBound = m_entryBound;
    const QList<QByteArray> refusedPaths = m_refusedPaths;
    const QSet<QByteArray> plainPaths = m_plainPaths;
    m_concluding.setFuture(QtConcurrent::run([=] {
        OpenResult::Refusal found = OpenResult::Refusal::None;
        if (!refused) {
            const Usage usage = usageOf(folder, byteBound, entryBound);
            if (usage.bytes > byteBound)
                found = OpenResult::Refusal::UnpacksTooLarge;
            else if (usage.crosses(byteBound, entryBound))
                found = OpenResult::Refusal::TooManyEntries;
        }
        if (refused || found != OpenResult::Refusal::None) {
            // Nothing of a refused archive stays on disk.
            FolderTree::DeleteFolderTree(folder);
            return found;
        }
        ContainWorkFolder(folder, refusedPaths, plainPaths);
        return found;
    }));
}

void ComicExtraction::cancel()
{
    m_cancelled = true;
    m_watch.stop();
    m_runner.cancel();
}

ComicExtraction::Usage ComicExtraction::usageOf(const QString& folder, qint64 byteBound, qint64 entryBound)
{
    Usage usage;
    FolderWalk::walk(QFile::encodeName(folder), [&](const FolderWalk::Visit& visit) {
        if (visit.entry->kind == FolderWalk::Kind::Folder)
            ++usage.folders;
        else
            ++usage.entries;
        usage.bytes += visit.size;
        return !usage.crosses(byteBound, entryBound);
    });
    return usage;
}

void ComicExtraction::ContainWorkFolder(const QString& folder, const QList<QByteArray>& refused,
                                        const QSet<QByteArray>& plain)
{
    if (folder.isEmpty())
        return;
    const QByteArray root = QFile::encodeName(folder);
    FolderWalk::walk(root, [](const FolderWalk::Visit& visit) {
        if (visit.entry->kind == FolderWalk::Kind::Link)
            ::unlinkat(visit.folder, visit.entry->name.constData(), 0);
        return true;
    });
    const int rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0)
        return;
    for (const QByteArray& path : refused) {
        if (!plain.contains(path))
            removeAt(rootFd, path);
    }
    ::close(rootFd);
}
