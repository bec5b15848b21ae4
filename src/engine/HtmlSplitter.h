#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include "MarkupLexer.h"

#include <functional>
#include <memory>
#include <vector>

// Makes a book's HTML safe and quick for Qt's HTML reader, and cuts it into pieces that each lay
// out in a few milliseconds, whatever the markup: a chapter that is one <div>, paragraphs whose
// </p> is left out, text held together by <br/> only, or no markup at all.
//
// One pass over the bytes with the MarkupLexer, linear in their size whatever they hold (no regular
// expressions: a hostile book must not be able to make any step quadratic). On the way it
//   - cuts at block boundaries once a piece has reached the target size (its bytes, with every
//     tag and picture weighing more), closing the elements still open and opening them again at
//     the start of the next piece; where no block boundary comes (a flood of pictures or inline
//     tags, plain text), it cuts between two tags or within the text at twice the target;
//   - bounds the nesting depth (Qt's reader slows with the square of the depth) and flattens
//     tables nested deeper than any real book needs;
//   - moves empty link-target anchors that stand before a block into the block (Qt drops them
//     there, and with them the target of every link to them);
//   - replaces SVG wrappers around a single picture with the picture, and backslashes in
//     addresses with slashes;
//   - keeps the style sheets of the head for every piece, and counts what each piece holds, from
//     which its height is estimated until it is laid out.
class HtmlSplitter {
public:
    static constexpr qsizetype kTargetBytes = 12 * 1024;
    static constexpr int kMaxDepth = 40;
    static constexpr int kMaxTableDepth = 6;
    // Style sheets kept for a run of texts, and the longest start tag opened again in full when
    // a piece is cut inside its element (longer ones are opened again bare).
    static constexpr qsizetype kMaxHeadBytes = 256 * 1024;
    static constexpr qsizetype kMaxReopenedTag = 512;
    // What a tag and a picture weigh beside their bytes when a piece's size is judged: each costs
    // Qt's reader and layout far more than a character of text does, and a piece can otherwise
    // hold tens of thousands of them.
    static constexpr qsizetype kTagWeight = 32;
    static constexpr qsizetype kImageWeight = 768;

    struct Piece {
        QByteArray html;
        // What a reader sees of it, as UTF-8: entities decoded, white space folded outside
        // preformatted text, a line feed between blocks. Searched and copied without a layout.
        QByteArray text;
        int textChars = 0;
        int blocks = 0;
        int images = 0;
        int tags = 0;
        int breaks = 0;  // the format's page breaks it starts pages at
        // The language its words are hyphenated in when it is laid out (see hyphenated()).
        QString language;
    };

    // Cuts a run of HTML texts that read as one (a MOBI text cut at its page breaks, or a single
    // page) into pieces. A boundary between two texts is where a piece is cut by preference.
    // Each piece is hyphenated in `language` (the book's), else in the language its <html>
    // element names, when it is laid out.
    // The format's page breaks (the break tag, and the boundaries between the texts when the
    // run has a break tag) become a page break before the block that follows them, as a book's
    // style sheet asks for one ("page-break-before: always").
    static QList<Piece> split(const QList<QByteArray>& texts, qsizetype target = kTargetBytes,
                              const QByteArray& breakTag = {}, const QString& language = {});
    static QList<Piece> split(const QByteArray& html, qsizetype target = kTargetBytes, const QString& language = {});
    // The visible text of a piece that split() made, made again from its HTML: the same as the
    // piece's text.
    static QByteArray visibleText(const QByteArray& pieceHtml);
    // A piece's markup with soft hyphens in its words, from the hyphenation patterns of
    // `language`; as it is where the system has none. Preformatted text, style sheets and scripts
    // stay as they are. The layout does this as it lays each piece out (about 30 ms a megabyte),
    // so that a book opens without waiting for its whole text; what Find and Copy read never
    // holds them.
    static QByteArray hyphenated(const QByteArray& markup, const QString& language);

    // Cutting as split() does, for a caller that takes the pieces as they are cut: each is handed
    // to the sink without its document's head and end (documentHead() and "</body></html>").
    HtmlSplitter(qsizetype target, const QByteArray& breakTag, const QString& language);
    void setSink(std::function<void(Piece&&)> sink);
    // Off, the pieces' visible text is not made (their counts are): for a caller that makes it
    // from a piece's HTML when it is needed (see visibleText).
    void setKeepsText(bool keeps);
    // Reads the next text; one that `endsText` is a text of its own, else a part of one text that
    // the next goes on with (cut before a tag).
    void add(const QByteArray& text, bool endsText = true);
    QList<Piece> finish();
    // What every piece's document starts with: <html>, the head with the style sheets kept, and
    // the body's start tag; complete once the last text is read.
    QByteArray documentHead() const;

private:

    struct Open {
        QByteArray name;
        QByteArray tag;
    };

    using Token = MarkupLexer::Token;

    void run(const QByteArray& source);
    void endOfText();
    // Hands a piece that is cut to the sink, or keeps it for finish(), which adds its document's
    // head and end.
    void deliver(Piece&& piece);

    void tag(const Token& token);
    void text(qsizetype from, qsizetype to);
    void emitText(qsizetype from, qsizetype to);
    void appendVisible(qsizetype from, qsizetype to);
    void endBlock();
    void openTag(const Token& token);
    void closeTag(const Token& token);
    // Moves the lexer past the element `token` opens, when it is closed; with `keep`, appends all
    // of it there.
    void skipElement(const Token& token, QByteArray* keep);
    // Replaces an SVG that wraps a picture with the picture; false when the SVG is never closed.
    bool svg(const Token& token);
    // isBlock: whether `name` starts a block (HtmlElements::Kind), known to the caller.
    void closeImplied(const QByteArray& name, bool isBlock);
    void popTo(qsizetype index);
    void flushAnchors();
    // Puts the page break that a break tag asked for before the content that follows it.
    void flushBreak();
    // The piece's size as a cut is judged: its bytes, and what its tags and pictures weigh.
    qsizetype weight() const;
    bool mayCut(qsizetype size) const;
    void maybeCut();
    void cut();
    QByteArray fixedTag(const Token& tag) const;

    qsizetype m_target;
    QByteArray m_breakTag;
    // The text being read.
    const char* d = nullptr;
    qsizetype n = 0;
    MarkupLexer* m_lexer = nullptr;

    QByteArray m_head;
    QByteArray m_bodyTag;
    bool m_inHead = false;

    std::vector<Open> m_stack;
    QHash<QByteArray, int> m_suppressed;
    int m_tableLevel = 0;
    QByteArray m_pendingAnchors;
    bool m_pendingBreak = false;
    qsizetype m_breakBytes = 0;  // what the piece's page breaks add to its bytes, which weigh nothing

    Piece m_piece;
    bool m_hasContent = false;
    qsizetype m_reopened = 0;  // bytes of the piece that open again what the last one left open
    int m_preDepth = 0;
    bool m_bookLanguage = false;  // the book named its language: the markup's is not asked
    QString m_language;
    QList<Piece> m_pieces;
    std::function<void(Piece&&)> m_sink;
    int m_delivered = 0;
    bool m_keepsText = true;
};
