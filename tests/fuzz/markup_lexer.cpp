// libFuzzer target: the markup lexer every reader of book markup goes through, on any bytes. The
// pieces the splitter makes of them and the charset the sniffer reads are computed too, so that
// both run over whatever the lexer hands out.
//
// A finding is a crash, a sanitizer report, a hang, or a broken rule: the tokens follow one another
// without gap or overlap and cover the input; each is what its kind says (a start tag from '<' and
// a letter to '>', its name the bytes after the '<' in lower case, its attributes inside it, in
// order, named in lower case; an end tag from "</"; a comment from "<!--" to "-->"); decoding
// character references never lengthens a text.

#include "HtmlSplitter.h"
#include "MarkupLexer.h"
#include "TextCodec.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* rule, qsizetype at)
{
    std::fprintf(stderr, "markup lexer: %s (at byte %lld)\n", rule, static_cast<long long>(at));
    std::abort();
}

void check(bool holds, const char* rule, qsizetype at)
{
    if (!holds)
        fail(rule, at);
}

bool isLower(const QByteArray& name)
{
    return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The splitter's pieces are checked by no one here, but it needs no more than QtCore and
    // QtGui's text classes; an application object keeps Qt quiet about fonts.
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(qtArgc, qtArgv);
    (void)argc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    MarkupLexer lexer(input);
    qsizetype at = 0;
    for (MarkupLexer::Token t = lexer.next(); t.kind != MarkupLexer::Kind::End; t = lexer.next()) {
        check(t.start == at, "a gap or an overlap between tokens", t.start);
        check(t.end > t.start && t.end <= input.size(), "an empty token or one past the end", t.start);
        at = t.end;
        const QByteArrayView bytes(input.constData() + t.start, t.end - t.start);
        switch (t.kind) {
            case MarkupLexer::Kind::StartTag: {
                check(bytes.size() >= 3 && bytes.front() == '<' && bytes.back() == '>', "a start tag's bounds",
                      t.start);
                check(!t.name.isEmpty() && isLower(t.name) &&
                          t.name == bytes.sliced(1, t.name.size()).toByteArray().toLower(),
                      "a start tag's name", t.start);
                qsizetype last = t.start + 1 + t.name.size();
                for (const MarkupLexer::Attribute& a : lexer.attributes(t)) {
                    check(a.start >= last && a.end >= a.start + a.name.size() && a.end <= t.end - 1,
                          "an attribute outside its tag or out of order", a.start);
                    check(!a.name.isEmpty() && isLower(a.name), "an attribute's name", a.start);
                    check(a.value.size() <= a.end - a.start, "an attribute's value longer than it", a.start);
                    last = a.end;
                }
                break;
            }
            case MarkupLexer::Kind::EndTag:
                check(bytes.startsWith("</") && bytes.back() == '>' && isLower(t.name), "an end tag", t.start);
                break;
            case MarkupLexer::Kind::Comment:
                check(bytes.startsWith("<!--") && bytes.endsWith("-->") && bytes.size() >= 7, "a comment", t.start);
                break;
            case MarkupLexer::Kind::CData:
                check(bytes.startsWith("<![CDATA[") && bytes.endsWith("]]>"), "a CDATA section", t.start);
                break;
            case MarkupLexer::Kind::Declaration:
            case MarkupLexer::Kind::ProcessingInstruction:
                check(bytes.size() >= 3 && bytes.front() == '<' && bytes.back() == '>', "a declaration", t.start);
                break;
            case MarkupLexer::Kind::Text:
            case MarkupLexer::Kind::End:
                break;
        }
    }
    check(at == input.size(), "the tokens stop short of the end", at);
    check(MarkupLexer::decodeEntities(input).size() <= input.size(), "decoding lengthened the text", 0);

    (void)TextCodec::charsetFromHtml(input);
    const QList<HtmlSplitter::Piece> pieces = HtmlSplitter::split(input, 1024);
    check(!pieces.isEmpty(), "no piece", 0);
    return 0;
}
