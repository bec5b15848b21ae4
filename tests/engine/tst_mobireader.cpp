/*
 * Runs the MOBI reader, and the cutting, packing, searching and layout that follow it, on stored
 * books and on books built in temporary folders, and compares what comes out with what went in.
 * Most tests read a file into a BookContent, check the returned status first, then look at its
 * sections, properties, resources or contents. Small books go through MobiReader::read directly,
 * while the big ones go through LVDocView::ReadBook or a whole view. Data slots supply the rows
 * for the test slot of the same name. Several loops are followed by a count, so that a pattern
 * that matched nothing can't pass as success.
 */
#include <QtTest>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "BigBook.h"
#include "BookContent.h"
#include "ChmReader.h"
#include "HtmlSplitter.h"
#include "LVDocView.h"
#include "MobiReader.h"
#include "SectionMaker.h"
#include "TextFinder.h"
#include "StripLayout.h"
#include "TestBooks.h"

using TestBooks::fixture;

namespace {

// Joins the sections' HTML with the tags cut out, one newline after each section. Nothing takes
// the place of a tag, so "three</p><p>four" comes out as "threefour", and of the entities only
// &amp; is turned back; expected texts must allow for both.
QString plainText(const BookContent& book)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString text;
    for (const BookSection& section : book.sections)
        text += section.htmlText().remove(tags) + u'\n';
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // A MOBI 6 book's text comes ready for the layout, hyphenated.
    text.remove(QChar(0x00AD));
    return text;
}

}  // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills a table first, and its
// partner then runs once per row. A new test needs its slot declared here, or it isn't run.
class TestMobiReader : public QObject {
    Q_OBJECT
private slots:
    void readsBooks_data();
    void readsBooks();
    void kf8StylesheetsApply();
    void newWidthLaysOutEveryBlock_data();
    void newWidthLaysOutEveryBlock();
    void imagesDecode_data();
    void imagesDecode();
    void picturesWithoutARecordGo();
    void internalLinksKeepTheirTargets();
    void decodesCodePages_data();
    void decodesCodePages();
    void refusesDrm();
    void cutsTheTextAtPageBreaks();
    void jointBookWithDamagedKf8ShowsItsMobi6Part();
    void recordTableIsCheckedBeforeLibmobi_data();
    void recordTableIsCheckedBeforeLibmobi();
    void plainPalmDocKeepsItsLinesAndParagraphs_data();
    void plainPalmDocKeepsItsLinesAndParagraphs();
    void bigBookIsHeldOnceAndWhole_data();
    void bigBookIsHeldOnceAndWhole();
    void bigBooksFirstPartIsItsFirstSections();
    void aBigTextReadInPartsIsTheWholeText();
    void bigBookContentsLeadToTheirChapters_data();
    void bigBookContentsLeadToTheirChapters();
    void partsAreCutAsTheWholeText_data();
    void partsAreCutAsTheWholeText();
};

void TestMobiReader::readsBooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("authors");
    QTest::addColumn<QString>("firstText");
    QTest::addColumn<QString>("lastText");
    const QString ledgerAuthors = QStringLiteral("Margaret Ellison & Tomás Ruiz-Ortega");
    const QString ledgerFirst = QStringLiteral("Every lamp on Kestrel Point was lit at dusk by the same patient hand.");
    const QString ledgerLast =
        QStringLiteral("Here the Lantern Ledger ends, with the lamp still burning over the empty bay.");
    // The same title, authors and sentences are expected whatever the container, so a difference
    // between the formats shows up as a failed row. The path doubles as the row name and tells
    // which book failed.
    for (const char* file :
         {"mobi/lantern-ledger-mobi6.mobi", "mobi/lantern-ledger-kf8.mobi", "mobi/lantern-ledger-joint.mobi",
          "azw/lantern-ledger-kf8.azw", "azw/lantern-ledger-mobi6.azw"})
        QTest::newRow(file) << file << "The Lantern Ledger" << ledgerAuthors << ledgerFirst << ledgerLast;
    QTest::newRow("cyrillic") << "mobi/mayak-cyrillic-mobi6.mobi"
                              << "Записки смотрителя маяка"
                              << "Анна Петрова & Иван Сидоров"
                              << "Маяк на мысе Кестрел зажигали каждый вечер ровно в семь часов."
                              << "На этом записки смотрителя заканчиваются.";
    QTest::newRow("small") << "mobi/small-weather-calibre.mobi"
                           << "A Small Book of Weather"
                           << "Alice Norberg & Ben Castell"
                           << "The barometer in the hall fell three points before breakfast."
                           << "And that was the whole of the weather for the year.";
}

