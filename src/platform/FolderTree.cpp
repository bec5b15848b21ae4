#include "FolderTree.h"

#include <QDir>
#include <QFileInfo>

int FolderTree::DeleteFolderTree(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.isSymLink() || !info.isDir())
        return 1;
    // QDir removes links inside the tree as links and never descends through them.
    QDir(path).removeRecursively();
    return 0;
}
