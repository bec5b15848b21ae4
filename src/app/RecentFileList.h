#pragma once

#include <QByteArrayList>
#include <QStringList>

class QSettings;

// The most recently opened files, newest first, kept in the profile's "Recent File List" group
// as File1..FileN. Files are kept by their names on disk (bytes), so that a name that is not
// valid in the locale's encoding opens again; such a name is stored as bytes, any other as text.
class RecentFileList {
public:
    explicit RecentFileList(int size) : m_size(size) {}

    void ReadList(QSettings& settings);
    void WriteList(QSettings& settings) const;
    // Puts `localName` first, dropping an older entry for the same file and the oldest past the
    // size.
    void Add(const QByteArray& localName);
    void Remove(int index);
    // The entries as they are shown.
    QStringList entries() const;
    QByteArray localName(int index) const { return m_entries.value(index); }
    int size() const { return m_size; }

private:
    int m_size;
    QByteArrayList m_entries;
};