void TestMobiReader::readsBooks()
{
    // The names fetched here must match the column names of the data slot, and the types too.
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, authors);
    QFETCH(QString, firstText);
    QFETCH(QString, lastText);
    BookContent book;
    QCOMPARE(MobiReader::read(fixture(file), book), LoadStatus::Ok);
    QCOMPARE(book.properties.value("doc.title"), title);
    QCOMPARE(book.properties.value("doc.authors"), authors);
    QVERIFY(!book.sections.isEmpty());
    const QString text = plainText(book);
    QVERIFY2(text.contains(firstText), qPrintable(text.left(400)));
    QVERIFY(text.contains(lastText));
    // Checks the order as well as the presence: sections put together in the wrong order would
    // still contain both sentences.
    QVERIFY(text.indexOf(firstText) < text.indexOf(lastText));
    // The first sentence is in the first section, so the first screen needs no more than it.
    BookContent firstSection;
    // A book holding just the first section lets plainText do the same stripping for it as for the
    // whole.
    firstSection.sections = {book.sections.first()};
    QVERIFY(plainText(firstSection).contains(firstText));
}

void TestMobiReader::kf8StylesheetsApply()
{
    // The KF8 book centres its title through a class of its own style sheet.
    BookContent book;
    QCOMPARE(MobiReader::read(fixture("mobi/lantern-ledger-kf8.mobi"), book), LoadStatus::Ok);
    book.prepareForLayout();
    StripLayout layout(book);
    layout.setViewSize(800, 600);
    // The title and the opening sentence are both looked for in the document of section 0.
    QTextDocument* doc = layout.document(0);
    bool found = false;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.text() == QLatin1String("The Lantern Ledger")) {
            found = true;
            QVERIFY(block.blockFormat().alignment() & Qt::AlignHCenter);
        }
        // An ordinary paragraph must stay uncentred, which shows that the rule reached the title's
        // class and not the whole page.
        if (block.text().startsWith(QLatin1String("Every lamp")))
            QVERIFY(!(block.blockFormat().alignment() & Qt::AlignHCenter));
    }
    // Without this flag a document that lacks the title would pass, the loop having compared
    // nothing.
    QVERIFY(found);
}

void TestMobiReader::newWidthLaysOutEveryBlock_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("mobi6") << "mobi/lantern-ledger-mobi6.mobi";
    QTest::newRow("kf8") << "mobi/lantern-ledger-kf8.mobi";
}

void TestMobiReader::newWidthLaysOutEveryBlock()
{
    // Fitting pictures to a new width must not leave the text after them unlaid (and so unshown).
    QFETCH(QString, file);
    BookContent book;
    QCOMPARE(MobiReader::read(fixture(file), book), LoadStatus::Ok);
    book.prepareForLayout();
    StripLayout layout(book);
    // One layout is resized again and again, both wider and narrower, because the fault to catch
    // lies in the change from one width to the next and not in a first layout.
    for (int width : {600, 900, 400, 1000}) {
        layout.setViewSize(width, 800);
        for (int i = 0; i < layout.sectionCount(); ++i) {
            QTextDocument* doc = layout.document(i);
            // Read after setViewSize, since the height depends on the width just set.
            const qreal height = doc->documentLayout()->documentSize().height();
            for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
                // A block that has been laid out has at least one line, even when it is empty, so
                // zero lines means that the layout didn't reach it.
                QVERIFY2(block.layout()->lineCount() > 0,
                         qPrintable(QString("%1 px: %2").arg(width).arg(block.text())));
                // Each block must end inside its document; the one pixel of slack is for
                // fractional heights.
                QVERIFY(doc->documentLayout()->blockBoundingRect(block).bottom() <= height + 1);
            }
            // A section given less height than its document would have its last lines cut off or
            // overlapped.
            QVERIFY(layout.sectionHeight(i) >= height);
        }
    }
}

void TestMobiReader::imagesDecode_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("formats");
    // Calibre stores every figure of the MOBI books as JPEG; the handbook keeps PNG and GIF.
    QTest::newRow("mobi6") << "mobi/lantern-ledger-mobi6.mobi" << QStringList{"jpeg"};
    QTest::newRow("kf8") << "mobi/lantern-ledger-kf8.mobi" << QStringList{"jpeg"};
    // The CHM row runs the same check over a book from the other reader, and is the one that asks
    // for three formats.
    QTest::newRow("chm") << "chm/kestrel-handbook-utf8.chm" << QStringList{"jpeg", "png", "gif"};
}

