/*
 * Puts EPUB books through the reader and checks what comes out: load status, properties, contents,
 * sections, resources and, in two tests, the laid-out text. The books are either fixtures or a
 * TestBooks::EpubParts that a test alters, makeEpub() turns into archive bytes and write() stores
 * in a temporary directory. textOf() then brings the sections down to plain text, so that a test
 * can look for sentences and for their order. Address resolving, ISBN recognition and format
 * sniffing are called directly, without reading a book. The tests share constants and the
 * threeChapters() baseline but no changing state, so each can run alone.
 */
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "BookContent.h"
#include "BookReaders.h"
#include "EngineCommands.h"
#include "ZipArchive.h"
#include "EpubReader.h"
#include "LVDocView.h"
#include "StripLayout.h"
#include "TestBooks.h"

using TestBooks::fixture;

// oddBooks_data() uses both types as column types, and Qt Test keeps table cells by their
// metatype.
Q_DECLARE_METATYPE(LoadStatus)
Q_DECLARE_METATYPE(TestBooks::EpubParts)

namespace {

// The visible text of all sections, tags left out, white space folded.
QString textOf(const BookContent& book)
{
    // Tags are removed without leaving a gap, so "<h1>One</h1><p>The" becomes "OneThe". Sentences
    // looked for must therefore lie within one element, and entities are not decoded here.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text;
    // The space after each section keeps the last word of one file apart from the first word of
    // the next. The "chapters not in UTF-8" row depends on it, as it looks for two sentences
    // across that border.
    for (const BookSection& section : book.sections)
        text += section.htmlText().remove(tag) + u' ';
    return text.simplified();
}

// The sound book from which the tests build their variants. Each chapter has a sentence of its
// own, so finding one tells which chapter was read. oddBooks_data() repeats two of these sentences
// literally, so they must be changed together.
TestBooks::EpubParts threeChapters()
{
    TestBooks::EpubParts parts;
    parts.title = "Three Short Chapters";
    parts.authors = {"Ada Wren", "Bo Lind"};
    parts.chapters = {"<h1>One</h1><p>The first chapter starts with a grey gull.</p>",
                      "<h1>Two</h1><p>The second chapter keeps a green lantern.</p>",
                      "<h1>Three</h1><p>The third chapter ends with a quiet bell.</p>"};
    return parts;
}

// Declares the first chapter itself as enciphered. The URI is the full archive name, the same name
// that the contents test expects for chapter one.
const QByteArray kEncryptedChapterOne =
    "<?xml version=\"1.0\"?>\n<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
    "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">\n<enc:EncryptedData>"
    "<enc:EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
    "<enc:CipherData><enc:CipherReference URI=\"OEBPS/ch1.xhtml\"/></enc:CipherData></enc:EncryptedData>\n"
    "</encryption>\n";

// Builds the same kind of declaration for a font, with the algorithm left to the caller. The first
// literal is wrapped in QByteArray because two plain char pointers cannot be joined with +.
QByteArray obfuscatedFont(const char* algorithm)
{
    return QByteArray(
               "<?xml version=\"1.0\"?>\n<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
               "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">\n<enc:EncryptedData>"
               "<enc:EncryptionMethod Algorithm=\"") +
           algorithm +
           "\"/><enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/serif.otf\"/></enc:CipherData>"
           "</enc:EncryptedData>\n</encryption>\n";
}

}  // namespace

// Qt Test runs the private slots in the order of declaration. A slot named like another with
// "_data" added is not a test: it fills the table, and the test then runs once for each row.
class TestEpubReader : public QObject {
    Q_OBJECT
private slots:
    void readsTheSampleBooks_data();
    void readsTheSampleBooks();
    void samplePicturesAndStyleSheetsAreResources();
    void styleSheetsApply();
    void metadataFillsTheProperties();
    void isbnForms_data();
    void isbnForms();
    void contentsComeFromTheNavigationOrTheNcx_data();
    void contentsComeFromTheNavigationOrTheNcx();
    void oddBooks_data();
    void oddBooks();
    void entryNamesResolve_data();
    void entryNamesResolve();
    void selfClosedElementsHoldNoText();
    void headsAreSniffed_data();
    void headsAreSniffed();
};

