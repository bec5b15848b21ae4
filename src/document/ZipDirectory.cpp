/*
 * Reads a ZIP file's central directory without unpacking anything. read() finds the end record in
 * the file's tail, takes the directory's size and offset from it or from the ZIP64 record, then
 * walks the entries, counting them, adding up their sizes and sorting their landing paths into
 * refused and plain. The little-endian helpers check no bounds, so their callers make sure of the
 * length first.
 */
#include "ZipDirectory.h"

#include <QFile>
#include <QtEndian>

#include <limits>

namespace {

constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kMaxCommentSize = 65535;
constexpr qint64 kEntryHeaderSize = 46;
constexpr quint32 kUnixMadeBy = 3;
constexpr quint32 kFileTypeMask = 0170000;
constexpr quint32 kLinkType = 0120000;

quint16 le16(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 le32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint64 le64(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint64>(bytes.constData() + at);
}

// The unpacked size from an entry's ZIP64 extra field (tag 1), whose first value it is when the
// entry's own field is full.
quint64 zip64Size(const QByteArray& extra, quint64 fallback)
{
    // Each extra field is a 2-byte tag, a 2-byte size and the data. A field with tag 1 at position
    // 0 therefore has its first value at 4. A step is at least 4 bytes, so the loop ends even on
    // fields of size 0.
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const quint16 tag = le16(extra, at);
        const quint16 size = le16(extra, at + 2);
        if (tag == 1 && size >= 8 && at + 4 + 8 <= extra.size())
            return le64(extra, at + 4);
        at += 4 + size;
    }
    return fallback;
}

}  // namespace

bool ZipDirectory::hasZipSignature(const QByteArray& head)
{
    return head.startsWith(QByteArrayLiteral("PK\x03\x04")) || head.startsWith(QByteArrayLiteral("PK\x05\x06"));
}

// Parts are dropped, not resolved: "a/../b" becomes "a/b", and "/x" becomes "x".
QByteArray ZipDirectory::unpackedPath(const QByteArray& name)
{
    QByteArray path;
    for (const QByteArray& part : name.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            continue;
        if (!path.isEmpty())
            path += '/';
        path += part;
    }
    return path.isEmpty() ? QByteArray("_") : path;
}

bool ZipDirectory::climbsOut(const QByteArray& name)
{
    if (name.startsWith('/'))
        return true;
    // A ".." part counts wherever it stands, even in "a/../b", which would stay inside; "a..b" is
    // an ordinary name.
    for (const QByteArray& part : name.split('/')) {
        if (part == "..")
            return true;
    }
    return false;
}

bool ZipDirectory::read(const QString& path, qint64 maxEntries)
{
    *this = ZipDirectory();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < kEndRecordSize)
        return false;
    // A comment of up to 65535 bytes may follow the 22-byte end record, so the last 65557 bytes
    // are enough to find it.
    const qint64 tailSize = std::min(size, kEndRecordSize + kMaxCommentSize);
    if (!file.seek(size - tailSize))
        return false;
    const QByteArray tail = file.read(tailSize);
    // The search runs backward from the last place where a whole record still fits.
    const qsizetype end = tail.lastIndexOf(QByteArrayLiteral("PK\x05\x06"), tail.size() - kEndRecordSize);
    if (end < 0 || end + kEndRecordSize > tail.size())
        return false;
    quint64 directorySize = le32(tail, end + 12);
    quint64 directoryOffset = le32(tail, end + 16);
    // A field with all bits set means that the real value is in the ZIP64 record.
    if (le16(tail, end + 10) == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        // ZIP64: a locator just before the end record points at the larger end record.
        if (end < 20 || !tail.mid(end - 20, 4).startsWith(QByteArrayLiteral("PK\x06\x07")))
            return false;
        // The locator is 20 bytes long and holds the record's file offset at byte 8.
        const quint64 record = le64(tail, end - 20 + 8);
        if (record > quint64(size) || !file.seek(qint64(record)))
            return false;
        const QByteArray large = file.read(56);
        if (large.size() < 56 || !large.startsWith(QByteArrayLiteral("PK\x06\x06")))
            return false;
        directorySize = le64(large, 40);
        directoryOffset = le64(large, 48);
    }
    // Subtracting after the offset is checked avoids a sum of two 64-bit values from the file that
    // could wrap around.
    if (directoryOffset > quint64(size) || directorySize > quint64(size) - directoryOffset ||
        !file.seek(qint64(directoryOffset)))
        return false;

    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    quint64 consumed = 0;
    while (consumed + kEntryHeaderSize <= directorySize) {
        const QByteArray header = file.read(kEntryHeaderSize);
        // A cut or foreign entry ends the walk, and the entries before it still count.
        if (header.size() < kEntryHeaderSize || !header.startsWith(QByteArrayLiteral("PK\x01\x02")))
            break;
        const quint16 madeBy = le16(header, 4);
        const quint16 nameSize = le16(header, 28);
        const quint16 extraSize = le16(header, 30);
        const quint16 commentSize = le16(header, 32);
        const quint32 attributes = le32(header, 38);
        const QByteArray name = file.read(nameSize);
        const QByteArray extra = file.read(extraSize);
        if (name.size() < nameSize || extra.size() < extraSize || file.skip(commentSize) != commentSize)
            break;
        consumed += quint64(kEntryHeaderSize) + nameSize + extraSize + commentSize;

        // With a bound of 2 the third entry raises the count to 3 and ends the read as a success.
        // The caller tells this case by entryCount() being above the bound; the size and the paths
        // cover only the first two.
        if (++m_entries > maxEntries)
            return true;
        quint64 unpacked = le32(header, 24);
        if (unpacked == 0xFFFFFFFF)
            unpacked = zip64Size(extra, unpacked);
        // Compared before adding, so the sum cannot overflow; once at the maximum it stays there.
        m_bytes = unpacked >= quint64(kMax - m_bytes) ? kMax : m_bytes + qint64(unpacked);

        // The high byte of `madeBy` names the system. For Unix the upper 16 bits of the attributes
        // are the file mode: 0120777 masked with 0170000 gives 0120000, a link.
        const bool link = (madeBy >> 8) == kUnixMadeBy && ((attributes >> 16) & kFileTypeMask) == kLinkType;
        if (link || climbsOut(name))
            m_refused.append(unpackedPath(name));
        else
            m_plain.insert(unpackedPath(name));
    }
    // A directory of size 0 is a valid empty archive; one that claims bytes but yields no entry is
    // a failure.
    return m_entries > 0 || directorySize == 0;
}
