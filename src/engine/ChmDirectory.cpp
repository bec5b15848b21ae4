#include "ChmDirectory.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QtEndian>

#include <mspack.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

constexpr qint64 kItsfLength = 0x60;
constexpr qint64 kItspLength = 0x54;
constexpr qint64 kListingHeaderLength = 0x14;  // "PMGL", free space, 0, previous chunk, next chunk

// The GUIDs at 0x18 and 0x28 of the ITSF header, as Microsoft's help compiler writes them.
const QByteArray kItsfGuid1 = QByteArray::fromHex("10fd017caa7bd0119e0c00a0c922e6ec");
const QByteArray kItsfGuid2 = QByteArray::fromHex("11fd017caa7bd0119e0c00a0c922e6ec");

quint32 le32(const QByteArray& bytes, qsizetype pos)
{
    return qFromLittleEndian<quint32>(bytes.constData() + pos);
}

quint64 le64(const QByteArray& bytes, qsizetype pos)
{
    return qFromLittleEndian<quint64>(bytes.constData() + pos);
}

QByteArray le32Bytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The `length` bytes at `offset`, or nothing unless all of them are in the file.
QByteArray readAt(QFile& file, quint64 offset, qint64 length)
{
    const auto size = quint64(std::max<qint64>(file.size(), 0));
    if (offset > size || quint64(length) > size - offset || !file.seek(qint64(offset)))
        return QByteArray();
    QByteArray bytes = file.read(length);
    return bytes.size() == length ? bytes : QByteArray();
}

}  // namespace

// What libmspack reads and writes through: reading is the archive file, writing is the buffer of
// the object being read. libmspack sees the file through `patches`, the header fields corrected
// for files libmspack would otherwise refuse or list in part.
struct ChmDirectory::System : mspack_system {
    QString path;
    QVector<std::pair<qint64, QByteArray>> patches;
    QByteArray* sink = nullptr;
    qint64 sinkLimit = 0;

    struct Handle {
        System* system = nullptr;
        bool writing = false;
        QFile file;
        qint64 pos = 0;
    };

    System()
    {
        open = &System::openFile;
        close = &System::closeFile;
        read = &System::readFile;
        write = &System::writeFile;
        seek = &System::seekFile;
        tell = &System::tellFile;
        message = &System::logMessage;
        alloc = &System::allocate;
        free = &System::release;
        copy = &System::copyBytes;
        null_ptr = nullptr;
    }

    static Handle* handle(mspack_file* file) { return reinterpret_cast<Handle*>(file); }

    static mspack_file* openFile(mspack_system* self, const char*, int mode)
    {
        auto* system = static_cast<System*>(self);
        auto h = std::make_unique<Handle>();
        h->system = system;
        if (mode == MSPACK_SYS_OPEN_READ) {
            // Whatever name libmspack passes back, the archive is the one file it may read.
            h->file.setFileName(system->path);
            if (!h->file.open(QIODevice::ReadOnly))
                return nullptr;
        } else if (mode == MSPACK_SYS_OPEN_WRITE && system->sink) {
            h->writing = true;
        } else {
            return nullptr;
        }
        return reinterpret_cast<mspack_file*>(h.release());
    }

    static void closeFile(mspack_file* file) { delete handle(file); }

    static int readFile(mspack_file* file, void* buffer, int bytes)
    {
        Handle* h = handle(file);
        if (h->writing || bytes < 0)
            return -1;
        if (h->file.pos() != h->pos && !h->file.seek(h->pos))
            return -1;
        const qint64 got = h->file.read(static_cast<char*>(buffer), bytes);
        if (got < 0)
            return -1;
        for (const auto& [at, patch] : std::as_const(h->system->patches)) {
            const qint64 from = std::max(at, h->pos);
            const qint64 to = std::min(at + patch.size(), h->pos + got);
            if (from < to)
                std::memcpy(static_cast<char*>(buffer) + (from - h->pos), patch.constData() + (from - at),
                            size_t(to - from));
        }
        h->pos += got;
        return int(got);
    }

    // Into the object's buffer, never past the length the directory gives it.
    static int writeFile(mspack_file* file, void* buffer, int bytes)
    {
        Handle* h = handle(file);
        QByteArray* sink = h->system->sink;
        if (!h->writing || !sink || bytes < 0 || bytes > h->system->sinkLimit - sink->size())
            return -1;
        sink->append(static_cast<const char*>(buffer), bytes);
        return bytes;
    }

