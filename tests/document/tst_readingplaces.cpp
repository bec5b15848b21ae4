// The store of reading places: what it keeps, for how many books, and that a write never loses
// another's entries.

#include <QtTest>

#include <QSettings>
#include <QTemporaryDir>

#include "ReadingPlaces.h"
#include "SettingsKeys.h"

// The tests share one ini file in a temporary folder that lives as long as the test object. init()
// deletes that file before each test, so a test finds only the entries it wrote itself.
class TestReadingPlaces : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void aPlaceReadsBackAsWritten();
    void theKeyFollowsPathSizeAndTime();
    void theOldestGoPastTheBound();
    void damagedEntriesGoFirst();
    void twoWritersKeepEachOthersEntries();

private:
    // QSettings can be neither copied nor moved; returning it by value works because C++17 builds
    // the object directly in the caller's variable.
    QSettings settings() const
    {
        return QSettings(m_dir.filePath(QStringLiteral("profile.ini")), QSettings::IniFormat);
    }
    static QString group() { return QString::fromLatin1(SettingsKeys::kReadingPlaceGroup); }
    // Counts stored keys without parsing their values, so a damaged entry counts like a good one.
    int entryCount() const
    {
        QSettings s = settings();
        s.beginGroup(group());
        return int(s.childKeys().size());
    }

    QTemporaryDir m_dir;
};

void TestReadingPlaces::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestReadingPlaces::init()
{
    // The result is ignored because there is nothing to remove before the first write.
    QFile::remove(m_dir.filePath(QStringLiteral("profile.ini")));
}

void TestReadingPlaces::aPlaceReadsBackAsWritten()
{
    QSettings s = settings();
    ReadingPlaces::Write(s, QStringLiteral("k1"), {12, 3456, 4});
    // A zoom below zero has to survive being stored, so -1 is written here and compared below.
    ReadingPlaces::Write(s, QStringLiteral("k2"), {7, 0, -1});
    QSettings again = settings();
    const std::optional<ReadingPlaces::Place> first = ReadingPlaces::Read(again, QStringLiteral("k1"));
    QVERIFY(first);
    QCOMPARE(first->section, 12);
    QCOMPARE(first->offset, 3456);
    QCOMPARE(first->zoom, 4);
    const std::optional<ReadingPlaces::Place> second = ReadingPlaces::Read(again, QStringLiteral("k2"));
    QVERIFY(second);
    QCOMPARE(second->section, 7);
    QCOMPARE(second->zoom, -1);
    QVERIFY(!ReadingPlaces::Read(again, QStringLiteral("k3")));
    // An empty key, which keyOf() gives for a file that does not exist, reads as no place, just
    // like a key never written.
    QVERIFY(!ReadingPlaces::Read(again, QString()));
}

void TestReadingPlaces::theKeyFollowsPathSizeAndTime()
{
    const QString path = m_dir.filePath(QStringLiteral("book.mobi"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("0123456789");
    }
    const QString key = ReadingPlaces::keyOf(path);
    QVERIFY(!key.isEmpty());
    QCOMPARE(ReadingPlaces::keyOf(path), key);
    // Another spelling of the same path must give the same key, or a book would lose its place
    // depending on how it was opened.
    QCOMPARE(ReadingPlaces::keyOf(m_dir.filePath(QStringLiteral("./book.mobi"))), key);
    QVERIFY(ReadingPlaces::keyOf(m_dir.filePath(QStringLiteral("missing.mobi"))).isEmpty());

    const QDateTime time = QFileInfo(path).lastModified();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Only the time moves here, by 60 seconds; the size stays at ten bytes.
        QVERIFY(file.setFileTime(time.addSecs(-60), QFileDevice::FileModificationTime));
    }
    const QString older = ReadingPlaces::keyOf(path);
    QVERIFY(older != key);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("!");
    }
    {
        // The append changed both size and time. Setting the time back to that of the older key
        // leaves the eleventh byte as the only difference. The file is closed first, since a write
        // flushed later would move the time again.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(time.addSecs(-60), QFileDevice::FileModificationTime));
    }
    QVERIFY(ReadingPlaces::keyOf(path) != older);
}

void TestReadingPlaces::theOldestGoPastTheBound()
{
    const int total = ReadingPlaces::kMaxBooks + 5;
    {
        QSettings s = settings();
        for (int i = 0; i < total; ++i) {
            // Written in order; the time stamps need not differ, so they are set apart by hand.
            ReadingPlaces::Write(s, QStringLiteral("book%1").arg(i), {i, 0, 2});
            s.beginGroup(group());
            s.setValue(QStringLiteral("book%1").arg(i), QStringLiteral("%1;0;2;%2").arg(i).arg(1000 + i));
            s.endGroup();
        }
        ReadingPlaces::Write(s, QStringLiteral("book0"), {0, 9, 2});
    }
    QCOMPARE(entryCount(), ReadingPlaces::kMaxBooks);
    QSettings s = settings();
    // The one written last stays though it was the first; the oldest after it went.
    QVERIFY(ReadingPlaces::Read(s, QStringLiteral("book0")));
    // After the loop the first five, book0 to book4, have gone. Writing book0 again makes one too
    // many, and book5 with stamp 1005 is then the oldest, so 1 to 5 are missing and book6 is the
    // oldest survivor.
    for (int i = 1; i <= 5; ++i)
        QVERIFY2(!ReadingPlaces::Read(s, QStringLiteral("book%1").arg(i)), qPrintable(QString::number(i)));
    QVERIFY(ReadingPlaces::Read(s, QStringLiteral("book6")));
    QVERIFY(ReadingPlaces::Read(s, QStringLiteral("book%1").arg(total - 1)));
}

void TestReadingPlaces::damagedEntriesGoFirst()
{
    {
        QSettings s = settings();
        s.beginGroup(group());
        // These entries and the damaged one fill the store exactly, so writing "new" forces out a
        // single entry. The oldest good one is book0; that it stays shows the damaged entry went
        // before it.
        for (int i = 0; i < ReadingPlaces::kMaxBooks - 1; ++i)
            s.setValue(QStringLiteral("book%1").arg(i), QStringLiteral("%1;0;2;%2").arg(i).arg(1000 + i));
        s.setValue(QStringLiteral("damaged"), QStringLiteral("not a place"));
        s.endGroup();
        ReadingPlaces::Write(s, QStringLiteral("new"), {1, 1, 1});
    }
    QCOMPARE(entryCount(), ReadingPlaces::kMaxBooks);
    QSettings s = settings();
    s.beginGroup(group());
    QVERIFY(!s.contains(QStringLiteral("damaged")));
    QVERIFY(s.contains(QStringLiteral("book0")));
    QVERIFY(s.contains(QStringLiteral("new")));
}

void TestReadingPlaces::twoWritersKeepEachOthersEntries()
{
    // Two copies of the program, each with its settings read before the other wrote.
    QSettings first = settings();
    QSettings second = settings();
    ReadingPlaces::Write(first, QStringLiteral("a"), {1, 2, 3});
    ReadingPlaces::Write(second, QStringLiteral("b"), {4, 5, 6});
    // The first object writes both before and after the second, so b has to outlive a write by an
    // object made before b existed.
    ReadingPlaces::Write(first, QStringLiteral("c"), {7, 8, 9});
    QSettings s = settings();
    for (const char* key : {"a", "b", "c"})
        QVERIFY2(ReadingPlaces::Read(s, QString::fromLatin1(key)), key);
    QCOMPARE(entryCount(), 3);
}

QTEST_GUILESS_MAIN(TestReadingPlaces)

#include "tst_readingplaces.moc"