// Every row gives a sentence from the start, from deep inside and from the end of a book, so a
// reader that stops early or mixes up the files is noticed. Several authors are expected as one
// string joined by " & ".
void TestEpubReader::readsTheSampleBooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("deep");
    QTest::addColumn<QString>("last");
    QTest::newRow("lantern") << "epub/lantern-ledger.epub"
                             << "The Lantern Ledger"
                             << "Margaret Ellison & Tomás Ruiz-Ortega"
                             << "Every lamp on Kestrel Point was lit at dusk by the same patient hand."
                             << "Deep in the ledger the clerk found that the harbour accounts of 1893 were signed by a "
                                "heron named Quillon."
                             << "Here the Lantern Ledger ends, with the lamp still burning over the empty bay.";
    QTest::newRow("mayak") << "epub/mayak-zapiski.epub"
                           << "Записки смотрителя маяка"
                           << "Анна Петрова & Иван Сидоров"
                           << "Маяк на мысе Кестрел зажигали каждый вечер ровно в семь часов."
                           << "Глубоко в архиве нашлась карта острова Велл, которого никогда не существовало."
                           << "На этом записки смотрителя заканчиваются.";
    QTest::newRow("weather") << "epub/small-weather.epub"
                             << "A Small Book of Weather"
                             << "Alice Norberg & Ben Castell"
                             << "The barometer in the hall fell three points before breakfast."
                             << "Near the end of the book the rain gauge overflowed into the teacup of Mrs Pellow."
                             << "And that was the whole of the weather for the year.";
}

// Goes in through BookReaders::read() and not EpubReader::read(), so the general entrance is
// tested with real files as well.
void TestEpubReader::readsTheSampleBooks()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, authors);
    QFETCH(QString, first);
    QFETCH(QString, deep);
    QFETCH(QString, last);
    BookContent book;
    QCOMPARE(BookReaders::read(fixture(file), book), LoadStatus::Ok);
    QCOMPARE(book.properties.value("doc.title"), title);
    QCOMPARE(book.properties.value("doc.authors"), authors);
    const QString text = textOf(book);
    // In reading order: the first sentence before the deep one before the last.
    const qsizetype firstAt = text.indexOf(first);
    const qsizetype deepAt = text.indexOf(deep);
    const qsizetype lastAt = text.indexOf(last);
    // This check has to come first. indexOf() gives -1 for a missing sentence, and once firstAt is
    // known to be 0 or more, the two comparisons below also fail when the deep or the last
    // sentence is missing.
    QVERIFY2(firstAt >= 0, qPrintable(text.left(300)));
    QVERIFY(deepAt > firstAt);
    QVERIFY(lastAt > deepAt);
    // Sections are the package's files, named as in the archive.
    for (const BookSection& section : book.sections)
        QVERIFY2(section.path.startsWith("OEBPS/") && section.path.endsWith(".xhtml"), qPrintable(section.path));
}

// Resources are looked up by their full archive names, folder included, and not by the shorter
// addresses written in the chapters.
void TestEpubReader::samplePicturesAndStyleSheetsAreResources()
{
    BookContent book;
    QCOMPARE(EpubReader::read(fixture("epub/lantern-ledger.epub"), book), LoadStatus::Ok);
    for (const char* name : {"OEBPS/style.css", "OEBPS/images/cover.jpg", "OEBPS/images/fig1.jpg",
                             "OEBPS/images/fig2.png", "OEBPS/images/fig3.gif"}) {
        // Presence is tested before the value, because value() gives an empty array for an unknown
        // key and the next check could not tell a missing file from an empty one.
        QVERIFY2(book.resources.contains(name), name);
        QVERIFY(!book.resources.value(name).isEmpty());
    }
    QVERIFY(book.resources.value("OEBPS/style.css").contains("text-indent"));
    // The first byte of the PNG signature is not valid text on its own, so this also shows that
    // picture bytes are not passed through a text decoder. The escape ends at 89 because P is no
    // hex digit.
    QVERIFY(book.resources.value("OEBPS/images/fig2.png").startsWith("\x89PNG"));
}

