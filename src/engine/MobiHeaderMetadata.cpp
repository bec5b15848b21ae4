#include "MobiHeaderMetadata.h"

#include <QFile>
#include <QLoggingCategory>
#include <QtEndian>

Q_LOGGING_CATEGORY(lcMobiMetadata, "pagora.engine.mobimeta", QtWarningMsg)

namespace {

// Palm database header.
constexpr qint64 kPalmTypeCreator = 60;
constexpr qint64 kPalmRecordCount = 76;
constexpr qint64 kPalmRecordList = 78;

// Record 0.
constexpr qint64 kMobiMagic = 16;
constexpr qint64 kMobiHeaderLength = 20;
constexpr qint64 kExthFlags = 128;
constexpr quint32 kExthFollows = 0x40;

constexpr quint32 kExthRecordHeader = 8;
constexpr quint32 kAuthor = 100;
constexpr quint32 kCoverOffset = 201;
constexpr quint32 kThumbnailOffset = 202;

QString propertyFor(quint32 type)
{
    switch (type) {
        case 101:
            return QStringLiteral("doc.publisher");
        case 104:
            return QStringLiteral("doc.ibsn");
        case 106:
            return QStringLiteral("doc.date");
        case 108:
            return QStringLiteral("doc.contributor");
        case 109:
            return QStringLiteral("doc.rights");
        default:
            return QString();
    }
}

bool readExactly(QIODevice& file, char* data, qint64 size)
{
    return file.read(data, size) == size;
}

bool readBe32(QIODevice& file, quint32& value)
{
    char bytes[4];
    if (!readExactly(file, bytes, sizeof bytes))
        return false;
    value = qFromBigEndian<quint32>(bytes);
    return true;
}

// Offsets come from the file itself; one past its end is a read that fails, not a seek.
bool seekWithin(QIODevice& file, qint64 offset)
{
    return offset >= 0 && offset < file.size() && file.seek(offset);
}

bool readBe32At(QIODevice& file, qint64 offset, quint32& value)
{
    return seekWithin(file, offset) && readBe32(file, value);
}

}  // namespace

void MobiHeaderMetadata::ReadMobiExthProperties(const QString& path, QHash<QString, QString>& properties)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 record0 = mobiRecord0Offset(file);
    if (record0 < 0)
        return;
    ReadMobiExthProperties(file, record0, properties);
}

qint64 MobiHeaderMetadata::mobiRecord0Offset(QIODevice& file)
{
    char typeCreator[8];
    if (!seekWithin(file, kPalmTypeCreator) || !readExactly(file, typeCreator, sizeof typeCreator) ||
        QByteArrayView(typeCreator, sizeof typeCreator) != "BOOKMOBI")
        return -1;
    char count[2];
    if (!seekWithin(file, kPalmRecordCount) || !readExactly(file, count, sizeof count) ||
        qFromBigEndian<quint16>(count) == 0)
        return -1;
    quint32 record0 = 0;
    if (!readBe32At(file, kPalmRecordList, record0))
        return -1;
    char magic[4];
    if (!seekWithin(file, qint64(record0) + kMobiMagic) || !readExactly(file, magic, sizeof magic) ||
        QByteArrayView(magic, sizeof magic) != "MOBI")
        return -1;
    return qint64(record0);
}

void MobiHeaderMetadata::ReadMobiExthProperties(QIODevice& file, qint64 record0Offset,
                                                QHash<QString, QString>& properties)
{
    quint32 flags = 0;
    if (!readBe32At(file, record0Offset + kExthFlags, flags) || !(flags & kExthFollows))
        return;
    quint32 headerLength = 0;
    if (!readBe32At(file, record0Offset + kMobiHeaderLength, headerLength))
        return;
    char magic[4];
    if (!seekWithin(file, record0Offset + kMobiMagic + qint64(headerLength)) ||
        !readExactly(file, magic, sizeof magic) || QByteArrayView(magic, sizeof magic) != "EXTH")
        return;
    quint32 blockLength = 0;
    quint32 count = 0;
    if (!readBe32(file, blockLength) || !readBe32(file, count))
        return;

    // libmobi drops the whole block when one record is damaged; the authors read here before the
    // damage then stand in for the ones it lost.
    QStringList authors;
    walkExthRecords(file, count, properties, authors);
    if (properties.value(QStringLiteral("doc.authors")).isEmpty() && !authors.isEmpty())
        properties.insert(QStringLiteral("doc.authors"), authors.join(QStringLiteral(" & ")));
}

void MobiHeaderMetadata::walkExthRecords(QIODevice& file, quint32 count, QHash<QString, QString>& properties,
                                         QStringList& authors)
{
    // Every pass reads at least a record's 8-byte header, so a count larger than the file ends at
    // the file's end.
    for (quint32 i = 0; i < count; ++i) {
        quint32 type = 0;
        quint32 length = 0;
        if (!readBe32(file, type) || !readBe32(file, length))
            return;
        // The length counts the record's own header: at most 8 means no data, and the next
        // record begins right here.
        if (length <= kExthRecordHeader)
            continue;
        const qint64 dataStart = file.pos();
        const qint64 dataLength = qint64(length) - kExthRecordHeader;
        // The cover and thumbnail offsets are numbers, not text; they are read and passed over.
        if (length == 12 && (type == kCoverOffset || type == kThumbnailOffset)) {
            quint32 offset = 0;
            if (!readBe32(file, offset) || !file.seek(dataStart + dataLength))
                return;
            continue;
        }
        // Data that would run past the end of the file is a read that fails: the walk ends with
        // what it has, and no buffer of that length is ever made.
        if (dataLength > file.size() - dataStart) {
            qCDebug(lcMobiMetadata, "EXTH record %u of type %u runs past the end of the file", i, type);
            return;
        }
        const QByteArray data = file.read(dataLength);
        if (data.size() != dataLength)
            return;
        if (type == kAuthor)
            authors << QString::fromUtf8(data).trimmed();
        const QString key = propertyFor(type);
        // The last record of a type wins.
        if (!key.isEmpty())
            properties.insert(key, QString::fromUtf8(data));
    }
}
