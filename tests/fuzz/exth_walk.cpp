// libFuzzer target: the EXTH walk of MobiHeaderMetadata, on the bytes in memory. Each input is
// walked twice: as a whole file (its Palm database header must lead to record 0), and as record 0
// itself behind a one-record Palm database header made here, so that most mutations land in the
// MOBI header and the EXTH records rather than in the database header before them.
//
// A finding is a crash, a sanitizer report, or a broken rule: only the six book properties the
// walk knows are set, none longer than the input, and a walk over the same bytes gives the same.

#include "FuzzSupport.h"
#include "MobiHeaderMetadata.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {


using FuzzSupport::check;

// A Palm database of type BOOK, creator MOBI, whose one record is `record0`.
QByteArray palmDatabase(const QByteArray& record0)
{
    constexpr int kHeader = 78;
    QByteArray file(kHeader + 8 + 2, '\0');
    file.replace(0, 4, "book");
    file.replace(60, 8, "BOOKMOBI");
    qToBigEndian<quint16>(1, file.data() + 76);
    qToBigEndian<quint32>(quint32(file.size()), file.data() + kHeader);
    return file + record0;
}

QHash<QString, QString> walk(const QByteArray& bytes)
{
    QHash<QString, QString> properties;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const qint64 record0 = MobiHeaderMetadata::mobiRecord0Offset(buffer);
    if (record0 >= 0)
        MobiHeaderMetadata::ReadMobiExthProperties(buffer, record0, properties);
    return properties;
}

void checkWalk(const QByteArray& bytes)
{
    static const QSet<QString> known{QStringLiteral("doc.publisher"), QStringLiteral("doc.ibsn"),
                                     QStringLiteral("doc.date"),      QStringLiteral("doc.contributor"),
                                     QStringLiteral("doc.rights"),    QStringLiteral("doc.authors")};
    const QHash<QString, QString> properties = walk(bytes);
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        check(known.contains(it.key()), "property the walk does not set", it.key());
        // UTF-8 never decodes to more UTF-16 units than it has bytes; the authors are joined with
        // three more characters between two records that take eight bytes of header each.
        check(it.value().size() <= bytes.size(), "property longer than the file", it.key());
    }
    check(walk(bytes) == properties, "a second walk over the same bytes differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::quietLogUnlessAsked();
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    Q_UNUSED(argc);
    static QCoreApplication app(qtArgc, qtArgv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    checkWalk(bytes);
    checkWalk(palmDatabase(bytes));
    return 0;
}
