/*
 * Checks that PackedText gives back exactly the bytes it was built from, packed or not, and that
 * its instances can be read by several threads together. Two generators supply opposite kinds of
 * input, repetitive markup and pseudo-random bytes, and the data rows pair each input with the
 * packing asked for and the packing expected. The thread test keeps the originals beside the
 * packed texts under the same index, so a task can compare them without sharing any result.
 */
#include <QtTest>

#include <QRandomGenerator>
#include <QtConcurrent>

#include "PackedText.h"

class TestPackedText : public QObject {
    Q_OBJECT
private slots:
    void givesBackWhatItHolds_data();
    void givesBackWhatItHolds();
    void unpacksInManyThreadsAtOnce();
};

namespace {

QByteArray prose(int paragraphs)
{
    QByteArray text;
    for (int i = 0; i < paragraphs; ++i)
        text += "<p>The ferry left the quay at " + QByteArray::number(i) + " o'clock, and the harbour bell rang.</p>\n";
    return text;
}

QByteArray noise(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, so whether they pack cannot vary between
    // runs.
    QRandomGenerator random(7);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

}  // namespace

void TestPackedText::givesBackWhatItHolds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("pack");
    // "pack" is the request and "packed" the outcome; they differ for the empty, short and noise
    // rows.
    QTest::addColumn<bool>("packed");
    QTest::newRow("empty") << QByteArray() << true << false;
    QTest::newRow("a few bytes") << QByteArray("<p>Short.</p>") << true << false;
    QTest::newRow("prose, packed") << prose(300) << true << true;
    QTest::newRow("prose, kept as it is") << prose(300) << false << false;
    QTest::newRow("noise does not pack") << noise(20000) << true << false;
    QTest::newRow("UTF-8") << QStringLiteral("Маяк на мысе Кестрел. ").repeated(200).toUtf8() << true << true;
}

void TestPackedText::givesBackWhatItHolds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, pack);
    QFETCH(bool, packed);
    const PackedText text(bytes, pack);
    QCOMPARE(text.isPacked(), packed);
    QCOMPARE(text.size(), bytes.size());
    QCOMPARE(text.isEmpty(), bytes.isEmpty());
    QCOMPARE(text.bytes(), bytes);
    if (packed)
        QVERIFY2(text.heldBytes() < bytes.size() / 2, qPrintable(QString::number(text.heldBytes())));
    else
        QCOMPARE(text.heldBytes(), bytes.size());
}

void TestPackedText::unpacksInManyThreadsAtOnce()
{
    // The layout's workers and a search read the same sections at once.
    QVector<QByteArray> originals;
    QVector<PackedText> texts;
    for (int i = 0; i < 64; ++i) {
        originals.append(prose(20 + i));
        texts.append(PackedText(originals.last(), true));
    }
    // The list's 64 values are ignored and only set the number of tasks. Each task walks all the
    // texts, so the same one is unpacked by several tasks.
    const QList<bool> same = QtConcurrent::blockingMapped(QList<int>(64, 0), [&](int) {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (texts[i].bytes() != originals[i])
                return false;
        }
        return true;
    });
    QVERIFY(!same.contains(false));
}

QTEST_MAIN(TestPackedText)
#include "tst_packedtext.moc"
