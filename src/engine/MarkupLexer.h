#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

// Reads HTML or XHTML bytes (UTF-8, or any encoding that keeps ASCII as ASCII) as a run of tokens:
// text, start tags, end tags, comments, processing instructions, declarations (<!DOCTYPE ...>) and
// CDATA sections. Every reader of book markup goes through it, so that each reads a tag the way the
// others do, and the way Qt's HTML reader shows it:
//   - element and attribute names match in any case and are handed out in lower case;
//   - a value is quoted with " or ', or unquoted (up to white space, '>' or "/>"); a '>' inside
//     quotes does not end the tag; character references in values are decoded;
//   - the text of <script> and <style> is not markup, when the element is closed;
//   - a '<' that starts nothing (a lone "a < b", a tag never ended) is text.
//
// One pass, linear in the input's size whatever it holds: every search ahead is either paid for by
// the token it ends or remembered. A tag whose quotes hide every '>' after it, or whose quote is
// never closed, ends at its first '>' instead; the work spent finding that out is bounded by one
// more pass over the input, after which all tags end at their first '>'.
class MarkupLexer {
public:
    enum class Kind { Text, StartTag, EndTag, Comment, ProcessingInstruction, Declaration, CData, End };

    struct Token {
        Kind kind = Kind::End;
        qsizetype start = 0;  // the token's bytes in the input: [start, end)
        qsizetype end = 0;
        QByteArray name;           // a tag's element name, in lower case
        bool selfClosing = false;  // a start tag written "<name ... />"
    };

    struct Attribute {
        QByteArray name;      // lower case
        QByteArray value;     // without its quotes, character references decoded
        qsizetype start = 0;  // the span of name="value" in the input
        qsizetype end = 0;
    };

    explicit MarkupLexer(QByteArrayView input);

    // The next token; Kind::End at the end of the input.
    Token next();
    // Where the next token starts. It may be moved (past an element a reader skips); what the lexer
    // has found out about the input stays valid.
    qsizetype position() const { return m_pos; }
    void setPosition(qsizetype position);
    QByteArrayView input() const { return {d, n}; }

    // A start tag's attributes in the order written (one written twice is listed twice).
    QList<Attribute> attributes(const Token& tag) const;
    // The value of the first attribute `name` (lower case); empty when there is none.
    QByteArray attribute(const Token& tag, QByteArrayView name) const;
    bool hasAttribute(const Token& tag, QByteArrayView name) const;

    // Where the first end tag "</name" (any case) at or after `from` starts; the input's size when
    // there is none. Remembered per name, so elements never closed cost one search in all.
    qsizetype findEndTag(const QByteArray& name, qsizetype from);

    // The UTF-8 of a character reference's name or number ("amp", "#233", "#x2014"), as Qt's HTML
    // reader reads it; empty when it is not one.
    static QByteArray entity(QByteArrayView name);
    // `text` with each character reference ("&amp;", "&#233;") replaced by its UTF-8; references
    // that are not known stay as written.
    static QByteArray decodeEntities(QByteArrayView text);
    // The longest reference decodeEntities() reads, with its '&' and ';'.
    static constexpr qsizetype kMaxReference = 16;

private:
    // The tag or other markup starting with the '<' at `start`; false when it is text.
    bool markup(qsizetype start, Token& token);
    bool startTag(qsizetype start, Token& token);
    // Where the '>' ending the start tag whose attributes start at `from` stands, reading quotes;
    // -1 when a quote is never closed or no '>' comes outside quotes.
    qsizetype quotedTagEnd(qsizetype from);
    // Reads the attribute at `from` (not white space, '/' or '>'), bounded by `limit`, into
    // `attribute` when given; returns where the next one may start. `open` tells of a quoted value
    // never closed before `limit` (the return value is then just past its quote).
    qsizetype readAttribute(qsizetype from, qsizetype limit, Attribute* attribute, bool& open) const;
    qsizetype nextGt(qsizetype from);
    qsizetype findWord(QByteArrayView word, qsizetype from, qsizetype& known) const;

    const char* d = nullptr;
    qsizetype n = 0;
    qsizetype m_pos = 0;
    qsizetype m_rawTextEnd = -1;          // where the raw text of a closed <script> or <style> ends
    qsizetype m_gt = -1;                  // the next '>' at or after the last search, or n
    qsizetype m_lastQuote[2] = {-2, -2};  // the last '"' and '\'' in the input (-1: none); -2: not looked for
    qsizetype m_commentEnd = -1;
    qsizetype m_cdataEnd = -1;
    QHash<QByteArray, qsizetype> m_endTagAt;
    // Bytes read by quote-aware tag scans that ended in the first-'>' rule; past the input's size,
    // tags are no longer read with their quotes.
    qsizetype m_failedScan = 0;
};