// Follows the style sheet all the way into the layout: the book is read, prepared and laid out,
// and then the alignment of the blocks in the first document is looked at.
void TestEpubReader::styleSheetsApply()
{
    // The book's style sheet, linked from each chapter, centres the title and the "center" class.
    BookContent book;
    QCOMPARE(EpubReader::read(fixture("epub/lantern-ledger.epub"), book), LoadStatus::Ok);
    book.prepareForLayout();
    StripLayout layout(book);
    layout.setViewSize(800, 600);
    QTextDocument* doc = layout.document(0);
    QStringList centred;
    QStringList other;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        // Alignment is a set of flags, hence the & and not a comparison. Blocks of white space are
        // passed over, and the conditional picks the list itself, so the text is appended to one
        // of the two.
        if (!block.text().trimmed().isEmpty())
            (block.blockFormat().alignment() & Qt::AlignHCenter ? centred : other)
                << block.text().remove(QChar(0x00AD)).trimmed();  // soft hyphens from the layout
    }
    // The lists are compared whole, so a further block, a missing one or a changed order fails
    // too. The parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    QCOMPARE(centred, (QStringList{"The Lantern Ledger", u"by Margaret Ellison & Tomás Ruiz-Ortega"_qs,
                                   "Harbour Light Press, 2019"}));
    QCOMPARE(other, QStringList{"Every lamp on Kestrel Point was lit at dusk by the same patient hand."});
}

// Uses the EPUB 2 form of the metadata, in which the role and the scheme are opf: attributes on
// the element itself.
void TestEpubReader::metadataFillsTheProperties()
{
    TestBooks::EpubParts parts = threeChapters();
    parts.epub3 = false;
    // The last creator has the role "ill" and must not join the two authors from threeChapters(),
    // while the contributor is reported under a key of its own.
    parts.moreMetadata =
        "<dc:publisher>Gull Press</dc:publisher>\n"
        "<dc:identifier opf:scheme=\"ISBN\">978-0-306-40615-7</dc:identifier>\n"
        "<dc:date>2021-05-04</dc:date>\n"
        "<dc:contributor opf:role=\"edt\">Cy Marsh</dc:contributor>\n"
        "<dc:rights>All rights reserved.</dc:rights>\n"
        "<dc:creator opf:role=\"ill\">Di Pike</dc:creator>\n";
    // The directory is deleted with everything in it when this object goes, so it must live until
    // the book has been read.
    QTemporaryDir dir;
    BookContent book;
    QCOMPARE(EpubReader::read(TestBooks::write(dir.path(), "meta.epub", TestBooks::makeEpub(parts)), book),
             LoadStatus::Ok);
    QCOMPARE(book.properties.value("doc.title"), QString("Three Short Chapters"));
    // The illustrator is no author.
    QCOMPARE(book.properties.value("doc.authors"), QString("Ada Wren & Bo Lind"));
    QCOMPARE(book.properties.value("doc.publisher"), QString("Gull Press"));
    // The number keeps its hyphens as written; nothing is normalized on the way to the property.
    QCOMPARE(book.properties.value("doc.ibsn"), QString("978-0-306-40615-7"));
    QCOMPARE(book.properties.value("doc.date"), QString("2021-05-04"));
    QCOMPARE(book.properties.value("doc.contributor"), QString("Cy Marsh"));
    QCOMPARE(book.properties.value("doc.rights"), QString("All rights reserved."));
}

