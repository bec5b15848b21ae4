/*
 * Looks for a folder by exact string comparison, without normalising paths.
 */
#include "WorkFolderList.h"

#include <algorithm>

bool WorkFolderList::contains(const QString& folder) const
{
    return std::find(m_folders.begin(), m_folders.end(), folder) != m_folders.end();
}
