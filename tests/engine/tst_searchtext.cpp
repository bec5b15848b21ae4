#include <QtTest>

#include "SearchText.h"

// What a search compares: the text less the format characters, with a map back to the text.
class TestSearchText : public QObject {
    Q_OBJECT
private slots:
    void keptBytesHoldAPattern_data();
    void keptBytesHoldAPattern();
    void foldingMapsBack();
};

void TestSearchText::keptBytesHoldAPattern_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<bool>("found");
    QTest::newRow("plain") << QByteArray("the lighthouse keeper") << QByteArray("house k") << false << true;
    QTest::newRow("case folded") << QByteArray("the Lighthouse") << QByteArray("LIGHTHOUSE") << true << true;
    QTest::newRow("case kept") << QByteArray("the Lighthouse") << QByteArray("lighthouse") << false << false;
    QTest::newRow("joiner and mark between letters")
        << QByteArray("keep\xE2\x80\x8D" "er\xE2\x80\x8Es") << QByteArray("keepers") << false << true;
    QTest::newRow("a letter between is no joiner") << QByteArray("keep\xC3\xA9rs") << QByteArray("keeprs") << false
                                                   << false;
    QTest::newRow("an overlong soft hyphen hides nothing")
        << QByteArray("light\xE0\x82\xADhouse") << QByteArray("lighthouse") << false << false;
    QTest::newRow("a cut-off sequence hides nothing") << QByteArray("light\xE2\x80") << QByteArray("light!")
                                                      << false << false;
    QTest::newRow("starting with no letter, case folded")
        << QByteArray("a 'Lamp'") << QByteArray("'lAMP'") << true << true;
}

void TestSearchText::keptBytesHoldAPattern()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    QFETCH(bool, caseInsensitive);
    QFETCH(bool, found);
    QCOMPARE(SearchText::containsAscii(text, pattern, caseInsensitive), found);
}

void TestSearchText::foldingMapsBack()
{
    // A soft hyphen, a no-break space, a character outside the BMP and a tag character (a format
    // character outside the BMP).
    const QString text = QString::fromUcs4(U"a\u00ADb\u00A0\U0001F600c\U000E0041d");
    std::vector<int> positions;
    QCOMPARE(SearchText::fold(text, &positions), QString::fromUcs4(U"ab \U0001F600cd"));
    QCOMPARE(positions, (std::vector<int>{0, 2, 3, 4, 5, 6, 9}));
}

QTEST_APPLESS_MAIN(TestSearchText)
#include "tst_searchtext.moc"
