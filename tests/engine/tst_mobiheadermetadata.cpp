/*
 * Checks how MobiHeaderMetadata copies EXTH records into a property map, first on files built in
 * memory and then on fixture books. The builders make a one-record Palm database whose counts,
 * lengths and flags can be set to disagree with the bytes that follow. walk finds record 0, runs
 * the reader on a buffer that counts its reads, then checks both the properties and the amount of
 * reading. books hands over a path instead and checks the properties alone. Both tables end in the
 * same five columns, so one helper compares the results for both.
 */
#include <QtTest>

#include <QBuffer>
#include <QtEndian>

#include <QHash>
#include "MobiHeaderMetadata.h"
#include "TestBooks.h"

using TestBooks::fixture;

namespace {

// Palm and MOBI number fields are big-endian: be32(232) gives the bytes 00 00 00 E8 on any
// machine.
QByteArray be32(quint32 value)
{
    QByteArray b(4, '\0');
    qToBigEndian(value, b.data());
    return b;
}

// An EXTH record whose length field says `length`, whatever data follows it.
QByteArray rawRecord(quint32 type, quint32 length, const QByteArray& data = {})
{
    return be32(type) + be32(length) + data;
}

// The length field counts the 8 bytes of type and length too: 13 digits of text make a record of
// length 21. Use rawRecord when the length has to be wrong.
QByteArray record(quint32 type, const QByteArray& data)
{
    return rawRecord(type, quint32(8 + data.size()), data);
}

// What a row may change in the file around the records. The defaults give a block that is read;
// each damaged row alters one field.
struct Header {
    quint32 flags = 0x40;
    // Changes the stored number only. mobiWithExth lays out 232 bytes whatever this says, so
    // another value makes the reader look for EXTH in the wrong place.
    quint32 mobiHeaderLength = 232;
    QByteArray magic = "EXTH";
};

// A Palm database of one record: record 0 with a MOBI header, then an EXTH block that holds
// `count` as its record count and `records` as its records, and nothing after them.
QByteArray mobiWithExth(quint32 count, const QByteArray& records, const Header& header = {})
{
    // 78 bytes of database header, one 8-byte entry in the record list and 2 bytes of padding put
    // record 0 at offset 88.
    constexpr int kRecord0 = 78 + 8 + 2;
    QByteArray file(kRecord0, '\0');
    file.replace(0, 9, "Test book");
    file.replace(60, 8, "BOOKMOBI");
    // The record list has a count at 76 and its first entry at 78, which begins with the offset of
    // record 0.
    qToBigEndian(quint16(1), file.data() + 76);
    qToBigEndian(quint32(kRecord0), file.data() + 78);

    // A 16-byte PalmDOC header comes before the MOBI header, so offsets below are 16 more than
    // within the MOBI header. EXTH follows at 88 + 16 + 232 = 336.
    QByteArray record0(16 + 232, '\0');
    record0.replace(16, 4, "MOBI");
    qToBigEndian(header.mobiHeaderLength, record0.data() + 20);
    qToBigEndian(quint32(2), record0.data() + 24);
    // 65001 is the code page number of UTF-8, which the rows with non-ASCII text rely on.
    qToBigEndian(quint32(65001), record0.data() + 28);
    qToBigEndian(header.flags, record0.data() + 128);
    // The block length covers its own 12 bytes of magic, length and count. It always fits the
    // records, while the count is the caller's and may not.
    return file + record0 + header.magic + be32(quint32(12 + records.size())) + be32(count) + records;
}

// A buffer that keeps count of the reads asked of it and of the largest one.
class WatchedBuffer : public QBuffer {
public:
    qint64 reads = 0;
    qint64 largestRead = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Counted before the read happens, so a request that returns nothing is counted as well,
        // and maxSize is what was asked for, not what was delivered.
        ++reads;
        largestRead = std::max(largestRead, maxSize);
        return QBuffer::readData(data, maxSize);
    }
};

// The keys whose presence is checked in verifyProperties. A new property needs an entry here, a
// column in addColumns, a comparison there and a value in every row.
const char* const kKeys[] = {"doc.publisher", "doc.ibsn", "doc.date", "doc.contributor", "doc.rights"};

}  // namespace

class TestMobiHeaderMetadata : public QObject {
    Q_OBJECT
private slots:
    void walk_data();
    void walk();
    void books_data();
    void books();

private:
    // Plain private functions, not slots, so QtTest does not run them as tests.
    void addColumns();
    void verifyProperties(const QHash<QString, QString>& props);
};

void TestMobiHeaderMetadata::addColumns()
{
    // Rows stream their values in this order, and verifyProperties fetches them by these names.
    // Each table adds its own "file" column first.
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<QString>("isbn");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("contributor");
    QTest::addColumn<QString>("rights");
}