void TestMobiReader::imagesDecode()
{
    // Every image the text refers to is among the book's resources and decodes.
    QFETCH(QString, file);
    QFETCH(QStringList, formats);
    BookContent book;
    const LoadStatus status =
        file.endsWith(".chm") ? ChmReader::read(fixture(file), book) : MobiReader::read(fixture(file), book);
    QCOMPARE(status, LoadStatus::Ok);
    // Captures the src value, whatever attributes stand before it in the tag; it expects double
    // quotes.
    static const QRegularExpression image(QStringLiteral("<img[^>]*src=\"([^\"]+)\""));
    QSet<QByteArray> found;
    int referenced = 0;
    for (const BookSection& section : book.sections) {
        for (auto it = image.globalMatch(section.htmlText()); it.hasNext();) {
            // A src is relative to the section it stands in. With a section at "text/a.html" and a
            // src of "../img/b.png" the address resolves to "book:/img/b.png", its path is
            // "/img/b.png", and dropping the slash gives the resource name "img/b.png".
            const QUrl url = QUrl(QStringLiteral("book:/") + section.path).resolved(QUrl(it.next().captured(1)));
            const QString name = url.path().mid(1);
            // Checked before the lookup by operator[] below, so that a missing picture is reported
            // by its name and not as data that can't be decoded.
            QVERIFY2(book.resources.contains(name), qPrintable(name));
            QBuffer buffer(&book.resources[name]);
            QImageReader reader(&buffer);
            // The format is found from the picture's own bytes, as the reader is given no file
            // name.
            found.insert(reader.format());
            QVERIFY2(!reader.read().isNull(), qPrintable(name));
            ++referenced;
        }
    }
    // Guards the loop above, which would pass with no picture found.
    QVERIFY(referenced >= 3);
    // The listed formats are a minimum; others in the book do no harm.
    for (const QString& format : formats)
        QVERIFY2(found.contains(format.toLatin1()), qPrintable(format));
}

void TestMobiReader::picturesWithoutARecordGo()
{
    // A flood of 130,000 such tags kept the first screen waiting for a minute. This book has no
    // picture record at all; the link into one of the tags lands where the tag stood.
    const QByteArray html =
        "<html><body><p><a filepos=0000000060>go</a> one <img recindex=\"00001\" "
        "width=\"20\"/>two<IMG RECINDEX='00009'>three<img hirecindex=\"2\" "
        "recindex=\"00002\" /></p><p>four</p></body></html>";
    QTemporaryDir dir;
    const QString path = TestBooks::write(dir.path(), "pictures.mobi", TestBooks::makeMobi(html, 65001, "Pictures"));
    BookContent book;
    QCOMPARE(MobiReader::read(path, book), LoadStatus::Ok);
    const QString text = book.sections.first().htmlText();
    QVERIFY2(!text.contains(QStringLiteral("img"), Qt::CaseInsensitive), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("recindex"), Qt::CaseInsensitive), qPrintable(text));
    // Removing a tag must add or take no text: "two" and "three" close up, and the space after
    // "one" is the one that stood before the tag.
    QCOMPARE(plainText(book).simplified(), QStringLiteral("go one twothreefour"));
    // The anchor's id is the link's number with its leading zeros, ten digits in all.
    QVERIFY2(text.contains(QStringLiteral("<a id=\"0000000060\"></a>")), qPrintable(text));
}

void TestMobiReader::internalLinksKeepTheirTargets()
{
    // Every internal link of the MOBI 6 contents page names an anchor that exists in the text.
    BookContent book;
    QCOMPARE(MobiReader::read(fixture("mobi/lantern-ledger-mobi6.mobi"), book), LoadStatus::Ok);
    static const QRegularExpression href(QStringLiteral("href=\"#([^\"]+)\""));
    // The sections are searched as one text because a link on the contents page may lead to an
    // anchor in a later section.
    QString all;
    for (const BookSection& section : book.sections)
        all += section.htmlText();
    int links = 0;
    for (auto it = href.globalMatch(all); it.hasNext(); ++links) {
        const QString target = it.next().captured(1);
        QVERIFY2(all.contains(QStringLiteral("id=\"%1\"").arg(target)), qPrintable(target));
    }
    // With no links found the loop would have checked nothing.
    QVERIFY(links >= 10);
}

