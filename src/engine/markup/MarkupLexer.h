#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

// Reads HTML or XHTML as a run of tokens: text, start tags with their attributes, end tags,
// comments, processing instructions, declarations (<!DOCTYPE ...>) and CDATA sections. Every
// reader of book markup goes through it, so that all of them read a tag the same way, and the way
// Qt's HTML reader does:
//   - names are matched without regard to case and handed out in lower case;
//   - an attribute value is quoted with " or ', or unquoted; a '>' inside quotes does not end the
//     tag; character references in values are decoded;
//   - the text of <script> and <style> is not markup;
//   - a '<' that starts nothing (a lone "a < b", a tag never ended) is text.
//
// One pass over the bytes (UTF-8, or any encoding that keeps ASCII as ASCII), linear in their
// size whatever they hold: every search ahead is remembered or is paid for by the token it ends.
// Markup whose quotes pair up so that a tag finds no '>' to end it costs at most one more pass
// over the text; after that, or when a quote is never closed, a tag ends at its first '>'.
class MarkupLexer {
public:
    enum class Kind { Text, StartTag, EndTag, Comment, ProcessingInstruction, Declaration, CData, End };

    struct Token {
        Kind kind = Kind::End;
        qsizetype start = 0;  // the token's bytes in the input: [start, end)
        qsizetype end = 0;
        QByteArray name;  // a tag's element name, in lower case
        bool selfClosing = false;  // a start tag that ends with "/>"
        // A start tag read by the first-'>' rule (a quote never closed, or quotes that hide every
        // '>' after it): written out as it stands, another reader may take it differently.
        bool irregular = false;
    };

    struct Attribute {
        QByteArray name;  // lower case
        QByteArrayView raw;  // the value as written, without its quotes; empty when it has none
        qsizetype start = 0;  // the span of name=value in the input
        qsizetype end = 0;
        QByteArray value() const { return decodeEntities(raw); }
    };

    explicit MarkupLexer(QByteArrayView input);

    // The next token; Kind::End at the end of the input.
    Token next();
    // Where the next token starts. Moving it elsewhere (past an element a reader skips, or back
    // to read ahead again) keeps what the lexer remembers; only the raw text of a <script> or
    // <style> it was in is forgotten.
    qsizetype position() const { return m_pos; }
    void setPosition(qsizetype position);
    QByteArrayView input() const { return {d, n}; }

    // The attributes of a start tag, in the order written (an attribute written twice is listed
    // twice; the first is the one that holds).
    QList<Attribute> attributes(const Token& tag) const;
    bool hasAttribute(const Token& tag, QByteArrayView name) const;
    // The decoded value of the attribute `name` (lower case); empty when the tag has none.
    QByteArray attribute(const Token& tag, QByteArrayView name) const;

    // Where the first end tag "</name" (any case) at or after `from` starts, or the input's size
    // when there is none. Remembered per name, so a run of elements never closed costs one search.
    qsizetype findEndTag(const QByteArray& name, qsizetype from);

    // The UTF-8 of a character reference's name or number ("amp", "#233", "#x2014"): the names
    // of HTML 4 and a few more that Qt's reader knows too; empty when the name is unknown.
    static QByteArray entity(QByteArrayView name);
    // `text` with each character reference ("&amp;", "&#233;") replaced by its UTF-8; unknown
    // names stay as written.
    static QByteArray decodeEntities(QByteArrayView text);

private:
    // Reads the markup that starts with the '<' at `start` into `token`; false when it is text.
    bool markup(qsizetype start, Token& token);
    // Hands a token out, and notes where the raw text of a <script> or <style> it opens ends.
    Token deliver(Token token);
    qsizetype startTag(qsizetype start, Token& token);
    qsizetype endTag(qsizetype start, Token& token);
    qsizetype markupDeclaration(qsizetype start, Token& token);
    // Reads a start tag's attributes from the end of its name: the position of the '>' that ends
    // the tag, or -1 when `limit` comes first (`openQuote` then tells where a quote was opened
    // and never closed). With `attributes`, lists them.
    qsizetype scanAttributes(qsizetype from, qsizetype limit, qsizetype* openQuote,
                             QList<Attribute>* attributes) const;
    qsizetype nextGt(qsizetype from) const;
    qsizetype findQuote(char quote, qsizetype from, qsizetype limit) const;
    qsizetype findAfter(QByteArrayView needle, qsizetype from, qsizetype& last) const;

    const char* d = nullptr;
    qsizetype n = 0;
    qsizetype m_pos = 0;
    qsizetype m_rawTextEnd = -1;  // where the raw text of a <script> or <style> stops
    Token m_pending;  // markup read while looking for the end of a text, handed out next
    // The last of each byte or word in the input (-1: none), found once when first needed: a
    // search from past it knows at once that it fails.
    mutable qsizetype m_lastGt = -2;
    mutable qsizetype m_lastQuote[2] = {-2, -2};
    qsizetype m_lastCommentEnd = -2;
    qsizetype m_lastCDataEnd = -2;
    QHash<QByteArray, qsizetype> m_endTagAt;
    // Bytes spent on tags that found no '>' to end them; past the input's size, tags end at their
    // first '>'.
    qsizetype m_failedWork = 0;
    bool m_firstGtRule = false;
};
