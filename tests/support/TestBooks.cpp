/*
 * Builds small MOBI, CHM, EPUB and ZIP files in memory and finds or writes the files tests work
 * with. The byte helpers patch big-endian fields into MOBI headers at fixed offsets, while CHM and
 * ZIP structures are joined from little-endian pieces in file order. makeEpub composes the
 * package's XML and hands it to makeZip; writeDrmBook reads a sample, marks it through withDrmFlag
 * and saves it through write. Nothing is shared between calls but the CRC table.
 */
#include "TestBooks.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <array>

namespace {

// Overwrites four bytes in place; the array must already reach offset + 4, as it is neither
// checked nor grown here.
void put32(QByteArray& b, int offset, quint32 value)
{
    qToBigEndian(value, b.data() + offset);
}

void put16(QByteArray& b, int offset, quint16 value)
{
    qToBigEndian(value, b.data() + offset);
}

QByteArray be32(quint32 value)
{
    QByteArray b(4, '\0');
    put32(b, 0, value);
    return b;
}

QByteArray le16(quint16 value)
{
    QByteArray b(2, '\0');
    qToLittleEndian(value, b.data());
    return b;
}

QByteArray le32(quint32 value)
{
    QByteArray b(4, '\0');
    qToLittleEndian(value, b.data());
    return b;
}

QByteArray le64(quint64 value)
{
    QByteArray b(8, '\0');
    qToLittleEndian(value, b.data());
    return b;
}

// A CHM directory number: 7 bits a byte, most significant first, the top bit set on all but the last.
QByteArray encInt(quint64 value)
{
    // The lowest 7 bits are laid down first with the top bit clear, and higher groups go in front:
    // 300 gives 0x2c, then 0x82 before it, so the bytes are 82 2c. Zero still takes one byte.
    QByteArray b(1, char(value & 0x7f));
    while (value >>= 7)
        b.prepend(char(0x80 | (value & 0x7f)));
    return b;
}

quint32 crc32(const QByteArray& data)
{
    // The 256 remainders of the reflected CRC-32 polynomial, worked out on the first call and kept
    // for later ones.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // ZIP's CRC starts from all ones and is inverted at the end, so empty data gives 0.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

QString TestBooks::fixture(const QString& relativePath)
{
    // Books the tests make for themselves (BigBook) come with a path of their own.
    if (QDir::isAbsolutePath(relativePath))
        return relativePath;
    // FIXTURES_DIR must be a string literal supplied by the build, since QStringLiteral takes
    // nothing else.
    return QStringLiteral(FIXTURES_DIR) + u'/' + relativePath;
}

QStringList TestBooks::malformedFixtures()
{
    // Sorted by name so that the order is the same on each run. The prefix added below makes each
    // result fit to be passed back to fixture(). A missing folder gives an empty list.
    QStringList files = QDir(fixture(QStringLiteral("malformed"))).entryList(QDir::Files, QDir::Name);
    for (QString& file : files)
        file = QStringLiteral("malformed/") + file;
    return files;
}

QByteArray TestBooks::makeMobi(const QByteArray& html, int encoding, const QByteArray& title,
                               const QList<QByteArray>& authors)
{
    // Record 0: PalmDOC header, MOBI header, EXTH, full name. Record 1: the text.
    constexpr int kMobiHeaderLength = 232;
    QByteArray exth;
    if (!authors.isEmpty()) {
        QByteArray records;
        // An EXTH record's length counts its own 8 bytes of type and length, so the author "Ann"
        // is written with length 11.
        for (const QByteArray& author : authors)
            records += be32(100) + be32(quint32(8 + author.size())) + author;
        // The 12 covers the tag, the length and the count. The padding added next is not in the
        // length: with the one author "Ann" the block says 23 and takes 24 bytes.
        exth = "EXTH" + be32(quint32(12 + records.size())) + be32(quint32(authors.size())) + records;
        while (exth.size() % 4)
            exth += '\0';
    }
    QByteArray record0(16 + kMobiHeaderLength, '\0');
    put16(record0, 0, 1);  // no compression
    put32(record0, 4, quint32(html.size()));
    put16(record0, 8, 1);  // one text record
    put16(record0, 10, 4096);
    put16(record0, 12, 0);  // not encrypted
    const int m = 16;
    record0.replace(m, 4, "MOBI");
    put32(record0, m + 4, kMobiHeaderLength);
    put32(record0, m + 8, 2);  // a book
    put32(record0, m + 12, quint32(encoding));
    put32(record0, m + 16, 0x12345678);
    put32(record0, m + 20, 6);
    // Ten index fields, m + 24 to m + 60, are set to "none", because zero would name record 0.
    for (int offset = m + 24; offset < m + 64; offset += 4)
        put32(record0, offset, 0xFFFFFFFF);
    // The text is record 1 alone, so the first record after it would be 2.
    put32(record0, m + 64, 2);  // first non-text record
    // Counted from the start of record 0, where the title follows the EXTH block; without authors
    // it is 248. The padded EXTH size must be used here, or readers would take the title from the
    // wrong place.
    const int nameOffset = 16 + kMobiHeaderLength + exth.size();
    put32(record0, m + 68, quint32(nameOffset));
    put32(record0, m + 72, quint32(title.size()));
    put32(record0, m + 76, 9);  // English
    put32(record0, m + 88, 6);
    put32(record0, m + 92, 0xFFFFFFFF);  // no images
    // This bit tells readers to look for an EXTH block, so it is set only when one was built.
    put32(record0, m + 112, exth.isEmpty() ? 0 : 0x40);
    // This fill has to come before the writes below: it runs over m + 176, m + 180 and other
    // fields that then get their real values.
    for (int offset = m + 148; offset < m + 224; offset += 4)
        put32(record0, offset, 0xFFFFFFFF);
    put16(record0, m + 176, 1);  // first content record
    put16(record0, m + 178, 1);  // last content record
    put32(record0, m + 180, 1);
    put32(record0, m + 196, 0);
    put32(record0, m + 200, 0);
    put32(record0, m + 216, 0);  // no trailing entries
    record0 += exth + title;
    // Adds one to four zeros, never none, so the title is always followed by a zero: 253 bytes
    // grow by 3, and 252 by 4, both to 256.
    record0 += QByteArray(4 - record0.size() % 4, '\0');

    QList<QByteArray> records{record0, html};
    QByteArray file(78, '\0');
    // The name field has 32 bytes; cutting at 31 leaves the closing zero in place.
    QByteArray palmName = title.left(31);
    file.replace(0, palmName.size(), palmName);
    file.replace(60, 8, "BOOKMOBI");
    put16(file, 76, quint16(records.size()));
    // Record 0 starts after the 78-byte header, 8 bytes per list entry and a 2-byte gap: 96 for
    // the two records. The gap itself is appended after the list.
    int offset = 78 + 8 * records.size() + 2;
    for (int i = 0; i < records.size(); ++i) {
        // A list entry is the record's offset, an attribute byte and a 3-byte id, here the
        // record's index.
        file += be32(quint32(offset)) + QByteArray(1, '\0') + QByteArray::fromHex("0000") + QByteArray(1, char(i));
        offset += records[i].size();
    }
    file += QByteArray(2, '\0');
    for (const QByteArray& record : records)
        file += record;
    return file;
}

QByteArray TestBooks::makeChm(const QList<QPair<QByteArray, QByteArray>>& objects, quint32 lcid,
                              const QByteArray& contents, const QByteArray& defaultTopic, const QByteArray& title)
{
    // ITSF header, its section table entry, ITSP header, one PMGL chunk, then section 0 with #SYSTEM and
    // the objects. Everything is uncompressed, so no LZX stream or ::DataSpace objects are needed.
    constexpr quint32 kChunk = 4096;
    constexpr quint32 kItsp = 0x54;
    // The ITSF header (0x60) and the section table (0x18) come first, so the directory starts at
    // 120. Content follows the 84-byte ITSP header and the 4096-byte chunk, at 4300.
    constexpr quint64 kDirectory = 0x60 + 0x18;
    constexpr quint64 kContent = kDirectory + kItsp + kChunk;

    QByteArray system = le32(3);
    const auto record = [&system](quint16 code, const QByteArray& data) {
        // Each #SYSTEM record is a 16-bit code, a 16-bit size and the data. The size of a string
        // includes its closing zero.
        system += le16(code) + le16(quint16(data.size())) + data;
    };
    if (!contents.isEmpty())
        record(0, contents + '\0');
    if (!defaultTopic.isEmpty())
        record(2, defaultTopic + '\0');
    if (!title.isEmpty())
        record(3, title + '\0');
    record(4, le32(lcid) + QByteArray(16, '\0'));

    QByteArray entries;
    QByteArray data;
    // The entry must be made before the bytes are appended, as data.size() is then the object's
    // offset within the content. The encoded 0 names section 0, the uncompressed one.
    const auto store = [&](const QByteArray& name, const QByteArray& bytes) {
        entries += encInt(quint64(name.size())) + name + encInt(0) + encInt(quint64(data.size())) +
                   encInt(quint64(bytes.size()));
        data += bytes;
    };
    // #SYSTEM is not among the caller's objects, which is why the chunk's entry count is
    // objects.size() + 1.
    store("/#SYSTEM", system);
    for (const auto& [name, bytes] : objects)
        store(name, bytes);
    // 0x14 bytes of chunk header and 2 of entry count leave room for 4074 bytes of entries. Larger
    // input gives an empty array, which callers can test for.
    if (entries.size() + 0x14 + 2 > qsizetype(kChunk))
        return QByteArray();  // the small books of the tests fit in one chunk

    // The free space includes the two count bytes that close the chunk. With 100 bytes of entries
    // it is 3976: 3974 zeros, then the count, which brings the chunk to exactly 4096.
    const quint32 freeSpace = kChunk - 0x14 - quint32(entries.size());
    QByteArray chunk = "PMGL" + le32(freeSpace) + le32(0) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + entries;
    chunk += QByteArray(qsizetype(freeSpace) - 2, '\0') + le16(quint16(objects.size() + 1));

    // These fields must add up to kItsp (84) bytes, because kContent is worked out from that
    // constant and not from the array's real size.
    const QByteArray itsp = "ITSP" + le32(1) + le32(kItsp) + le32(0x0a) + le32(kChunk) + le32(2) + le32(1) +
                            le32(0xFFFFFFFF) + le32(0) + le32(0) + le32(0xFFFFFFFF) + le32(1) + le32(lcid) +
                            QByteArray(16, '\0') + le32(kItsp) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF);
    const quint64 fileSize = kContent + quint64(data.size());
    // The two GUIDs as Microsoft's help compiler writes them (readers check them).
    const QByteArray guids = QByteArray::fromHex("10fd017caa7bd0119e0c00a0c922e6ec11fd017caa7bd0119e0c00a0c922e6ec");
    // Likewise fixed at 0x60 bytes, with the section table after it at 0x18; a field added to
    // either would shift all the offsets written here.
    const QByteArray itsf = "ITSF" + le32(3) + le32(0x60) + le32(1) + le32(0) + le32(lcid) + guids + le64(0x60) +
                            le64(0x18) + le64(kDirectory) + le64(kItsp + kChunk) + le64(kContent);
    const QByteArray sectionTable = le32(0x1FE) + le32(0) + le64(fileSize) + le32(0) + le32(0);
    return itsf + sectionTable + itsp + chunk + data;
}

QByteArray TestBooks::withDrmFlag(const QByteArray& mobi)
{
    QByteArray copy = mobi;
    // The record list begins at byte 78, and its first four bytes are the offset of record 0. The
    // input must therefore be a complete MOBI file.
    const quint32 record0 = qFromBigEndian<quint32>(copy.constData() + 78);
    // Offset 12 of the PalmDOC header holds the encryption type, which makeMobi leaves at 0. Only
    // this field changes; the text bytes stay as they were.
    put16(copy, int(record0) + 12, 2);
    return copy;
}

QString TestBooks::writeDrmBook(const QString& dir, const QString& name)
{
    QFile file(fixture(QStringLiteral("mobi/small-weather-calibre.mobi")));
    // An empty path tells the caller that the sample could not be read.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return write(dir, name, withDrmFlag(file.readAll()));
}

QByteArray TestBooks::makeEpub(const EpubParts& parts)
{
    // Titles, authors and chapter bodies go into the XML as they are, so a caller has to escape
    // characters such as & beforehand.
    QByteArray metadata = "<dc:title>" + parts.title + "</dc:title>\n<dc:language>en</dc:language>\n" +
                          "<dc:identifier id=\"uid\">urn:uuid:0f7c1e2a-made-by-tests</dc:identifier>\n";
    for (const QByteArray& author : parts.authors)
        metadata += "<dc:creator>" + author + "</dc:creator>\n";
    metadata += parts.moreMetadata;
    QByteArray manifest;
    QByteArray spine;
    QByteArray list;
    QList<ZipEntry> chapters;
    // One pass makes a chapter's manifest item, spine reference, contents link and archive entry
    // from the same id, which keeps them in step: index 0 is ch1 in all four.
    for (qsizetype i = 0; i < parts.chapters.size(); ++i) {
        const QByteArray id = "ch" + QByteArray::number(i + 1);
        manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        spine += "<itemref idref=\"" + id + "\"/>\n";
        list += "<li><a href=\"" + id + ".xhtml\">Chapter " + QByteArray::number(i + 1) + "</a></li>\n";
        chapters.append({"OEBPS/" + id + ".xhtml",
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                         "<head><title>" +
                             parts.title + "</title></head>\n<body>\n" + parts.chapters[i] + "\n</body>\n</html>\n",
                         false, true});
    }
    QByteArray navigation;
    if (parts.epub3) {
        manifest += "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
        navigation =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
            "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n<head><title>Contents</title></head>\n<body>\n"
            "<nav epub:type=\"toc\"><ol>\n" +
            list + "</ol></nav>\n</body>\n</html>\n";
    } else {
        // The id "ncx" is what the spine's toc attribute refers to in an EPUB 2 package; the two
        // must change together.
        manifest += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
        QByteArray points;
        for (qsizetype i = 0; i < parts.chapters.size(); ++i) {
            const QByteArray n = QByteArray::number(i + 1);
            points += "<navPoint id=\"p" + n + "\" playOrder=\"" + n + "\"><navLabel><text>Chapter " + n +
                      "</text></navLabel><content src=\"ch" + n + ".xhtml\"/></navPoint>\n";
        }
        navigation =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
            "version=\"2005-1\">\n<navMap>\n" +
            points + "</navMap>\n</ncx>\n";
    }
    // Items named in spineBefore need a matching entry in moreManifest, since the generated
    // manifest knows only the chapters and the contents file.
    const QByteArray opf =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
        "version=\"" +
        QByteArray(parts.epub3 ? "3.0" : "2.0") +
        "\" unique-identifier=\"uid\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:opf=\"http://www.idpf.org/2007/opf\">\n" +
        metadata + "</metadata>\n<manifest>\n" + manifest + parts.moreManifest + "</manifest>\n<spine" +
        QByteArray(parts.epub3 ? "" : " toc=\"ncx\"") + ">\n" + parts.spineBefore + spine + "</spine>\n</package>\n";
    const QByteArray container =
        "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
        "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
        "</rootfiles>\n</container>\n";
    // Left undeflated, so that its type can be read as plain bytes: as first entry its data starts
    // at byte 38, after a 30-byte header and the 8-byte name.
    const ZipEntry mimetype{"mimetype", "application/epub+zip"};
    QList<ZipEntry> entries;
    if (parts.mimetypeFirst)
        entries.append(mimetype);
    entries.append({"META-INF/container.xml", container, false, true});
    entries.append({"OEBPS/content.opf", opf, false, true});
    entries.append(chapters);
    // The hrefs in the manifest are relative to content.opf, hence the OEBPS/ prefix on the stored
    // names.
    entries.append({parts.epub3 ? "OEBPS/nav.xhtml" : "OEBPS/toc.ncx", navigation, false, true});
    entries.append(parts.moreEntries);
    if (!parts.mimetypeFirst)
        entries.append(mimetype);
    return makeZip(entries);
}

QString TestBooks::write(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir + u'/' + name;
    // The folder must exist; a file already there under this name is overwritten.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QByteArray TestBooks::makeZip(const QList<ZipEntry>& entries, bool streamed)
{
    QByteArray zip;
    QByteArray directory;
    for (const ZipEntry& entry : entries) {
        // qCompress gives a 4-byte size, a zlib header and an Adler-32 around the raw deflate.
        const QByteArray packed = entry.deflate ? qCompress(entry.data, 9).mid(6).chopped(4) : entry.data;
        // Taken over the unpacked data, as ZIP requires, even when the entry is deflated.
        const quint32 crc = crc32(entry.data);
        // Bit 3 announces that the CRC and sizes come after the data.
        const quint16 flags = streamed ? 8 : 0;
        const quint16 method = entry.deflate ? 8 : 0;
        // Unix modes of a symbolic link and of a plain file. They are stored only in the central
        // directory, so a streamed archive carries no sign that an entry is a link.
        const quint32 mode = entry.link ? 0120777 : 0100644;
        // Read before the local header is appended, as the directory must point at that header's
        // first byte.
        const quint32 offset = quint32(zip.size());
        zip += le32(0x04034b50) + le16(20) + le16(flags) + le16(method) + le32(0);
        zip += streamed ? le32(0) + le32(0) + le32(0)
                        : le32(crc) + le32(quint32(packed.size())) + le32(quint32(entry.data.size()));
        zip += le16(quint16(entry.name.size())) + le16(0) + entry.name + packed;
        if (streamed)
            zip += le32(0x08074b50) + le32(crc) + le32(quint32(packed.size())) + le32(quint32(entry.data.size()));
        // The high byte of 0x0314 names Unix as the maker, which lets unpackers read the upper
        // half of the attributes as a file mode.
        directory += le32(0x02014b50) + le16(0x0314) + le16(20) + le16(flags) + le16(method) + le32(0);
        directory += le32(crc) + le32(quint32(packed.size())) + le32(quint32(entry.data.size()));
        directory += le16(quint16(entry.name.size())) + le16(0) + le16(0) + le16(0) + le16(0);
        directory += le32(mode << 16) + le32(offset) + entry.name;
    }
    if (streamed)
        return zip;
    // The end record needs the directory's own offset, so this is read before the directory is
    // appended.
    const quint32 start = quint32(zip.size());
    zip += directory;
    // The entry count appears twice, for this disk and for the whole archive, in 16 bits each.
    zip += le32(0x06054b50) + le16(0) + le16(0) + le16(quint16(entries.size())) + le16(quint16(entries.size()));
    zip += le32(quint32(directory.size())) + le32(start) + le16(0);
    return zip;
}