    // Like stdio: any position from 0 on, reading past the end gives nothing.
    static int seekFile(mspack_file* file, off_t offset, int mode)
    {
        Handle* h = handle(file);
        if (h->writing)
            return -1;
        qint64 base = 0;
        if (mode == MSPACK_SYS_SEEK_CUR)
            base = h->pos;
        else if (mode == MSPACK_SYS_SEEK_END)
            base = h->file.size();
        else if (mode != MSPACK_SYS_SEEK_START)
            return -1;
        qint64 target = 0;
        if (qAddOverflow(base, qint64(offset), &target) || target < 0)
            return -1;
        h->pos = target;
        return 0;
    }

    static off_t tellFile(mspack_file* file) { return off_t(handle(file)->pos); }

    // libmspack's complaints about a damaged file, for the debug log only.
    static void logMessage(mspack_file*, const char* format, ...)
    {
        if (!lcEngine().isDebugEnabled())
            return;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        qCDebug(lcEngine) << "libmspack:" << text;
    }

    static void* allocate(mspack_system*, size_t bytes) { return std::malloc(bytes); }
    static void release(void* pointer) { std::free(pointer); }
    static void copyBytes(void* source, void* destination, size_t bytes) { std::memmove(destination, source, bytes); }
};

ChmDirectory::ChmDirectory(const QString& path) : m_system(std::make_unique<System>())
{
    m_problem = open(path);
}

ChmDirectory::~ChmDirectory()
{
    if (m_header)
        m_decompressor->close(m_decompressor, m_header);
    if (m_decompressor)
        mspack_destroy_chm_decompressor(m_decompressor);
}

QString ChmDirectory::open(const QString& path)
{
    int selfTest = MSPACK_ERR_OK;
    MSPACK_SYS_SELFTEST(selfTest);
    if (selfTest != MSPACK_ERR_OK)
        return QStringLiteral("libmspack was built for another file offset size");

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the file");
    m_system->path = path;

    // Free Pascal's chmcmd writes the first GUID of the ITSF header twice. libmspack wants the second
    // as Microsoft's compiler writes it, and would refuse every book chmcmd made.
    const QByteArray itsf = readAt(file, 0, kItsfLength);
    if (itsf.startsWith("ITSF") && itsf.mid(0x18, 16) == kItsfGuid1 && itsf.mid(0x28, 16) == kItsfGuid1)
        m_system->patches.append({0x28, kItsfGuid2});

    // chmcmd's directory header can name a later listing chunk as the first when the listing spans
    // several. libmspack lists from there to the last, and leaves out the objects of the chunks
    // before it: most pages of a long book. Their links back lead to the real start; each chunk is
    // passed once at most, so links that go round in a circle end the walk.
    const quint64 directoryOffset = itsf.size() == kItsfLength ? le64(itsf, 0x48) : 0;
    const QByteArray itsp = itsf.isEmpty() ? QByteArray() : readAt(file, directoryOffset, kItspLength);
    if (itsp.startsWith("ITSP")) {
        const quint64 chunksStart = directoryOffset + le32(itsp, 0x08);
        const quint32 chunkSize = le32(itsp, 0x10);
        const auto first = qint32(le32(itsp, 0x20));
        const quint32 chunkCount = le32(itsp, 0x2c);
        const auto previousListing = [&](qint64 chunk) -> qint64 {
            const QByteArray header = readAt(file, chunksStart + quint64(chunk) * chunkSize, kListingHeaderLength);
            return header.startsWith("PMGL") ? qint32(le32(header, 0x0c)) : -1;
        };
        const auto isListing = [&](qint64 chunk) {
            return chunk >= 0 && chunk < qint64(chunkCount) &&
                   readAt(file, chunksStart + quint64(chunk) * chunkSize, 4) == "PMGL";
        };
        if (chunkSize >= kListingHeaderLength && chunksStart >= directoryOffset && isListing(first)) {
            qint64 start = first;
            QSet<qint64> passed{start};
            for (qint64 previous = previousListing(start); isListing(previous) && !passed.contains(previous);
                 previous = previousListing(start)) {
                passed.insert(previous);
                start = previous;
            }
            if (start != first)
                m_system->patches.append({qint64(directoryOffset) + 0x20, le32Bytes(quint32(start))});
        }
    }
    file.close();

    m_decompressor = mspack_create_chm_decompressor(m_system.get());
    if (!m_decompressor)
        return QStringLiteral("no CHM decompressor");
    m_header = m_decompressor->open(m_decompressor, QFile::encodeName(path).constData());
    if (!m_header)
        return QStringLiteral("libmspack refuses the file (error %1)").arg(m_decompressor->last_error(m_decompressor));

    // Decoding the compressed section needs its content, LZX control data, reset table and span
    // information. libmspack looks for one the listing lacks through the directory index, whose
    // descent it does not guard against a chunk that leads back to itself: without all four listed,
    // the compressed section is not read at all.
    const mschmd_sec_mscompressed& compressed = m_header->sec1;
    m_compressedReadable = compressed.content && compressed.control && compressed.rtable && compressed.spaninfo;

    const qint64 fileSize = QFileInfo(path).size();
    const auto stored = [&](off_t offset, off_t length) {
        qint64 start = 0;
        return offset >= 0 && length >= 0 && !qAddOverflow(qint64(m_header->sec0.offset), qint64(offset), &start) &&
               start >= 0 && start <= fileSize && qint64(length) <= fileSize - start;
    };
    m_whole = !compressed.content || stored(compressed.content->offset, compressed.content->length);

    for (mschmd_file* f = m_header->files; f; f = f->next) {
        if (f->section == &m_header->sec0.base && !stored(f->offset, f->length))
            m_whole = false;
        const QByteArray name(f->filename);
        if (!name.startsWith('/') || name.endsWith('/') || f->offset < 0 || f->length < 0)
            continue;
        m_entries.append({name, f->section->id, quint64(f->offset), quint64(f->length)});
        m_files.append(f);
        const qsizetype index = m_entries.size() - 1;
        // A name listed twice is the first one's.
        if (!m_byName.contains(name))
            m_byName.insert(name, index);
        const QString folded = QString::fromUtf8(name).toCaseFolded();
        if (!m_byFoldedName.contains(folded))
            m_byFoldedName.insert(folded, index);
    }
    return QString();
}

