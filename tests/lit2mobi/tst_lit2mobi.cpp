/*
 * Runs the built converter as a separate process and checks what it writes, and also calls the
 * package reader, text builder, book writer and compressor directly on small inputs made on the
 * spot. The process tests lay out a temporary work folder, start the program there, load the
 * resulting book through libmobi and compare its text, metadata, links and picture records with
 * expected values. The in-process tests write a package by hand, read it, build the text from it
 * and inspect the links and picture numbers in that text. The compressor's output goes through a
 * decoder kept in the test as well as through libmobi.
 */
#include <QtTest>

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include <mobi.h>

#include "MobiBookWriter.h"
#include "MobiTextBuilder.h"
#include "OebPackage.h"
#include "PalmDocCompressor.h"

// The converter as Pagora runs it: the built program copied into a work folder beside clit and a
// copy of the book named tmplitNNN.lit, started there with the bare name. Its books are read back
// by libmobi and by Debian's mobitool, and compared with what the sample books are known to hold.
class TestLit2Mobi : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this slot before the tests, and a failure in it keeps the others from running,
    // so a missing tool is reported once instead of in each case.
    void initTestCase();

    // QtTest pairs a slot with its _data slot by name: the _data slot fills a table, then the test
    // runs once per row. Renaming one of the two without the other breaks the pair.
    void convertsBook_data();
    void convertsBook();
    void linksLandOnTheirTargets_data();
    void linksLandOnTheirTargets();
    void everyLinkPointsAtATag();
    void imagesBecomeRecords();
    void refusesWhatItCannotConvert_data();
    void refusesWhatItCannotConvert();
    void readsNothingOutsideThePackage();
    void readsMarkupAsTheReaderDoes_data();
    void readsMarkupAsTheReaderDoes();
    void manyPicturesAndDocumentsKeepTheirOrder();
    void booksPastTheRecordLimitAreRefused();

    void palmDocRoundTrip_data();
    void palmDocRoundTrip();
};

namespace {

const QString kLantern = QStringLiteral(FIXTURES_DIR "/lit/The Lantern Ledger.lit");
const QString kWeather = QStringLiteral(FIXTURES_DIR "/lit/small-weather.lit");

// The exit code stays -1 when the program did not start, ran out of time or crashed, so a caller
// can tell those from an exit code the program chose itself.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts a program with `folder` as its working directory and blocks until it ends. The output is
// read in one go after the end, so it is complete when the result is returned; after a timeout
// both outputs are left empty.
Run run(const QString& folder, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // The child sees the end of its input at once, so a program that reads standard input cannot
    // sit waiting for it.
    process.closeWriteChannel();
    Run result;
    // Two minutes at most. A false return also covers a program that could not be started.
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while its
        // child is still running.
        process.waitForFinished();
        return result;
    }
    // After a crash the exit code carries no meaning, so it is replaced by -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A work folder laid out as Pagora lays it out; the book's copy is named `bookName`.
bool layOut(const QString& folder, const QString& book, const QString& bookName, bool withClit = true)
{
    // The program is copied, not linked, so that it really lies in the work folder, while clit is
    // only linked there. The link is left out when `withClit` is false, which gives a folder where
    // the converter has no clit beside it.
    const QString tool = QDir(folder).filePath(QStringLiteral("lit2mobi"));
    if (!QFile::copy(QStringLiteral(LIT2MOBI_PATH), tool))
        return false;
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (withClit && !QFile::link(QStringLiteral("/usr/bin/clit"), QDir(folder).filePath(QStringLiteral("clit"))))
        return false;
    const QString copy = QDir(folder).filePath(bookName);
    // Needed for a `bookName` with a folder part: "sub/tmplit102.lit" needs sub to exist before
    // the copy. For a bare name the folder is already there and nothing changes.
    QDir().mkpath(QFileInfo(copy).absolutePath());
    return QFile::copy(book, copy);
}

using MobiPointer = std::unique_ptr<MOBIData, decltype(&mobi_free)>;

// Gives an owning pointer that frees the book with mobi_free, or a null one when loading fails.
// Callers have to test it before use, as rawText() and the header checks dereference the book.
MobiPointer loadMobi(const QString& path)
{
    MobiPointer mobi(mobi_init(), &mobi_free);
    // A function pointer as deleter has no usable default, so the null result has to name
    // mobi_free too. The half-loaded book is freed when `mobi` goes out of scope here.
    if (!mobi || mobi_load_filename(mobi.get(), QFile::encodeName(path).constData()) != MOBI_SUCCESS)
        return MobiPointer(nullptr, &mobi_free);
    return mobi;
}

// The whole decompressed text as libmobi reads it, filepos values and all.
QByteArray rawText(const MOBIData* mobi)
{
    // `length` goes in as an upper bound of the text's size and comes out as the number of bytes
    // written. The buffer is made one byte longer than the bound and cut to the real length
    // afterwards. A failed read gives an empty array, which the comparisons in the callers then
    // reject.
    size_t length = mobi_get_text_maxsize(mobi);
    QByteArray text(qsizetype(length) + 1, '\0');
    if (mobi_get_rawml(mobi, text.data(), &length) != MOBI_SUCCESS)
        return {};
    text.truncate(qsizetype(length));
    return text;
}

// A book converted once per test run: converting is the slow part, and several cases read it.
struct Converted {
    QString mobiPath;
    Run run;
};

// Lays out `folder`, runs the converter there and tells where the book should be; whether it was
// written is for the caller to check. The caller owns the folder and must keep it alive as long as
// it uses `mobiPath`, since the book is deleted with it.
Converted convert(QTemporaryDir& folder, const QString& book)
{
    // The upper bound is exclusive, so the number has five digits, from 10000 to 99998.
    const QString name = QStringLiteral("tmplit%1.lit").arg(QRandomGenerator::global()->bounded(10000, 99999));
    // The empty result has exit code -1, so a layout that failed shows up in the caller's check of
    // the exit code.
    if (!layOut(folder.path(), book, name))
        return {};
    Converted result;
    result.run = run(folder.path(), QDir(folder.path()).filePath(QStringLiteral("lit2mobi")), {name});
    // Dropping the four characters of ".lit" turns tmplit12345.lit into tmplit12345.mobi.
    result.mobiPath = QDir(folder.path()).filePath(name.chopped(4) + QStringLiteral(".mobi"));
    return result;
}

// The words a reader sees from `offset` on: tags dropped, white space folded.
QString visibleTextAt(const QByteArray& text, qsizetype offset, int length = 160)
{
    // Character references are not decoded, so expected texts have to spell them as the book does,
    // for example &#8217; for an apostrophe. The offset should be at a tag's '<' or in text: from
    // inside a tag, the rest of that tag would stay in the result.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // The window of 2000 bytes may end in the middle of a tag or a character. Cutting the result
    // to `length` characters keeps its start, which is the part the callers compare.
    QString visible = QString::fromUtf8(text.mid(offset, 2000)).remove(tag).simplified();
    return visible.left(length);
}

// Independent of the converter: a PalmDOC decoder written from the format's description.
std::optional<QByteArray> palmDocDecompress(const QByteArray& in)
{
    // Each code's first byte decides its kind, and a code that runs past the input or reaches back
    // before the output gives no value. An empty input is valid and decodes to an empty array,
    // which is why the result is an optional and not just an array.
    QByteArray out;
    qsizetype i = 0;
    while (i < in.size()) {
        const auto c = quint8(in[i++]);
        // A count byte: 03 is followed by three bytes taken as they are. This is how bytes that
        // would otherwise read as codes, 01 to 08 and 80 to ff, are stored.
        if (c >= 1 && c <= 8) {
            if (i + c > in.size())
                return std::nullopt;
            out += in.mid(i, c);
            i += c;
        } else if (c < 0x80) {
            // Reached for 00 and for 09 to 7f, which stand for themselves.
            out += char(c);
        } else if (c >= 0xc0) {
            // One byte for a space and a character: e1 xor 80 is 61, so it decodes to " a".
            out += ' ';
            out += char(c ^ 0x80);
        } else {
            if (i >= in.size())
                return std::nullopt;
            // Two bytes hold eleven bits of distance and three of length less three. For 80 0f the
            // pair is 800f, so the distance is 1 and the length 7 + 3 = 10.
            const int pair = (c << 8) | quint8(in[i++]);
            const int distance = (pair >> 3) & 0x7ff;
            const int length = (pair & 7) + 3;
            if (distance == 0 || distance > out.size())
                return std::nullopt;
            // Copied byte by byte because the source may overlap what is being written. With
            // distance 1 and length 10, the last byte is repeated ten times, each step reading the
            // byte just added.
            for (int k = 0; k < length; ++k)
                out += out[out.size() - distance];
        }
    }
    return out;
}

// Looks the tool up in PATH and gives an empty string when it is not there, which initTestCase()
// turns into a failure.
QString mobitool()
{
    return QStandardPaths::findExecutable(QStringLiteral("mobitool"));
}

}  // namespace

