/*
 * Checks hyphenation from single words up to a whole book view. Word tests call Hyphenator
 * directly. Splitter tests pass markup through HtmlSplitter::split, which carries the language
 * with each piece, and then through HtmlSplitter::hyphenated. Book tests lay sections out with
 * SectionLayout or open a file in LVDocView. The rule they share is that soft hyphens belong to
 * the laid-out text, while the stored markup and the text read by Find, Copy and the page text
 * stay without them.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "BigBook.h"
#include "BookContent.h"
#include "EngineCommands.h"
#include "HtmlSplitter.h"
#include "Hyphenator.h"
#include "LVDocView.h"
#include "SectionDocument.h"
#include "SectionLayout.h"
#include "TestBooks.h"

namespace {

// In UTF-8 this character is the two bytes C2 AD, which is the form the checks on raw byte arrays
// below search for.
const QChar kSoftHyphen(0x00AD);

// Makes the invisible breaks readable in expected values and failure messages. The text is taken
// by value, so replacing in place leaves the caller's string as it was.
QString shown(QString text)
{
    return text.replace(kSoftHyphen, u'-');
}

}  // namespace

class TestHyphenator : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data: the latter fills a
    // table, and the test then runs once for each row.
    void wordsBreakWhereTheirLanguageAllows_data();
    void wordsBreakWhereTheirLanguageAllows();
    void aLanguageWithoutPatternsHasNoHyphenator_data();
    void aLanguageWithoutPatternsHasNoHyphenator();
    void onlyTheLaidOutTextGetsSoftHyphens();
    void theMarkupNamesTheLanguage();
    void aBigBookIsHyphenatedAsItIsLaidOut();
    void aBookInALanguageWithoutPatternsIsLaidOutAsItIs();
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
    // QVERIFY returns from the test when it fails, so the pointer is not used below if the
    // language gave no hyphenator.
    QVERIFY(hyphenator);
    QString text;
    QByteArray out;
    hyphenator->hyphenate(word.toUtf8(), out);
    QCOMPARE(shown(QString::fromUtf8(out)), hyphenated);
    // shown() turns a soft hyphen into an ordinary one, so an output with a real "-" in it would
    // pass the comparison above. Here it would fail, because the "-" is still there after the soft
    // hyphens are removed.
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
    // The style sheet uses the same word as the title attribute, "characteristic", so one long
    // word is tried in two places where a soft hyphen would change its meaning.
    const HtmlSplitter::Piece piece = HtmlSplitter::split(html + "<style>p { font-family: characteristic; }</style>",
                                                          HtmlSplitter::kTargetBytes, QStringLiteral("en"))
                                          .first();
    // The piece is kept as the book has it; the layout hyphenates it as it lays it out.
    QVERIFY(!QString::fromUtf8(piece.html).contains(kSoftHyphen));
    QCOMPARE(piece.language, QStringLiteral("en"));
    const QString markup = QString::fromUtf8(HtmlSplitter::hyphenated(piece.html, piece.language));
    // The word is broken right up to the entity, and the entity's own letters stay together; a
    // soft hyphen inside "&hellip;" would stop it from being read as one character.
    QVERIFY2(markup.contains(QStringLiteral("light\u00ADhouse&hellip;")), qPrintable(shown(markup)));
    QVERIFY2(markup.contains(QStringLiteral("&#8217;")), qPrintable(shown(markup)));
    QVERIFY2(markup.contains(QStringLiteral("ex\u00ADtra\u00ADor\u00ADdi\u00ADnary")), qPrintable(shown(markup)));
    // Preformatted text, attributes and style sheets are left alone.
    QVERIFY(markup.contains(QStringLiteral(">preformatted<")));
    QVERIFY(markup.contains(QStringLiteral("\"characteristic\"")));
    QVERIFY(markup.contains(QStringLiteral("font-family: characteristic;")));
    // What Find and Copy read has none.
    QVERIFY(!QString::fromUtf8(piece.text).contains(kSoftHyphen));
    // The phrase runs across the closing bold tag, so this also shows that the tag leaves no gap
    // or extra character in the plain text.
    QVERIFY(QString::fromUtf8(piece.text).contains(QStringLiteral("extraordinary notebooks")));
}

void TestHyphenator::theMarkupNamesTheLanguage()
{
    const QByteArray word = "<p>lighthouse</p>";
    // Puts the given opening tag before the same paragraph each time, so the results differ by the
    // language in the tag and the one passed for the book.
    const auto markup = [&word](const QByteArray& html, const QString& bookLanguage) {
        const HtmlSplitter::Piece piece =
            HtmlSplitter::split(html + word, HtmlSplitter::kTargetBytes, bookLanguage).first();
        return QString::fromUtf8(HtmlSplitter::hyphenated(piece.html, piece.language));
    };
    QVERIFY(markup("<html lang=\"en\">", {}).contains(QStringLiteral("light\u00ADhouse")));
    QVERIFY(markup("<html xml:lang=\"en-GB\">", {}).contains(QStringLiteral("light\u00ADhouse")));
    // The angle brackets are part of the match: they prove that the whole word, from tag to tag,
    // has no break in it.
    QVERIFY(markup("<html>", {}).contains(QStringLiteral(">lighthouse<")));
    // The book's own language comes first.
    QVERIFY(markup("<html lang=\"en\">", QStringLiteral("xx")).contains(QStringLiteral(">lighthouse<")));
}

void TestHyphenator::aBigBookIsHyphenatedAsItIsLaidOut()
{
    // The 5 MB book (English, packed): its sections are hyphenated as the layout makes them, the
    // first as the last; the text that Find, Copy and the page text read has no soft hyphens.
    BookContent book;
    QCOMPARE(LVDocView::ReadBook(BigBook::path(), book), LoadStatus::Ok);
    // Also makes the three indexes below distinct and valid: first, middle and last.
    QVERIFY(book.sections.size() > 100);
    for (const qsizetype index : {qsizetype(0), book.sections.size() / 2, book.sections.size() - 1}) {
        const BookSection& section = book.sections.at(index);
        QCOMPARE(section.layoutLanguage(), QStringLiteral("en"));
        QVERIFY(!section.layoutMarkup().contains("\xC2\xAD"));
        QVERIFY(!section.visibleText().contains("\xC2\xAD"));
        std::unique_ptr<SectionDocument> doc;
        SectionLayout::layOut(book, section, int(index), int(book.sections.size()), {1, 500, 800, 22}, &doc);
        const QString laidOut = doc->toPlainText();
        QVERIFY2(laidOut.count(kSoftHyphen) > 100, qPrintable(QString::number(index)));
        // Only soft hyphens were added: the text is the one Find reads.
        QCOMPARE(QString(laidOut).remove(kSoftHyphen).simplified(),
                 QString::fromUtf8(section.visibleText()).simplified());
    }
    LVDocView view(-1);
    QCOMPARE(view.LoadDocument(BigBook::path()), LoadStatus::Ok);
    view.Render(0, 0, nullptr);
    view.Resize(600, 800);
    QVERIFY(view.getPageText().contains(QString::fromUtf8(BigBook::kFirstSentence)));
    QVERIFY(!view.getPageText().contains(kSoftHyphen));
    // Jumps to the end without calling finishLayout() first, so the last page is checked as a
    // reader would reach it.
    QVERIFY(view.doCommand(DCMD_END, 0));
    QVERIFY(view.getPageText().contains(QString::fromUtf8(BigBook::kLastSentence)));
    QVERIFY(!view.getPageText().contains(kSoftHyphen));
}

void TestHyphenator::aBookInALanguageWithoutPatternsIsLaidOutAsItIs()
{
    // The same words in a book that names a language the system has no patterns for, and in one
    // that names none: laid out without a soft hyphen.
    const QByteArray words = "<p>notwithstanding extraordinarily characteristically lighthouses</p>";
    for (const QByteArray& language : {QByteArray("xx"), QByteArray()}) {
        QVector<BookSection> sections{BookSection(QStringLiteral("part0.html"), words.repeated(40))};
        BookContent book;
        book.sections = sections;
        // With an empty language the property is not set at all, which makes this the book that
        // names none.
        if (!language.isEmpty())
            book.properties.insert(QStringLiteral("doc.language"), QString::fromLatin1(language));
        // Called once the sections and the language are in place, and before layOut; the English
        // book below keeps the same order.
        book.prepareForLayout();
        // The layOut call below passes index 0 of 1 section, which holds as long as the text stays
        // in one piece.
        QCOMPARE(book.sections.size(), 1);
        std::unique_ptr<SectionDocument> doc;
        SectionLayout::layOut(book, book.sections.first(), 0, 1, {1, 200, 800, 22}, &doc);
        QVERIFY2(!doc->toPlainText().contains(kSoftHyphen), language.constData());
        QVERIFY(doc->toPlainText().contains(QStringLiteral("notwithstanding extraordinarily characteristically")));
    }
    // In English the same section is hyphenated.
    BookContent english;
    english.sections = {BookSection(QStringLiteral("part0.html"), words.repeated(40))};
    english.properties.insert(QStringLiteral("doc.language"), QStringLiteral("en"));
    english.prepareForLayout();
    std::unique_ptr<SectionDocument> doc;
    SectionLayout::layOut(english, english.sections.first(), 0, 1, {1, 200, 800, 22}, &doc);
    // 40 repeats of four long words are 160 words, so this asks for one soft hyphen per word on
    // average.
    QVERIFY(doc->toPlainText().count(kSoftHyphen) >= 40 * 4);
    QVERIFY(QString(doc->toPlainText())
                .remove(kSoftHyphen)
                .contains(QStringLiteral("notwithstanding extraordinarily characteristically")));
}

void TestHyphenator::findAndCopyNeverSeeTheSoftHyphens()
{
    // A column of long words, hyphenated at a narrow width: Find finds them whole and Copy gives
    // them without soft hyphens.
    QTemporaryDir dir;
    const QByteArray words = "notwithstanding extraordinarily characteristically lighthouses ";
    // The language is named in the markup here, as the lang attribute of the html tag.
    const QByteArray html = "<html lang=\"en\"><body><p>" + words.repeated(30) + "</p></body></html>";
    const QString path = TestBooks::write(dir.path(), "words.mobi", TestBooks::makeMobi(html, 65001, "Words"));
    LVDocView view(-1);
    QCOMPARE(view.LoadDocument(path), LoadStatus::Ok);
    view.Render(0, 0, nullptr);
    view.Resize(200, 600);
    // Completes the layout first, so that GetFullHeight() below is the settled height and the
    // search covers the whole text.
    view.finishLayout();
    QVERIFY(!view.getPageText().contains(kSoftHyphen));
    QVERIFY(view.getPageText().contains(QStringLiteral("extraordinarily")));
    std::vector<TextRange> hits;
    QVERIFY(view.findText(QStringLiteral("characteristically"), true, false, 0, view.GetFullHeight(), hits, 100,
                          view.GetFullHeight()));
    // One hit for each of the 30 repeats. A failure returns here, so front() and back() below are
    // not called on an empty list.
    QCOMPARE(int(hits.size()), 30);
    for (const TextRange& hit : hits)
        QCOMPARE(view.getRangeText(hit), QStringLiteral("characteristically"));
    // From the start of the first hit to the end of the last. The copy therefore begins at the
    // third word of the first repeat and runs on into "notwithstanding" of the second, with single
    // spaces even where lines wrap.
    TextRange all{hits.front().start, hits.back().end};
    const QString copied = view.getRangeText(all);
    QVERIFY(!copied.contains(kSoftHyphen));
    QVERIFY(copied.startsWith(QStringLiteral("characteristically lighthouses notwithstanding")));
}

// Supplies main() with an application object and runs the slots. The moc include after it is
// needed because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestHyphenator)
#include "tst_hyphenator.moc"