qsizetype ChmDirectory::find(const QString& name) const
{
    if (name.isEmpty())
        return -1;
    const qsizetype exact = m_byName.value(name.toUtf8(), -1);
    return exact >= 0 ? exact : m_byFoldedName.value(name.toCaseFolded(), -1);
}

QVector<QByteArray> ChmDirectory::read(const QVector<qsizetype>& wanted) const
{
    QVector<QByteArray> result(wanted.size());
    QVector<qsizetype> order(wanted.size());
    std::iota(order.begin(), order.end(), 0);
    // libmspack decodes the compressed section forwards; going back restarts at a reset point.
    const auto place = [&](qsizetype i) {
        const qsizetype index = wanted.at(i);
        if (index < 0 || index >= m_entries.size())
            return std::pair<quint64, quint64>(0, 0);
        return std::pair(m_entries.at(index).section, m_entries.at(index).offset);
    };
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return place(a) < place(b); });
    for (const qsizetype i : std::as_const(order))
        readInto(wanted.at(i), result[i]);
    return result;
}

QByteArray ChmDirectory::read(qsizetype index) const
{
    QByteArray data;
    readInto(index, data);
    return data;
}

bool ChmDirectory::readInto(qsizetype index, QByteArray& data) const
{
    data.clear();
    if (!m_header || index < 0 || index >= m_entries.size())
        return false;
    const Entry& entry = m_entries.at(index);
    if (entry.length > kMaxObjectBytes || (entry.section != 0 && !m_compressedReadable))
        return false;
    m_system->sink = &data;
    m_system->sinkLimit = qint64(entry.length);
    const int error = m_decompressor->extract(m_decompressor, m_files.at(index), "");
    m_system->sink = nullptr;
    if (error != MSPACK_ERR_OK || quint64(data.size()) != entry.length) {
        data.clear();
        return false;
    }
    if (entry.section != 0)
        m_decodedCompressed = true;
    return true;
}