// QVERIFY2 returns from the slot at the first failure, so the message names the first thing that
// is missing.
void TestLit2Mobi::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(LIT2MOBI_PATH)).isExecutable(), LIT2MOBI_PATH);
    QVERIFY2(QFileInfo(QStringLiteral("/usr/bin/clit")).isExecutable(), "clit (Debian package convlit) is missing");
    QVERIFY2(!mobitool().isEmpty(), "mobitool (Debian package libmobi-tools) is missing");
    QVERIFY(QFileInfo::exists(kLantern));
}

// One row per sample book. The sentences come from different places in the book, so that text lost
// at the start, in the middle or at the end is noticed, as are documents joined in the wrong
// order.
void TestLit2Mobi::convertsBook_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("authors");
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<QString>("isbn");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("rights");
    QTest::addColumn<QStringList>("sentences");  // in reading order

    QTest::newRow("lantern ledger")
        << kLantern << "The Lantern Ledger" << QStringList{"Margaret Ellison", "Tomás Ruiz-Ortega"}
        << "Harbour Light Press"
        << "9780306406157"
        << "2019-03-14"
        << "Copyright © 2019 Margaret Ellison and Tomás Ruiz-Ortega. Licensed CC BY-SA 4.0."
        << QStringList{"Every lamp on Kestrel Point was lit at dusk by the same patient hand.",
                       "Deep in the ledger the clerk found that the harbour accounts of 1893 were signed by a heron "
                       "named Quillon.",
                       "Here the Lantern Ledger ends, with the lamp still burning over the empty bay."};
    // This row expects no rights statement. A field that mobitool does not print is looked up as
    // an empty string, which compares equal to the empty QString here.
    QTest::newRow("small weather") << kWeather << "A Small Book of Weather"
                                   << QStringList{"Alice Norberg", "Ben Castell"} << "Tideway Books"
                                   << "9781861972712"
                                   << "2008-11-02" << QString()
                                   << QStringList{"The barometer in the hall fell three points before breakfast.",
                                                  "Near the end of the book the rain gauge overflowed into the "
                                                  "teacup of Mrs Pellow.",
                                                  "And that was the whole of the weather for the year."};
}

