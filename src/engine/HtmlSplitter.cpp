#include "HtmlSplitter.h"

#include "HtmlElements.h"
#include "Hyphenator.h"
#include "SearchText.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

// Characters that are not white space, counted by their first UTF-8 byte.
int codePoints(const char* d, qsizetype from, qsizetype to)
{
    static const auto counts = [] {
        std::array<unsigned char, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[size_t(c)] = (c & 0xC0) != 0x80 && !isSpace(char(c)) ? 1 : 0;
        return table;
    }();
    int count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(d);
    for (qsizetype k = from; k < to; ++k)
        count += counts[p[k]];
    return count;
}

// Whether the byte is one appendVisible must look at: an entity, white space to fold, or the
// first byte of a character that may be a break mark or a no-break space.
bool needsLook(char c, int preDepth)
{
    return c == '&' || static_cast<unsigned char>(c) >= 0xC2 || (preDepth == 0 && isSpace(c));
}

}  // namespace

HtmlSplitter::HtmlSplitter(qsizetype target, const QByteArray& breakTag, const QString& language)
    : m_target(std::max<qsizetype>(target, 256)),
      m_breakTag(breakTag.toLower()),
      m_bookLanguage(!language.trimmed().isEmpty()),
      m_language(language.trimmed())
{
}

QList<HtmlSplitter::Piece> HtmlSplitter::split(const QByteArray& html, qsizetype target, const QString& language)
{
    return split(QList<QByteArray>{html}, target, {}, language);
}

QList<HtmlSplitter::Piece> HtmlSplitter::split(const QList<QByteArray>& texts, qsizetype target,
                                               const QByteArray& breakTag, const QString& language)
{
    HtmlSplitter splitter(target, breakTag, language);
    for (const QByteArray& text : texts) {
        splitter.run(text);
        splitter.endOfText();
    }
    return splitter.finish();
}

void HtmlSplitter::setSink(std::function<void(Piece&&)> sink)
{
    m_sink = std::move(sink);
}

QByteArray HtmlSplitter::visibleText(const QByteArray& pieceHtml)
{
    // A target no piece reaches: read whole, never cut.
    HtmlSplitter splitter(std::numeric_limits<qsizetype>::max() / 4, {}, QStringLiteral("zxx"));
    splitter.run(pieceHtml);
    QByteArray text;
    for (const Piece& piece : splitter.finish()) {
        if (!text.isEmpty() && !piece.text.isEmpty())
            text += '\n';
        text += piece.text;
    }
    return text;
}

void HtmlSplitter::setKeepsText(bool keeps)
{
    m_keepsText = keeps;
}

void HtmlSplitter::add(const QByteArray& text, bool endsText)
{
    run(text);
    if (endsText)
        endOfText();
}

QByteArray HtmlSplitter::hyphenated(const QByteArray& markup, const QString& language)
{
    const std::shared_ptr<const Hyphenator> hyphenator = Hyphenator::forLanguage(language);
    if (!hyphenator)
        return markup;
    // The words hyphenated so far by this thread (a layout worker lays out piece after piece of
    // one book), within a bound.
    static constexpr size_t kMaxCachedWords = 64 * 1024;
    thread_local std::weak_ptr<const Hyphenator> cachedFor;
    thread_local Hyphenator::WordCache words;
    if (cachedFor.lock() != hyphenator || words.size() > kMaxCachedWords) {
        words.clear();
        cachedFor = hyphenator;
    }
    QByteArray out;
    out.reserve(markup.size() + markup.size() / 8);
    MarkupLexer lexer(markup);
    int preDepth = 0;
    bool rawText = false;  // inside a style sheet, a script or the title
    qsizetype done = 0;
    for (Token token = lexer.next(); token.kind != MarkupLexer::Kind::End; token = lexer.next()) {
        if (token.kind == MarkupLexer::Kind::Text) {
            if (preDepth > 0 || rawText)
                continue;
            out.append(markup.constData() + done, token.start - done);
            hyphenator->hyphenate(QByteArrayView(markup.constData() + token.start, token.end - token.start), out,
                                  words);
            done = token.end;
            continue;
        }
        const bool start = token.kind == MarkupLexer::Kind::StartTag;
        if ((!start && token.kind != MarkupLexer::Kind::EndTag) || token.selfClosing)
            continue;
        if (token.name == "pre")
            preDepth = std::max(0, preDepth + (start ? 1 : -1));
        else if (token.name == "style" || token.name == "script" || token.name == "title")
            rawText = start;
    }
    out.append(markup.constData() + done, markup.size() - done);
    return out;
}