void TestMobiHeaderMetadata::verifyProperties(const QHash<QString, QString>& props)
{
    // QFETCH reads the row that is current, so this works from either test. By default a failed
    // comparison returns from this helper only, and walk still goes on to its read checks.
    QFETCH(QString, publisher);
    QFETCH(QString, isbn);
    QFETCH(QString, date);
    QFETCH(QString, contributor);
    QFETCH(QString, rights);
    // value() gives an empty string for a missing key, so these comparisons cannot tell "absent"
    // from "set to nothing"; the loop at the end does.
    QCOMPARE(props.value("doc.publisher"), publisher);
    QCOMPARE(props.value("doc.ibsn"), isbn);
    QCOMPARE(props.value("doc.date"), date);
    QCOMPARE(props.value("doc.contributor"), contributor);
    QCOMPARE(props.value("doc.rights"), rights);
    // What is empty was never set: an empty record does not count as a value.
    for (const char* key : kKeys)
        QCOMPARE(props.contains(key), !props.value(key).isEmpty());
}

void TestMobiHeaderMetadata::walk_data()
{
    // Here "file" holds the bytes themselves; in books_data it is a path.
    QTest::addColumn<QByteArray>("file");
    addColumns();

    const QByteArray all = record(101, "Tideway Books") + record(104, "9781861972712") + record(106, "2008-11-02") +
                           record(108, "Ingrid Solberg") + record(109, "All rights kept");
    QTest::newRow("each type fills its property") << mobiWithExth(5, all) << "Tideway Books"
                                                  << "9781861972712"
                                                  << "2008-11-02"
                                                  << "Ingrid Solberg"
                                                  << "All rights kept";
    QTest::newRow("the engine's records and unknown ones fill nothing")
        << mobiWithExth(4, record(100, "Alice Norberg") + record(105, "Weather") + record(503, "A Small Book") +
                               record(524, "en"))
        << ""
        << ""
        << ""
        << ""
        << "";
    // A later 101 overwrites an earlier one, even with another type between them.
    QTest::newRow("the last record of a type wins")
        << mobiWithExth(4, record(101, "First Publisher") + record(109, "Old rights") +
                               record(101, "Second Publisher") + record(109, "New rights"))
        << "Second Publisher"
        << ""
        << ""
        << ""
        << "New rights";
    // Length 8 is a header with nothing after it. The second 101 must not wipe out the publisher
    // already found, and the rights behind it show that the walk goes on.
    QTest::newRow("a record of 8 bytes has no text and changes nothing")
        << mobiWithExth(4, record(101, "Tideway Books") + rawRecord(101, 8) + rawRecord(300, 8) +
                               record(109, "Rights after an 8-byte record"))
        << "Tideway Books"
        << ""
        << ""
        << ""
        << "Rights after an 8-byte record";
    // Lengths 0 and 4 still move the walk by 8 bytes. Moving by 0 would read the same record again
    // and moving by 4 would land inside a header; finding the date afterwards shows that neither
    // happens.
    QTest::newRow("a record shorter than its header is read as one without data")
        << mobiWithExth(
               4, record(101, "Tideway Books") + rawRecord(109, 0) + rawRecord(108, 4) + record(106, "2008-11-02"))
        << "Tideway Books"
        << ""
        << "2008-11-02"
        << ""
        << "";
    // Each holds 8 bytes of header and 4 of data. If the data were not skipped, it would be taken
    // for the type of the next record.
    QTest::newRow("cover and thumbnail offsets of 12 bytes are passed over")
        << mobiWithExth(5, rawRecord(201, 12, be32(0)) + record(101, "Publisher After Cover Offset") +
                               rawRecord(202, 12, be32(1)) + record(109, "Rights After 202") +
                               record(108, "Contributor After 201"))
        << "Publisher After Cover Offset"
        << ""
        << ""
        << "Contributor After 201"
        << "Rights After 202";
    // Skipping a fixed 4 bytes would leave the reader at the 9, giving type 9 and length 101 from
    // the next record's type. That runs past the file, and the publisher would be lost. The length
    // field has to decide how far to go.
    QTest::newRow("a cover offset of another length is passed over with its data")
        << mobiWithExth(2, rawRecord(201, 16, be32(101) + be32(9)) + record(101, "After a long 201"))
        << "After a long 201"
        << ""
        << ""
        << ""
        << "";
    // Record lengths count bytes, not characters: each Cyrillic letter here takes two.
    QTest::newRow("text is UTF-8") << mobiWithExth(2, record(101, "Издательство «Северный берег»") +
                                                          record(109, "© 2021 Анна Петрова"))
                                   << QStringLiteral("Издательство «Северный берег»") << ""
                                   << ""
                                   << "" << QStringLiteral("© 2021 Анна Петрова");
    // 0xE9 opens a three-byte sequence in UTF-8, but a space follows, so that one byte is replaced
    // and the rest of the name survives.
    QTest::newRow("a byte that is not UTF-8 becomes a replacement character")
        << mobiWithExth(1, record(101, "Caf\xe9 Press")) << QStringLiteral("Caf\uFFFD Press") << ""
        << ""
        << ""
        << "";
    // The five records are in the file, but the count of 0 rules.
    QTest::newRow("no record") << mobiWithExth(0, all) << ""
                               << ""
                               << ""
                               << ""
                               << "";

    Header flagClear;
    // Leaves 0x10 set, so a reader that only tested the flags for being non-zero would wrongly go
    // on to the block.
    flagClear.flags = 0x50 & ~0x40;
    QTest::newRow("EXTH flag clear") << mobiWithExth(5, all, flagClear) << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "";
    Header otherMagic;
    otherMagic.magic = "EXTX";
    QTest::newRow("block does not start with EXTH") << mobiWithExth(5, all, otherMagic) << ""
                                                    << ""
                                                    << ""
                                                    << ""
                                                    << "";
    Header headerPastTheEnd;
    // Added to 16 in 32 bits this wraps round to 0 and would point back at record 0; in 64 bits it
    // lies far beyond the end.
    headerPastTheEnd.mobiHeaderLength = 0xFFFFFFF0;
    QTest::newRow("MOBI header longer than the file") << mobiWithExth(5, all, headerPastTheEnd) << ""
                                                      << ""
                                                      << ""
                                                      << ""
                                                      << "";

    // The end of the file has to stop the walk after the fifth record, and what was read until
    // then is kept.
    QTest::newRow("more records counted than the file holds") << mobiWithExth(0xFFFFFFFF, all) << "Tideway Books"
                                                              << "9781861972712"
                                                              << "2008-11-02"
                                                              << "Ingrid Solberg"
                                                              << "All rights kept";
    // The walk stops at the 109 record: neither its six bytes of text nor the contributor after it
    // may turn up, but the earlier two values stay.
    QTest::newRow("a record longer than the file ends the walk")
        << mobiWithExth(5, record(101, "Publisher Before Overrun") + record(104, "9781861972712") +
                               rawRecord(109, 0x7FFFFFF0, "Rights") + record(108, "Never read"))
        << "Publisher Before Overrun"
        << "9781861972712"
        << ""
        << ""
        << "";
    // With no text after the header, the overlong record could be mistaken for an 8-byte one. The
    // walk would then go on and read the contributor.
    QTest::newRow("a record longer than the file is not taken for one without data")
        << mobiWithExth(
               3, record(101, "Publisher Before Overrun") + rawRecord(109, 0x7FFFFFF0) + record(108, "Never read"))
        << "Publisher Before Overrun"
        << ""
        << ""
        << ""
        << "";
    // As a signed 32-bit number this length is -1, which would pass a plain "not too large" test
    // and move the walk backwards.
    QTest::newRow("a record of the largest length ends the walk")
        << mobiWithExth(3, record(101, "Publisher Before Overrun") + rawRecord(101, 0xFFFFFFFF, "Later") +
                               record(108, "Never read"))
        << "Publisher Before Overrun"
        << ""
        << ""
        << ""
        << "";
    // The record claims 15 bytes and the file has 14. The text is dropped whole, not kept one byte
    // short.
    QTest::newRow("a record one byte longer than the file ends the walk")
        << mobiWithExth(2, record(101, "Tideway Books") + rawRecord(109, 8 + 7, "Rights")) << "Tideway Books"
        << ""
        << ""
        << ""
        << "";
    // The explicit size keeps both zero bytes, which a plain literal would lose. The file then
    // ends 6 bytes into an 8-byte header.
    QTest::newRow("the file ends inside a record header")
        << mobiWithExth(3, record(101, "Tideway Books") + be32(109) + QByteArray("\0\0", 2)) << "Tideway Books"
        << ""
        << ""
        << ""
        << "";
    QTest::newRow("the file ends inside a cover offset")
        << mobiWithExth(3, record(101, "Tideway Books") + rawRecord(201, 12, "\0\0")) << "Tideway Books"
        << ""
        << ""
        << ""
        << "";
}

