#pragma once

#include <QString>

#include <vector>

// The comic work folders made during this run, in the order they were made. The application
// owns the list; the document appends to it as archives are unpacked, and whoever deletes work
// folders is handed a copy. Entries are never removed, so a later deletion tries the same folders
// again and skips those already gone.
class WorkFolderList {
public:
    void append(const QString& folder) { m_folders.push_back(folder); }
    std::vector<QString> copy() const { return m_folders; }
    bool contains(const QString& folder) const;
    bool empty() const { return m_folders.empty(); }

private:
    std::vector<QString> m_folders;
};