// An empty expected value means that the identifier is no ISBN. With a scheme of ISBN, in either
// case, or a urn:isbn: prefix the kind is stated; without them the count of digits has to decide.
void TestEpubReader::isbnForms_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("isbn");
    QTest::newRow("scheme") << "9780306406157"
                            << "ISBN"
                            << "9780306406157";
    QTest::newRow("scheme in lower case") << "0-306-40615-2"
                                          << "isbn"
                                          << "0-306-40615-2";
    // The prefix takes the place of the scheme here and is cut off the result.
    QTest::newRow("urn") << "urn:isbn:9780306406157"
                         << ""
                         << "9780306406157";
    // Without the hyphens this has 3 + 1 + 3 + 5 + 1 = 13 digits, which is enough to be taken as
    // an ISBN without any scheme.
    QTest::newRow("bare 13 digits") << "978-0-306-40615-7"
                                    << ""
                                    << "978-0-306-40615-7";
    // In a ten-place ISBN the last place may be X, standing for ten, so a test for digits alone
    // would turn this one away.
    QTest::newRow("bare 10 with X") << "080442957X"
                                    << ""
                                    << "080442957X";
    // Also an urn with hyphens and many digits, but of another kind, so neither the prefix nor the
    // digits may make it an ISBN.
    QTest::newRow("uuid") << "urn:uuid:1ec3d0c5-7ee2-55d2-bfbf-105b9b698804"
                          << "UUID"
                          << "";
    // Eleven digits fit neither the form with 10 places nor the one with 13.
    QTest::newRow("eleven digits") << "12345678901"
                                   << ""
                                   << "";
}

void TestEpubReader::isbnForms()
{
    QFETCH(QString, identifier);
    QFETCH(QString, scheme);
    QFETCH(QString, isbn);
    QCOMPARE(EpubReader::isbnOf(identifier, scheme), isbn);
}

// Both kinds of book must give the same contents, so the rows differ in the flag alone.
void TestEpubReader::contentsComeFromTheNavigationOrTheNcx_data()
{
    QTest::addColumn<bool>("epub3");
    QTest::newRow("EPUB 3 navigation document") << true;
    QTest::newRow("EPUB 2 NCX") << false;
}

void TestEpubReader::contentsComeFromTheNavigationOrTheNcx()
{
    QFETCH(bool, epub3);
    // The headings in these chapters are "One", "Two" and "Three", while the titles expected below
    // are "Chapter 1" to "Chapter 3". Titles taken from the chapter text would therefore fail.
    TestBooks::EpubParts parts = threeChapters();
    parts.epub3 = epub3;
    QTemporaryDir dir;
    BookContent book;
    QCOMPARE(EpubReader::read(TestBooks::write(dir.path(), "contents.epub", TestBooks::makeEpub(parts)), book),
             LoadStatus::Ok);
    // QCOMPARE leaves the function when it fails, so the loop below never indexes past the end of
    // a shorter list.
    QCOMPARE(book.contents.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(book.contents[i].title, QStringLiteral("Chapter %1").arg(i + 1));
        // Targets are full archive names, the form that section paths have too: for i = 0 this is
        // "OEBPS/ch1.xhtml".
        QCOMPARE(book.contents[i].target, QStringLiteral("OEBPS/ch%1.xhtml").arg(i + 1));
        QCOMPARE(book.contents[i].depth, 0);
    }
    // The navigation document is no chapter of the book.
    QCOMPARE(book.sections.size(), 3);
}