void HtmlSplitter::run(const QByteArray& source)
{
    d = source.constData();
    n = source.size();
    MarkupLexer lexer(source);
    m_lexer = &lexer;
    for (Token token = lexer.next(); token.kind != MarkupLexer::Kind::End; token = lexer.next()) {
        if (token.kind == MarkupLexer::Kind::Text)
            text(token.start, token.end);
        else if (token.kind == MarkupLexer::Kind::StartTag || token.kind == MarkupLexer::Kind::EndTag)
            tag(token);
        // Comments, declarations, processing instructions and CDATA sections are dropped.
    }
    m_lexer = nullptr;
}

void HtmlSplitter::endOfText()
{
    // Where one text ends and the next begins (a page break, most often) is the best place to cut,
    // as long as the piece is not tiny.
    m_inHead = false;
    if (weight() >= m_target / 4 && mayCut(weight()))
        cut();
    // The texts of a run with a break tag were cut at its page breaks.
    if (!m_breakTag.isEmpty())
        m_pendingBreak = true;
}

QList<HtmlSplitter::Piece> HtmlSplitter::finish()
{
    flushAnchors();
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
        m_piece.html += "</" + it->name + '>';
    m_stack.clear();
    cut();
    if (m_delivered == 0) {
        Piece empty;
        empty.language = m_language;
        deliver(std::move(empty));
    }
    const QByteArray prefix = documentHead();
    for (Piece& piece : m_pieces)
        piece.html = prefix + piece.html + "</body></html>";
    return std::move(m_pieces);
}

QByteArray HtmlSplitter::documentHead() const
{
    return "<html><head>" + m_head + "</head>" + (m_bodyTag.isEmpty() ? QByteArray("<body>") : m_bodyTag);
}

void HtmlSplitter::deliver(Piece&& piece)
{
    while (!piece.text.isEmpty() && (piece.text.back() == '\n' || piece.text.back() == ' '))
        piece.text.chop(1);
    ++m_delivered;
    if (m_sink)
        m_sink(std::move(piece));
    else
        m_pieces.append(std::move(piece));
}

void HtmlSplitter::tag(const Token& token)
{
    const QByteArray& name = token.name;
    const bool closing = token.kind == MarkupLexer::Kind::EndTag;
    if (name == "html") {
        if (!closing && !m_bookLanguage) {
            QByteArray lang = m_lexer->attribute(token, "lang");
            if (lang.isEmpty())
                lang = m_lexer->attribute(token, "xml:lang");
            if (!lang.isEmpty())
                m_language = QString::fromUtf8(lang.left(32)).trimmed();
        }
        return;
    }
    if (name == "head") {
        m_inHead = !closing;
        return;
    }
    if (name == "body") {
        if (!closing && m_bodyTag.isEmpty())
            m_bodyTag = fixedTag(token);
        m_inHead = false;
        return;
    }
    if (closing) {
        if (!m_inHead)
            closeTag(token);
        return;
    }
    openTag(token);
}

void HtmlSplitter::text(qsizetype from, qsizetype to)
{
    if (m_inHead) {
        if (codePoints(d, from, to) == 0)
            return;
        m_inHead = false;  // text in a head never closed is the book's
    }
    if (codePoints(d, from, to) > 0) {
        flushBreak();
        flushAnchors();
        m_hasContent = true;
    }
    // A long run of text with no markup is cut at a line end or a space, so that even a book of
    // plain text lays out in small pieces.
    while (to - from > 0 && weight() + (to - from) > 2 * m_target && mayCut(weight() + (to - from))) {
        const qsizetype want = std::max<qsizetype>(m_target - weight(), 0);
        if (from + want >= to)
            break;
        qsizetype at = -1;
        const qsizetype window = std::min<qsizetype>(to, from + want + m_target);
        for (qsizetype k = from + want; k < window; ++k) {
            if (d[k] == '\n') {
                at = k + 1;
                break;
            }
        }
        for (qsizetype k = from + want; at < 0 && k < window; ++k) {
            if (d[k] == ' ')
                at = k + 1;
        }
        // Text without spaces (Chinese, Japanese) is cut between two characters.
        for (qsizetype k = from + want; at < 0 && k < window; ++k) {
            if ((static_cast<unsigned char>(d[k]) & 0xC0) != 0x80 && d[k] != '&')
                at = k;
        }
        if (at <= from)
            break;
        emitText(from, at);
        cut();
        m_hasContent = true;
        from = at;
    }
    emitText(from, to);
}

