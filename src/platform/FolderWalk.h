#pragma once

#include <QByteArray>

#include <functional>
#include <vector>

// Folders read by the bytes of their entries' names (a name need not be valid text in the
// locale's encoding), never through a link. A walk keeps one descriptor open whatever the depth:
// it climbs back through "..", so a tree nested thousands deep costs neither descriptors nor
// path length.
class FolderWalk {
public:
    enum class Kind { File, Folder, Link, Other };

    struct Entry {
        QByteArray name;
        Kind kind = Kind::Other;
    };

    struct Visit {
        int folder = -1;  // descriptor of the folder that holds the entry, valid during the call
        const Entry* entry = nullptr;
        qint64 size = 0;  // bytes, for a file
        int depth = 0;    // 1 for the entries of the folder walked
    };

    // The entries of the folder open as `folderFd`, without "." and "..", read in full (so that
    // the caller may remove them as it goes).
    static std::vector<Entry> entries(int folderFd);

    // Visits every entry below the folder `localPath`, each folder's entries before those of its
    // sub-folders. Stops when `visit` returns false. True when the walk went to its end.
    static bool walk(const QByteArray& localPath, const std::function<bool(const Visit&)>& visit);
};