// Each row is a book with one peculiarity. The variable is filled afresh from threeChapters()
// before each change, as otherwise the alterations of one row would carry over into the next.
void TestEpubReader::oddBooks_data()
{
    QTest::addColumn<TestBooks::EpubParts>("parts");
    QTest::addColumn<LoadStatus>("status");
    QTest::addColumn<QString>("shown");   // a sentence that is read, when the book opens
    QTest::addColumn<QString>("hidden");  // one that must not be

    const QString first = QStringLiteral("The first chapter starts with a grey gull.");
    const QString third = QStringLiteral("The third chapter ends with a quiet bell.");
    TestBooks::EpubParts parts = threeChapters();
    QTest::newRow("plain") << parts << LoadStatus::Ok << first << QString();

    parts = threeChapters();
    // One spine item is in the manifest but has no file in the archive, the other is not even in
    // the manifest. Both stand before the real chapters, so giving up at the first bad item would
    // lose the whole text.
    parts.moreManifest = "<item id=\"gone\" href=\"gone.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
    parts.spineBefore = "<itemref idref=\"gone\"/>\n<itemref idref=\"not-in-manifest\"/>\n";
    QTest::newRow("spine items missing") << parts << LoadStatus::Ok << first << QString();

    parts = threeChapters();
    // The EPUB container format wants this entry first; a book that has it elsewhere must still
    // open.
    parts.mimetypeFirst = false;
    QTest::newRow("mimetype stored last") << parts << LoadStatus::Ok << third << QString();

    parts = threeChapters();
    // Addresses count from OEBPS/, so "../../secret.xhtml" goes to the root with the first step
    // and above it with the second.
    parts.moreManifest =
        "<item id=\"out\" href=\"../../secret.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"up\" href=\"../../../up.css\" media-type=\"text/css\"/>\n";
    parts.spineBefore = "<itemref idref=\"out\"/>\n";
    // The archive really holds entries with ".." in their names. Joining the folder and the
    // address and then shortening the result, OEBPS/../../secret.xhtml to ../secret.xhtml, would
    // find the first of them.
    parts.moreEntries = {{"../secret.xhtml", "<html><body><p>A secret from outside the book.</p></body></html>"},
                         {"../up.css", "p { color: red }"}};
    QTest::newRow("names climbing out") << parts << LoadStatus::Ok << first
                                        << QStringLiteral("A secret from outside the book.");

    // A chapter in the code page its XML declaration names, and one in UTF-16 with a byte order mark.
    parts = threeChapters();
    parts.moreManifest =
        "<item id=\"ru\" href=\"ru.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "<item id=\"wide\" href=\"wide.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
    parts.spineBefore = "<itemref idref=\"ru\"/>\n<itemref idref=\"wide\"/>\n";
    const QString russian = QStringLiteral("Маяк зажигали в семь часов.");
    const QString wide = QStringLiteral("Ο φάρος ανάβει στις επτά.");
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    // The bytes of the first chapter are written as escapes, so they reach the archive unchanged
    // whatever the encoding of this source file. The second chapter goes through the encoder,
    // which puts the mark in front.
    parts.moreEntries = {
        {"OEBPS/ru.xhtml",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" +
             QByteArray(
                 "\xcc\xe0\xff\xea \xe7\xe0\xe6\xe8\xe3\xe0\xeb\xe8 \xe2 \xf1\xe5\xec\xfc \xf7\xe0\xf1\xee\xe2.") +
             "</p></body></html>"},
        {"OEBPS/wide.xhtml", utf16.encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"
                                                         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>") +
                                          wide + QStringLiteral("</p></body></html>"))}};
    // Both sentences are sought as one string, which also proves that the two sections follow each
    // other in spine order.
    QTest::newRow("chapters not in UTF-8") << parts << LoadStatus::Ok << russian + u' ' + wide << QString();

    // A chapter of 2 MB that packs into a few kilobytes: more than a hundred times the archive's
    // size, so it is not read; the chapters after it are.
    parts = threeChapters();
    // The filler is 200,000 times 11 bytes, or 2,200,000 in all. The sentence that must stay
    // hidden stands at the very start, so a chapter read in part and then cut off would fail as
    // well.
    parts.chapters[0] = "<p>The flood begins here.</p>" + QByteArray("<p>wave</p>").repeated(200000);
    QTest::newRow("chapter unpacking past the bound")
        << parts << LoadStatus::Ok << third << QStringLiteral("The flood begins here.");

    parts = threeChapters();
    // One enciphered chapter is enough for the Drm status, even though the other two are stored
    // plainly.
    parts.moreEntries = {{"META-INF/encryption.xml", kEncryptedChapterOne}};
    QTest::newRow("chapter encrypted") << parts << LoadStatus::Drm << QString() << QString();

    // These two algorithms only scramble embedded fonts. The text stays readable, so such a
    // declaration must not be taken for copy protection of the book.
    for (const char* algorithm : {"http://www.idpf.org/2008/embedding", "http://ns.adobe.com/pdf/enc#RC"}) {
        parts = threeChapters();
        parts.moreManifest = "<item id=\"font\" href=\"fonts/serif.otf\" media-type=\"font/otf\"/>\n";
        parts.moreEntries = {{"META-INF/encryption.xml", obfuscatedFont(algorithm)},
                             {"OEBPS/fonts/serif.otf", QByteArray(64, '\x5a')}};
        QTest::newRow(qPrintable(QStringLiteral("font obfuscated by %1").arg(algorithm)))
            << parts << LoadStatus::Ok << third << QString();
    }

    parts = threeChapters();
    parts.moreManifest = "<item id=\"gone\" href=\"gone.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
    parts.spineBefore = "<itemref idref=\"gone\"/>\n";
    // With the chapters gone, the spine is left with an item that has no file. The "spine items
    // missing" row has the same gap but still opens, because chapters remain there.
    parts.chapters.clear();
    QTest::newRow("no chapter in the archive") << parts << LoadStatus::Damaged << QString() << QString();
}