// Checks one converted book through three readings: the metadata mobitool prints, the headers and
// text libmobi loads, and the text mobitool dumps. The text checks rely on the header checks
// before them, as those establish the compression and the encoding.
void TestLit2Mobi::convertsBook()
{
    QFETCH(QString, book);
    QFETCH(QString, title);
    QFETCH(QStringList, authors);
    QFETCH(QString, publisher);
    QFETCH(QString, isbn);
    QFETCH(QString, date);
    QFETCH(QString, rights);
    QFETCH(QStringList, sentences);

    QTemporaryDir folder;
    const Converted converted = convert(folder, book);
    QVERIFY2(converted.run.exitCode == 0, converted.run.err.constData());
    QVERIFY(converted.run.err.isEmpty());
    QVERIFY(QFileInfo(converted.mobiPath).isFile());
    // Nothing of the exploded package is left in the work folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

    // What mobitool shows of the metadata.
    const Run shown = run(folder.path(), mobitool(), {QStringLiteral("-m"), converted.mobiPath});
    QCOMPARE(shown.exitCode, 0);
    QHash<QString, QString> fields;
    for (const QString& line : QString::fromUtf8(shown.out).split(QLatin1Char('\n'))) {
        // Split at the first ": " alone, so a value that contains one itself stays whole.
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        // The first line with a given label counts, and later lines with the same label do not
        // overwrite it.
        if (colon > 0 && !fields.contains(line.left(colon)))
            fields.insert(line.left(colon), line.mid(colon + 2));
    }
    QCOMPARE(fields.value("Title"), title);
    QCOMPARE(fields.value("Author"), authors.join(QLatin1String("; ")));
    QCOMPARE(fields.value("Publisher"), publisher);
    QCOMPARE(fields.value("ISBN"), isbn);
    // Compared as a prefix, so the field may go on after the day, for instance with a time.
    QVERIFY2(fields.value("Publishing date").startsWith(date), qPrintable(fields.value("Publishing date")));
    QCOMPARE(fields.value("Copyright"), rights);

    // What libmobi reads: a PalmDOC-compressed UTF-8 MOBI book, one EXTH 100 per author.
    const MobiPointer mobi = loadMobi(converted.mobiPath);
    QVERIFY(mobi);
    QCOMPARE(QByteArray(mobi->ph->type), QByteArray("BOOK"));
    QCOMPARE(QByteArray(mobi->ph->creator), QByteArray("MOBI"));
    QCOMPARE(mobi->rh->compression_type, 2);
    QCOMPARE(mobi->rh->text_record_size, 4096);
    // Both are pointers that can be null when the header or the field is absent, so they are
    // tested before the next line dereferences the encoding.
    QVERIFY(mobi->mh && mobi->mh->text_encoding);
    QCOMPARE(int(*mobi->mh->text_encoding), 65001);
    // The records are a linked list in file order, and the comparison below is of lists, so both
    // the number of authors and their order have to match.
    QStringList exthAuthors;
    for (const MOBIExthHeader* record = mobi->eh; record; record = record->next) {
        if (record->tag == EXTH_AUTHOR)
            exthAuthors << QString::fromUtf8(static_cast<const char*>(record->data), record->size);
    }
    QCOMPARE(exthAuthors, authors);

    const QByteArray text = rawText(mobi.get());
    // The length stored in record 0 has to agree with what the text records really decompress to.
    QCOMPARE(qsizetype(mobi->rh->text_length), text.size());
    // Starts below zero so that a sentence at offset 0 would still count as in order.
    qsizetype previous = -1;
    for (const QString& sentence : sentences) {
        const qsizetype at = text.indexOf(sentence.toUtf8());
        QVERIFY2(at >= 0, qPrintable(sentence));
        QVERIFY2(at > previous, qPrintable("out of order: " + sentence));
        previous = at;
    }

    // mobitool's own dump of the text agrees.
    const Run dumped = run(folder.path(), mobitool(), {QStringLiteral("-d"), converted.mobiPath});
    QCOMPARE(dumped.exitCode, 0);
    // Dropping the five characters of ".mobi" gives the name of the dump, which is expected beside
    // the book.
    QFile rawml(converted.mobiPath.chopped(5) + QStringLiteral(".rawml"));
    QVERIFY(rawml.open(QIODevice::ReadOnly));
    QCOMPARE(rawml.readAll(), text);
}

void TestLit2Mobi::linksLandOnTheirTargets_data()
{
    // A link is found by its visible text (the n-th link with that text); what a reader sees at
    // the link's target is what the exploded book shows at the anchor the link names.
    QTest::addColumn<QString>("linkText");
    // Counted from zero among the links with the same text: 2 for "Back to the text." means the
    // third one, which leads from note 3.
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QString>("textAtTarget");

    QTest::newRow("contents to chapter 1")
        << "Chapter 1. The Keeper&#8217;s Log" << 0 << "Chapter 1. The Keeper&#8217;s Log";
    QTest::newRow("contents to chapter 4") << "Chapter 4. Pictures and Links" << 0 << "Chapter 4. Pictures and Links";
    QTest::newRow("contents to chapter 10") << "Chapter 10. The Lost Ledger" << 0 << "Chapter 10. The Lost Ledger";
    QTest::newRow("contents to the notes") << "Notes" << 0 << "Notes [1] The copperplate hand";
    QTest::newRow("chapter 4 to chapter 3") << "Chapter 3" << 0 << "Chapter 3. Lists and a Table";
    QTest::newRow("footnote 2 to its note") << "[2]" << 0 << "[2] Footnote two: the oil was colza oil, later paraffin.";
    QTest::newRow("note 1 back to the text") << "Back to the text." << 0 << "[1] You distribute, all copyright";
    QTest::newRow("note 3 back to the text") << "Back to the text." << 2 << "[3]";
}

