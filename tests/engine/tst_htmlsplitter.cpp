/*
 * Feeds markup to HtmlSplitter::split(), which repairs a chapter and cuts it into pieces that are
 * HTML documents of their own, and to SectionMaker::normalize(), which merges tiny sections. Most
 * inputs are generated by repeating a short unit, so the tests can count afterwards whether
 * anything was lost or doubled. The results are looked at in three ways: as bytes through body(),
 * as Qt reads them through visibleText(), and by counting tags. The size and depth limits are
 * taken from the constants of HtmlSplitter, so most bounds move along when those are changed.
 */
#include <QtTest>

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QtConcurrent>

#include "BookContent.h"
#include "HtmlSplitter.h"
#include "SectionMaker.h"

namespace {

// What lies between the body tags of a piece.
QByteArray body(const QByteArray& piece)
{
    // The body tag may have attributes, so the content starts after the next '>' and not at a
    // fixed distance. A piece must have a body tag and end in "</body></html>"; the search for the
    // end runs from the back, so the same words earlier in the text do no harm.
    const qsizetype open = piece.indexOf("<body");
    const qsizetype start = piece.indexOf('>', open) + 1;
    return piece.mid(start, piece.lastIndexOf("</body></html>") - start);
}

// Visible text, with runs of white space folded, as an independent reader sees it.
QString visibleText(const QByteArray& html)
{
    // Uses Qt's own reader and not the text kept in the piece, so the splitter is not checked
    // against itself. Block ends come out as line breaks, which simplified() then turns into
    // single spaces.
    QTextDocument doc;
    doc.setHtml(QString::fromUtf8(html));
    return doc.toPlainText().simplified();
}

QByteArray repeated(const QByteArray& unit, int times)
{
    QByteArray out;
    // The final size is known beforehand, so the appends need not move the growing array, which
    // reaches megabytes in some rows.
    out.reserve(unit.size() * times);
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

// The deepest nesting of `tag` elements, counted from the tags alone.
int deepest(const QByteArray& html, const QByteArray& tag)
{
    // Counts tags without attributes and in the case given: "<div>" raises the depth, "<div
    // class=...>" does not, and "<br>" is not taken for "b" because '>' must follow the name. For
    // "<b>x<b>y</b>" the result is 2.
    int depth = 0, most = 0;
    for (qsizetype at = html.indexOf('<'); at >= 0; at = html.indexOf('<', at + 1)) {
        if (html.mid(at + 1, tag.size() + 1) == tag + '>')
            most = std::max(most, ++depth);
        else if (html.mid(at + 1, tag.size() + 2) == '/' + tag + '>')
            --depth;
    }
    return most;
}

// 89 bytes with no markup or entity in them, so the sentence can be counted in the visible text as
// it stands. It has no full stop, which leaves each test free to choose what follows.
const QByteArray kLine = "It was a dark and stormy night; the rain fell in torrents, except at occasional intervals";

}  // namespace

// The limits tested here depend on each other: text has to be cut, yet nothing may get lost, stay
// open or be repeated without bound. A change to the splitter that helps one slot can therefore
// break another.
class TestHtmlSplitter : public QObject {
    Q_OBJECT
private slots:
    void repairs_data();
    void repairs();
    void stylesHoldForEveryPiece();
    void oddShapesAreCutSmallAndLoseNothing_data();
    void oddShapesAreCutSmallAndLoseNothing();
    void piecesStandAsValidHtml();
    void nestingDepthIsBounded_data();
    void nestingDepthIsBounded();
    void deepTablesAreFlattened();
    void pageBreakRunsAreMerged();
    void unterminatedMarkupTakesLinearTime_data();
    void unterminatedMarkupTakesLinearTime();
    void emptyAnchorsKeepTheirTargetsInQt();
    void floodsOfTagsAreCut_data();
    void floodsOfTagsAreCut();
    void hostileShapesStayBounded_data();
    void hostileShapesStayBounded();
    void keptTextReadsAsTheReaderSeesIt();
    void markupReadsAsQtReadsIt_data();
    void markupReadsAsQtReadsIt();
};

// Each row gives an input and the exact body expected for it, byte for byte, so it also shows what
// must be left alone.
void TestHtmlSplitter::repairs_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("xml prolog and doctype")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE html><html><body>x</body></html>") << QByteArray("x");
    // Qt's rich text knows the img tag but no svg drawing, so a cover wrapped in svg is turned
    // into a plain picture.
    QTest::newRow("svg cover") << QByteArray("<div><svg width=\"100%\"><image xlink:href=\"cover.jpg\"/></svg></div>")
                               << QByteArray("<div><img src=\"cover.jpg\"/></div>");
    QTest::newRow("svg without a picture goes") << QByteArray("<p>a<svg><rect/></svg>b</p>") << QByteArray("<p>ab</p>");
    // The empty anchor moves inside the paragraph, where there is text that can carry its name;
    // emptyAnchorsKeepTheirTargetsInQt() shows the effect in Qt.
    QTest::newRow("empty anchor before a paragraph")
        << QByteArray("<a id=\"n1\"></a><p>Note</p>") << QByteArray("<p><a id=\"n1\"></a>Note</p>");
    // Both anchors move together and keep their order. The white space that stood between and
    // after them stays outside, in front of the heading.
    QTest::newRow("two empty anchors") << QByteArray("<a id=\"a\"></a> <a name=\"b\"></a>\n<h2>T</h2>")
                                       << QByteArray(" \n<h2><a id=\"a\"></a><a name=\"b\"></a>T</h2>");
    // Here text follows directly and can carry the name, so nothing has to move.
    QTest::newRow("anchor before text stays")
        << QByteArray("<a id=\"x\"></a>text") << QByteArray("<a id=\"x\"></a>text");
    QTest::newRow("anchor with text is no target")
        << QByteArray("<a id=\"x\">see</a><p>p</p>") << QByteArray("<a id=\"x\">see</a><p>p</p>");
    QTest::newRow("backslashes in addresses")
        << QByteArray("<img src=\"..\\images\\a.gif\"><a href='sub\\p.htm#x'>p</a>")
        << QByteArray("<img src=\"../images/a.gif\"><a href='sub/p.htm#x'>p</a>");
    // The counterpart of the row above: slashes are turned in the values of src and href, and the
    // same character in running text is left as it is.
    QTest::newRow("backslash in text stays") << QByteArray("<p>C:\\books</p>") << QByteArray("<p>C:\\books</p>");
    QTest::newRow("comments and scripts go")
        << QByteArray("a<!-- <p>hidden</p> -->b<script>if (a<b) x();</script>c") << QByteArray("abc");
    QTest::newRow("titles in the body go") << QByteArray("<title>T</title><p>x</p>") << QByteArray("<p>x</p>");
    // A '<' followed by a space or a digit opens no tag, so the text after it must not be
    // swallowed up to the next '>'.
    QTest::newRow("a lone < is text") << QByteArray("a < b and c<3") << QByteArray("a < b and c<3");
    // The script ends at its "/>". If it were taken as open, the paragraph would be dropped as
    // script text up to the next closing tag.
    QTest::newRow("self-closing script keeps the text after it")
        << QByteArray("<script src=\"a.js\"/><p>kept</p><script>x()</script>") << QByteArray("<p>kept</p>");
    // The first paragraph ends the head even without a closing tag; otherwise the whole text would
    // be lost with the title.
    QTest::newRow("head never closed") << QByteArray("<html><head><title>T</title><p>Body text</p>")
                                       << QByteArray("<p>Body text</p>");
    // A new paragraph ends the one before it, so the first gets no closing tag. Only the paragraph
    // still open at the end of the piece is closed.
    QTest::newRow("unclosed paragraphs stay as written")
        << QByteArray("<p>one\n<p>two\n") << QByteArray("<p>one\n<p>two\n</p>");
    QTest::newRow("a > inside a quoted value stays in its tag")
        << QByteArray("<p title=\"1 > 0\">a</p>") << QByteArray("<p title=\"1 > 0\">a</p>");
    QTest::newRow("empty anchor whose title holds >") << QByteArray("<a id=\"n1\" title=\"1 > 0\"></a><p>Note</p>")
                                                      << QByteArray("<p><a id=\"n1\" title=\"1 > 0\"></a>Note</p>");
    // Names are compared without regard to case. The opening tag is copied as written, while the
    // closing one is put in anew, in lower case.
    QTest::newRow("upper-case empty anchor, unquoted")
        << QByteArray("<A NAME=n2></A><P>Note</P>") << QByteArray("<P><A NAME=n2></a>Note</P>");
    // The value is put in double quotes, but its entity is copied and not decoded, so the address
    // still reads the same in the new tag.
    QTest::newRow("svg cover in single quotes, with an entity")
        << QByteArray("<svg><image xlink:href='a&amp;b.jpg' /></svg>") << QByteArray("<img src=\"a&amp;b.jpg\"/>");
    // The content of both elements is no markup: neither the "<p>" in the script nor the '>' in
    // the style rule may be taken for part of a tag.
    QTest::newRow("upper-case script and style go")
        << QByteArray("a<SCRIPT>x='<p>'</SCRIPT>b<Style>p>b{}</Style>c") << QByteArray("abc");
}

