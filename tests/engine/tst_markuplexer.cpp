#include <QtTest>

#include <QTextDocument>
#include <QtConcurrent>

#include "MarkupLexer.h"

namespace {

// The tokens of `html`, one after the other: text as "T(bytes)", a start tag as written
// back from its name and decoded attributes ("<p class=\"x\"/>", "!" after an irregular one), an
// end tag as "</name>", and C, P, D, X for a comment, a processing instruction, a declaration and
// a CDATA section.
QByteArray tokens(const QByteArray& html)
{
    MarkupLexer lexer(html);
    QByteArrayList out;
    qsizetype at = 0;
    for (MarkupLexer::Token t = lexer.next(); t.kind != MarkupLexer::Kind::End; t = lexer.next()) {
        // The tokens cover the input, in order, without a gap.
        if (t.start != at || t.end <= t.start)
            return "gap or overlap at " + QByteArray::number(t.start);
        at = t.end;
        switch (t.kind) {
            case MarkupLexer::Kind::Text:
                out += "T(" + html.mid(t.start, t.end - t.start) + ')';
                break;
            case MarkupLexer::Kind::StartTag: {
                QByteArray tag = '<' + t.name;
                for (const MarkupLexer::Attribute& a : lexer.attributes(t))
                    tag += ' ' + a.name + "=\"" + a.value() + '"';
                out += tag + (t.selfClosing ? "/>" : ">") + (t.irregular ? "!" : "");
                break;
            }
            case MarkupLexer::Kind::EndTag:
                out += "</" + t.name + '>';
                break;
            case MarkupLexer::Kind::Comment:
                out += "C";
                break;
            case MarkupLexer::Kind::ProcessingInstruction:
                out += "P";
                break;
            case MarkupLexer::Kind::Declaration:
                out += "D";
                break;
            case MarkupLexer::Kind::CData:
                out += "X";
                break;
            case MarkupLexer::Kind::End:
                break;
        }
    }
    if (at != html.size())
        return "stopped at " + QByteArray::number(at);
    return out.join('|');
}

QByteArray repeated(const QByteArray& unit, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

}  // namespace

class TestMarkupLexer : public QObject {
    Q_OBJECT
private slots:
    void readsMarkup_data();
    void readsMarkup();
    void attributeSpansCoverNameAndValue();
    void references_data();
    void references();
    void namedReferencesReadAsQtReadsThem();
    void hostileMarkupTakesLinearTime_data();
    void hostileMarkupTakesLinearTime();
};

void TestMarkupLexer::readsMarkup_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("quoted >") << QByteArray("<p title=\"a > b\">x</p>")
                              << QByteArray("<p title=\"a > b\">|T(x)|</p>");
    QTest::newRow("' and \" values") << QByteArray("<a title='say \"hi\"' alt=\"it's\">")
                                     << QByteArray("<a title=\"say \"hi\"\" alt=\"it's\">");
    QTest::newRow("unquoted values") << QByteArray("<img src=a/b.png width=10 alt=x/>")
                                     << QByteArray("<img src=\"a/b.png\" width=\"10\" alt=\"x\"/>");
    QTest::newRow("spaces around =") << QByteArray("<a href = \"x\" >") << QByteArray("<a href=\"x\">");
    QTest::newRow("no value, no space between")
        << QByteArray("<input disabled a=\"1\"b='2'>") << QByteArray("<input disabled=\"\" a=\"1\" b=\"2\">");
    QTest::newRow("entities in attributes")
        << QByteArray("<a title=\"Tom &amp; Jerry&#8217;s &eacute;&#x2014;&bogus; &amp\">")
        << QByteArray("<a title=\"Tom & Jerry\xE2\x80\x99s \xC3\xA9\xE2\x80\x94&bogus; &amp\">");
    QTest::newRow("entities in text stay as written")
        << QByteArray("a &amp; b") << QByteArray("T(a &amp; b)");
    QTest::newRow("upper-case names") << QByteArray("<P CLASS=\"Note\">x</P><BR/>")
                                      << QByteArray("<p class=\"Note\">|T(x)|</p>|<br/>");
    QTest::newRow("names with a colon") << QByteArray("<mbp:pagebreak/><svg:image xlink:href=\"c.jpg\" />")
                                        << QByteArray("<mbp:pagebreak/>|<svg:image xlink:href=\"c.jpg\"/>");
    QTest::newRow("self-closing after a quoted /")
        << QByteArray("<a title=\"/\">x") << QByteArray("<a title=\"/\">|T(x)");
    QTest::newRow("comment holding tags") << QByteArray("a<!-- <p title=\">\"> -->b") << QByteArray("T(a)|C|T(b)");
    QTest::newRow("prolog and doctype") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE html>x")
                                        << QByteArray("P|D|T(x)");
    QTest::newRow("cdata") << QByteArray("<![CDATA[a > b]]>c") << QByteArray("X|T(c)");
    QTest::newRow("script and style are text")
        << QByteArray("<script>if (a<b) x=\"</p>\";</script><STYLE>p>b{}</STYLE>")
        << QByteArray("<script>|T(if (a<b) x=\"</p>\";)|</script>|<style>|T(p>b{})|</style>");
    QTest::newRow("script never closed is markup")
        << QByteArray("<script>a<b>c") << QByteArray("<script>|T(a)|<b>|T(c)");
    QTest::newRow("self-closing script") << QByteArray("<script src=\"a.js\"/><p>") << QByteArray("<script src=\"a.js\"/>|<p>");
    QTest::newRow("a lone < is text") << QByteArray("a < b <3 c</ d") << QByteArray("T(a < b <3 c</ d)");
    QTest::newRow("a tag never ended is text") << QByteArray("x<p class=y") << QByteArray("T(x<p class=y)");
    QTest::newRow("an end tag ends at its first >")
        << QByteArray("</p foo=\">\">") << QByteArray("</p>|T(\">)");
    QTest::newRow("a quote never closed") << QByteArray("<p class=\"x>text</p>")
                                          << QByteArray("<p class=\"x\">!|T(text)|</p>");
    QTest::newRow("quotes that hide every >") << QByteArray("<p class=\"a>b</p> \"q\"")
                                              << QByteArray("<p class=\"a\">!|T(b)|</p>|T( \"q\")");
    QTest::newRow("first of two attributes holds")
        << QByteArray("<a id=one ID=two>") << QByteArray("<a id=\"one\" id=\"two\">");
}