// Finds the chosen link in the converted book's text, takes its byte offset and compares the
// visible text there with the row's expectation, as a prefix.
void TestLit2Mobi::linksLandOnTheirTargets()
{
    QFETCH(QString, linkText);
    QFETCH(int, occurrence);
    QFETCH(QString, textAtTarget);

    // Static, so the rows share one conversion. The folder has to be static as well: as a local it
    // would delete the book at the end of the first row.
    static QTemporaryDir folder;
    static const Converted converted = convert(folder, kLantern);
    QCOMPARE(converted.run.exitCode, 0);
    const MobiPointer mobi = loadMobi(converted.mobiPath);
    QVERIFY(mobi);
    const QByteArray text = rawText(mobi.get());

    // The leading zeros are skipped outside the capture, so filepos=0000001234 captures 1234. The
    // link's content is matched up to the nearest closing tag and may span lines.
    static const QRegularExpression link(QStringLiteral("<a [^>]*filepos=0*(\\d+)[^>]*>(.*?)</a>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    int seen = 0;
    qsizetype target = -1;
    const QString decoded = QString::fromLatin1(text);  // byte offsets stay character offsets
    for (auto it = link.globalMatch(decoded); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The captured text holds one character per byte. Turning it back into Latin-1 restores
        // the bytes, which can then be decoded as UTF-8 and compared with the row's text.
        if (QString::fromUtf8(match.captured(2).toLatin1()).remove(tag).simplified() != linkText)
            continue;
        // `seen` grows with each link of this text, whether or not it is the wanted one. For
        // occurrence 2 the first two matches are passed over and the third ends the loop.
        if (seen++ == occurrence) {
            target = match.captured(1).toLongLong();
            break;
        }
    }
    // `target` is still -1 when there were fewer such links than the row asks for.
    QVERIFY2(target >= 0, qPrintable("no link " + linkText));
    QVERIFY(target < text.size());
    const QString seenThere = visibleTextAt(text, target);
    QVERIFY2(seenThere.startsWith(textAtTarget), qPrintable(seenThere));
}

// Goes through the ten-digit offsets in the text and looks at the byte each one points to, where
// linksLandOnTheirTargets() follows a few chosen links and compares their text.
void TestLit2Mobi::everyLinkPointsAtATag()
{
    // Readers put an anchor where filepos points: at a tag it is harmless, inside a tag or a
    // character it breaks the markup.
    QTemporaryDir folder;
    const Converted converted = convert(folder, kLantern);
    QCOMPARE(converted.run.exitCode, 0);
    const MobiPointer mobi = loadMobi(converted.mobiPath);
    QVERIFY(mobi);
    const QByteArray text = rawText(mobi.get());
    // The word boundary rejects a longer number, so a match is a value of exactly ten digits. The
    // total checked at the end would show if the offsets were written in another width.
    static const QRegularExpression filepos(QStringLiteral("filepos=(\\d{10})\\b"));
    int links = 0;
    for (auto it = filepos.globalMatch(QString::fromLatin1(text)); it.hasNext(); ++links) {
        const qsizetype offset = it.next().captured(1).toLongLong();
        QVERIFY(offset < text.size());
        // At a tag, or at the white space a document's body starts with.
        const char c = text[offset];
        QVERIFY2(c == '<' || c == '\n' || c == ' ', qPrintable(QString::number(offset)));
    }
    // Guards against a loop that passed because it found little or nothing to check.
    QVERIFY(links > 20);  // contents, guide, footnotes and their ways back
    // A link to a web address has no place in the book to point at and has to keep its href.
    QVERIFY(text.contains("href=\"http://www.example.org/kestrel-point/tide-tables.html\""));
}

// Follows picture numbers from the text to the records and tells each record's kind by its first
// bytes. Two ways of counting meet here: recindex in the text starts at 1, the cover's EXTH value
// at 0, both relative to the first resource record.
void TestLit2Mobi::imagesBecomeRecords()
{
    QTemporaryDir folder;
    const Converted converted = convert(folder, kLantern);
    QCOMPARE(converted.run.exitCode, 0);
    const MobiPointer mobi = loadMobi(converted.mobiPath);
    QVERIFY(mobi);
    const QByteArray text = rawText(mobi.get());
    const size_t first = mobi_get_first_resource_record(mobi.get());
    QVERIFY(first != MOBI_NOTSET && first > 0);

    // Names the format from the signature at the start of the record. "no record" is given for an
    // index past the last one, which is what ends the counting loop further down.
    auto kindOf = [&](size_t index) -> QString {
        const MOBIPdbRecord* record = mobi_get_record_by_seqnumber(mobi.get(), index);
        if (!record)
            return QStringLiteral("no record");
        const QByteArray data(reinterpret_cast<const char*>(record->data), qsizetype(record->size));
        if (data.startsWith("\xff\xd8\xff"))
            return QStringLiteral("jpeg");
        if (data.startsWith("\x89PNG\r\n\x1a\n"))
            return QStringLiteral("png");
        if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
            return QStringLiteral("gif");
        return QStringLiteral("other");
    };

    // The figures, each where its caption says, as the kind of picture the caption names.
    struct Figure {
        const char* caption;
        const char* kind;
    };
    const Figure figures[] = {{"Figure 2. Who signals whom (PNG).", "png"}, {"Figure 3. A GIF picture.", "gif"}};
    static const QRegularExpression recindex(QStringLiteral("<img [^>]*recindex=\"(\\d{5})\""));
    for (const Figure& figure : figures) {
        const qsizetype caption = text.indexOf(figure.caption);
        QVERIFY2(caption >= 0, figure.caption);
        // Searches backwards from the caption, so it finds the nearest picture before it. The
        // limit of 300 bytes keeps a picture further up from being taken for the captioned one.
        const qsizetype image = text.lastIndexOf("<img ", caption);
        QVERIFY(image >= 0 && caption - image < 300);
        const QRegularExpressionMatch match = recindex.match(QString::fromLatin1(text.mid(image, 300)));
        QVERIFY2(match.hasMatch(), figure.caption);
        // The recindex counts from 1, so "00001" is the record at `first` itself, hence the minus
        // one.
        QCOMPARE(kindOf(first + match.captured(1).toULongLong() - 1), QString::fromLatin1(figure.kind));
    }
    // A source path left in the text would mean a picture that was not turned into a record
    // number.
    QVERIFY(!text.contains("src=\"images/"));

    // Every picture of the book is a record: the three figures of JPEG, PNG and GIF, and the cover.
    QStringList kinds;
    // Runs on to the end of the file. Records there that are not pictures come back as "other" and
    // are left out of the count.
    for (size_t index = first; kindOf(index) != QLatin1String("no record"); ++index) {
        const QString kind = kindOf(index);
        if (kind != QLatin1String("other"))
            kinds << kind;
    }
    // Sorted because the number of each kind matters here, not the order of the records.
    kinds.sort();
    QCOMPARE(kinds, (QStringList{"gif", "jpeg", "jpeg", "png"}));
    const MOBIExthHeader* cover = mobi_get_exthrecord_by_tag(mobi.get(), EXTH_COVEROFFSET);
    QVERIFY(cover && cover->size == 4);
    // The value is four bytes, big-endian, and counts from 0, so it is added to `first` without
    // the minus one used for recindex.
    const quint32 coverIndex = qFromBigEndian<quint32>(cover->data);
    QCOMPARE(kindOf(first + coverIndex), QStringLiteral("jpeg"));
}

// In most rows the rest of the setup is in order, so that the one thing the row is named for has
// to cause the refusal. The book of the "sub/" row, for instance, does exist at the path given.
void TestLit2Mobi::refusesWhatItCannotConvert_data()
{
    QTest::addColumn<QString>("book");  // copied into the work folder as `bookName`
    QTest::addColumn<QString>("bookName");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withClit");

    QTest::newRow("clit missing") << kWeather << "tmplit100.lit" << QStringList{"tmplit100.lit"} << false;
    QTest::newRow("not a LIT book") << QStringLiteral(FIXTURES_DIR "/malformed/random-bytes.lit") << "tmplit101.lit"
                                    << QStringList{"tmplit101.lit"} << true;
    QTest::newRow("name with a folder part")
        << kWeather << "sub/tmplit102.lit" << QStringList{"sub/tmplit102.lit"} << true;
    // The work folder is not known until the test runs, so "@" stands for it and is replaced
    // there, which makes the argument an absolute path to an existing book.
    QTest::newRow("name with a folder part, absolute")
        << kWeather << "tmplit103.lit" << QStringList{"@/tmplit103.lit"} << true;
    QTest::newRow("no argument") << kWeather << "tmplit104.lit" << QStringList{} << true;
    QTest::newRow("two arguments") << kWeather << "tmplit105.lit" << QStringList{"tmplit105.lit", "x.lit"} << true;
    QTest::newRow("no such book") << kWeather << "tmplit106.lit" << QStringList{"tmplit999.lit"} << true;
}

// A refusal means a positive exit code, a single line of reason on the error output, nothing on
// the standard output and no book left behind.
void TestLit2Mobi::refusesWhatItCannotConvert()
{
    QFETCH(QString, book);
    QFETCH(QString, bookName);
    QFETCH(QStringList, arguments);
    QFETCH(bool, withClit);

    QTemporaryDir folder;
    QVERIFY(layOut(folder.path(), book, bookName, withClit));
    for (QString& argument : arguments)
        argument.replace(QLatin1Char('@'), folder.path());
    const Run result = run(folder.path(), QDir(folder.path()).filePath(QStringLiteral("lit2mobi")), arguments);
    // Strictly above zero, because run() gives -1 for a crash or a timeout and neither counts as a
    // refusal.
    QVERIFY2(result.exitCode > 0, qPrintable(QString::number(result.exitCode)));
    const QByteArray reason = result.err.trimmed();
    QVERIFY2(!reason.isEmpty(), "no reason given");
    QVERIFY2(!reason.contains('\n'), reason.constData());
    QVERIFY(result.out.isEmpty());

    // Lists files and folders at any depth. The "sub/" row lays out the most, four entries: the
    // program, the clit link, sub and the book inside it; this is where the limit of four below
    // comes from.
    QStringList left;
    QDirIterator it(folder.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(!path.endsWith(QLatin1String(".mobi")), qPrintable(path));
        left << QDir(folder.path()).relativeFilePath(path);
    }
    // Only what was laid out is left: no exploded package.
    QVERIFY2(left.size() <= 4, qPrintable(left.join(QLatin1Char(' '))));
}

// Each row gives an input and the most bytes its compressed form may take. The limits keep a
// compressor from passing the round trip by storing everything as literals.
void TestLit2Mobi::palmDocRoundTrip_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("largestCompressedSize");

    // Repeats the unit past `size` and cuts to exactly that many bytes, so the last repeat may be
    // partial, even in the middle of a UTF-8 character. The compressor works on bytes, so that is
    // a valid input.
    auto repeat = [](const QByteArray& unit, int size) {
        QByteArray bytes;
        while (bytes.size() < size)
            bytes += unit;
        return bytes.left(size);
    };
    QByteArray allBytes;
    for (int c = 0; c < 256; ++c)
        allBytes += char(c);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. Both random
    // inputs draw from this generator in turn, so changing the first changes the second.
    QRandomGenerator random(4096);
    QByteArray noise(4096, '\0');
    for (char& c : noise)
        c = char(random.bounded(256));
    QByteArray lowControls;
    for (int i = 0; i < 600; ++i)
        lowControls += char(1 + random.bounded(8));

    // Sizes that repeats must stay under: a back reference holds at most ten bytes in two.
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("one letter") << QByteArray("a") << 1;
    // One literal and then copies of up to ten bytes at two bytes each: 409 copies make 4090 bytes
    // and a last one makes the remaining 5, so 1 + 818 + 2 = 821 bytes are enough.
    QTest::newRow("one letter repeated, 4096 bytes") << repeat("a", 4096) << 1000;
    QTest::newRow("a phrase repeated") << repeat("the lamp was lit. ", 4000) << 1000;
    // A space joins the next character in one byte only for characters 40 to 7f. '@' and 7f are
    // the two ends of that range. '?' is 3f, and 3f xor 80 would be bf, which reads as the start
    // of a back reference.
    QTest::newRow("spaces before letters") << repeat(" a b c @ ~ \x7f Z ` ? 9 ", 700) << 700;
    // The last space has no character after it to join, so it has to be stored by itself.
    QTest::newRow("space at the very end") << QByteArray("light ") << 6;
    QTest::newRow("spaces before high and control bytes") << QByteArray(" \x80 \x01 \x08 \xff  \t ", 12) << 20;
    QTest::newRow("double spaces") << repeat("  ", 40) << 40;
    // 273 bytes are enough: 120 stand for themselves, 01 to 08 take eight and a count byte, and
    // the 128 high bytes take sixteen runs of eight with a count byte each.
    QTest::newRow("every byte value") << allBytes << 300;
    QTest::newRow("every byte value twice") << allBytes + allBytes << 600;
    QTest::newRow("high bytes") << repeat("\x80\x81\xfe\xff\xc0\xbf", 97) << 600;
    // None of these bytes can stand for itself. Without any back reference, 600 bytes make 75 runs
    // of eight, each with a count byte: 675 bytes.
    QTest::newRow("bytes 01 to 08") << lowControls << 700;
    QTest::newRow("nul bytes") << QByteArray(50, '\0') << 50;
    QTest::newRow("UTF-8 text") << repeat("Tomás Ruiz-Ortega — Ελληνικά, 한국어, Кириллица. ", 4096) << 4096;
    // Noise offers hardly any repeats, so the bound is that of plain runs: one count byte per
    // eight bytes, 4096 + 512 = 4608, and one to spare.
    QTest::newRow("random bytes, exactly 4096") << noise << 4096 + 4096 / 8 + 1;
    QTest::newRow("markup, exactly 4096")
        << repeat("<p class=\"first\" id=\"p\">Every lamp &#8217;</p>\n", 4096) << 1500;
}

// Checks the compressor twice: alone against this test's own decoder, and then as part of a book
// that libmobi opens. A failure in the second half only points at the records or headers around
// the compressed text.
void TestLit2Mobi::palmDocRoundTrip()
{
    QFETCH(QByteArray, input);
    QFETCH(int, largestCompressedSize);

    const QByteArray compressed = PalmDocCompressor::compress(input);
    QVERIFY2(compressed.size() <= largestCompressedSize, qPrintable(QString::number(compressed.size())));
    // An optional without a value means the codes are malformed, which is reported apart from
    // codes that decode to the wrong bytes.
    const std::optional<QByteArray> decompressed = palmDocDecompress(compressed);
    QVERIFY2(decompressed, "not valid PalmDOC");
    QCOMPARE(*decompressed, input);

    // libmobi reads the same bytes back from a book of that text.
    if (input.isEmpty())
        return;
    MobiBookWriter writer;
    // The title is the first member and the seven others stay empty, so the book is written with
    // no author, date or language.
    writer.setMetadata({QStringLiteral("Round trip"), {}, {}, {}, {}, {}, {}, {}});
    writer.setText(input);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("book.mobi"));
    QString error;
    QVERIFY2(writer.write(path, &error), qPrintable(error));
    const MobiPointer mobi = loadMobi(path);
    QVERIFY(mobi);
    QCOMPARE(rawText(mobi.get()), input);
}

