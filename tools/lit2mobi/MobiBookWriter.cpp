/*
 * Assembles a MOBI 6 book in memory as a list of records and saves it. book() gathers the text,
 * picture and closing records first, because recordZero() has to name their indices, and then lays
 * out the Palm header from the final record sizes. recordZero() appends the metadata block made by
 * exth() and the full title. write() adds the error messages and the saving; book() alone answers
 * a book with too many records with an empty array.
 */
#include "MobiBookWriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSaveFile>
#include <QtEndian>

#include "PalmDocCompressor.h"

namespace {

constexpr int kPalmHeaderSize = 78;
constexpr int kMobiHeaderLength = 232;
constexpr quint32 kNone = 0xffffffff;

void put16(QByteArray& bytes, int at, quint16 value)
{
    qToBigEndian(value, bytes.data() + at);
}

void put32(QByteArray& bytes, int at, quint32 value)
{
    qToBigEndian(value, bytes.data() + at);
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    put32(bytes, 0, value);
    return bytes;
}

// The length includes the 8 bytes of type and length: "en" is written with length 10.
QByteArray exthRecord(quint32 type, const QByteArray& data)
{
    return be32(type) + be32(quint32(8 + data.size())) + data;
}

// Windows language ids, which the MOBI header's locale field holds, for the languages a book is
// most likely to be in; others are left unknown (0), as readers then go by EXTH 524.
quint32 localeOf(const QString& language)
{
    static const QList<QPair<QString, quint32>> ids = {
        {"ar", 0x01}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0a},
        {"fi", 0x0b}, {"fr", 0x0c}, {"he", 0x0d}, {"hu", 0x0e}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13},
        {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19}, {"sv", 0x1d}, {"tr", 0x1f}, {"uk", 0x22},
    };
    // The region is dropped, so "en-GB" is looked up as "en" and gives 0x09.
    const QString primary = language.section(QLatin1Char('-'), 0, 0).toLower();
    for (const auto& [code, id] : ids) {
        if (code == primary)
            return id;
    }
    return 0;
}

// The Palm database name: at most 31 bytes of ASCII, spaces as underscores.
QByteArray databaseName(const QString& title)
{
    QByteArray name;
    // Each UTF-16 unit outside printable ASCII becomes one underscore: "Café au" gives "Caf__au".
    // Stopping at 31 leaves a closing zero in the 32-byte field.
    for (const QChar c : title) {
        if (name.size() == 31)
            break;
        name += c.unicode() > 0x20 && c.unicode() < 0x7f ? char(c.unicode()) : '_';
    }
    return name.isEmpty() ? QByteArray("Unknown") : name;
}

QByteArray flisRecord()
{
    QByteArray r = "FLIS";
    r += be32(8);
    r += QByteArray::fromHex("00410000");
    r += be32(0);
    r += be32(kNone);
    r += QByteArray::fromHex("00010003");
    r += be32(3);
    r += be32(1);
    r += be32(kNone);
    return r;
}

QByteArray fcisRecord(quint32 textLength)
{
    // Only the text length varies here; it is the uncompressed size in bytes, the same value
    // recordZero() writes at offset 4.
    QByteArray r = "FCIS";
    r += be32(0x14);
    r += be32(0x10);
    r += be32(1);
    r += be32(0);
    r += be32(textLength);
    r += be32(0);
    r += be32(0x20);
    r += be32(8);
    r += QByteArray::fromHex("00010001");
    r += be32(0);
    return r;
}

}  // namespace

qint64 MobiBookWriter::recordCount() const
{
    // Rounded up, so one byte beyond a full record adds another, and empty text needs none.
    const qint64 textRecords = (m_text.size() + kTextRecordSize - 1) / kTextRecordSize;
    // One for record 0 and three for FLIS, FCIS and the end marker. This sum must match what
    // book() appends, or the limit is checked against a wrong count.
    return 1 + textRecords + m_images.size() + 3;
}

