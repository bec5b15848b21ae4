#include "FolderTree.h"

#include "FolderWalk.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

namespace {

// Folders this deep below the one being deleted are moved up to its top level and emptied from
// there: the descent holds one descriptor per level, and an archive can nest thousands.
constexpr int kMaxOpenDepth = 32;

// Lets the owner list, enter and change the folder open as `fd`.
void openUp(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd, (status.st_mode & 07777) | S_IRWXU);
}

class Remover {
public:
    explicit Remover(int topFd) : m_topFd(topFd) {}

    // Removes everything inside the folder open as `fd`, found at `path` (for the log).
    void empty(int fd, const QByteArray& path, int depth)
    {
        openUp(fd);
        QSet<QByteArray> failed;
        // The top level is listed again while folders from deep down keep arriving there.
        for (bool again = true; again;) {
            again = false;
            for (const FolderWalk::Entry& entry : FolderWalk::entries(fd)) {
                if (failed.contains(entry.name))
                    continue;
                const QByteArray entryPath = path + '/' + entry.name;
                if (entry.kind != FolderWalk::Kind::Folder) {
                    if (::unlinkat(fd, entry.name.constData(), 0) != 0)
                        fail(entryPath, failed, entry.name);
                    continue;
                }
                if (depth >= kMaxOpenDepth) {
                    if (moveToTop(fd, entry.name))
                        m_movedUp = true;
                    else
                        fail(entryPath, failed, entry.name);
                    continue;
                }
                int child = ::openat(fd, entry.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0 && errno == EACCES) {
                    ::fchmodat(fd, entry.name.constData(), S_IRWXU, 0);
                    child = ::openat(fd, entry.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                }
                if (child < 0) {
                    fail(entryPath, failed, entry.name);
                    continue;
                }
                empty(child, entryPath, depth + 1);
                ::close(child);
                if (::unlinkat(fd, entry.name.constData(), AT_REMOVEDIR) != 0)
                    fail(entryPath, failed, entry.name);
            }
            if (depth == 0 && m_movedUp) {
                m_movedUp = false;
                again = true;
            }
        }
    }

private:
    bool moveToTop(int fd, const QByteArray& name)
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const QByteArray fresh = ".pagora-deep-" + QByteArray::number(++m_moved);
            if (::renameat2(fd, name.constData(), m_topFd, fresh.constData(), RENAME_NOREPLACE) == 0)
                return true;
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    void fail(const QByteArray& path, QSet<QByteArray>& failed, const QByteArray& name)
    {
        const int error = errno;
        failed.insert(name);
        // Gone already: another deletion of the same folder got there first.
        if (error == ENOENT)
            return;
        qCWarning(lcPlatform).noquote().nospace()
            << "could not remove " << QFile::decodeName(path) << ": " << std::strerror(error);
    }

    int m_topFd;
    quint64 m_moved = 0;
    bool m_movedUp = false;
};

}  // namespace

int FolderTree::DeleteFolderTree(const QString& path)
{
    return DeleteFolderTree(QFile::encodeName(path));
}

int FolderTree::DeleteFolderTree(const QByteArray& localPath)
{
    QByteArray path = localPath;
    // "folder/" would follow a link named folder.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (path.isEmpty())
        return 1;
    int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        struct stat status;
        if (::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
            ::chmod(path.constData(), (status.st_mode & 07777) | S_IRWXU);
            fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
    }
    if (fd < 0)
        return 1;
    Remover(fd).empty(fd, path, 0);
    ::close(fd);
    if (::rmdir(path.constData()) != 0 && errno != ENOENT) {
        const int error = errno;
        qCWarning(lcPlatform).noquote().nospace()
            << "could not remove " << QFile::decodeName(path) << ": " << std::strerror(error);
    }
    return 0;
}