void TestHtmlSplitter::repairs()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, expected);
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(html);
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(body(pieces[0].html), expected);
}

// Each piece is laid out by itself, so it needs the head's style sheets and the body tag with its
// class. Title and guide do not style anything and are left out.
void TestHtmlSplitter::stylesHoldForEveryPiece()
{
    const QByteArray html =
        "<html><head><title>Book</title><link rel=\"stylesheet\" href=\"s.css\"/>"
        "<style>p { color: red }</style><guide><reference href=\"x\"/></guide></head>"
        "<body class=\"b\">" +
        repeated("<p>" + kLine + "</p>\n", 600) + "</body></html>";
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(html);
    // The body has 600 paragraphs of 97 bytes, or 58,200 in all, so several cuts are certain to be
    // checked below.
    QVERIFY(pieces.size() > 3);
    for (const HtmlSplitter::Piece& piece : pieces) {
        QVERIFY(
            piece.html.startsWith("<html><head><link rel=\"stylesheet\" href=\"s.css\"/><style>p { color: red }"
                                  "</style></head><body class=\"b\">"));
        QVERIFY(!piece.html.contains("<title>") && !piece.html.contains("guide"));
    }
}

// The rows hold the same sentences and differ in where a cut can be made: at line breaks,
// paragraphs, list items or table rows, or just between words. The first and last sentences are
// special, so a loss at either end shows.
void TestHtmlSplitter::oddShapesAreCutSmallAndLoseNothing_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<int>("sentences");
    // 3000 sentences of 89 bytes are about 267 KB, before any tags.
    const int n = 3000;
    const QByteArray first = "<p>First sentence of the book.</p>\n";
    const QByteArray last = "<p>Last sentence of the book.</p>";
    QTest::newRow("br lines") << first + repeated(kLine + ".<br/>\n", n) + last << n;
    QTest::newRow("unclosed paragraphs") << first + repeated("<p>" + kLine + ".\n", n) + last << n;
    QTest::newRow("one div") << "<div>" + first + repeated("<p>" + kLine + ".</p>\n", n) + last + "</div>" << n;
    QTest::newRow("plain text") << "First sentence of the book. " + repeated(kLine + ". ", n) +
                                       "Last sentence of the book."
                                << n;
    QTest::newRow("one long line") << "First sentence of the book. " + repeated(kLine + ".\n", n) +
                                          "Last sentence of the book."
                                   << n;
    QTest::newRow("long list") << "<ol>" + first + repeated("<li>" + kLine + ".\n", n) + last + "</ol>" << n;
    QTest::newRow("huge table") << first + "<table>" + repeated("<tr><td>" + kLine + ".</td></tr>\n", n) + "</table>" +
                                       last
                                << n;
}

