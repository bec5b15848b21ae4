#pragma once

#include <QByteArray>
#include <QString>

// Removal of a whole folder, by the bytes of its entries' names: a name that is no valid text in
// the locale's encoding (an archive can carry any bytes) goes like any other. A symbolic link
// inside the tree is removed as a link; what it points to is never touched, and a path that is
// itself a link is not a folder here. Folders without write or search permission are opened up
// first (the tree is the program's own), and no depth of nesting runs out of file descriptors or
// path length. Whatever cannot be removed is named in the "pagora.platform" log as a warning.
class FolderTree {
public:
    // Deletes `path` with everything in it: 1 when the path is not an existing folder (nothing
    // done), 0 otherwise (whether or not every entry could be removed).
    static int DeleteFolderTree(const QString& path);
    // The same for a path given as the bytes of a local name.
    static int DeleteFolderTree(const QByteArray& localPath);
};
