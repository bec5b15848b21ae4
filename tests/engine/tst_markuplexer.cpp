/*
 * Checks MarkupLexer by flattening its output into plain strings and comparing them with expected
 * lists. A helper calls next() until the end token, checks that the spans join up and writes one
 * word per token, so a table row needs only an input and its words. Other tests go straight to
 * attribute spans, entity decoding and the search for end tags. Entity names are compared with
 * what Qt's own HTML reader produces instead of a written table. Tests share no state, and a lexer
 * is built anew wherever one is needed.
 */
#include <QtTest>

#include <QTextDocument>

#include "MarkupLexer.h"

namespace {

// The tokens of `html`, one word each: "<name attr=value ...>" for a start tag (attributes in the
// order written, values decoded; a trailing '/' when self-closing), "</name>", "text:...",
// "comment", "pi", "decl", "cdata".
QStringList tokens(const QByteArray& html)
{
    QStringList out;
    MarkupLexer lexer(html);
    // The offset where the next token must start. The check against it also ends the loop on an
    // empty token, which would otherwise leave the position unchanged and could repeat without
    // end.
    qsizetype at = 0;
    for (MarkupLexer::Token t = lexer.next(); t.kind != MarkupLexer::Kind::End; t = lexer.next()) {
        // The tokens cover the input, in order, without gaps.
        if (t.start != at || t.end <= t.start)
            return {QStringLiteral("bad span at %1").arg(t.start)};
        at = t.end;
        const QString bytes = QString::fromUtf8(html.mid(t.start, t.end - t.start));
        switch (t.kind) {
            case MarkupLexer::Kind::Text:
                if (!out.isEmpty() && out.back().startsWith(QLatin1String("text:")))
                    out.back() += bytes;  // a '<' that starts nothing may begin a text of its own
                else
                    out << "text:" + bytes;
                break;
            case MarkupLexer::Kind::StartTag: {
                QString tag = '<' + QString::fromUtf8(t.name);
                // Attributes are asked of the lexer for a given token, not read from the token.
                // One without a value adds a bare '=', so `checked` becomes "checked=".
                for (const MarkupLexer::Attribute& a : lexer.attributes(t))
                    tag += ' ' + QString::fromUtf8(a.name) + '=' + QString::fromUtf8(a.value);
                out << tag + (t.selfClosing ? "/>" : ">");
                break;
            }
            case MarkupLexer::Kind::EndTag:
                out << "</" + QString::fromUtf8(t.name) + '>';
                break;
            case MarkupLexer::Kind::Comment:
                out << "comment";
                break;
            case MarkupLexer::Kind::ProcessingInstruction:
                out << "pi";
                break;
            case MarkupLexer::Kind::Declaration:
                out << "decl";
                break;
            case MarkupLexer::Kind::CData:
                out << "cdata";
                break;
            case MarkupLexer::Kind::End:
                break;
        }
    }
    // Catches an End token that comes before the input is used up; the extra word makes the
    // comparison in readsTags fail.
    if (at != html.size())
        out << QStringLiteral("stopped at %1").arg(at);
    return out;
}

}  // namespace

// QtTest runs the private slots, and a slot ending in _data supplies the rows for the slot of the
// same name without that ending.
class TestMarkupLexer : public QObject {
    Q_OBJECT
private slots:
    void readsTags_data();
    void readsTags();
    void attributeSpansCoverTheirBytes();
    void entitiesAreReadAsQtReadsThem();
    void decodesReferences_data();
    void decodesReferences();
    void endTagsAreFoundInAnyCase();
};