void HtmlSplitter::emitText(qsizetype from, qsizetype to)
{
    m_piece.html.append(d + from, to - from);
    m_piece.textChars += codePoints(d, from, to);
    if (m_keepsText)
        appendVisible(from, to);
}

void HtmlSplitter::appendVisible(qsizetype from, qsizetype to)
{
    // What Find looks for and Copy gives: the marks that only say where a line may break are left
    // out, and a no-break space reads, and is found, as a space.
    QByteArray& text = m_piece.text;
    for (qsizetype k = from; k < to; ++k) {
        // A run of bytes that stay as they are (most of a book) goes over at once.
        qsizetype run = k;
        while (run < to && !needsLook(d[run], m_preDepth))
            ++run;
        if (run > k) {
            text.append(d + k, run - k);
            k = run;
            if (k == to)
                break;
        }
        char c = d[k];
        if (c == '&') {
            const qsizetype limit = std::min(to, k + MarkupLexer::kMaxReference);
            const qsizetype end = qsizetype(std::find(d + k + 1, d + limit, ';') - d);
            const QByteArray decoded =
                end < limit ? MarkupLexer::entity(QByteArrayView(d + k + 1, end - k - 1)) : QByteArray();
            if (!decoded.isEmpty()) {
                if (decoded == "\xC2\xA0")
                    text += ' ';
                else if (SearchText::breakHintLength(decoded) == 0)
                    text += decoded;
                k = end;
                continue;
            }
        }
        if (static_cast<unsigned char>(c) >= 0xC2) {
            const qsizetype hint = SearchText::breakHintLength(QByteArrayView(d + k, to - k));
            if (hint > 0) {
                k += hint - 1;
                continue;
            }
        }
        if (c == '\xC2' && k + 1 < to && d[k + 1] == '\xA0') {
            ++k;
            c = ' ';
        }
        if (isSpace(c) && m_preDepth == 0) {
            // White space folds into one space, and none at the start of a block.
            if (!text.isEmpty() && text.back() != ' ' && text.back() != '\n')
                text += ' ';
            continue;
        }
        text += c;
    }
}

void HtmlSplitter::endBlock()
{
    if (!m_keepsText)
        return;
    QByteArray& text = m_piece.text;
    while (!text.isEmpty() && text.back() == ' ')
        text.chop(1);
    if (!text.isEmpty() && text.back() != '\n')
        text += '\n';
}

