#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Paths of the shared sample books, and small books the tests make for themselves.
namespace TestBooks {

QString fixture(const QString& relativePath);

// The files of the sample set that are damaged on purpose (malformed/*).
QStringList malformedFixtures();

// A minimal MOBI 6 book (PalmDOC, uncompressed) whose text is `html` in the given MOBI text
// encoding (1252 or 65001), with `title` as its full name and EXTH authors if any.
QByteArray makeMobi(const QByteArray& html, int encoding, const QByteArray& title,
                    const QList<QByteArray>& authors = {});

// A compiled help file (.chm) that stores `objects` (name such as "/page.html", bytes) uncompressed, listed
// in the given order in one directory chunk, with a #SYSTEM naming the language id and, where not empty,
// the contents file, the default topic and the title.
QByteArray makeChm(const QList<QPair<QByteArray, QByteArray>>& objects, quint32 lcid, const QByteArray& contents = {},
                   const QByteArray& defaultTopic = {}, const QByteArray& title = {});

// One entry of a ZIP archive made by makeZip.
struct ZipEntry {
    QByteArray name;  // as stored: bytes, no UTF-8 flag, as a Unix zip tool writes them
    QByteArray data;  // a link's data is its target
    bool link = false;
    bool deflate = false;
};

// A ZIP archive of `entries`, made on "Unix". With `streamed`, every entry's sizes follow its data
// and no central directory is written: what a stream cut short leaves, which an unpacker can only
// salvage entry by entry, sizes unknown beforehand.
QByteArray makeZip(const QList<ZipEntry>& entries, bool streamed = false);

// What makeEpub writes into a small EPUB book.
struct EpubParts {
    QByteArray title;
    QList<QByteArray> authors;
    // The XHTML bodies of the chapters OEBPS/ch1.xhtml, ch2.xhtml, ..., in reading order.
    QList<QByteArray> chapters;
    // EPUB 3, with a navigation document listing the chapters and no NCX; else EPUB 2 with an NCX.
    bool epub3 = true;
    // Whether `mimetype` is the archive's first entry (else its last).
    bool mimetypeFirst = true;
    // Raw package XML: more metadata elements, manifest items, and spine items read before the
    // chapters.
    QByteArray moreMetadata;
    QByteArray moreManifest;
    QByteArray spineBefore;
    // More entries of the archive (encryption.xml, files with odd names).
    QList<ZipEntry> moreEntries;
};

// An EPUB archive of `parts`: mimetype, META-INF/container.xml, OEBPS/content.opf, the chapters,
// the navigation document or NCX, deflated as books are.
QByteArray makeEpub(const EpubParts& parts);

// A copy of `mobi` whose text is marked as encrypted.
QByteArray withDrmFlag(const QByteArray& mobi);

// Writes a copy of a sample book, marked as encrypted, to `dir/name`; returns the path.
QString writeDrmBook(const QString& dir, const QString& name);

// Writes `bytes` to `dir/name` and returns the path.
QString write(const QString& dir, const QString& name, const QByteArray& bytes);

}  // namespace TestBooks