void TestEpubReader::oddBooks()
{
    QFETCH(TestBooks::EpubParts, parts);
    QFETCH(LoadStatus, status);
    QFETCH(QString, shown);
    QFETCH(QString, hidden);
    QTemporaryDir dir;
    BookContent book;
    QCOMPARE(BookReaders::read(TestBooks::write(dir.path(), "odd.epub", TestBooks::makeEpub(parts)), book), status);
    // The rows that expect a failure have nothing to look for, so the test ends once the status is
    // right.
    if (status != LoadStatus::Ok)
        return;
    const QString text = textOf(book);
    QVERIFY2(text.contains(shown), qPrintable(text));
    // Every string contains the empty one, so without this condition the rows that hide nothing
    // would fail.
    if (!hidden.isEmpty())
        QVERIFY(!text.contains(hidden));
    // Aimed at the "names climbing out" row: its ../up.css holds this text, which must not turn up
    // under any resource name.
    for (auto it = book.resources.cbegin(); it != book.resources.cend(); ++it)
        QVERIFY2(!it.value().contains("color: red"), qPrintable(it.key()));
}

// "from" is the archive name of the referring file, whose folder is the starting point. An empty
// "entry" means that the address leads to nothing in the archive.
void TestEpubReader::entryNamesResolve_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("entry");
    QTest::newRow("beside") << "OEBPS/content.opf"
                            << "ch1.xhtml"
                            << "OEBPS/ch1.xhtml";
    QTest::newRow("fragment left off") << "OEBPS/text/ch1.xhtml"
                                       << "ch2.xhtml#note"
                                       << "OEBPS/text/ch2.xhtml";
    // The escape is decoded after the address has been taken from the book, since archive names
    // hold the plain character: "a%20b.png" is stored as "a b.png".
    QTest::newRow("one up") << "OEBPS/text/ch1.xhtml"
                            << "../images/a%20b.png"
                            << "OEBPS/images/a b.png";
    QTest::newRow("up to the root") << "OEBPS/content.opf"
                                    << "../top.xhtml"
                                    << "top.xhtml";
    // One step up from OEBPS/ reaches the root, as in the row before; the second would leave the
    // archive, so there is no result. It is not clamped to the root.
    QTest::newRow("climbs out") << "OEBPS/content.opf"
                                << "../../secret.xhtml"
                                << "";
    // An empty "from" stands for the root itself, where a single step up is already too many.
    QTest::newRow("climbs out from the root") << ""
                                              << "../x"
                                              << "";
    QTest::newRow("absolute is from the root") << "OEBPS/content.opf"
                                               << "/OEBPS/ch1.xhtml"
                                               << "OEBPS/ch1.xhtml";
    QTest::newRow("web address") << "OEBPS/ch1.xhtml"
                                 << "http://www.example.org/a.html"
                                 << "";
    // An address that is nothing but a fragment points into the referring file, so the name of
    // that file comes back.
    QTest::newRow("fragment only") << "OEBPS/ch1.xhtml"
                                   << "#top"
                                   << "OEBPS/ch1.xhtml";
}

