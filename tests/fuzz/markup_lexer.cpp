// libFuzzer target: the markup lexer, and the splitter and search text that read books through it.
// With an even first byte, the rest of the input is the markup as it stands; with an odd one, each
// byte picks a piece of markup (a quote, a comment's start, a reference, an element name...), so
// that tags, quotes and references meet in every order without a dictionary.
//
// A finding is a crash, a sanitizer report, a hang past libFuzzer's -timeout (the lexer must stay
// linear: a quadratic step on 64 KB takes minutes), or a broken rule:
//   - the tokens cover the input in order, each as long as one byte at least;
//   - each token's bytes are of its kind: "<name ...>" with the name in lower case, "</name ...>"
//     ending at its first '>', "<!--...-->", "<![CDATA[...]]>", "<?...>" and "<!...>";
//   - a start tag's attributes lie in it, in order, their values within their spans, and a '>'
//     inside a regular tag stands in a quoted value; "/>" ends a self-closing tag and no other;
//   - the text kept for search holds no soft hyphen or other break mark (for well-formed UTF-8);
//   - folding keeps a map that points at the characters kept, and an ASCII run of the folded
//     kept text is found in the kept text's bytes, in either case.

#include "HtmlSplitter.h"
#include "MarkupLexer.h"
#include "SearchText.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void check(bool rule, const char* what)
{
    if (!rule) {
        std::fprintf(stderr, "broken rule: %s\n", what);
        std::abort();
    }
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

QByteArray markupFrom(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    if ((data[0] & 1) == 0)
        return QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    static const char* const pieces[] = {
        "<",     ">",      "</",     "/>",        "\"",     "'",          "=",      " ",      "\n",
        "p",     "a",      "P",      "img",       "script", "STYLE",      "title",  "svg",    "image",
        "<!--",  "-->",    "<!",     "<?",        "?>",     "<![CDATA[",  "]]>",    "&amp;",  "&shy;",
        "&#",    "x",      "41",     ";",         "&",      "id",         "href",   "src",    "xlink:href",
        "class", "text ",  "\xC2\xAD", "\xE2\x80\x8B", "\xE2\x80\x8D", "\xC3\xA9", "</p>", "<p>", "<a ",
        "<br/>", "<table>", "<td>",  "\\",        "#",      "-",          "\xC2\xA0", "&nbsp;", "pre",
    };
    constexpr size_t count = sizeof(pieces) / sizeof(pieces[0]);
    QByteArray out;
    for (size_t k = 1; k < size; ++k)
        out += pieces[data[k] % count];
    return out;
}

void checkTokens(const QByteArray& markup)
{
    const QByteArrayView input(markup);
    MarkupLexer lexer(input);
    qsizetype at = 0;
    for (MarkupLexer::Token t = lexer.next(); t.kind != MarkupLexer::Kind::End; t = lexer.next()) {
        check(t.start == at && t.end > t.start && t.end <= input.size(), "tokens cover the input in order");
        at = t.end;
        const QByteArrayView bytes = input.sliced(t.start, t.end - t.start);
        const auto firstGtIsLast = [&] { return bytes.indexOf('>') == bytes.size() - 1; };
        switch (t.kind) {
            case MarkupLexer::Kind::StartTag: {
                const qsizetype nameEnd = 1 + t.name.size();
                check(bytes.size() > nameEnd && bytes[0] == '<' && isLetter(bytes[1]) && bytes.back() == '>',
                      "a start tag is <name ...>");
                check(t.name == bytes.sliced(1, t.name.size()).toByteArray().toLower() && t.name == t.name.toLower(),
                      "the name as written, in lower case");
                check(isSpace(bytes[nameEnd]) || bytes[nameEnd] == '/' || bytes[nameEnd] == '>',
                      "the name runs to white space, '/' or '>'");
                check(t.selfClosing == (bytes.size() - 2 >= nameEnd && bytes[bytes.size() - 2] == '/'),
                      "\"/>\" ends a self-closing tag and no other");
                qsizetype last = t.start + nameEnd;
                const QList<MarkupLexer::Attribute> attributes = lexer.attributes(t);
                for (const MarkupLexer::Attribute& a : attributes) {
                    check(a.start >= last && a.end >= a.start && a.end < t.end, "attributes lie in the tag, in order");
                    check(!a.name.isEmpty() && a.name == a.name.toLower(), "attribute names in lower case");
                    const qsizetype rawAt = a.raw.isNull() ? a.end : a.raw.data() - input.data();
                    check(rawAt >= a.start && rawAt + a.raw.size() <= a.end, "a value lies in its attribute");
                    a.value();
                    last = a.end;
                }
                if (!t.irregular) {
                    for (qsizetype k = 0; k + 1 < bytes.size(); ++k) {
                        if (bytes[k] != '>')
                            continue;
                        const qsizetype pos = t.start + k;
                        bool quoted = false;
                        for (const MarkupLexer::Attribute& a : attributes) {
                            const qsizetype rawAt = a.raw.data() - input.data();
                            if (!a.raw.isEmpty() && pos >= rawAt && pos < rawAt + a.raw.size() && rawAt > 0 &&
                                (input[rawAt - 1] == '"' || input[rawAt - 1] == '\''))
                                quoted = true;
                        }
                        check(quoted, "a '>' inside a regular tag stands in a quoted value");
                    }
                }
                break;
            }
            case MarkupLexer::Kind::EndTag:
                check(bytes.size() >= 4 && bytes.startsWith("</") && isLetter(bytes[2]) && firstGtIsLast(),
                      "an end tag is </name ...> up to its first '>'");
                check(t.name == bytes.sliced(2, t.name.size()).toByteArray().toLower(), "the end tag's name");
                break;
            case MarkupLexer::Kind::Comment:
                check(bytes.size() >= 7 && bytes.startsWith("<!--") && bytes.endsWith("-->"), "a comment");
                break;
            case MarkupLexer::Kind::CData:
                check(bytes.size() >= 12 && bytes.startsWith("<![CDATA[") && bytes.endsWith("]]>"), "a CDATA section");
                break;
            case MarkupLexer::Kind::ProcessingInstruction:
                check(bytes.startsWith("<?") && firstGtIsLast(), "a processing instruction up to its first '>'");
                break;
            case MarkupLexer::Kind::Declaration:
                check(bytes.startsWith("<!") && firstGtIsLast(), "a declaration up to its first '>'");
                break;
            case MarkupLexer::Kind::Text:
            case MarkupLexer::Kind::End:
                break;
        }
    }
    check(at == input.size(), "tokens cover the whole input");
}

void checkKeptText(const QByteArray& markup, const uint8_t* data, size_t size)
{
    const bool wellFormed = QByteArrayView(markup).isValidUtf8();
    for (const HtmlSplitter::Piece& piece : HtmlSplitter::split(markup, 256)) {
        const QByteArray& text = piece.text;
        if (wellFormed) {
            for (const char* mark : {"\xC2\xAD", "\xE2\x80\x8B", "\xE2\x81\xA0", "\xEF\xBB\xBF"})
                check(!text.contains(mark), "the kept text holds no break mark");
        }
        const QString decoded = QString::fromUtf8(text);
        std::vector<int> positions;
        const QString folded = SearchText::fold(decoded, &positions);
        check(positions.size() == size_t(folded.size()), "a position for every folded unit");
        for (qsizetype k = 0; k < folded.size(); ++k) {
            const int p = positions[size_t(k)];
            check(p >= 0 && p < decoded.size() && (k == 0 || p > positions[size_t(k - 1)]), "positions increase");
            check(folded[k] == decoded[p] || (folded[k] == u' ' && decoded[p] == QChar::Nbsp),
                  "a position points at the character kept");
        }
        if (!wellFormed || folded.isEmpty())
            continue;
        // A run of ASCII letters and spaces of the folded text, where the input's last byte says.
        const qsizetype from = qsizetype(data[size - 1]) % folded.size();
        QByteArray run;
        for (qsizetype k = from; k < folded.size() && run.size() < 12; ++k) {
            const char16_t c = folded[k].unicode();
            if (c >= 0x80 || c < 0x20)
                break;
            run += char(c);
        }
        if (run.isEmpty())
            continue;
        check(SearchText::containsAscii(text, run, false), "a run of the folded text is found");
        check(SearchText::containsAscii(text, run.toUpper(), true), "a run of the folded text is found in any case");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray markup = markupFrom(data, size);
    checkTokens(markup);
    if (size > 0)
        checkKeptText(markup, data, size);
    return 0;
}