void HtmlSplitter::openTag(const Token& token)
{
    const QByteArray& name = token.name;
    const bool selfClosing = token.selfClosing;
    if (!m_breakTag.isEmpty() && name == m_breakTag) {
        // The format's page break: the best place to cut, as long as the piece is not tiny.
        if (weight() - m_reopened >= m_target / 4 && mayCut(weight()))
            cut();
        m_pendingBreak = true;
        return;
    }
    // A self-closing element has no content to skip (or to keep, for a style).
    if (selfClosing && (name == "script" || name == "style" || name == "title" || name == "svg"))
        return;
    if (name == "script")
        return skipElement(token, nullptr);
    if (name == "style") {
        // Style sheets hold for every piece: each is kept once, and within a bound.
        QByteArray sheet;
        skipElement(token, &sheet);
        if (!sheet.isEmpty() && m_head.size() + sheet.size() <= kMaxHeadBytes && !m_head.contains(sheet))
            m_head += sheet;
        return;
    }
    if (m_inHead && !HtmlElements::oneOf(name, {"link", "title", "meta", "base", "guide", "reference", "object", "param"}))
        m_inHead = false;  // a head never closed: the book's text starts here
    if (m_inHead) {
        const QByteArrayView bytes(d + token.start, token.end - token.start);
        if (name == "link" && m_head.size() + bytes.size() <= kMaxHeadBytes && !m_head.contains(bytes))
            m_head += bytes;
        else if (name == "title")
            return skipElement(token, nullptr);
        return;
    }
    if (name == "title")
        return skipElement(token, nullptr);
    if (name == "svg" && svg(token))
        return;

    const HtmlElements::Kind element = HtmlElements::kindOf(name);
    if (element.isTablePart) {
        const bool isTable = name == "table";
        const bool deep = isTable ? m_tableLevel + 1 > kMaxTableDepth : m_tableLevel > kMaxTableDepth;
        if (isTable)
            ++m_tableLevel;
        if (deep) {
            // Qt's table layout takes about twice as long with every level of nesting. The
            // blocks that stand for the table still count towards the nesting depth.
            flushBreak();
            flushAnchors();
            const QByteArray kind = (name == "td" || name == "th") ? "span" : "div";
            if (int(m_stack.size()) >= kMaxDepth) {
                ++m_suppressed[kind];
                return;
            }
            m_piece.html += '<' + kind + '>';
            m_stack.push_back({kind, '<' + kind + '>'});
            return;
        }
    }

    closeImplied(name, element.isBlock);
    const bool block = element.isBlock;
    if (block)
        maybeCut();
    if (name == "a" && !selfClosing && (m_lexer->hasAttribute(token, "id") || m_lexer->hasAttribute(token, "name"))) {
        // An empty link target: it goes into the block that follows, if one does.
        MarkupLexer ahead = *m_lexer;
        Token next = ahead.next();
        if (next.kind == MarkupLexer::Kind::Text && codePoints(d, next.start, next.end) == 0)
            next = ahead.next();
        if (next.kind == MarkupLexer::Kind::EndTag && next.name == "a") {
            m_pendingAnchors += fixedTag(token) + "</a>";
            *m_lexer = std::move(ahead);
            return;
        }
    }
    const bool isVoidElement = element.isVoid || selfClosing;
    if (!isVoidElement && int(m_stack.size()) >= kMaxDepth) {
        ++m_suppressed[name];
        return;
    }
    if (!block && weight() - m_reopened >= 2 * m_target && mayCut(weight()))
        cut();  // no block boundary came: between two tags will do
    flushBreak();
    if (!block)
        flushAnchors();
    const QByteArray tagBytes = fixedTag(token);
    m_piece.html += tagBytes;
    if (block || name == "br" || name == "tr")
        endBlock();
    else if ((name == "td" || name == "th") && m_keepsText)
        m_piece.text += ' ';
    if (name == "pre" && !isVoidElement)
        ++m_preDepth;
    if (block)
        flushAnchors();
    if (element.countsAsBlock)
        ++m_piece.blocks;
    if (name == "img")
        ++m_piece.images;
    ++m_piece.tags;
    if (isVoidElement || element.countsAsBlock)
        m_hasContent = true;
    if (!isVoidElement)
        m_stack.push_back({name, tagBytes.size() <= kMaxReopenedTag ? tagBytes : "<" + name + ">"});
    if (name == "br")
        maybeCut();
    return;
}

void HtmlSplitter::closeTag(const Token& token)
{
    const QByteArray& name = token.name;
    const HtmlElements::Kind element = HtmlElements::kindOf(name);
    if (element.isTablePart) {
        const bool isTable = name == "table";
        const bool deep = m_tableLevel > kMaxTableDepth;
        if (isTable)
            m_tableLevel = std::max(0, m_tableLevel - 1);
        if (deep) {
            const QByteArray kind = (name == "td" || name == "th") ? "span" : "div";
            const auto dropped = m_suppressed.find(kind);
            if (dropped != m_suppressed.end() && dropped.value() > 0) {
                --dropped.value();
                return;
            }
            flushAnchors();
            m_piece.html += kind == "span" ? QByteArray("</span> ") : QByteArray("</div>");
            for (qsizetype k = qsizetype(m_stack.size()) - 1; k >= 0; --k) {
                if (m_stack[size_t(k)].name == kind) {
                    m_stack.resize(size_t(k));
                    break;
                }
            }
            return;
        }
    }
    const auto suppressed = m_suppressed.find(name);
    if (suppressed != m_suppressed.end() && suppressed.value() > 0) {
        --suppressed.value();
        return;
    }
    flushAnchors();
    m_piece.html.append(d + token.start, token.end - token.start);
    if (element.isBlock || name == "tr")
        endBlock();
    if (name == "pre")
        m_preDepth = std::max(0, m_preDepth - 1);
    for (qsizetype k = qsizetype(m_stack.size()) - 1; k >= 0; --k) {
        if (m_stack[size_t(k)].name == name) {
            m_stack.resize(size_t(k));
            break;
        }
    }
    if (element.isBlock || name == "tr")
        maybeCut();
}

void HtmlSplitter::skipElement(const Token& token, QByteArray* keep)
{
    const qsizetype close = m_lexer->findEndTag(token.name, token.end);
    if (close == n)
        return;  // never closed: only the tag goes
    m_lexer->setPosition(close);
    const Token end = m_lexer->next();
    if (end.kind != MarkupLexer::Kind::EndTag)
        m_lexer->setPosition(n);  // an end tag never ended takes the rest
    if (keep)
        keep->append(d + token.start, m_lexer->position() - token.start);
}