void TestMarkupLexer::readsTags_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("quoted >") << QByteArray("<a title=\"1 > 0\" href=x>t</a>")
                              << QStringList{"<a title=1 > 0 href=x>", "text:t", "</a>"};
    QTest::newRow("' and \" values") << QByteArray("<p title='say \"hi\"' lang=\"it's\">")
                                     << QStringList{"<p title=say \"hi\" lang=it's>"};
    QTest::newRow("unquoted values") << QByteArray("<img src=a/b.jpg alt=x/><a href=#n class = c>")
                                     << QStringList{"<img src=a/b.jpg alt=x/>", "<a href=#n class=c>"};
    QTest::newRow("names without values")
        << QByteArray("<input checked disabled/>") << QStringList{"<input checked= disabled=/>"};
    // Only the value is decoded: the attribute name `x&amp;` keeps its reference as written.
    QTest::newRow("entities in values, not in names")
        << QByteArray("<a title=\"Tom &amp; Jerry&#8217;s &lt;caf&eacute;&gt;\" x&amp;=1>")
        << QStringList{QString::fromUtf8("<a title=Tom & Jerry\u2019s <caf\u00e9> x&amp;=1>")};
    QTest::newRow("upper-case names") << QByteArray("<P CLASS=\"X\">A</P><Br/>")
                                      << QStringList{"<p class=X>", "text:A", "</p>", "<br/>"};
    QTest::newRow("comments, doctype, instructions, cdata")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE html><!-- <p> --><![CDATA[a<b]]>x")
        << QStringList{"pi", "decl", "comment", "cdata", "text:x"};
    // Inside script and style, '<' and even a quoted '</p>' start no tag; only the matching end
    // tag closes the text, and <STYLE> is closed by </style>.
    QTest::newRow("script and style are text")
        << QByteArray("<script>if (a<b) x='</p>';</script><STYLE>p>a{}</style>")
        << QStringList{"<script>", "text:if (a<b) x='</p>';", "</script>", "<style>", "text:p>a{}", "</style>"};
    // Without a closing tag the raw text rule is dropped, so <p> counts as a tag again and the
    // rest of the document is not swallowed.
    QTest::newRow("a script never closed is markup")
        << QByteArray("<script>x<p>y") << QStringList{"<script>", "text:x", "<p>", "text:y"};
    QTest::newRow("a '<' that starts nothing") << QByteArray("a < b <3 </ c <") << QStringList{"text:a < b <3 </ c <"};
    QTest::newRow("a tag never ended") << QByteArray("x <p class=\"a\" y") << QStringList{"text:x <p class=\"a\" y"};
    QTest::newRow("a quote never closed ends at the first >")
        << QByteArray("<p class=\"x>text</p>") << QStringList{"<p class=x>", "text:text", "</p>"};
    // The value of b never closes, so no '>' lies outside quotes. The tag then ends at the first
    // '>' of all, the one inside a's quotes, which leaves a empty and turns `" b="x>y` into text.
    QTest::newRow("quotes hiding every later > end at the first >")
        << QByteArray("<p a=\">\" b=\"x>y") << QStringList{"<p a=>", "text:\" b=\"x>y"};
    QTest::newRow("a comment never closed is text") << QByteArray("a<!-- b") << QStringList{"text:a<!-- b"};
    QTest::newRow("end tag with junk") << QByteArray("</P foo=\"1\" >") << QStringList{"</p>"};
}

void TestMarkupLexer::readsTags()
{
    QFETCH(QByteArray, html);
    QFETCH(QStringList, expected);
    QCOMPARE(tokens(html), expected);
}

void TestMarkupLexer::attributeSpansCoverTheirBytes()
{
    // Mixes spaces around '=', a tab, a bare name and a '>' inside quotes. Spans must keep the
    // case and quotes as written but leave out the white space between attributes.
    const QByteArray html = "<a  HREF = 'x.html#n'\tid=i1 checked title=\"a>b\">";
    MarkupLexer lexer(html);
    const MarkupLexer::Token tag = lexer.next();
    QStringList spans;
    for (const MarkupLexer::Attribute& a : lexer.attributes(tag))
        spans << QString::fromUtf8(html.mid(a.start, a.end - a.start));
    QCOMPARE(spans, (QStringList{"HREF = 'x.html#n'", "id=i1", "checked", "title=\"a>b\""}));
    // Lookup by lower-case name finds HREF, and the value comes back without its quotes.
    QCOMPARE(lexer.attribute(tag, "href"), QByteArray("x.html#n"));
    QVERIFY(lexer.hasAttribute(tag, "checked"));
    QVERIFY(!lexer.hasAttribute(tag, "name"));
    // Would fail if the '>' in the title value ended the tag.
    QCOMPARE(tag.end, html.size());
}

