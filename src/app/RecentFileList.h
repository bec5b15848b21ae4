#pragma once

#include <QStringList>

class QSettings;

// The most recently opened files, newest first, kept in the profile's "Recent File List" group
// as File1..FileN.
class RecentFileList {
public:
    explicit RecentFileList(int size) : m_size(size) {}

    void ReadList(QSettings& settings);
    void WriteList(QSettings& settings) const;
    // Puts `path` first, dropping an older entry for the same file and the oldest past the size.
    void Add(const QString& path);
    void Remove(int index);
    QStringList entries() const { return m_entries; }
    int size() const { return m_size; }

private:
    int m_size;
    QStringList m_entries;
};
