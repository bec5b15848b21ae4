#pragma once

#include <QString>

// Removal of a whole folder. A symbolic link inside it is removed as a link; what it points to
// is never touched, and a path that is itself a link is not a folder here.
class FolderTree {
public:
    // Deletes `path` with everything in it: 1 when the path is not an existing folder (nothing
    // done), 0 otherwise (whether or not every entry could be removed).
    static int DeleteFolderTree(const QString& path);
};
