/*
 * Pins down how SearchText treats format characters such as soft hyphens and zero-width marks,
 * which a reader cannot see but which split words in the text. One test checks the folded string
 * together with the map back to the original positions. The other runs the byte-level ASCII search
 * on UTF-8 and then requires the same answer from a search of the decoded and folded text, so the
 * two ways of searching cannot drift apart.
 */
#include <QtTest>

#include "SearchText.h"

class TestSearchText : public QObject {
    Q_OBJECT
private slots:
    void foldKeepsPositions_data();
    void foldKeepsPositions();
    void asciiPatternsPassOverFormatCharacters_data();
    void asciiPatternsPassOverFormatCharacters();
};

void TestSearchText::foldKeepsPositions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    // One UTF-16 index into the original for each unit of the folded text. In the row beyond the
    // BMP, "a" is at 0, the dropped character takes 1 and 2, "b" is at 3, and the kept surrogate
    // pair gives both 4 and 5.
    QTest::addColumn<QList<int>>("positions");
    QTest::newRow("soft hyphen") << QString::fromUtf8("ab\u00adc") << QStringLiteral("abc") << QList<int>{0, 1, 3};
    QTest::newRow("zero-width space, joiners, marks")
        << QString::fromUtf8("\u200ba\u200db\u200ec\ufeff") << QStringLiteral("abc") << QList<int>{1, 3, 5};
    QTest::newRow("no-break space reads as a space")
        << QString::fromUtf8("a\u00a0b") << QStringLiteral("a b") << QList<int>{0, 1, 2};
    // U+1D173 (a musical format character) is Cf beyond the BMP; U+1D11E is not.
    QTest::newRow("beyond the BMP") << QString::fromUtf8("a\U0001D173b\U0001D11E") << QString::fromUtf8("ab\U0001D11E")
                                    << QList<int>{0, 3, 4, 5};
    QTest::newRow("nothing to drop") << QStringLiteral("plain") << QStringLiteral("plain") << QList<int>{0, 1, 2, 3, 4};
}

void TestSearchText::foldKeepsPositions()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QFETCH(QList<int>, positions);
    std::vector<int> found;
    QCOMPARE(SearchText::fold(text, &found), folded);
    QCOMPARE(QList<int>(found.begin(), found.end()), positions);
}

void TestSearchText::asciiPatternsPassOverFormatCharacters_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<bool>("found");
    QTest::newRow("soft hyphen") << QByteArray("light\xC2\xADhouse") << QByteArray("lighthouse") << false << true;
    QTest::newRow("two marks, any case") << QByteArray("LIGHT\xE2\x80\x8B\xE2\x80\x8Dhouse") << QByteArray("lighthouse")
                                         << true << true;
    QTest::newRow("case kept") << QByteArray("LIGHT\xC2\xADhouse") << QByteArray("lighthouse") << false << false;
    QTest::newRow("a letter between is not passed over")
        << QByteArray("light\xC3\xA9house") << QByteArray("lighthouse") << false << false;
    QTest::newRow("a broken sequence is not passed over")
        << QByteArray("light\xC2house") << QByteArray("lighthouse") << false << false;
    // The match breaks at the second "l", after "ligh"; the search has to start again at byte 4,
    // not after the whole failed stretch.
    QTest::newRow("found after a false start")
        << QByteArray("lighlight\xC2\xADhouse") << QByteArray("lighthouse") << false << true;
    QTest::newRow("cut short at the end") << QByteArray("light\xC2\xAD") << QByteArray("lighthouse") << false << false;
}

void TestSearchText::asciiPatternsPassOverFormatCharacters()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pattern);
    QFETCH(bool, caseInsensitive);
    QFETCH(bool, found);
    QCOMPARE(SearchText::containsAscii(text, pattern, caseInsensitive), found);
    // The same answer as a search of the decoded, folded text.
    const QString folded = SearchText::fold(QString::fromUtf8(text));
    QCOMPARE(folded.contains(QString::fromLatin1(pattern), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive),
             found);
}

QTEST_GUILESS_MAIN(TestSearchText)
#include "tst_searchtext.moc"