void TestHtmlSplitter::oddShapesAreCutSmallAndLoseNothing()
{
    QFETCH(QByteArray, html);
    QFETCH(int, sentences);
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(html);
    // On average a piece may hold no more than four times the target size: an input of 40 targets
    // must give at least 10 pieces. The bound of five in the loop then holds for every single one.
    QVERIFY2(pieces.size() >= html.size() / (4 * HtmlSplitter::kTargetBytes),
             qPrintable(QString::number(pieces.size())));
    QString all;
    for (const HtmlSplitter::Piece& piece : pieces) {
        QVERIFY2(piece.html.size() < 5 * HtmlSplitter::kTargetBytes, qPrintable(QString::number(piece.html.size())));
        // The added space stands for one lost at a cut. A sentence divided between two words is
        // thus whole again and gets counted, and one divided inside a word does not.
        all += visibleText(piece.html) + u' ';
    }
    QCOMPARE(all.count(QString::fromLatin1(kLine)), sentences);
    QVERIFY(visibleText(pieces.first().html).startsWith("First sentence of the book."));
    QVERIFY(visibleText(pieces.last().html).endsWith("Last sentence of the book."));
}

void TestHtmlSplitter::piecesStandAsValidHtml()
{
    // Elements open where a piece ends are closed there and opened again in the next one.
    const QByteArray html = "<div class=\"chapter\"><blockquote><p>" + repeated(kLine + "<br/>", 2000) +
                            "</p></blockquote></div><p>after</p>";
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(html);
    QVERIFY(pieces.size() > 4);
    // The last piece is left out, since the paragraph after the chapter follows there and the
    // three elements come to an end; it has a check of its own below.
    for (qsizetype k = 0; k + 1 < pieces.size(); ++k) {
        const QByteArray b = body(pieces[k].html);
        QCOMPARE(b.count("<div"), b.count("</div>"));
        QCOMPARE(b.count("<blockquote>"), b.count("</blockquote>"));
        // The elements are opened again in the same order and with their attributes, or the later
        // pieces would lose the look that the class gives them.
        QVERIFY2(b.startsWith("<div class=\"chapter\"><blockquote><p>"), b.left(80).constData());
    }
    QVERIFY(body(pieces.last().html).endsWith("<p>after</p>"));
}