bool HtmlSplitter::svg(const Token& token)
{
    // KF8 covers wrap their picture in an SVG, which Qt's reader does not know.
    const qsizetype close = m_lexer->findEndTag("svg", token.end);
    if (close == n)
        return false;
    QByteArray href;
    MarkupLexer inside(QByteArrayView(d + token.end, close - token.end));
    for (Token t = inside.next(); t.kind != MarkupLexer::Kind::End && href.isEmpty(); t = inside.next()) {
        if (t.kind == MarkupLexer::Kind::StartTag && t.name == "image") {
            href = inside.attribute(t, "xlink:href");
            if (href.isEmpty())
                href = inside.attribute(t, "href");
        }
    }
    skipElement(token, nullptr);
    if (!href.isEmpty()) {
        flushBreak();
        flushAnchors();
        const QByteArray escaped = QString::fromUtf8(href).toHtmlEscaped().toUtf8();
        m_piece.html += "<img src=\"" + escaped + "\"/>";
        ++m_piece.images;
        m_hasContent = true;
    }
    return true;
}

void HtmlSplitter::closeImplied(const QByteArray& name, bool isBlock)
{
    // What an HTML reader closes by itself: without this, a book that never closes its paragraphs
    // or list items would look like ever deeper nesting.
    auto closeNearest = [this](std::initializer_list<std::string_view> targets,
                                std::initializer_list<std::string_view> stops) {
        for (qsizetype k = qsizetype(m_stack.size()) - 1; k >= 0; --k) {
            const QByteArray& open = m_stack[size_t(k)].name;
            if (HtmlElements::oneOf(open, targets)) {
                popTo(k);
                return;
            }
            if (HtmlElements::oneOf(open, stops))
                return;
        }
    };
    if (isBlock)
        closeNearest({"p"}, {"table", "td", "th", "caption", "button", "object"});
    if (name == "li")
        closeNearest({"li"}, {"ul", "ol", "table", "td", "th"});
    else if (name == "dt" || name == "dd")
        closeNearest({"dt", "dd"}, {"dl", "table", "td", "th"});
    else if (name == "tr")
        closeNearest({"tr"}, {"table", "tbody", "thead", "tfoot"});
    else if (name == "td" || name == "th")
        closeNearest({"td", "th"}, {"tr", "table"});
}

void HtmlSplitter::popTo(qsizetype index)
{
    m_stack.resize(size_t(index));
}

void HtmlSplitter::flushAnchors()
{
    if (m_pendingAnchors.isEmpty())
        return;
    m_piece.html += m_pendingAnchors;
    m_pendingAnchors.clear();
    m_hasContent = true;
}

void HtmlSplitter::flushBreak()
{
    // An empty block: Qt's reader merges its format into the block that follows, whatever that
    // is, so the break needs no change of the book's own tags.
    if (!m_pendingBreak)
        return;
    static constexpr QByteArrayView kBreak = "<div style=\"page-break-before: always\"></div>";
    m_piece.html += kBreak;
    m_breakBytes += kBreak.size();
    ++m_piece.breaks;
    m_pendingBreak = false;
}

qsizetype HtmlSplitter::weight() const
{
    return m_piece.html.size() - m_breakBytes + kTagWeight * m_piece.tags + kImageWeight * m_piece.images;
}

bool HtmlSplitter::mayCut(qsizetype size) const
{
    // Tables are cut only when one grows far too big: each piece becomes a table of its own,
    // whose columns may not line up with the last one's.
    return m_tableLevel == 0 || size >= 4 * m_target;
}

void HtmlSplitter::maybeCut()
{
    const qsizetype size = weight() - m_reopened;
    if (size >= m_target && mayCut(size))
        cut();
}

void HtmlSplitter::cut()
{
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
        m_piece.html += "</" + it->name + '>';
    // A piece that only closes what the last one opened holds nothing.
    m_piece.language = m_language;
    if (m_hasContent)
        deliver(std::move(m_piece));
    m_piece = Piece();
    m_breakBytes = 0;
    m_hasContent = false;
    for (const Open& open : m_stack)
        m_piece.html += open.tag;
    m_reopened = m_piece.html.size();
}

QByteArray HtmlSplitter::fixedTag(const Token& tag) const
{
    QByteArray bytes(d + tag.start, tag.end - tag.start);
    // Windows help pages separate folders with backslashes, which addresses do not know.
    if (bytes.contains('\\') && (m_lexer->hasAttribute(tag, "src") || m_lexer->hasAttribute(tag, "href")))
        bytes.replace('\\', '/');
    return bytes;
}