void TestMobiReader::decodesCodePages_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    // In code page 1252 the bytes 93 and 94 are curly quotes and 80 is the euro sign, where
    // Latin-1 has control characters, so this row tells the two apart. When editing, mind that a
    // \x escape swallows any hex digits after it: the "q" following \x93 ends it, but an "a"
    // wouldn't.
    QTest::newRow("cp1252") << 1252 << QByteArray("Caf\xe9 \x93quoted\x94 costs \x80 5") << "Café “quoted” costs € 5";
    // 65001 is the Windows number for UTF-8; the same é and quotes take two and three bytes here.
    QTest::newRow("utf-8") << 65001 << QByteArray("Caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d") << "Café “quoted”";
}

void TestMobiReader::decodesCodePages()
{
    QFETCH(int, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QByteArray html = "<html><body><p>" + bytes + "</p></body></html>";
    // The two authors are given separately and must come back as one property, joined with " & ".
    const QString path =
        TestBooks::write(dir.path(), "coded.mobi", TestBooks::makeMobi(html, encoding, "Coded Book", {"Ann", "Bo"}));
    BookContent book;
    QCOMPARE(MobiReader::read(path, book), LoadStatus::Ok);
    QVERIFY2(plainText(book).contains(expected), qPrintable(plainText(book)));
    QCOMPARE(book.properties.value("doc.title"), QStringLiteral("Coded Book"));
    QCOMPARE(book.properties.value("doc.authors"), QStringLiteral("Ann & Bo"));
}

// A locked book has a status of its own, apart from other failures, and leaves the caller's book
// without sections.
void TestMobiReader::refusesDrm()
{
    QTemporaryDir dir;
    const QString path = TestBooks::writeDrmBook(dir.path(), "locked.mobi");
    // An empty path would mean that there is no locked book to try.
    QVERIFY(!path.isEmpty());
    BookContent book;
    QCOMPARE(MobiReader::read(path, book), LoadStatus::Drm);
    QVERIFY(book.sections.isEmpty());
}

void TestMobiReader::cutsTheTextAtPageBreaks()
{
    // Two breaks, one in lower case and one in capitals with a space before the slash, make three
    // chunks. The colon in "a:b" is ordinary text and must survive, although the break's tag has
    // one too.
    const QByteArray html =
        "<html><head><guide/></head><body><p>one</p><mbp:pagebreak/><p>two</p>"
        "<MBP:PAGEBREAK /><p>three: a:b</p></body></html>";
    const QList<QByteArray> chunks = MobiReader::splitAtPageBreaks(html);
    // A failed QCOMPARE leaves the test, so the indexes below are used only when there are three
    // chunks.
    QCOMPARE(chunks.size(), 3);
    QVERIFY(chunks[0].contains("one") && !chunks[0].contains("two"));
    QVERIFY(chunks[1].contains("two") && !chunks[1].contains("three"));
    QVERIFY(chunks[2].contains("three: a:b"));
    for (const QByteArray& chunk : chunks)
        QVERIFY(!chunk.contains("pagebreak") && !chunk.contains("PAGEBREAK"));
}

void TestMobiReader::plainPalmDocKeepsItsLinesAndParagraphs_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("nextParagraph");
    QTest::newRow("cp1252") << "mobi/palmdoc-plain-cp1252.mobi"
                            << QString::fromUtf8("Second line with \u201cquotes\u201d and a 5 < 6 comparison.")
                            << "New paragraph.";
    // Here "<when>" looks like a tag but is text; handled as markup, it would vanish from the
    // paragraph.
    QTest::newRow("small") << "mobi/palmdoc-plain-small.mobi"
                           << "Chapter 1"
                           << "It was a dark and stormy night; the rain fell in torrents, except at occasional "
                              "intervals <when> it was checked & so on.";
}

void TestMobiReader::plainPalmDocKeepsItsLinesAndParagraphs()
{
    // The text is text: its < and & are characters, its line breaks are lines and its blank
    // lines end paragraphs.
    QFETCH(QString, file);
    QFETCH(QString, line);
    QFETCH(QString, nextParagraph);
    BookContent book;
    QCOMPARE(MobiReader::read(fixture(file), book), LoadStatus::Ok);
    QCOMPARE(book.sections.size(), 1);
    QTextDocument doc;
    // Qt's own parser turns the entities back into characters; plainText would restore only the
    // &amp; ones.
    doc.setHtml(book.sections[0].htmlText());
    QStringList blocks;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        blocks << block.text();
    // A line of its own within a paragraph: Qt keeps <br/> as U+2028 inside the block.
    qsizetype index = -1;
    // The search doesn't stop at a match, so the last block that holds the line counts. Comparing
    // whole lines, not substrings, shows that the line break was kept on both sides.
    for (qsizetype k = 0; k < blocks.size(); ++k) {
        if (blocks[k].split(QChar::LineSeparator).contains(line))
            index = k;
    }
    QVERIFY2(index >= 0, qPrintable(blocks.join(" | ").left(600)));
    // There must be a block after the match before it is read below.
    QVERIFY(index + 1 < blocks.size());
    QVERIFY2(blocks[index + 1].startsWith(nextParagraph), qPrintable(blocks[index + 1]));
}