void TestHtmlSplitter::nestingDepthIsBounded_data()
{
    QTest::addColumn<QByteArray>("tag");
    // Both inline and block elements are tried, because a limit kept for one kind alone would
    // leave the other unbounded.
    for (const char* tag : {"b", "div", "ul", "font", "span"})
        QTest::newRow(tag) << QByteArray(tag);
}

void TestHtmlSplitter::nestingDepthIsBounded()
{
    // Qt's HTML reader slows with the square of the nesting depth: 10,000 unclosed <b> took 17 s.
    QFETCH(QByteArray, tag);
    const QByteArray html = "<p>start</p>" + repeated("<" + tag + ">x", 10000) + "<p>end</p>" +
                            repeated("</" + tag + ">", 10000) + "<p>after</p>";
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(html);
    QString all;
    for (const HtmlSplitter::Piece& piece : pieces) {
        // The limit counts for each piece as a whole, so elements opened again at its start use up
        // part of it.
        QVERIFY(deepest(piece.html, tag) <= HtmlSplitter::kMaxDepth);
        all += visibleText(piece.html);
    }
    // An x follows each opening tag. Tags beyond the limit may go, but the text inside them must
    // all remain.
    QCOMPARE(all.count(u'x'), 10000);
    QVERIFY(all.startsWith("start") && all.endsWith("after"));
}

void TestHtmlSplitter::deepTablesAreFlattened()
{
    // Built from the inside out: level 0 lies directly around "innermost" and level 19 is the
    // outermost of the 20 tables.
    QByteArray html = "innermost";
    for (int i = 0; i < 20; ++i)
        html = "<table><tr><td>level " + QByteArray::number(i) + ' ' + html + "</td></tr></table>";
    const QByteArray flat = body(HtmlSplitter::split(html).first().html);
    // Equal, not just within the limit: as many levels as allowed must be kept. The tables below
    // lose their tags, while their text stays, as the next checks show.
    QCOMPARE(deepest(flat, "table"), HtmlSplitter::kMaxTableDepth);
    QCOMPARE(flat.count("<table>"), flat.count("</table>"));
    QVERIFY(flat.contains("innermost"));
    QVERIFY(flat.contains("level 0 ") && flat.contains("level 19 "));
    // Ordinary tables are left as they are.
    const QByteArray shallow = "<table><tr><td><table><tr><td>x</td></tr></table></td></tr></table>";
    QCOMPARE(body(HtmlSplitter::split(shallow).first().html), shallow);
}