void TestLit2Mobi::readsNothingOutsideThePackage()
{
    // A crafted package names files beside and above its folder, by "..", by an absolute path
    // and through a link; none of them may end up in the book.
    QTemporaryDir dir;
    const QDir root(dir.path());
    QVERIFY(root.mkpath("package"));
    // Gives false unless the file opened and took all the bytes. The file is closed when the
    // lambda returns, so the content is on disk before the package is read.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(root.filePath("secret.html"), "<html><body><p>SECRET ABOVE</p></body></html>"));
    // The bytes start as a JPEG does, so it cannot be said that the picture was dropped for its
    // kind and not for its place.
    QVERIFY(write(root.filePath("outside.jpg"), "\xff\xd8\xff\xe0 not really"));
    // The link itself lies inside the package folder and has a harmless relative name. Only
    // resolving it shows that it leads outside.
    QVERIFY(QFile::link(root.filePath("secret.html"), root.filePath("package/linked.html")));
    QVERIFY(write(root.filePath("package/chapter.html"),
                  "<html><body><p>Inside text.</p><img src=\"../outside.jpg\"/></body></html>"));
    const QByteArray opf =
        "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata><dc:title>T</dc:title>"
        "</metadata><manifest>"
        "<item id=\"c\" href=\"chapter.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"up\" href=\"../secret.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"abs\" href=\"" +
        QFile::encodeName(root.filePath("secret.html")) +
        "\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"ln\" href=\"linked.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"img\" href=\"../outside.jpg\" media-type=\"image/jpeg\"/>"
        "</manifest><spine><itemref idref=\"c\"/><itemref idref=\"up\"/>"
        "<itemref idref=\"abs\"/><itemref idref=\"ln\"/></spine></package>";
    QVERIFY(write(root.filePath("package/book.opf"), opf));

    OebPackage package;
    QString error;
    QVERIFY2(package.read(root.filePath("package"), &error), qPrintable(error));
    // The spine names four documents: the chapter, one by "..", one by an absolute path and one
    // through the link. The last three have to be dropped without the read failing.
    QCOMPARE(package.spine().size(), 1);
    MobiTextBuilder builder(package);
    QVERIFY2(builder.build(&error), qPrintable(error));
    // Shows that the chapter was really read, without which the absence of the outside text would
    // prove nothing.
    QVERIFY(builder.text().contains("Inside text."));
    QVERIFY(!builder.text().contains("SECRET"));
    QVERIFY(builder.images().isEmpty());
}

