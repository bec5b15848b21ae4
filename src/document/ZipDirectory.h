#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

// What a ZIP archive says of itself before anything is unpacked: whether it starts like one, and
// what its central directory lists (how many entries, how many bytes they unpack to, which are
// links or carry names that climb out). The archiver trusts the sizes listed there, so they bound
// what it writes; an archive whose directory is missing or cut is salvaged by the archiver from
// its entries alone, and then nothing is known beforehand.
class ZipDirectory {
public:
    // Bytes enough for the signature check.
    static constexpr int kHeadSize = 4;

    // True when `head` starts with a ZIP signature: an entry, or the end record of an empty
    // archive. Anything else (another format the archiver would also unpack, random bytes) is
    // no comic archive.
    static bool hasZipSignature(const QByteArray& head);

    // Where the archiver puts an entry of this name inside the folder it unpacks to: empty,
    // "." and ".." parts dropped, "_" for a name with nothing left.
    static QByteArray unpackedPath(const QByteArray& name);
    // True for a name that is absolute or has a ".." part: one that tries to climb out.
    static bool climbsOut(const QByteArray& name);

    // Reads the central directory of `path`, stopping once more than `maxEntries` entries have
    // been seen. False when no directory could be found or read.
    bool read(const QString& path, qint64 maxEntries);

    qint64 entryCount() const { return m_entries; }
    // The sum of the listed unpacked sizes, saturated at the largest qint64.
    qint64 unpackedBytes() const { return m_bytes; }
    // Where entries that must never become pages land (links, names that climb out), and where
    // the others land.
    const QList<QByteArray>& refusedPaths() const { return m_refused; }
    const QSet<QByteArray>& plainPaths() const { return m_plain; }

private:
    qint64 m_entries = 0;
    qint64 m_bytes = 0;
    QList<QByteArray> m_refused;
    QSet<QByteArray> m_plain;
};