void TestHtmlSplitter::pageBreakRunsAreMerged()
{
    // 115,000 tiny sections took one laid-out document each, about 2 GB in all.
    QVector<BookSection> sections;
    for (int i = 0; i < 20000; ++i)
        sections.append(
            BookSection(QStringLiteral("part00000.html"), QByteArray("<p>page ") + QByteArray::number(i) + "</p>"));
    sections.append(BookSection(QStringLiteral("other.html"), QByteArray("<p>other</p>")));
    // Summed up before normalize(), which changes the number of sections and empties these fields.
    // The 20,000 pages and the other file come to 328,902 bytes; the first page, "<p>page 0</p>",
    // has 13.
    qsizetype bytes = 0;
    for (const BookSection& s : sections)
        bytes += s.utf8.size();
    // Each piece weighs at least a quarter of the target: its bytes, and its tags (one each here).
    const qsizetype weight = bytes + HtmlSplitter::kTagWeight * sections.size();
    SectionMaker::normalize(sections);
    // If each section weighs at least a quarter of the target, there can be at most four per
    // target of weight. The 2 leaves room for two lighter ones.
    QVERIFY2(sections.size() <= 2 + 4 * weight / HtmlSplitter::kTargetBytes,
             qPrintable(QString::number(sections.size())));
    // Sections of different files must not be merged, since links find their target by the path.
    QCOMPARE(sections.last().path, QStringLiteral("other.html"));
    QString all;
    for (const BookSection& s : sections) {
        // After normalizing, the markup is no longer in these two fields but comes from
        // layoutMarkup().
        QVERIFY(s.utf8.isEmpty() && s.html.isEmpty());
        all += QString::fromUtf8(s.layoutMarkup());
    }
    QCOMPARE(all.count(QStringLiteral("<p>page ")), 20000);
    QVERIFY(all.contains("<p>page 19999</p>"));
}

void TestHtmlSplitter::unterminatedMarkupTakesLinearTime_data()
{
    // Each of these made a backtracking pattern scan to the end of the text from every tag start.
    QTest::addColumn<QByteArray>("html");
    QTest::newRow("anchors never closed") << "<p>x</p>" + repeated("<a id= ", 100000);
    QTest::newRow("tags never closed") << "<p>x</p>" + repeated("<table ", 100000);
    QTest::newRow("svg never closed") << "<p>x</p>" + repeated("<svg><image ", 60000);
    QTest::newRow("comments never closed") << "<p>x</p>" + repeated("<!-- ", 100000);
    QTest::newRow("titles never closed") << "<p>x</p>" + repeated("<title>t", 100000);
    QTest::newRow("quotes never closed") << "<p>x</p>" + repeated("<a title=\"t>", 100000);
    // Here each '>' stands inside quotes, so a reader that respects quotes finds no end for any of
    // the tags.
    QTest::newRow("quotes hiding every >") << "<p>x</p>" + repeated("<a b=\">\" ", 100000);
    QTest::newRow("scripts never closed") << "<p>x</p>" + repeated("<script>s", 100000);
}

void TestHtmlSplitter::unterminatedMarkupTakesLinearTime()
{
    // A guard against hangs, not a measurement: this takes milliseconds; quadratic work, minutes.
    QFETCH(QByteArray, html);
    // Works on another thread, so that a hang fails the test and does not block it. The markup is
    // captured by value because the test function can return at the timeout while the worker still
    // reads it.
    QFuture<int> future = QtConcurrent::run([html] { return int(HtmlSplitter::split(html).size()); });
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
    // result() would wait for an unfinished worker, so it may be called only after the check above
    // has passed.
    QVERIFY(future.result() >= 1);
}

void TestHtmlSplitter::emptyAnchorsKeepTheirTargetsInQt()
{
    const QByteArray html = "<p>text</p><a id=\"0000273545\"></a><p>The note.</p>";
    QTextDocument doc;
    doc.setHtml(QString::fromUtf8(HtmlSplitter::split(html).first().html));
    QStringList names;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // Qt keeps anchor names in the format of text fragments. An anchor without text has no
        // fragment of its own, so its name must be found on the text of the note.
        for (auto it = block.begin(); !it.atEnd(); ++it)
            names += it.fragment().charFormat().anchorNames();
    }
    QVERIFY(names.contains("0000273545"));
}

