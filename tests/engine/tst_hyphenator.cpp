#include <QtTest>

#include <QTemporaryDir>

#include "EngineCommands.h"
#include "HtmlSplitter.h"
#include "SectionMaker.h"
#include "Hyphenator.h"
#include "LVDocView.h"
#include "TestBooks.h"

namespace {

const QChar kSoftHyphen(0x00AD);

QString shown(QString text)
{
    return text.replace(kSoftHyphen, u'-');
}

}  // namespace

class TestHyphenator : public QObject {
    Q_OBJECT
private slots:
    void wordsBreakWhereTheirLanguageAllows_data();
    void wordsBreakWhereTheirLanguageAllows();
    void aLanguageWithoutPatternsHasNoHyphenator_data();
    void aLanguageWithoutPatternsHasNoHyphenator();
    void onlyTheLaidOutTextGetsSoftHyphens();
    void theMarkupNamesTheLanguage();
    void aBookTooBigToHyphenateAtOnceOpensWithout();
    void findAndCopyNeverSeeTheSoftHyphens();
};

void TestHyphenator::wordsBreakWhereTheirLanguageAllows_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("hyphenated");
    // As dictionaries break them; short words stay whole.
    QTest::newRow("english") << "en"
                             << "hyphenation"
                             << "hy-phen-ation";
    QTest::newRow("english, capital") << "en-US"
                                      << "Lighthouse"
                                      << "Light-house";
    QTest::newRow("english, three letters") << "eng"
                                            << "beacon"
                                            << "bea-con";
    QTest::newRow("english, a short word") << "en"
                                           << "lamp"
                                           << "lamp";
    QTest::newRow("russian") << "ru"
                             << "смотритель"
                             << "смот-ри-тель";
    QTest::newRow("russian, region") << "ru_RU"
                                     << "маяка"
                                     << "ма-яка";
}

void TestHyphenator::wordsBreakWhereTheirLanguageAllows()
{
    QFETCH(QString, language);
    QFETCH(QString, word);
    QFETCH(QString, hyphenated);
    const auto hyphenator = Hyphenator::forLanguage(language);
    QVERIFY(hyphenator);
    QString text;
    QByteArray out;
    hyphenator->hyphenate(word.toUtf8(), out);
    QCOMPARE(shown(QString::fromUtf8(out)), hyphenated);
    QCOMPARE(QString::fromUtf8(out).remove(kSoftHyphen), word);
}

void TestHyphenator::aLanguageWithoutPatternsHasNoHyphenator_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("none given") << "";
    QTest::newRow("made up") << "xx";
    QTest::newRow("no such region, no such language") << "zz-ZZ";
    QTest::newRow("not a tag") << "../../etc/passwd";
}

void TestHyphenator::aLanguageWithoutPatternsHasNoHyphenator()
{
    QFETCH(QString, language);
    QVERIFY(!Hyphenator::forLanguage(language));
    // And the text laid out is the book's own.
    const QByteArray html = "<p>Extraordinarily characteristic lighthouses</p>";
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(html, HtmlSplitter::kTargetBytes, language);
    QVERIFY(pieces.first().html.contains("Extraordinarily characteristic lighthouses"));
}

void TestHyphenator::onlyTheLaidOutTextGetsSoftHyphens()
{
    const QByteArray html =
        "<p>The lighthouse&hellip; keepers&#8217; <b>extraordinary</b> notebooks</p>"
        "<pre>preformatted</pre><p title=\"characteristic\">ok</p>";
    const HtmlSplitter::Piece piece =
        HtmlSplitter::split(html, HtmlSplitter::kTargetBytes, QStringLiteral("en")).first();
    const QString markup = QString::fromUtf8(piece.html);
    QVERIFY2(markup.contains(QStringLiteral("light\u00ADhouse&hellip;")), qPrintable(shown(markup)));
    QVERIFY2(markup.contains(QStringLiteral("&#8217;")), qPrintable(shown(markup)));
    QVERIFY2(markup.contains(QStringLiteral("ex\u00ADtra\u00ADor\u00ADdi\u00ADnary")), qPrintable(shown(markup)));
    // Preformatted text and attributes are left alone.
    QVERIFY(markup.contains(QStringLiteral(">preformatted<")));
    QVERIFY(markup.contains(QStringLiteral("\"characteristic\"")));
    // What Find and Copy read has none.
    QVERIFY(!QString::fromUtf8(piece.text).contains(kSoftHyphen));
    QVERIFY(QString::fromUtf8(piece.text).contains(QStringLiteral("extraordinary notebooks")));
}

