#include "ChmDirectory.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

constexpr qsizetype kItsfLength = 0x60;  // version 2 ends at 0x58, version 3 adds the content offset there
constexpr qsizetype kItspLength = 0x54;
constexpr qsizetype kListingHeaderLength = 0x14;  // "PMGL", free space, 0, previous chunk, next chunk
constexpr qsizetype kIndexHeaderLength = 0x08;    // "PMGI", free space
constexpr qsizetype kControlDataLength = 0x18;
constexpr qsizetype kResetTableLength = 0x28;
// Help compilers write 4 KB chunks. libchm allocates one chunk per lookup, so a wild size is refused.
constexpr quint32 kMaxChunkBytes = 1024 * 1024;
// No real help file has this many objects; a hostile directory could list millions.
constexpr qsizetype kMaxEntries = 200000;

const QByteArray kResetTable = QByteArrayLiteral(
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable");
const QByteArray kContent = QByteArrayLiteral("::DataSpace/Storage/MSCompressed/Content");
const QByteArray kControlData = QByteArrayLiteral("::DataSpace/Storage/MSCompressed/ControlData");

quint32 le32(const QByteArray& bytes, qsizetype pos)
{
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData() + pos);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

quint64 le64(const QByteArray& bytes, qsizetype pos)
{
    return quint64(le32(bytes, pos)) | (quint64(le32(bytes, pos + 4)) << 32);
}

// The `length` bytes at `offset`, or nothing unless all of them are in the file.
QByteArray readAt(QFile& file, quint64 fileSize, quint64 offset, quint64 length)
{
    if (offset > fileSize || length > fileSize - offset || !file.seek(qint64(offset)))
        return QByteArray();
    QByteArray bytes = file.read(qint64(length));
    return quint64(bytes.size()) == length ? bytes : QByteArray();
}

// A directory number: seven bits a byte, most significant first, the top bit set on all but the last
// byte. Nine bytes at most, so that the value fits; never reads at or past `end`.
bool readEncInt(const QByteArray& chunk, qsizetype& pos, qsizetype end, quint64& value)
{
    value = 0;
    for (int i = 0; i < 9 && pos < end; ++i) {
        const auto byte = quint8(chunk.at(pos++));
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// Where a chunk's entries end: its free space (with the quick-reference table) fills the rest.
qsizetype entriesEnd(const QByteArray& chunk, qsizetype headerLength)
{
    const quint32 freeSpace = le32(chunk, 4);
    return freeSpace > quint64(chunk.size() - headerLength) ? headerLength : chunk.size() - qsizetype(freeSpace);
}

bool isOneOf(const QByteArray& name, std::initializer_list<QByteArray> names)
{
    for (const QByteArray& candidate : names) {
        // libchm's own lookup ignores the case of ASCII letters.
        if (name.compare(candidate, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

ChmDirectory::ChmDirectory(const QString& path)
{
    m_problem = check(path);
}

QString ChmDirectory::check(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the file");
    m_fileSize = quint64(std::max<qint64>(file.size(), 0));

    const QByteArray itsf = readAt(file, m_fileSize, 0, kItsfLength);
    if (itsf.isEmpty() || !itsf.startsWith("ITSF"))
        return QStringLiteral("no ITSF header");
    const quint64 directoryOffset = le64(itsf, 0x48);
    const quint64 directoryLength = le64(itsf, 0x50);
    if (le32(itsf, 4) >= 3 && le32(itsf, 8) >= kItsfLength)
        m_contentOffset = le64(itsf, 0x58);
    else if (directoryOffset <= m_fileSize && directoryLength <= m_fileSize)  // older files: after the directory
        m_contentOffset = directoryOffset + directoryLength;
    else
        return QStringLiteral("the directory lies outside the file");

    const QByteArray itsp = readAt(file, m_fileSize, directoryOffset, kItspLength);
    if (itsp.isEmpty() || !itsp.startsWith("ITSP"))
        return QStringLiteral("no ITSP header");
    const quint64 chunksStart = directoryOffset + le32(itsp, 0x08);
    const quint32 chunkSize = le32(itsp, 0x10);
    const auto indexRoot = qint32(le32(itsp, 0x1c));
    const auto firstListing = qint32(le32(itsp, 0x20));
    const quint32 chunkCount = le32(itsp, 0x2c);
    if (chunkSize < kListingHeaderLength || chunkSize > kMaxChunkBytes)
        return QStringLiteral("a directory chunk size of %1").arg(chunkSize);

    const auto inDirectory = [&](qint64 chunk) { return chunk >= 0 && chunk < qint64(chunkCount); };
    const auto readChunk = [&](qint64 chunk) {
        return inDirectory(chunk) ? readAt(file, m_fileSize, chunksStart + quint64(chunk) * chunkSize, chunkSize)
                                  : QByteArray();
    };
    const auto readListing = [&](const QByteArray& chunk) {
        const qsizetype end = entriesEnd(chunk, kListingHeaderLength);
        qsizetype pos = kListingHeaderLength;
        while (pos < end && m_entries.size() < kMaxEntries) {
            quint64 nameLength = 0;
            if (!readEncInt(chunk, pos, end, nameLength) || nameLength > quint64(end - pos))
                return;
            Entry entry;
            entry.name = chunk.mid(pos, qsizetype(nameLength));
            pos += qsizetype(nameLength);
            if (!readEncInt(chunk, pos, end, entry.section) || !readEncInt(chunk, pos, end, entry.offset) ||
                !readEncInt(chunk, pos, end, entry.length))
                return;
            m_entries.append(entry);
        }
    };

    // The listing chunks form a chain in name order. Both walks below visit a chunk once at most, so a
    // chunk that names itself (or an earlier one) as its neighbour ends the walk instead of looping.
    // chmcmd's header can name a later chunk as the first when the listing spans several (libchm's
    // listing then starts there); the links back lead to the real start.
    QByteArray chunk;
    qint64 first = inDirectory(firstListing) ? firstListing : 0;
    QSet<qint64> passed;
    for (qint64 at = first; !passed.contains(at) && (chunk = readChunk(at)).startsWith("PMGL");
         at = qint32(le32(chunk, 0x0c))) {
        passed.insert(at);
        first = at;
    }
    QSet<qint64> listed;
    for (qint64 at = first; !listed.contains(at) && (chunk = readChunk(at)).startsWith("PMGL");
         at = qint32(le32(chunk, 0x10))) {
        listed.insert(at);
        readListing(chunk);
    }

    // chm_resolve_object descends from the index root (without one, from the first listing chunk) through
    // whatever chunk numbers the PMGI entries give, with no check of its own: a number leading back to a
    // chunk already passed hangs it. Here the whole index is walked, each chunk once.
    const qint32 top = indexRoot <= -1 ? firstListing : indexRoot;
    if (top != -1 && !inDirectory(top))
        return QStringLiteral("the directory index starts at chunk %1 of %2").arg(top).arg(chunkCount);
    QVector<qint64> pending;
    if (top != -1)
        pending.append(top);
    QSet<qint64> reached(pending.cbegin(), pending.cend());
    for (qsizetype i = 0; i < pending.size(); ++i) {
        chunk = readChunk(pending.at(i));
        if (!chunk.startsWith("PMGI"))
            continue;  // a listing chunk ends the descent; anything else makes libchm give up
        const qsizetype end = entriesEnd(chunk, kIndexHeaderLength);
        qsizetype pos = kIndexHeaderLength;
        while (pos < end) {
            quint64 nameLength = 0;
            quint64 value = 0;
            if (!readEncInt(chunk, pos, end, nameLength) || nameLength > quint64(end - pos))
                break;
            pos += qsizetype(nameLength);
            if (!readEncInt(chunk, pos, end, value))
                break;
            const auto child = qint32(quint32(value));  // libchm keeps chunk numbers in 32 bits
            if (child == -1)
                continue;
            if (!inDirectory(child))
                return QStringLiteral("the directory index points to chunk %1 of %2").arg(child).arg(chunkCount);
            if (reached.contains(child))
                return QStringLiteral("the directory index leads back to chunk %1").arg(child);
            reached.insert(child);
            pending.append(child);
        }
    }

    // The LZX parameters, as chm_open reads them. It divides by zero when the reset table or the control
    // data lies in a section other than 0 (stored) or 1 (compressed): it reads such an object as compressed
    // before it knows how. The compressed content has no business there either. It also divides the reset
    // interval by half the window, and decoding divides by the reset block count that comes of it and by
    // the reset table's block length. A window LZX does not know (it has 2^15 to 2^21 bytes) leaves libchm
    // decoding with a decoder it failed to create, a crash as well.
    for (const Entry& entry : std::as_const(m_entries)) {
        if (!isOneOf(entry.name, {kResetTable, kContent, kControlData}))
            continue;
        if (entry.section > 1) {
            return QStringLiteral("%1 is stored in section %2").arg(QString::fromUtf8(entry.name)).arg(entry.section);
        }
        if (entry.section != 0 || entry.offset > m_fileSize || m_contentOffset > m_fileSize - entry.offset)
            continue;
        // What is not in the file libchm cannot read either: it then leaves the content compressed.
        if (isOneOf(entry.name, {kControlData}) && entry.length >= quint64(kControlDataLength)) {
            const QByteArray control = readAt(file, m_fileSize, m_contentOffset + entry.offset, kControlDataLength);
            if (control.isEmpty())
                continue;
            quint32 resetInterval = le32(control, 0x0c);
            quint32 windowSize = le32(control, 0x10);
            const quint32 windowsPerReset = le32(control, 0x14);
            if (le32(control, 0x08) == 2) {  // version 2 counts in 32 KB units; libchm's product wraps
                resetInterval *= 0x8000;
                windowSize *= 0x8000;
            }
            if (windowSize < 0x8000 || windowSize > 0x200000 || (windowSize & (windowSize - 1)) != 0)
                return QStringLiteral("an LZX window of %1 bytes").arg(windowSize);
            if (resetInterval / (windowSize / 2) * windowsPerReset == 0)
                return QStringLiteral("an LZX reset interval of %1 bytes").arg(resetInterval);
        } else if (isOneOf(entry.name, {kResetTable}) && entry.length >= quint64(kResetTableLength)) {
            const QByteArray table = readAt(file, m_fileSize, m_contentOffset + entry.offset, kResetTableLength);
            if (!table.isEmpty() && le64(table, 0x20) == 0)
                return QStringLiteral("an LZX reset table with blocks of 0 bytes");
        }
    }
    return QString();
}