QByteArray MobiBookWriter::book() const
{
    // Checked before any text is compressed; the record count is later stored in 16 bits.
    if (recordCount() > kMaxRecords)
        return {};
    QList<QByteArray> records;
    records.append(QByteArray());  // record 0, filled in once the numbers are known
    for (qsizetype at = 0; at < m_text.size(); at += kTextRecordSize)
        records.append(PalmDocCompressor::compress(m_text.mid(at, kTextRecordSize)));
    // The placeholder for record 0 is already in the list and is not text.
    const int textRecordCount = int(records.size()) - 1;
    // -1 stands for a book without pictures, and recordZero() writes it as kNone.
    const int firstImageRecord = m_images.isEmpty() ? -1 : int(records.size());
    records.append(m_images);
    // Taken before the closing records join the list, so it is the last picture or, without
    // pictures, the last text record.
    const int lastContentRecord = int(records.size()) - 1;
    const int flis = int(records.size());
    records.append(flisRecord());
    const int fcis = int(records.size());
    records.append(fcisRecord(quint32(m_text.size())));
    records.append(QByteArray::fromHex("e98e0d0a"));  // end of file
    // Must precede the offset loop, which needs the final size of record 0 to place the records
    // after it.
    records[0] = recordZero(textRecordCount, firstImageRecord, lastContentRecord, flis, fcis);

    // The 78-byte header, 8 bytes per record and a 2-byte gap: with 10 records it takes 160 bytes,
    // which is also where record 0 starts.
    QByteArray header(kPalmHeaderSize + 8 * records.size() + 2, '\0');
    const QByteArray name = databaseName(m_metadata.title);
    header.replace(0, name.size(), name);
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    put32(header, 36, now);  // created
    put32(header, 40, now);  // modified
    header.replace(60, 8, "BOOKMOBI");
    // Ids are twice the index, so the seed lies just above the highest: 5 records have ids 0 to 8
    // and seed 9.
    put32(header, 68, quint32(2 * records.size() - 1));  // unique id seed
    put16(header, 76, quint16(records.size()));
    quint32 offset = quint32(header.size());
    for (int i = 0; i < records.size(); ++i) {
        put32(header, kPalmHeaderSize + 8 * i, offset);
        put32(header, kPalmHeaderSize + 8 * i + 4, quint32(2 * i));  // attributes 0, then the 3-byte id
        offset += quint32(records[i].size());
    }
    QByteArray file = header;
    for (const QByteArray& record : records)
        file += record;
    return file;
}