void TestLit2Mobi::readsMarkupAsTheReaderDoes_data()
{
    // a.html links to an anchor of b.html and shows a picture, written in each way a page may;
    // the link must land on the tag that holds the anchor, the picture become record 1.
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QByteArray>("anchor");
    QTest::addColumn<QByteArray>("picture");
    QTest::newRow("quoted >") << QByteArray("<a title=\"1 > 0\" href=\"b.html#t\">go</a>")
                              << QByteArray("<p title=\"x>y\" id=\"t\">")
                              << QByteArray("<img alt=\"a>b\" src=\"p.jpg\"/>");
    QTest::newRow("' and \" values") << QByteArray("<a href='b.html#t' title=\"it's\">go</a>")
                                     << QByteArray("<p id='t'>") << QByteArray("<img src='p.jpg' alt='say \"x\"'/>");
    QTest::newRow("unquoted values") << QByteArray("<a href=b.html#t>go</a>") << QByteArray("<p class=c id=t>")
                                     << QByteArray("<img src=p.jpg>");
    // The link's "t&amp;u" and the anchor's "t&#38;u" are different bytes for the same name, t&u,
    // so they match only once both are decoded. "p&#46;jpg" is p.jpg in the same way.
    QTest::newRow("entities in attributes and text")
        << QByteArray("<a href=\"b.html#t&amp;u\">Tom &amp; Jerry</a>") << QByteArray("<p id=\"t&#38;u\">")
        << QByteArray("<img src=\"p&#46;jpg\"/>");
    QTest::newRow("upper-case tags") << QByteArray("<A HREF=\"b.html#t\">go</A>") << QByteArray("<P ID=\"t\">")
                                     << QByteArray("<IMG SRC=\"p.jpg\"/>");
}