void TestMarkupLexer::readsMarkup()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, expected);
    QCOMPARE(tokens(html), expected);
}

void TestMarkupLexer::attributeSpansCoverNameAndValue()
{
    // What lit2mobi replaces in a tag: an attribute's whole name=value, quotes included.
    const QByteArray html = "<a class=c HREF = 'part2.html#n1' id=\"x\">";
    MarkupLexer lexer(html);
    const MarkupLexer::Token tag = lexer.next();
    QCOMPARE(tag.kind, MarkupLexer::Kind::StartTag);
    QByteArrayList spans;
    for (const MarkupLexer::Attribute& a : lexer.attributes(tag))
        spans += html.mid(a.start, a.end - a.start);
    QCOMPARE(spans, QByteArrayList({"class=c", "HREF = 'part2.html#n1'", "id=\"x\""}));
    QCOMPARE(lexer.attribute(tag, "href"), QByteArray("part2.html#n1"));
    QVERIFY(lexer.hasAttribute(tag, "id"));
    QVERIFY(!lexer.hasAttribute(tag, "name"));
}

void TestMarkupLexer::references_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("named") << QByteArray("eacute") << QStringLiteral("\u00e9");
    QTest::newRow("case matters") << QByteArray("Eacute") << QStringLiteral("\u00c9");
    QTest::newRow("soft hyphen") << QByteArray("shy") << QStringLiteral("\u00ad");
    QTest::newRow("capitals Qt knows") << QByteArray("AMP") << QStringLiteral("&");
    QTest::newRow("decimal") << QByteArray("#233") << QStringLiteral("\u00e9");
    QTest::newRow("hex") << QByteArray("#x1F600") << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("leading zeros") << QByteArray("#x0000041") << QStringLiteral("A");
    QTest::newRow("Windows quote") << QByteArray("#146") << QStringLiteral("\u2019");
    QTest::newRow("zero") << QByteArray("#0") << QStringLiteral("\ufffd");
    QTest::newRow("surrogate") << QByteArray("#xD800") << QStringLiteral("\ufffd");
    QTest::newRow("past Unicode") << QByteArray("#99999999999") << QStringLiteral("\ufffd");
    QTest::newRow("unknown") << QByteArray("nosuchname") << QString();
    QTest::newRow("not a number") << QByteArray("#12a") << QString();
    QTest::newRow("no digits") << QByteArray("#x") << QString();
}

void TestMarkupLexer::references()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromUtf8(MarkupLexer::entity(name)), expected);
}

void TestMarkupLexer::namedReferencesReadAsQtReadsThem()
{
    // The kept text of a book must read as Qt's reader shows it.
    for (const char* name : {"eacute", "Eacute", "hellip", "mdash", "shy", "nbsp", "euro", "trade", "thetasym",
                             "alefsym", "lArr", "rArr", "oline", "zwnj", "zwj", "lrm", "rlm", "sigmaf", "apos",
                             "percnt", "QUOT", "LT", "GT", "yuml", "Yuml", "frasl", "weierp", "image", "real"}) {
        QTextDocument doc;
        doc.setHtml(QStringLiteral("x&%1;x").arg(QLatin1String(name)));
        QCOMPARE(QString::fromUtf8("x" + MarkupLexer::entity(name) + "x"), doc.toRawText());
    }
}

void TestMarkupLexer::hostileMarkupTakesLinearTime_data()
{
    QTest::addColumn<QByteArray>("html");
    // Each tag's quotes pair up with the next tag's, so that no '>' is left to end any of them.
    QTest::newRow("quotes that hide every >") << repeated("<c d=\"><c \" ", 200000);
    QTest::newRow("single quotes likewise") << repeated("<c d='><c ' ", 200000);
    QTest::newRow("a quote never closed, then tags") << "<p a=\"" + repeated("<b>x", 200000);
    QTest::newRow("tags never ended") << repeated("<a id= ", 200000);
    QTest::newRow("comments never closed") << repeated("<!-- ", 200000);
    QTest::newRow("cdata never closed") << repeated("<![CDATA[ ", 200000);
    QTest::newRow("scripts never closed") << repeated("<script>x<", 200000);
}

void TestMarkupLexer::hostileMarkupTakesLinearTime()
{
    // A guard against hangs, not a measurement: this takes milliseconds; quadratic work, minutes.
    QFETCH(QByteArray, html);
    QFuture<qsizetype> future = QtConcurrent::run([html] {
        MarkupLexer lexer(html);
        qsizetype count = 0;
        for (MarkupLexer::Token t = lexer.next(); t.kind != MarkupLexer::Kind::End; t = lexer.next())
            count += lexer.attributes(t).size() + 1;
        return count;
    });
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
    QVERIFY(future.result() >= 1);
}

QTEST_MAIN(TestMarkupLexer)
#include "tst_markuplexer.moc"