void TestMobiReader::jointBookWithDamagedKf8ShowsItsMobi6Part()
{
    // The FDST record of the KF8 half is overwritten; the MOBI 6 half is intact.
    QFile file(fixture("mobi/lantern-ledger-joint.mobi"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // A Palm database keeps its record count in two big-endian bytes at 76, and its record table
    // from byte 78: eight bytes an entry, the first four being the record's offset. The entry of
    // record 2 is thus at 78 + 16 = 94.
    const int count = qFromBigEndian<quint16>(bytes.constData() + 76);
    int damaged = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype offset = qFromBigEndian<quint32>(bytes.constData() + 78 + 8 * i);
        if (bytes.mid(offset, 4) == "FDST") {
            // A record has no stored length: it ends where the next one starts, and the last ends
            // with the file.
            const qsizetype end =
                i + 1 < count ? qFromBigEndian<quint32>(bytes.constData() + 78 + 8 * (i + 1)) : bytes.size();
            // The filler is as long as the record it covers, so the offsets in the table still
            // hold for the records after it.
            bytes.replace(offset, end - offset, QByteArray(end - offset, char(0xEE)));
            ++damaged;
        }
    }
    // Makes sure that something was damaged, and just once; an untouched book would pass the rest
    // for the wrong reason.
    QCOMPARE(damaged, 1);
    QTemporaryDir dir;
    const QString path = TestBooks::write(dir.path(), "joint.mobi", bytes);
    BookContent book;
    QCOMPARE(MobiReader::read(path, book), LoadStatus::Ok);
    const QString text = plainText(book);
    QVERIFY(text.contains("Every lamp on Kestrel Point was lit at dusk by the same patient hand."));
    QCOMPARE(book.properties.value("doc.title"), QStringLiteral("The Lantern Ledger"));
}

// Three records make a table that ends at 78 + 3 * 8 = 102. So 110 is a possible first offset and
// 90 is not, 4000 lies within the 4096 bytes and 5000 beyond them. Equal offsets are allowed: the
// record between them is merely empty.
void TestMobiReader::recordTableIsCheckedBeforeLibmobi_data()
{
    QTest::addColumn<QByteArray>("offsets");  // record offsets, in a file of 4096 bytes
    QTest::addColumn<bool>("sane");
    QTest::newRow("rising") << QByteArray("110,200,4000") << true;
    QTest::newRow("equal neighbours") << QByteArray("110,200,200") << true;
    QTest::newRow("backwards") << QByteArray("110,2000,1000") << false;
    QTest::newRow("past the end") << QByteArray("110,200,5000") << false;
    QTest::newRow("inside the table") << QByteArray("90,200,300") << false;
}

void TestMobiReader::recordTableIsCheckedBeforeLibmobi()
{
    QFETCH(QByteArray, offsets);
    QFETCH(bool, sane);
    const QList<QByteArray> values = offsets.split(',');
    // Only the header and the table are built, with no record behind them: the check gets the file
    // size as a number and needs nothing past the table.
    QByteArray head(78 + 8 * values.size(), '\0');
    qToBigEndian<quint16>(quint16(values.size()), head.data() + 76);
    for (int i = 0; i < values.size(); ++i)
        qToBigEndian<quint32>(values[i].toUInt(), head.data() + 78 + 8 * i);
    QCOMPARE(MobiReader::hasSaneRecordTable(head, 4096), sane);
}

namespace {

// The big book's text as a reader sees it, from the HTML it was written from: tags dropped.
QString bigBookWords()
{
    // Worked out once and shared by the rows, as the book is large. A tag becomes a space here, so
    // that the last word of one paragraph and the first of the next stay two words when counted.
    static const QString words = [] {
        QString text = QString::fromUtf8(BigBook::html());
        text.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        return text;
    }();
    return words;
}

// Counts whole words in either case: "ferry" finds "Ferry" but not "ferryman". The word goes into
// the pattern unescaped, so it must hold no characters that mean something in a regular
// expression.
int wordCount(const QString& text, const QString& word)
{
    const QRegularExpression pattern(QStringLiteral("\\b%1\\b").arg(word), QRegularExpression::CaseInsensitiveOption);
    int count = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

}  // namespace

void TestMobiReader::bigBookIsHeldOnceAndWhole_data()
{
    QTest::addColumn<QString>("word");
    for (const char* word : {"harbour", "ferry", "Olave", "midnight", "Breakwater", "soundings"})
        QTest::newRow(word) << word;
}

void TestMobiReader::bigBookIsHeldOnceAndWhole()
{
    QFETCH(QString, word);
    // The book is read once, on the first row, and later rows use the same object, so nothing
    // below may change it. The status is kept with it, and a failed read fails each row.
    static BookContent book;
    static const LoadStatus status = LVDocView::ReadBook(BigBook::path(), book);
    QCOMPARE(status, LoadStatus::Ok);
    // Held packed: its sections' markup and visible text together take less than the text they
    // were cut from (unpacked, the markup alone is as big as the text, and the visible text is
    // four fifths of it again).
    qint64 held = 0;
    QString visible;
    for (const BookSection& section : std::as_const(book.sections)) {
        QVERIFY(section.markup.isPacked());
        held += section.markup.heldBytes() + section.text.heldBytes();
        // The newline keeps the words on either side of a section's edge apart.
        visible += QString::fromUtf8(section.visibleText()) + u'\n';
    }
    QVERIFY2(held < BigBook::html().size(), qPrintable(QString::number(held)));
    // Whole: every word of the book is in its text as often as in the book it was written from,
    // and a search finds the sections that hold it.
    const int expected = wordCount(bigBookWords(), word);
    QVERIFY(expected > 0);
    QCOMPARE(wordCount(visible, word), expected);
    const std::vector<int> found = TextFinder::sectionsContaining(book.sections, word, true);
    QVERIFY(!found.empty());
    // Counting again in the found sections alone must give the full number: a section missed by
    // the search makes the sum too small, one listed twice makes it too large.
    int inFound = 0;
    for (const int section : found)
        inFound += wordCount(QString::fromUtf8(book.sections[section].visibleText()), word);
    QCOMPARE(inFound, expected);
}

void TestMobiReader::bigBooksFirstPartIsItsFirstSections()
{
    // Handed over while the rest is read: the sections the whole book starts with, the same text
    // in each, the first sentence among them; a smaller book (even the 5 MB one) hands nothing
    // over.
    std::vector<BookContent> parts;
    BookContent book;
    // The part comes as an rvalue and is moved into the vector, which keeps it for comparison
    // after the whole book has been read.
    QCOMPARE(LVDocView::ReadBook(BigBook::doublePath(), book, [&](BookContent&& part) { parts.push_back(std::move(part)); }),
             LoadStatus::Ok);
    QCOMPARE(parts.size(), size_t(1));
    const BookContent& first = parts.front();
    QVERIFY(!first.sections.isEmpty());
    // The first part must be under a tenth of the book: of 400 sections, at most 39.
    QVERIFY(first.sections.size() * 10 < book.sections.size());
    QCOMPARE(first.properties.value(QStringLiteral("doc.title")), QString::fromLatin1(BigBook::kTitle));
    QString firstText;
    for (qsizetype i = 0; i < first.sections.size(); ++i) {
        // The text of a section handed over early must be there already, not promised for later.
        QVERIFY(first.sections[i].isReady());
        QCOMPARE(first.sections[i].visibleText(), book.sections[i].visibleText());
        firstText += QString::fromUtf8(first.sections[i].visibleText());
    }
    QVERIFY(firstText.simplified().contains(QLatin1String(BigBook::kFirstSentence)));

    // The callback is given but must not be called for these two; they arrive only as the finished
    // book.
    for (const QString& path : {fixture("mobi/lantern-ledger-mobi6.mobi"), BigBook::path()}) {
        int small = 0;
        BookContent smallBook;
        QCOMPARE(LVDocView::ReadBook(path, smallBook, [&](BookContent&&) { ++small; }), LoadStatus::Ok);
        QCOMPARE(small, 0);
    }
}

void TestMobiReader::aBigTextReadInPartsIsTheWholeText()
{
    // A book read a part at a time, twice over, without its text ever held whole: its text is the
    // whole text cut at once, its headings are its contents, and each place a link leads to, in
    // another part or inside a tag, has its anchor once.
    constexpr int kChapters = 40;
    // A fixed seed gives the same book on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    const QList<QByteArray> words = {"quay", "lantern", "tide", "rope", "gull", "ledger", "salt", "oar", "mist", "bell"};
    QByteArray html = "<html><head><guide></guide></head><body>";
    for (int c = 1; c <= kChapters; ++c) {
        html += "<mbp:pagebreak/><h2>Chapter " + QByteArray::number(c) + "</h2>";
        // A link to the chapter eleven on and one into the tag of the chapter three back, their
        // places filled in below.
        html += "<p>See <a filepos=LINK" + QByteArray::number((c + 10) % kChapters + 1).rightJustified(6, '0') +
                ">further on</a> and <a filepos=INTO" + QByteArray::number((c + 36) % kChapters + 1).rightJustified(6, '0') +
                ">before</a>.</p>";
        const qsizetype start = html.size();
        while (html.size() - start < 40 * 1024) {
            html += "<p>";
            for (int w = 0; w < 60; ++w)
                html += words[random.bounded(int(words.size()))] + ' ';
            html += "</p>";
        }
    }
    html += "</body></html>";
    // Ten digits each, as long as the placeholders they replace.
    std::vector<qsizetype> targets;
    // The places can be measured while they are filled in, because a replacement of equal length
    // moves nothing. The search may go on from the same position, as the placeholder there is
    // gone.
    for (const QByteArray& kind : {QByteArray("LINK"), QByteArray("INTO")}) {
        for (qsizetype at = html.indexOf("filepos=" + kind); at >= 0; at = html.indexOf("filepos=" + kind, at)) {
            // The six digits follow "filepos=" and the four letters of the kind, hence 8 + 4 = 12.
            const int chapter = html.mid(at + 12, 6).toInt();
            // The closing tag is part of the search, or chapter 1 would also match chapter 10.
            qsizetype target = html.indexOf("<h2>Chapter " + QByteArray::number(chapter) + "</h2>");
            // Two bytes on is the "2" of "<h2>", a place where no anchor can be put without
            // breaking the tag.
            if (kind == "INTO")
                target += 2;
            targets.push_back(target);
            html.replace(at + 8, 10, QByteArray::number(target).rightJustified(10, '0'));
        }
    }
    // Forty chapters of at least 40 KB each come to some 1,600 KB, well over the limit checked.
    QVERIFY(html.size() > 1024 * 1024);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("parts.mobi"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(BigBook::mobiOf(html));
    // Closed before the book is read, so that the buffered bytes are on the disk.
    file.close();

    BookContent book;
    QCOMPARE(LVDocView::ReadBook(path, book), LoadStatus::Ok);
    QVERIFY(book.sections.size() > 20);
    QByteArray markup;
    QByteArray text;
    for (const BookSection& section : std::as_const(book.sections)) {
        QVERIFY(section.markup.isPacked());
        markup += section.layoutMarkup();
        text += section.visibleText() + '\n';
    }
    QByteArray wholeText;
    // The reference result: the same HTML handed to the splitter as a single text.
    for (const HtmlSplitter::Piece& piece : HtmlSplitter::split({html}, HtmlSplitter::kTargetBytes, "mbp:pagebreak", {}))
        wholeText += piece.text + '\n';
    // Runs of white space are evened out on both sides, so the comparison is about the words and
    // their order, not about where the newlines between sections fall.
    QCOMPARE(QString::fromUtf8(text).simplified(), QString::fromUtf8(wholeText).simplified());

    QCOMPARE(book.contents.size(), kChapters);
    for (int c = 0; c < kChapters; ++c)
        QCOMPARE(book.contents[c].title, QStringLiteral("Chapter %1").arg(c + 1));
    // std::unique drops only neighbours that are equal, so the list is sorted first. Each chapter
    // is the target of one link of either kind, and the two places are two bytes apart: 2 * 40 =
    // 80 different targets.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    QCOMPARE(targets.size(), size_t(2 * kChapters));
    for (const qsizetype target : targets) {
        const QByteArray anchor = "<a id=\"" + QByteArray::number(target).rightJustified(10, '0') + "\"></a>";
        QCOMPARE(markup.count(anchor), 1);
        // Each leads to its chapter's heading, the one into the heading's tag too: nothing but
        // markup lies between the anchor and the title.
        const qsizetype at = markup.indexOf(anchor);
        // The filler words are all in lower case, so the next "Chapter " after the anchor is a
        // heading.
        const qsizetype title = markup.indexOf("Chapter ", at);
        QVERIFY(title > at);
        const QString between =
            QString::fromUtf8(markup.mid(at, title - at)).remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        QVERIFY2(between.trimmed().isEmpty(), qPrintable(between));
    }
    // No link was lost or doubled on the way: two from each chapter.
    QCOMPARE(markup.count("href=\"#"), 2 * kChapters);
}

void TestMobiReader::bigBookContentsLeadToTheirChapters_data()
{
    QTest::addColumn<int>("entry");
    // The first two entries, the middle one and the last of the 143.
    for (const int entry : {0, 1, 71, 142})
        QTest::newRow(qPrintable(QString::number(entry))) << entry;
}

void TestMobiReader::bigBookContentsLeadToTheirChapters()
{
    QFETCH(int, entry);
    // The contents page's links, in the HTML the book was written from: each names a chapter,
    // which starts with its title.
    static const QStringList titles = [] {
        QStringList list;
        const QRegularExpression link(QStringLiteral("<a filepos=[0-9]+>([^<]*)</a>"));
        for (auto it = link.globalMatch(QString::fromUtf8(BigBook::html())); it.hasNext();)
            list.append(it.next().captured(1));
        return list;
    }();
    // Fixes the number the rows rely on: entry 142 is the last valid index.
    QCOMPARE(titles.size(), 143);
    LVDocView view(-1);
    QCOMPARE(view.LoadDocument(BigBook::path()), LoadStatus::Ok);
    view.Render(0, 0, nullptr);
    // The view gets its size before the jump, since what a screen holds depends on it.
    view.Resize(600, 800);
    QCOMPARE(view.contents().size(), titles.size());
    QCOMPARE(view.contents().at(entry).title, titles.at(entry));
    QVERIFY(view.goContentsEntry(entry));
    const QString screen = view.getPageText();
    // The screen must start with the title itself; landing at the top of a section that holds the
    // chapter somewhere further down isn't enough.
    QVERIFY2(screen.startsWith(titles.at(entry)), qPrintable(screen.left(200)));
}

void TestMobiReader::partsAreCutAsTheWholeText_data()
{
    QTest::addColumn<qsizetype>("target");
    QTest::addColumn<bool>("pack");
    QTest::newRow("packed") << HtmlSplitter::kTargetBytes << true;
    QTest::newRow("plain") << HtmlSplitter::kTargetBytes << false;
    // The cast is needed: a value in a row must have exactly the type of its column, and a plain
    // 3000 is an int.
    QTest::newRow("small pieces") << qsizetype(3000) << true;
}

void TestMobiReader::partsAreCutAsTheWholeText()
{
    QFETCH(qsizetype, target);
    QFETCH(bool, pack);
    // A text handed on in parts that end before its page breaks is cut as the whole of it is.
    const QByteArray html = BigBook::html(12);
    const QList<HtmlSplitter::Piece> whole = HtmlSplitter::split({html}, target, "mbp:pagebreak", QStringLiteral("zxx"));
    QList<QByteArray> parts;
    qsizetype from = 0;
    // Each part runs up to the next break tag, and all but the first start with one. Searching
    // from 1 keeps a break at the very start from making an empty part, and at + 1 steps past the
    // tag just found.
    for (qsizetype at = html.indexOf("<mbp:pagebreak", 1); at > 0; at = html.indexOf("<mbp:pagebreak", at + 1)) {
        parts.append(html.mid(from, at - from));
        from = at;
    }
    // The text after the last break has no tag to end it and is added here.
    parts.append(html.mid(from));
    QVERIFY(parts.size() > 10);
    QVector<BookSection> sections;
    // Break tag, language and target are those given to the splitter above; with others the two
    // results couldn't be compared piece by piece.
    SectionMaker::Run run;
    run.path = QStringLiteral("part00000.html");
    run.breakTag = "mbp:pagebreak";
    run.language = QStringLiteral("zxx");
    run.pack = pack;
    run.target = target;
    run.textsContinue = true;
    int cuts = 0;
    // The first callback hands over the next part and returns false once the list is empty, which
    // it must check before takeFirst. The second is called once for every section made.
    SectionMaker::appendSections(
        sections, run,
        [&](QByteArray& part) {
            if (parts.isEmpty())
                return false;
            part = parts.takeFirst();
            return true;
        },
        [&] { ++cuts; });
    QCOMPARE(sections.size(), whole.size());
    QCOMPARE(cuts, int(whole.size()));
    // The markup has to match byte for byte, packed or not, so packing must give back just what it
    // took in.
    for (qsizetype i = 0; i < whole.size(); ++i) {
        QCOMPARE(sections[i].markup.isPacked(), pack);
        QCOMPARE(sections[i].layoutMarkup(), whole[i].html);
        QCOMPARE(sections[i].visibleText(), whole[i].text);
        QCOMPARE(sections[i].textChars, whole[i].textChars);
    }
}

// Supplies main() with an application object, which the text layouts need. The moc output is
// included below because the class is declared in this .cpp and not in a header.
QTEST_MAIN(TestMobiReader)
#include "tst_mobireader.moc"