// Builds a package of two documents and a picture around the row's three pieces of markup, then
// checks the offset, the picture list and the picture number in the built text. No book file is
// written.
void TestLit2Mobi::readsMarkupAsTheReaderDoes()
{
    QFETCH(QByteArray, link);
    QFETCH(QByteArray, anchor);
    QFETCH(QByteArray, picture);
    QTemporaryDir dir;
    const QDir root(dir.path());
    const auto write = [&root](const QString& name, const QByteArray& bytes) {
        QFile file(root.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write("a.html", "<html><BODY><p>" + link + "</p>" + picture + "</BODY></html>"));
    QVERIFY(write("b.html", "<html><body><p>Filler.</p>" + anchor + "The anchored text.</p></body></html>"));
    QVERIFY(write("p.jpg", "\xff\xd8\xff\xe0 a picture"));
    QVERIFY(write("book.opf",
                  "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
                  "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata><dc:title>T</dc:title>"
                  "</metadata><manifest>"
                  "<item id=\"a\" href=\"a.html\" media-type=\"application/xhtml+xml\"/>"
                  "<item id=\"b\" href=\"b.html\" media-type=\"application/xhtml+xml\"/>"
                  "<item id=\"p\" href=\"p.jpg\" media-type=\"image/jpeg\"/>"
                  "</manifest><spine><itemref idref=\"a\"/><itemref idref=\"b\"/></spine></package>"));
    OebPackage package;
    QString error;
    QVERIFY2(package.read(dir.path(), &error), qPrintable(error));
    MobiTextBuilder builder(package);
    QVERIFY2(builder.build(&error), qPrintable(error));
    const QByteArray text = builder.text();
    static const QRegularExpression filepos(QStringLiteral("filepos=(\\d{10})"));
    const QRegularExpressionMatch match = filepos.match(QString::fromLatin1(text));
    QVERIFY2(match.hasMatch(), text.constData());
    const qsizetype target = match.captured(1).toLongLong();
    // Compares with the anchor's tag as it was written in the page, so the tag has to come through
    // the builder byte for byte and the offset has to be that of its '<'.
    QVERIFY2(text.mid(target).startsWith(anchor), text.mid(target, 40).constData());
    QCOMPARE(builder.images().size(), 1);
    QVERIFY2(text.contains("recindex=\"00001\""), text.constData());
    QVERIFY(!text.contains("src="));
}

// Makes 200 documents that show 2000 pictures drawn from 500 files. The numbers run past one
// digit, so an order taken from sorted names, where d10 comes before d2, would be caught.
void TestLit2Mobi::manyPicturesAndDocumentsKeepTheirOrder()
{
    // Pictures shared between documents are one record each, numbered in the order of first use,
    // and a link to another document lands at its start, whatever their numbers.
    QTemporaryDir dir;
    const QDir root(dir.path());
    constexpr int kDocuments = 200;
    constexpr int kPicturesPerDocument = 10;
    QByteArray manifest;
    QByteArray spine;
    for (int d = 0; d < kDocuments; ++d) {
        QByteArray body = "<html><body><p id=\"top\">Doc " + QByteArray::number(d) + ".</p>";
        // Neighbouring documents overlap: document 0 shows pictures 0 to 9 and document 1 shows 7
        // to 16, sharing three. The remainder wraps within document 71, which shows 497 to 499 and
        // then 0 to 6.
        for (int k = 0; k < kPicturesPerDocument; ++k)
            body += "<img src=\"p" + QByteArray::number((d * 7 + k) % 500) + ".gif\"/>";
        // The id "top" is the same in each document, so a link has to be resolved by document and
        // anchor together. The last document links back to the first.
        body += "<a href=\"d" + QByteArray::number((d + 1) % kDocuments) + ".html#top\">next</a></body></html>";
        QFile file(root.filePath(QStringLiteral("d%1.html").arg(d)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body);
        manifest += "<item id=\"d" + QByteArray::number(d) + "\" href=\"d" + QByteArray::number(d) +
                    ".html\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"d" + QByteArray::number(d) + "\"/>";
    }
    for (int p = 0; p < 500; ++p) {
        QFile file(root.filePath(QStringLiteral("p%1.gif").arg(p)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("GIF89a" + QByteArray::number(p));
    }
    QFile opf(root.filePath("book.opf"));
    QVERIFY(opf.open(QIODevice::WriteOnly));
    // There is no metadata element, so the package also has to read without a title.
    opf.write("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\"><manifest>" + manifest +
              "</manifest><spine>" + spine + "</spine></package>");
    // Written out before the package is read: this file is still in scope, unlike those of the
    // loops above, which close at the end of each round.
    opf.close();

    OebPackage package;
    QString error;
    QVERIFY2(package.read(root.path(), &error), qPrintable(error));
    MobiTextBuilder builder(package);
    QVERIFY2(builder.build(&error), qPrintable(error));
    // The order of first use, worked out here from the documents' own order.
    QStringList expected;
    for (int d = 0; d < kDocuments; ++d) {
        for (int k = 0; k < kPicturesPerDocument; ++k) {
            const QString name = QStringLiteral("p%1.gif").arg((d * 7 + k) % 500);
            if (!expected.contains(name))
                expected << name;
        }
    }
    QStringList images;
    for (const QString& image : builder.images())
        images << QFileInfo(image).fileName();
    QCOMPARE(images, expected);
    const QByteArray text = builder.text();
    static const QRegularExpression recindex(QStringLiteral("recindex=\"(\\d{5})\""));
    int pictures = 0;
    // Starts at -1 because the first picture, with index 0, already moves it on to document 0.
    // From then on it advances at each tenth picture.
    qsizetype document = -1;
    for (auto it = recindex.globalMatch(QString::fromLatin1(text)); it.hasNext(); ++pictures) {
        const QRegularExpressionMatch match = it.next();
        if (pictures % kPicturesPerDocument == 0)
            ++document;
        const int k = pictures % kPicturesPerDocument;
        // Goes from the number in the text to the builder's list, which counts from 0, and
        // compares with the picture this place in the document was given.
        QCOMPARE(images.at(match.captured(1).toInt() - 1), QStringLiteral("p%1.gif").arg((document * 7 + k) % 500));
    }
    QCOMPARE(pictures, kDocuments * kPicturesPerDocument);
    static const QRegularExpression filepos(QStringLiteral("filepos=(\\d{10})"));
    int links = 0;
    for (auto it = filepos.globalMatch(QString::fromLatin1(text)); it.hasNext(); ++links) {
        const qsizetype at = it.next().captured(1).toLongLong();
        // The n-th link, from zero, stands in document n and leads to n + 1; the link of document
        // 199 leads to 0. The dot in the text compared below tells "Doc 1." from "Doc 10.".
        const int target = (links + 1) % kDocuments;
        QVERIFY2(text.mid(at, 40).startsWith("<p id=\"top\">Doc " + QByteArray::number(target) + "."),
                 text.mid(at, 40).constData());
    }
    QCOMPARE(links, kDocuments);
}

// Tries the largest book that fits and the one a single record larger, so that a limit that is off
// by one in either direction fails.
void TestLit2Mobi::booksPastTheRecordLimitAreRefused()
{
    // The count is stored in 16 bits: 70,398 records were written as 4,862.
    QTemporaryDir dir;
    const QByteArray picture("GIF89a");
    MobiBookWriter writer;
    writer.setMetadata({QStringLiteral("Many"), {}, {}, {}, {}, {}, {}, QStringLiteral("en")});
    writer.setText("<html><body><p>x</p></body></html>");
    // Record 0, one of text, the pictures and three at the end.
    writer.setImages(QList<QByteArray>(65535 - 5, picture));
    QString error;
    QVERIFY2(writer.write(dir.filePath("fits.mobi"), &error), qPrintable(error));
    QFile fits(dir.filePath("fits.mobi"));
    QVERIFY(fits.open(QIODevice::ReadOnly));
    // The count is a big-endian number at offset 76 of the file, so the first 78 bytes are just
    // enough to hold it.
    QCOMPARE(qFromBigEndian<quint16>(fits.read(78).constData() + 76), quint16(65535));

    // One picture more makes 65536 records, which 16 bits would store as 0. The list replaces the
    // earlier one, and the text and metadata set before stay in use.
    writer.setImages(QList<QByteArray>(65535 - 4, picture));
    QVERIFY(!writer.write(dir.filePath("over.mobi"), &error));
    QVERIFY2(error.contains(QStringLiteral("65536 records")) && !error.contains(u'\n'), qPrintable(error));
    QVERIFY(!QFileInfo::exists(dir.filePath("over.mobi")));
}

// Makes a main function with a QCoreApplication, so the tests run without a display. The moc
// output is included below because the class with Q_OBJECT is declared in a source file, not in a
// header.
QTEST_GUILESS_MAIN(TestLit2Mobi)
#include "tst_lit2mobi.moc"