void TestHyphenator::theMarkupNamesTheLanguage()
{
    const QByteArray word = "<p>lighthouse</p>";
    const auto markup = [&word](const QByteArray& html, const QString& bookLanguage) {
        return QString::fromUtf8(
            HtmlSplitter::split(html + word, HtmlSplitter::kTargetBytes, bookLanguage).first().html);
    };
    QVERIFY(markup("<html lang=\"en\">", {}).contains(QStringLiteral("light\u00ADhouse")));
    QVERIFY(markup("<html xml:lang=\"en-GB\">", {}).contains(QStringLiteral("light\u00ADhouse")));
    QVERIFY(markup("<html>", {}).contains(QStringLiteral(">lighthouse<")));
    // The book's own language comes first.
    QVERIFY(markup("<html lang=\"en\">", QStringLiteral("xx")).contains(QStringLiteral(">lighthouse<")));
}

void TestHyphenator::aBookTooBigToHyphenateAtOnceOpensWithout()
{
    // A book's sections as a reader hands them over: one just within the bound, one past it.
    const QByteArray paragraph = "<p>The lighthouse keepers kept extraordinary notebooks.</p>\n";
    const auto softHyphens = [&paragraph](qint64 bytes) {
        QVector<BookSection> sections;
        for (qint64 made = 0; made < bytes; made += 64 * 1024) {
            QByteArray text;
            while (text.size() < 64 * 1024)
                text += paragraph;
            sections.append(BookSection(QStringLiteral("part%1.html").arg(sections.size()), text));
        }
        SectionMaker::normalize(sections, HtmlSplitter::kTargetBytes, QStringLiteral("en"));
        qint64 count = 0;
        for (const BookSection& section : std::as_const(sections))
            count += section.layoutMarkup().count("\xC2\xAD");
        return count;
    };
    QVERIFY(softHyphens(SectionMaker::kMaxHyphenatedBytes - 128 * 1024) > 0);
    QCOMPARE(softHyphens(SectionMaker::kMaxHyphenatedBytes + 64 * 1024), 0);
}

void TestHyphenator::findAndCopyNeverSeeTheSoftHyphens()
{
    // A column of long words, hyphenated at a narrow width: Find finds them whole and Copy gives
    // them without soft hyphens.
    QTemporaryDir dir;
    const QByteArray words = "notwithstanding extraordinarily characteristically lighthouses ";
    const QByteArray html = "<html lang=\"en\"><body><p>" + words.repeated(30) + "</p></body></html>";
    const QString path = TestBooks::write(dir.path(), "words.mobi", TestBooks::makeMobi(html, 65001, "Words"));
    LVDocView view(-1);
    QCOMPARE(view.LoadDocument(path), LoadStatus::Ok);
    view.Render(0, 0, nullptr);
    view.Resize(200, 600);
    view.finishLayout();
    QVERIFY(!view.getPageText().contains(kSoftHyphen));
    QVERIFY(view.getPageText().contains(QStringLiteral("extraordinarily")));
    std::vector<TextRange> hits;
    QVERIFY(view.findText(QStringLiteral("characteristically"), true, false, 0, view.GetFullHeight(), hits, 100,
                          view.GetFullHeight()));
    QCOMPARE(int(hits.size()), 30);
    for (const TextRange& hit : hits)
        QCOMPARE(view.getRangeText(hit), QStringLiteral("characteristically"));
    TextRange all{hits.front().start, hits.back().end};
    const QString copied = view.getRangeText(all);
    QVERIFY(!copied.contains(kSoftHyphen));
    QVERIFY(copied.startsWith(QStringLiteral("characteristically lighthouses notwithstanding")));
}

QTEST_MAIN(TestHyphenator)
#include "tst_hyphenator.moc"