void TestMarkupLexer::entitiesAreReadAsQtReadsThem()
{
    // Every name the lexer knows, and a few numbers, decode to what Qt's HTML reader shows.
    QStringList names;
    for (const char* name :
         {"amp",    "lt",    "gt",    "quot",  "apos", "nbsp",   "shy",      "eacute",  "Eacute", "euro",
          "hellip", "mdash", "rsquo", "zwj",   "zwnj", "lrm",    "thetasym", "alefsym", "weierp", "AElig",
          "yuml",   "Yuml",  "fnof",  "oline", "#233", "#x2014", "#X2014",   "#146",    "#0065"})
        names << QString::fromLatin1(name);
    for (const QString& name : std::as_const(names)) {
        QTextDocument doc;
        // The x on each side keeps the character away from the edges of the text, where HTML white
        // space may be dropped.
        doc.setHtml("x&" + name + ";x");
        // toRawText keeps a no-break space as it is; toPlainText would turn it into an ordinary
        // space and the nbsp comparison would fail.
        const QString shown = doc.toRawText();
        const QString decoded = "x" + QString::fromUtf8(MarkupLexer::entity(name.toLatin1())) + "x";
        QCOMPARE(decoded, shown);
    }
    QVERIFY(MarkupLexer::entity("nosuchname").isEmpty());
    QVERIFY(MarkupLexer::entity("#").isEmpty());
    QVERIFY(MarkupLexer::entity("#x").isEmpty());
    // A decimal number with a stray letter is refused as a whole, not read as 12.
    QVERIFY(MarkupLexer::entity("#12a").isEmpty());
}

void TestMarkupLexer::decodesReferences_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("named and numbered") << QByteArray("a&amp;b&#233;&#x41;&shy;c")
                                        << QString::fromUtf8("a&b\u00e9A\u00adc");
    // `&amp` without its semicolon is left alone, just like an unknown name.
    QTest::newRow("unknown stays") << QByteArray("&nosuch; &amp") << QStringLiteral("&nosuch; &amp");
    QTest::newRow("too long stays") << QByteArray("&#0000000000000000065;") << QStringLiteral("&#0000000000000000065;");
    // 0x110000 is one past the last code point and 0xD800 is half of a surrogate pair, so each
    // becomes one U+FFFD.
    QTest::newRow("beyond Unicode") << QByteArray("&#x110000;&#xD800;") << QString::fromUtf8("\ufffd\ufffd");
}

void TestMarkupLexer::decodesReferences()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromUtf8(MarkupLexer::decodeEntities(text)), expected);
}

void TestMarkupLexer::endTagsAreFoundInAnyCase()
{
    // `</svgs>` at offset 6 only begins with the name and must be passed over; the match is `</SVG
    // >` at 13. Searching from 14 leaves just a start tag, so the result is the input size, which
    // stands for "not found".
    const QByteArray html = "<svg>x</svgs></SVG ><svg>";
    MarkupLexer lexer(html);
    QCOMPARE(lexer.findEndTag("svg", 0), html.indexOf("</SVG"));
    QCOMPARE(lexer.findEndTag("svg", html.indexOf("</SVG") + 1), html.size());
    QCOMPARE(lexer.findEndTag("title", 0), html.size());
}

// QTextDocument works with fonts and so needs a GUI application object, which the guiless main
// would not create.
QTEST_MAIN(TestMarkupLexer)
#include "tst_markuplexer.moc"