void TestHtmlSplitter::floodsOfTagsAreCut_data()
{
    // No block boundary anywhere: only the tags' own weight lets such a run be cut.
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<int>("pictures");
    QTest::newRow("pictures and nothing else") << repeated("<img src=\"p.gif\"/>", 20000) << 20000;
    QTest::newRow("pictures between words") << "<p>" + repeated("word <img src=\"p.gif\"/>\n", 20000) + "</p>" << 20000;
    // No pictures and a single visible letter, so here the limit on tags must do all the work.
    QTest::newRow("empty inline tags") << "<p>" + repeated("<i></i>", 20000) + "x</p>" << 0;
    // The link and the bold text stay open over all 20,000 pictures, so each cut has to close both
    // and open them again.
    QTest::newRow("pictures inside a link")
        << "<a href=\"#t\"><b>" + repeated("<img src=p.gif>", 20000) + "</b></a>" << 20000;
}

void TestHtmlSplitter::floodsOfTagsAreCut()
{
    // Qt's reader and layout spend far more on a tag, and more still on a picture, than on a
    // character: a piece of 12 KB holding 500 pictures took seconds.
    QFETCH(QByteArray, html);
    QFETCH(int, pictures);
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(html);
    int seen = 0;
    for (const HtmlSplitter::Piece& piece : pieces) {
        // Every '<' less those of closing tags leaves the opening ones: "<p><i></i></p>" has 4 and
        // 2, which makes 2. This works because no '<' occurs in the text of these rows.
        const qsizetype tags = piece.html.count('<') - piece.html.count("</");
        QVERIFY2(tags <= 1000, qPrintable(QString::number(tags)));
        QVERIFY2(piece.html.count("<img") <= 100, qPrintable(QString::number(piece.html.count("<img"))));
        QCOMPARE(piece.images, int(piece.html.count("<img")));
        seen += int(piece.html.count("<img"));
        const QByteArray b = body(piece.html);
        QCOMPARE(b.count("<a "), b.count("</a>"));
        QCOMPARE(b.count("<b>"), b.count("</b>"));
    }
    // The pictures of all pieces together must match the input, so none was dropped at a cut and
    // none came twice.
    QCOMPARE(seen, pictures);
}

void TestHtmlSplitter::hostileShapesStayBounded_data()
{
    // Each of these made pieces huge, deep or many times the book's own size.
    QTest::addColumn<QByteArray>("html");
    QTest::newRow("tables nested 20,000 deep") << repeated("<table><tr><td>x", 20000);
    // The opening tag alone is 200 KB. Opened again in full at the start of each piece, it would
    // multiply the size of the book.
    QTest::newRow("a huge tag left open")
        << "<div title=\"" + QByteArray(200000, 'a') + "\">" + repeated("<p>" + kLine + "</p>", 3000);
    // Each sheet is 932 bytes, so the 300 make about 280 KB. If every piece carried all the sheets
    // met so far, the heads would outgrow the text.
    QTest::newRow("a style sheet before every chapter") << repeated(
        "<style>p { margin: 1em }" + QByteArray(900, ' ') + "</style>" + repeated("<p>" + kLine + "</p>", 100), 300);
    // One cell of 1,080,000 bytes with nothing but spaces inside, so waiting for the end of the
    // row would leave a single piece.
    QTest::newRow("a table cell of 1 MB") << "<table><tr><td>" + repeated(kLine + " ", 12000) + "</td></tr></table>";
    // Eight characters of 3 bytes each, 60,000 times, are 1,440,000 bytes without a single space
    // at which to cut.
    QTest::newRow("text without spaces") << "<p>" + repeated(QString::fromUtf8("漢字かな交じり文").toUtf8(), 60000) +
                                                "</p>";
}

void TestHtmlSplitter::hostileShapesStayBounded()
{
    QFETCH(QByteArray, html);
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(html);
    qsizetype total = 0;
    for (const HtmlSplitter::Piece& piece : pieces) {
        total += piece.html.size();
        // The limit is looser than for ordinary text and has a separate share for the head,
        // because style sheets are repeated in every piece.
        QVERIFY2(piece.html.size() < 8 * HtmlSplitter::kTargetBytes + HtmlSplitter::kMaxHeadBytes,
                 qPrintable(QString::number(piece.html.size())));
        QVERIFY(deepest(piece.html, "div") + deepest(piece.html, "span") <= 2 * HtmlSplitter::kMaxDepth);
    }
    // Bounds what repeated heads and tags may add over all pieces. For the row without spaces,
    // 1,440,007 bytes with its tags, the limit is 4,385,557. The fixed 64 KB matter mostly for
    // small inputs.
    QVERIFY2(total < 3 * html.size() + 64 * 1024, qPrintable(QStringLiteral("%1 of %2").arg(total).arg(html.size())));
}

