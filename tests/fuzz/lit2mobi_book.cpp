// libFuzzer target: lit2mobi from the exploded book on: its package reader (OebPackage), the text
// builder and the book writer, as lit2mobi runs them after clit. The input is the exploded book,
// files separated by NUL bytes, each a name line then its bytes:
//
//   book.opf\n<package ...>...</package>\0OEBPS/ch1.xhtml\n<html>...\0images/c.jpg\n...
//
// The files are written into a private folder (names cleaned to stay inside it) and the folder is
// deleted after each input. A written book is read back: its EXTH records through the engine's
// walk, and its text records through a PalmDOC decoder of this file's own.
//
// A finding is a crash, a sanitizer report, or a broken rule: a package that reads has a spine;
// a book that fits in a MOBI file is written; its text records decode to exactly the built text;
// the walk finds the metadata the package gave.

#include "FuzzSupport.h"
#include "MobiBookWriter.h"
#include "MobiHeaderMetadata.h"
#include "MobiTextBuilder.h"
#include "OebPackage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMaxFiles = 24;
constexpr int kMaxFolderDepth = 3;

QString scratch;

using FuzzSupport::check;

// A relative path of at most kMaxFolderDepth folders made of the name line's safe characters.
QString cleanName(const QByteArray& line, int index)
{
    QStringList parts;
    for (const QByteArray& part : line.split('/')) {
        QByteArray kept;
        for (const char c : part) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-')
                kept += c;
        }
        if (kept.isEmpty() || kept == "." || kept == "..")
            continue;
        parts << QString::fromLatin1(kept.left(40));
    }
    while (parts.size() > kMaxFolderDepth + 1)
        parts.removeFirst();
    if (parts.isEmpty())
        parts << QStringLiteral("file%1").arg(index);
    return parts.join(u'/');
}

// The bytes one PalmDOC record decodes to, or a null array when the record is not well formed.
QByteArray palmDocDecode(const QByteArray& record)
{
    QByteArray out;
    const auto* p = reinterpret_cast<const unsigned char*>(record.constData());
    const qsizetype n = record.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned c = p[i++];
        if (c == 0 || (c >= 0x09 && c <= 0x7f)) {
            out += char(c);
        } else if (c >= 0x01 && c <= 0x08) {
            if (i + c > n)
                return {};
            out.append(record.constData() + i, c);
            i += c;
        } else if (c >= 0xc0) {
            out += ' ';
            out += char(c ^ 0x80);
        } else {
            if (i >= n)
                return {};
            const unsigned pair = (c << 8) | p[i++];
            const qsizetype distance = (pair >> 3) & 0x7ff;
            const qsizetype length = (pair & 7) + 3;
            if (distance == 0 || distance > out.size())
                return {};
            for (qsizetype k = 0; k < length; ++k)
                out += out.at(out.size() - distance);
        }
    }
    return out;
}

void checkBook(const QByteArray& book, const MobiBookWriter::Metadata& metadata, const QByteArray& text)
{
    check(book.size() >= 86 && book.mid(60, 8) == "BOOKMOBI", "no Palm database of a MOBI book");
    const int records = qFromBigEndian<quint16>(book.constData() + 76);
    const auto recordAt = [&](int i) {
        check(78 + 8 * (i + 1) <= book.size(), "record list cut short");
        const quint32 start = qFromBigEndian<quint32>(book.constData() + 78 + 8 * i);
        const quint32 end =
            i + 1 < records ? qFromBigEndian<quint32>(book.constData() + 78 + 8 * (i + 1)) : quint32(book.size());
        check(start <= end && end <= quint32(book.size()), "record outside the file");
        return book.mid(start, end - start);
    };
    const QByteArray record0 = recordAt(0);
    check(record0.size() >= 16, "record 0 too short");
    const int textRecords = qFromBigEndian<quint16>(record0.constData() + 8);
    check(textRecords < records, "more text records than records");
    QByteArray decoded;
    for (int i = 1; i <= textRecords; ++i) {
        const QByteArray piece = palmDocDecode(recordAt(i));
        check(!piece.isNull() || recordAt(i).isEmpty(), "text record that does not decode", QString::number(i));
        check(piece.size() <= MobiBookWriter::kTextRecordSize, "text record over 4096 bytes", QString::number(i));
        decoded += piece;
    }
    check(decoded == text, "the text records do not hold the text");

    QHash<QString, QString> properties;
    QBuffer buffer;
    buffer.setData(book);
    buffer.open(QIODevice::ReadOnly);
    const qint64 offset = MobiHeaderMetadata::mobiRecord0Offset(buffer);
    check(offset >= 0, "the engine takes the book for no MOBI book");
    MobiHeaderMetadata::ReadMobiExthProperties(buffer, offset, properties);
    const auto expect = [&](const char* key, const QString& value) {
        // What goes in as text comes out as its UTF-8 read back.
        const QString written = QString::fromUtf8(value.toUtf8());
        check(properties.value(QLatin1String(key)) == written, key, properties.value(QLatin1String(key)) + u'|' + written);
    };
    expect("doc.publisher", metadata.publisher);
    expect("doc.ibsn", metadata.isbn);
    expect("doc.date", metadata.date);
    expect("doc.rights", metadata.rights);
    QString contributor;
    for (const QString& c : metadata.contributors) {
        if (!c.isEmpty())
            contributor = c;
    }
    expect("doc.contributor", contributor);
    QStringList authors;
    for (const QString& author : metadata.authors) {
        if (!author.isEmpty())
            authors << QString::fromUtf8(author.toUtf8()).trimmed();
    }
    expect("doc.authors", authors.join(QStringLiteral(" & ")));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::quietLogUnlessAsked();
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    Q_UNUSED(argc);
    static QCoreApplication app(qtArgc, qtArgv);
    // In memory where the system offers it: every input writes and deletes a few files.
    const QString base =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    scratch = FuzzSupport::workFolder(base, "pagora-fuzz-lit2mobi-XXXXXX");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString root = scratch + QStringLiteral("/book");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> files = input.split('\0');
    for (int i = 0; i < files.size() && i < kMaxFiles; ++i) {
        const QByteArray& file = files.at(i);
        const qsizetype newline = file.indexOf('\n');
        const QString name = cleanName(newline < 0 ? file : file.left(newline), i);
        const QString path = root + u'/' + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (out.open(QIODevice::WriteOnly) && newline >= 0)
            out.write(file.mid(newline + 1));
    }

    OebPackage package;
    QString error;
    if (!package.read(root, &error))
        return 0;
    check(!package.spine().isEmpty(), "a package read with an empty spine");
    for (const QString& path : package.spine())
        check(package.isInside(path), "a spine document outside the book", path);

    MobiTextBuilder text(package);
    if (!text.build(&error))
        return 0;
    QList<QByteArray> images;
    for (const QString& path : text.images()) {
        check(package.isInside(path), "an image outside the book", path);
        QFile image(path);
        if (!image.open(QIODevice::ReadOnly))
            return 0;
        images.append(image.readAll());
    }

    MobiBookWriter writer;
    const MobiBookWriter::Metadata metadata{package.title(),        package.creators(), package.publisher(),
                                            package.isbn(),         package.date(),     package.contributors(),
                                            package.rights(),       package.language()};
    writer.setMetadata(metadata);
    writer.setText(text.text());
    writer.setImages(images);
    writer.setCoverIndex(text.coverIndex());
    const QByteArray book = writer.book();
    if (writer.recordCount() > MobiBookWriter::kMaxRecords) {
        check(book.isEmpty(), "a book of too many records written");
        return 0;
    }
    checkBook(book, metadata, text.text());
    return 0;
}