QByteArray MobiBookWriter::recordZero(int textRecordCount, int firstImageRecord, int lastContentRecord, int flisRecord,
                                      int fcisRecord) const
{
    constexpr int kMobi = 16;  // the MOBI header follows the 16-byte PalmDOC header
    QByteArray r(kMobi + kMobiHeaderLength, '\0');

    put16(r, 0, 2);  // PalmDOC compression
    put32(r, 4, quint32(m_text.size()));
    put16(r, 8, quint16(textRecordCount));
    put16(r, 10, kTextRecordSize);

    r.replace(kMobi, 4, "MOBI");
    put32(r, kMobi + 0x04, kMobiHeaderLength);
    put32(r, kMobi + 0x08, 2);      // a book
    put32(r, kMobi + 0x0c, 65001);  // UTF-8
    const QByteArray digest =
        QCryptographicHash::hash(m_metadata.title.toUtf8() + m_text.left(4096), QCryptographicHash::Sha1);
    // The book's id is the first four bytes of a digest of its title and opening text, so
    // converting the same book again gives the same id.
    put32(r, kMobi + 0x10, qFromBigEndian<quint32>(digest.constData()));
    put32(r, kMobi + 0x14, 6);  // file version
    for (int at = 0x18; at <= 0x3c; at += 4)
        put32(r, kMobi + at, kNone);                       // no dictionary indexes
    // With 3 text records, numbered 1 to 3, this is 4: the first picture, or FLIS when there is
    // none.
    put32(r, kMobi + 0x40, quint32(textRecordCount + 1));  // first non-book record
    put32(r, kMobi + 0x4c, localeOf(m_metadata.language));
    put32(r, kMobi + 0x58, 6);  // minimum reader version
    put32(r, kMobi + 0x5c, firstImageRecord < 0 ? kNone : quint32(firstImageRecord));
    put32(r, kMobi + 0x70, 0x40);  // an EXTH block follows
    put32(r, kMobi + 0x94, kNone);
    put32(r, kMobi + 0x98, kNone);  // no DRM
    put16(r, kMobi + 0xb0, 1);      // first content record
    put16(r, kMobi + 0xb2, quint16(lastContentRecord));
    put32(r, kMobi + 0xb4, 1);
    put32(r, kMobi + 0xb8, quint32(fcisRecord));
    put32(r, kMobi + 0xbc, 1);
    put32(r, kMobi + 0xc0, quint32(flisRecord));
    put32(r, kMobi + 0xc4, 1);
    put32(r, kMobi + 0xd0, kNone);
    put32(r, kMobi + 0xd8, kNone);
    put32(r, kMobi + 0xdc, kNone);
    put32(r, kMobi + 0xe0, 0);      // no trailing entries after the text of a record
    put32(r, kMobi + 0xe4, kNone);  // no index

    // Appended before the title's offset is taken, because the block's length decides where the
    // title lands.
    r += exth();
    const QByteArray fullName = m_metadata.title.toUtf8();
    // The offset is the record's size at this moment, so it has to be read before the name is
    // added.
    put32(r, kMobi + 0x44, quint32(r.size()));
    put32(r, kMobi + 0x48, quint32(fullName.size()));
    r += fullName;
    // Readers expect the name to end in zeros and record 0 to keep a 4-byte size; the room also
    // lets later tools grow the header in place.
    r += QByteArray(2 + (4 - (r.size() + 2) % 4) % 4, '\0');
    return r;
}

QByteArray MobiBookWriter::exth() const
{
    QList<QByteArray> records;
    // Each author gets a record of its own, all of type 100, in the given order.
    for (const QString& author : m_metadata.authors)
        records.append(exthRecord(100, author.toUtf8()));
    // Empty fields get no record at all, so the count in the block's header covers only what is
    // really there.
    auto addText = [&](quint32 type, const QString& text) {
        if (!text.isEmpty())
            records.append(exthRecord(type, text.toUtf8()));
    };
    addText(101, m_metadata.publisher);
    addText(104, m_metadata.isbn);
    addText(106, m_metadata.date);
    for (const QString& contributor : m_metadata.contributors)
        addText(108, contributor);
    addText(109, m_metadata.rights);
    if (m_coverIndex >= 0) {
        // Counted from the first picture, not from record 0: index 2 with pictures starting at
        // record 12 means record 14.
        records.append(exthRecord(201, be32(quint32(m_coverIndex))));
        records.append(exthRecord(203, be32(0)));  // the cover is a real one
    }
    addText(503, m_metadata.title);
    addText(524, m_metadata.language);

    QByteArray body;
    for (const QByteArray& record : records)
        body += record;
    // The length leaves out the padding: a 21-byte body gives length 33, and three zeros bring the
    // block to 36.
    QByteArray block = "EXTH" + be32(quint32(12 + body.size())) + be32(quint32(records.size())) + body;
    block += QByteArray((4 - block.size() % 4) % 4, '\0');
    return block;
}

bool MobiBookWriter::write(const QString& path, QString* error) const
{
    // Without this check the empty array from book() would be saved as an empty file and reported
    // as a success.
    if (recordCount() > kMaxRecords) {
        *error = QStringLiteral("the book needs %1 records (%2 of text, %3 pictures); a MOBI file holds at most %4")
                     .arg(recordCount())
                     .arg((m_text.size() + kTextRecordSize - 1) / kTextRecordSize)
                     .arg(m_images.size())
                     .arg(kMaxRecords);
        return false;
    }
    // Data goes to a temporary file that replaces the target only on commit, so a failed write
    // leaves an existing book untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = book();
    // A short write skips the commit, and the temporary file is then discarded.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