void TestHtmlSplitter::keptTextReadsAsTheReaderSeesIt()
{
    // The literal is divided after the escape because f is a hex digit: written together,
    // "\xA0five" would be read as one longer escape.
    const QByteArray html =
        "<h1>Title &amp; more</h1><p>One   two\nthree&nbsp;four&#233;\xC2\xA0"
        "five &mdash; six</p>"
        "<pre>a  b\n c</pre><p>x<br/>y</p><script>hidden</script>";
    const QString text = QString::fromUtf8(HtmlSplitter::split(html).first().text);
    // Entities are decoded and runs of white space folded, and a no-break space becomes a plain
    // one, whether written as entity or as bytes. Blocks and br end in one line break each, pre
    // keeps its spaces, and the script leaves nothing behind.
    QCOMPARE(text, QString::fromUtf8("Title & more\nOne two three four\u00e9 five \u2014 six\na  b\n c\nx\ny"));
}

void TestHtmlSplitter::markupReadsAsQtReadsIt_data()
{
    // The text kept for Find and Copy must be what Qt's reader shows of the piece, less the marks
    // that only say where a line may break.
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("quoted >") << QByteArray("<p><a href=\"#n\" title=\"a > b\">lighthouse keeper</a></p>")
                              << QStringLiteral("lighthouse keeper");
    QTest::newRow("' and \" values") << QByteArray("<p title='say \"hi\"' lang=\"it's\">It's \"quoted\"</p>")
                                     << QStringLiteral("It's \"quoted\"");
    QTest::newRow("unquoted values") << QByteArray("<p class=note id=p1><a href=#n>Plain</a> text</p>")
                                     << QStringLiteral("Plain text");
    QTest::newRow("entities in attributes and text")
        << QByteArray("<p title=\"Tom &amp; Jerry &gt; all\">Tom &amp; Jerry&#8217;s caf&eacute; &lt;b&gt;</p>")
        << QString::fromUtf8("Tom & Jerry\u2019s caf\u00e9 <b>");
    QTest::newRow("soft hyphen") << QByteArray("<p>The light&shy;house keeper</p>")
                                 << QStringLiteral("The lighthouse keeper");
    // Four marks, each given by its UTF-8 bytes, must vanish from the text, so that a search for
    // "lighthouse" finds the word.
    QTest::newRow("break marks written as UTF-8")
        << QByteArray("<p>light\xC2\xADhouse\xE2\x80\x8B keeper\xE2\x81\xA0s\xEF\xBB\xBF</p>")
        << QStringLiteral("lighthouse keepers");
    QTest::newRow("joiners stay") << QByteArray("<p>a&zwnj;b&#x200D;c</p>") << QString::fromUtf8("a\u200cb\u200dc");
    QTest::newRow("upper-case tags") << QByteArray("<P CLASS=\"x\">UPPER <B>bold</B> <SCRIPT>x<y</SCRIPT>text</P>")
                                     << QStringLiteral("UPPER bold text");
}

void TestHtmlSplitter::markupReadsAsQtReadsIt()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, text);
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(html);
    // One piece is needed here, because the texts below are compared whole; this check also makes
    // index 0 valid.
    QCOMPARE(pieces.size(), 1);
    QCOMPARE(QString::fromUtf8(pieces[0].text), text);
    QString shown = visibleText(pieces[0].html);
    // Qt's reading still has the marks that the kept text leaves out, so they are removed before
    // the comparison. The joiners are not in this list and must therefore be found on both sides.
    for (const char16_t mark : {u'\u00ad', u'\u200b', u'\u2060', u'\ufeff'})
        shown.remove(QChar(mark));
    QCOMPARE(shown, text);
}

QTEST_MAIN(TestHtmlSplitter)
#include "tst_htmlsplitter.moc"
