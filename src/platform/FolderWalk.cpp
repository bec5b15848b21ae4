/*
 * Lists folders and walks trees through descriptors, opening each sub-folder by its name relative
 * to an open one. entries() reads one folder completely; walk() calls it for each folder it
 * enters, reports what it finds and keeps the sub-folder names on a stack of levels. Whenever the
 * loop picks its next step, the last level belongs to the folder open as fd, so entering and
 * climbing change both together.
 */
#include "FolderWalk.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NOFOLLOW makes the open fail when the name itself is a link, even if it was still a folder
// when it was listed.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

FolderWalk::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FolderWalk::Kind::File;
    if (S_ISDIR(mode))
        return FolderWalk::Kind::Folder;
    if (S_ISLNK(mode))
        return FolderWalk::Kind::Link;
    return FolderWalk::Kind::Other;
}

}  // namespace

std::vector<FolderWalk::Entry> FolderWalk::entries(int folderFd)
{
    std::vector<Entry> list;
    // A descriptor of its own: reading moves its position, and a folder may be listed again.
    const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return list;
    DIR* dir = ::fdopendir(listing);
    // fdopendir takes over the descriptor only when it succeeds; after that closedir closes it
    // too.
    if (!dir) {
        ::close(listing);
        return list;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        Kind kind = Kind::Other;
        switch (entry->d_type) {
            case DT_REG:
                kind = Kind::File;
                break;
            case DT_DIR:
                kind = Kind::Folder;
                break;
            case DT_LNK:
                kind = Kind::Link;
                break;
            // Some file systems leave the type out, and the entry is then asked for it; if that
            // fails too, it stays Other.
            case DT_UNKNOWN: {
                struct stat status;
                if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                    kind = kindOf(status.st_mode);
                break;
            }
            default:
                break;
        }
        list.push_back({QByteArray(entry->d_name), kind});
    }
    ::closedir(dir);
    return list;
}

bool FolderWalk::walk(const QByteArray& localPath, const std::function<bool(const Visit&)>& visit)
{
    int fd = ::open(localPath.constData(), kOpenFolder);
    if (fd < 0)
        return false;
    // The sub-folders still to enter, level by level; only their names are kept.
    struct Level {
        std::vector<QByteArray> folders;
        size_t next = 0;
    };
    std::vector<Level> levels;
    const auto enter = [&]() {
        levels.emplace_back();
        const int depth = int(levels.size());
        for (const Entry& entry : entries(fd)) {
            qint64 size = 0;
            if (entry.kind == Kind::File) {
                struct stat status;
                if (::fstatat(fd, entry.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
                    size = status.st_size;
            }
            // The entry lives in a list that is gone once this loop ends, so a visitor that needs
            // it later has to copy it.
            if (!visit({fd, &entry, size, depth}))
                return false;
            if (entry.kind == Kind::Folder)
                levels.back().folders.push_back(entry.name);
        }
        return true;
    };
    bool complete = enter();
    while (complete && !levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.folders.size()) {
            // The index moves on before the open is tried, so a sub-folder that cannot be opened
            // is skipped once and the walk still counts as complete.
            const int child = ::openat(fd, level.folders[level.next++].constData(), kOpenFolder);
            if (child < 0)
                continue;
            ::close(fd);
            fd = child;
            complete = enter();
            continue;
        }
        levels.pop_back();
        // The starting folder's level was the last one; climbing further would leave the tree.
        if (levels.empty())
            break;
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        if (fd < 0)
            return false;
    }
    ::close(fd);
    return complete;
}