void TestEpubReader::entryNamesResolve()
{
    QFETCH(QString, from);
    QFETCH(QString, href);
    QFETCH(QString, entry);
    QCOMPARE(ZipArchive::resolve(from, href), entry);
}

void TestEpubReader::selfClosedElementsHoldNoText()
{
    // XHTML closes empty elements with "/>", page anchors above all; none of them may take the
    // text after it in (as a link, say).
    TestBooks::EpubParts parts;
    parts.title = "Closed";
    // Covers an anchor and a span inside a paragraph, and a div and an anchor between blocks. If
    // the page7 anchor stayed open, for instance, the words after it would belong to it.
    parts.chapters = {
        "<p>Alpha <a id=\"page7\"/>beta <span class=\"x\"/>gamma.</p><div id=\"d\"/>"
        "<p>Delta and <a href=\"ch2.xhtml\">the one link</a> here.</p><a id=\"end\"/><p>Epsilon.</p>",
        "<p>Second chapter.</p>"};
    QTemporaryDir dir;
    LVDocView view(-1);
    QCOMPARE(view.LoadDocument(TestBooks::write(dir.path(), "closed.epub", TestBooks::makeEpub(parts))),
             LoadStatus::Ok);
    // The page text is asked for only after the view has its size and finishLayout() has run,
    // since what is on a page depends on both.
    view.Render(0, 0, nullptr);
    view.Resize(800, 600);
    view.finishLayout();
    // Each chapter, a file of its own, starts a page.
    const QString text = view.getPageText().simplified();
    QVERIFY2(text.contains("Alpha beta gamma.") && text.contains("Delta and the one link here.") &&
                 text.contains("Epsilon."),
             qPrintable(text));
    const std::vector<LVDocView::PageLink> links = view.getCurrentPageLinks();
    // The two bare anchors have an id and no href, so they must not be counted as links. The check
    // also guards the front() call that follows.
    QCOMPARE(int(links.size()), 1);
    QCOMPARE(links.front().href, QStringLiteral("ch2.xhtml"));
    // One page down must show the second chapter and nothing else, which proves that the first one
    // did not run over onto its page.
    QVERIFY(view.doCommand(DCMD_PAGEDOWN, 1));
    QCOMPARE(view.getPageText().simplified(), QStringLiteral("Second chapter."));
}

// The heads are cut to 80 bytes. In a ZIP file 30 bytes of header and the 8 of the name "mimetype"
// come before the content, so a stored EPUB type of 20 bytes ends at 58 and the office type of 39
// bytes at 77.
void TestEpubReader::headsAreSniffed_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("epub");
    QTest::newRow("mimetype first") << TestBooks::makeEpub(threeChapters()).left(80) << true;
    TestBooks::EpubParts last = threeChapters();
    last.mimetypeFirst = false;
    // With the type stored last, the head shows a ZIP archive without a type at its start. That
    // still counts as an EPUB, and a different type found there does not.
    QTest::newRow("mimetype elsewhere") << TestBooks::makeEpub(last).left(80) << true;
    QTest::newRow("office document")
        << TestBooks::makeZip({{"mimetype", "application/vnd.oasis.opendocument.text"}}).left(80) << false;
    QTest::newRow("no ZIP") << QByteArray(80, 'x') << false;
    // Filled up with null bytes to the length of the other heads, so that the signature and not a
    // short head decides.
    QTest::newRow("help file") << QByteArray("ITSF").leftJustified(80, '\0') << false;
}

void TestEpubReader::headsAreSniffed()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, epub);
    QCOMPARE(EpubReader::matches(head), epub);
    // The general sniffer has to agree with the reader's own test in every row, also when the
    // answer is no.
    QCOMPARE(BookReaders::sniff(head) == BookReaders::Kind::Epub, epub);
}

// Supplies main() with the application object that the layout tests need. The generated file
// included next holds the meta-object code of the class and has to come after its definition.
QTEST_MAIN(TestEpubReader)
#include "tst_epubreader.moc"