void TestMobiHeaderMetadata::walk()
{
    QFETCH(QByteArray, file);

    WatchedBuffer buffer;
    buffer.setData(file);
    // Unbuffered keeps QIODevice from reading ahead in blocks of its own, so the buffer sees the
    // sizes the reader really asks for.
    QVERIFY(buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    const qint64 record0 = MobiHeaderMetadata::mobiRecord0Offset(buffer);
    // 78 + 8 + 2, as laid out in mobiWithExth.
    QCOMPARE(record0, qint64(88));
    buffer.seek(file.size() / 2);  // the walk finds its own way from anywhere
    // Finding record 0 has already read from the buffer, so the counts start afresh for the walk
    // alone.
    buffer.reads = 0;
    buffer.largestRead = 0;

    QHash<QString, QString> props;
    MobiHeaderMetadata::ReadMobiExthProperties(buffer, record0, props);
    verifyProperties(props);
    // Whatever the counts and lengths say, nothing larger than the file is asked for, and every
    // read moves forward by at least a byte.
    QVERIFY2(buffer.largestRead <= file.size(), qPrintable(QString::number(buffer.largestRead)));
    // The row that counts 0xFFFFFFFF records depends on this: a reader that kept asking after the
    // end of the file would go far over the limit. The 8 is slack for small files.
    QVERIFY2(buffer.reads <= file.size() + 8, qPrintable(QString::number(buffer.reads)));
}

void TestMobiHeaderMetadata::books_data()
{
    QTest::addColumn<QString>("file");
    addColumns();

    // The date is expected with time and zone here and as a bare day in the hand-made books, so
    // callers cannot count on one format.
    QTest::newRow("lantern ledger, MOBI 6")
        << "mobi/lantern-ledger-mobi6.mobi"
        << "Harbour Light Press"
        << "9780306406157"
        << "2019-03-14T00:00:00+00:00"
        << "Ingrid Solberg"
        << "Copyright © 2019 Margaret Ellison and Tomás Ruiz-Ortega. Licensed CC BY-SA 4.0.";
    QTest::newRow("small weather") << "mobi/small-weather-calibre.mobi"
                                   << "Tideway Books"
                                   << "9781861972712"
                                   << "2008-11-02T00:00:00+00:00"
                                   << "calibre (6.13.0) [http://calibre-ebook.com]"
                                   << "";
    QTest::newRow("two publishers") << "exth/handmade-two-publishers.mobi"
                                    << "Second Publisher Wins Ltd"
                                    << "9781861972712"
                                    << "2008-11-02"
                                    << "Hand-made EXTH: two publishers"
                                    << "Rights: hand-made test file";
    // Type 101, 104 and 106 values survive, while nothing is expected for the contributor and the
    // rights.
    QTest::newRow("record past the end of the file") << "exth/handmade-exth-past-eof.mobi"
                                                     << "Publisher Before Overrun"
                                                     << "9781861972712"
                                                     << "2008-11-02"
                                                     << ""
                                                     << "";
    // Only the record list's count is damaged; record 0 is where its entry says.
    QTest::newRow("record count of the database too large")
        << "malformed/huge-record-count.mobi"
        << "Harbour Light Press"
        << "9780306406157"
        << "2019-03-14T00:00:00+00:00"
        << "Ingrid Solberg"
        << "Copyright © 2019 Margaret Ellison and Tomás Ruiz-Ortega. Licensed CC BY-SA 4.0.";
    // From this row on no property is expected: the reader must leave the map empty for other
    // formats, damaged files and a path that leads nowhere.
    QTest::newRow("plain PalmDOC text has no MOBI header") << "mobi/palmdoc-plain-small.mobi"
                                                           << ""
                                                           << ""
                                                           << ""
                                                           << ""
                                                           << "";
    QTest::newRow("CHM") << "chm/kestrel-handbook-utf8.chm"
                         << ""
                         << ""
                         << ""
                         << ""
                         << "";
    QTest::newRow("header cut short") << "malformed/truncated-header.mobi"
                                      << ""
                                      << ""
                                      << ""
                                      << ""
                                      << "";
    QTest::newRow("empty file") << "malformed/zero-byte.mobi"
                                << ""
                                << ""
                                << ""
                                << ""
                                << "";
    QTest::newRow("random bytes") << "malformed/random-bytes.mobi"
                                  << ""
                                  << ""
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("no such file") << "mobi/no-such-book.mobi"
                                  << ""
                                  << ""
                                  << ""
                                  << ""
                                  << "";
}

void TestMobiHeaderMetadata::books()
{
    QFETCH(QString, file);
    QHash<QString, QString> props;
    // This overload gets a path and no offset, so unlike in walk it has to find record 0 itself.
    MobiHeaderMetadata::ReadMobiExthProperties(fixture(file), props);
    verifyProperties(props);
}

// Only core types are used, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestMobiHeaderMetadata)
#include "tst_mobiheadermetadata.moc"
