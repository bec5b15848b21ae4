#include "HtmlSplitter.h"

#include "BookContent.h"

#include <QMutex>
#include <QString>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

bool startsWithNoCase(const char* d, qsizetype n, qsizetype at, const char* word)
{
    const qsizetype length = qsizetype(std::strlen(word));
    if (at + length > n)
        return false;
    for (qsizetype k = 0; k < length; ++k) {
        if (lower(d[at + k]) != word[k])
            return false;
    }
    return true;
}

bool oneOf(const QByteArray& name, std::initializer_list<const char*> names)
{
    const char* data = name.constData();
    const size_t size = size_t(name.size());
    for (const char* n : names) {
        if (n[0] == data[0] && std::strlen(n) == size && std::memcmp(n, data, size) == 0)
            return true;
    }
    return false;
}

bool isVoid(const QByteArray& name)
{
    return oneOf(name, {"br", "hr", "img", "input", "meta", "link", "area", "base", "col", "embed", "param", "source",
                        "track", "wbr", "basefont", "frame", "keygen"});
}

// Elements that start a new block: the places where a piece may end.
bool isBlock(const QByteArray& name)
{
    return oneOf(name, {"p",       "div",     "h1",    "h2",     "h3",     "h4",         "h5",     "h6",      "ul",
                        "ol",      "dl",      "li",    "dt",     "dd",     "blockquote", "pre",    "table",   "center",
                        "section", "article", "aside", "header", "footer", "nav",        "figure", "address", "hr"});
}

// Blocks that count as a line or more of their own for the height estimate.
bool countsAsBlock(const QByteArray& name)
{
    return oneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "dt", "dd", "blockquote", "pre", "tr", "br",
                        "hr", "div"});
}

bool isTablePart(const QByteArray& name)
{
    return oneOf(name, {"table", "tbody", "thead", "tfoot", "tr", "td", "th"});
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

// Where the value of attribute `attribute` starts in the tag bytes [start, end) (just after its
// '='), or -1 when the tag has no such attribute.
qsizetype attributeAt(const char* d, qsizetype start, qsizetype end, const char* attribute)
{
    const qsizetype length = qsizetype(std::strlen(attribute));
    for (qsizetype k = start + 1; k + length < end; ++k) {
        if (!isSpace(d[k - 1]) || !startsWithNoCase(d, end, k, attribute))
            continue;
        qsizetype v = k + length;
        while (v < end && isSpace(d[v]))
            ++v;
        if (v < end && d[v] == '=')
            return v + 1;
    }
    return -1;
}

bool hasAttribute(const char* d, qsizetype start, qsizetype end, const char* attribute)
{
    return attributeAt(d, start, end, attribute) >= 0;
}

// The value of attribute `attribute` in the tag bytes [start, end), or an empty array.
QByteArray attributeValue(const char* d, qsizetype start, qsizetype end, const char* attribute)
{
    qsizetype v = attributeAt(d, start, end, attribute);
    if (v < 0)
        return {};
    while (v < end && isSpace(d[v]))
        ++v;
    if (v >= end)
        return {};
    const char quote = d[v];
    if (quote == '"' || quote == '\'') {
        qsizetype e = v + 1;
        while (e < end && d[e] != quote)
            ++e;
        return QByteArray(d + v + 1, e - v - 1);
    }
    qsizetype e = v;
    while (e < end && !isSpace(d[e]) && d[e] != '>' && d[e] != '/')
        ++e;
    return QByteArray(d + v, e - v);
}

// The UTF-8 of an entity's name or number ("amp", "#233", "#x2014"); empty when unknown.
QByteArray decodeEntity(QByteArrayView name)
{
    if (name.isEmpty())
        return {};
    char32_t code = 0;
    if (name[0] == '#') {
        bool ok = false;
        const QByteArray digits = name.toByteArray().mid(1);
        code =
            (digits.startsWith('x') || digits.startsWith('X')) ? digits.mid(1).toUInt(&ok, 16) : digits.toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return {};
        return QString::fromUcs4(&code, 1).toUtf8();
    }
    struct Entity {
        const char* name;
        char16_t code;
    };
    static const Entity common[] = {
        {"amp", u'&'},        {"lt", u'<'},         {"gt", u'>'},         {"quot", u'"'},        {"apos", u'\''},
        {"nbsp", u' '},       {"mdash", u'\u2014'}, {"ndash", u'\u2013'}, {"hellip", u'\u2026'}, {"lsquo", u'\u2018'},
        {"rsquo", u'\u2019'}, {"ldquo", u'\u201C'}, {"rdquo", u'\u201D'}, {"copy", u'\u00A9'},   {"reg", u'\u00AE'},
        {"shy", u'\u00AD'},   {"laquo", u'\u00AB'}, {"raquo", u'\u00BB'}, {"bull", u'\u2022'},   {"middot", u'\u00B7'},
    };
    for (const Entity& entity : common) {
        if (name == entity.name)
            return QString(QChar(entity.code)).toUtf8();
    }
    // The rest of HTML's names, as Qt's own reader knows them, looked up once each.
    static QMutex mutex;
    static QHash<QByteArray, QByteArray> known;
    QMutexLocker lock(&mutex);
    const QByteArray key = name.toByteArray();
    const auto found = known.constFind(key);
    if (found != known.constEnd())
        return found.value();
    QByteArray value;
    if (std::all_of(key.begin(), key.end(), isNameChar) && known.size() < 4096) {
        QTextDocument probe;
        probe.setHtml(QString::fromLatin1("&" + key + ";"));
        const QString text = probe.toPlainText();
        if (text != QString::fromLatin1("&" + key + ";"))
            value = text.toUtf8();
    }
    known.insert(key, value);
    return value;
}

}  // namespace

HtmlSplitter::HtmlSplitter(qsizetype target, const QByteArray& breakTag)
    : m_target(std::max<qsizetype>(target, 256)), m_breakTag(breakTag.toLower())
{
}

QList<HtmlSplitter::Piece> HtmlSplitter::split(const QByteArray& html, qsizetype target)
{
    return split(QList<QByteArray>{html}, target, {});
}

QList<HtmlSplitter::Piece> HtmlSplitter::split(const QList<QByteArray>& texts, qsizetype target,
                                               const QByteArray& breakTag)
{
    HtmlSplitter splitter(target, breakTag);
    for (const QByteArray& text : texts) {
        splitter.run(text);
        splitter.endOfText();
    }
    return splitter.finish();
}

void HtmlSplitter::normalize(QVector<BookSection>& sections, qsizetype target)
{
    QVector<BookSection> result;
    for (qsizetype first = 0; first < sections.size();) {
        qsizetype last = first;
        while (last + 1 < sections.size() && sections[last + 1].path == sections[first].path)
            ++last;
        QList<QByteArray> texts;
        for (qsizetype k = first; k <= last; ++k) {
            BookSection& s = sections[k];
            texts.append(!s.utf8.isEmpty() ? s.utf8 : !s.markup.isEmpty() ? s.markup : s.html.toUtf8());
            s.utf8 = QByteArray();
            s.html = QString();
            s.markup = QByteArray();
        }
        const QString path = sections[first].path;
        const QByteArray breakTag = sections[first].breakTag;
        for (Piece& piece : split(texts, target, breakTag)) {
            BookSection section;
            section.path = path;
            section.markup = std::move(piece.html);
            section.text = std::move(piece.text);
            section.textChars = piece.textChars;
            section.blocks = piece.blocks;
            section.images = piece.images;
            result.append(std::move(section));
        }
        first = last + 1;
    }
    sections = std::move(result);
}

void HtmlSplitter::run(const QByteArray& source)
{
    d = source.constData();
    n = source.size();
    m_gt = -1;
    m_closeAt.clear();
    m_commentEnd = -1;
    qsizetype i = 0;
    while (i < n) {
        if (d[i] != '<') {
            const void* lt = std::memchr(d + i, '<', size_t(n - i));
            const qsizetype to = lt ? static_cast<const char*>(lt) - d : n;
            text(i, to);
            i = to;
            continue;
        }
        const qsizetype next = tag(i);
        if (next <= i) {
            // Not a tag after all: the '<' is text.
            text(i, i + 1);
            ++i;
        } else {
            i = next;
        }
    }
}

void HtmlSplitter::endOfText()
{
    // Where one text ends and the next begins (a page break, most often) is the best place to cut,
    // as long as the piece is not tiny.
    m_inHead = false;
    if (weight() >= m_target / 4 && mayCut(weight()))
        cut();
}

QList<HtmlSplitter::Piece> HtmlSplitter::finish()
{
    flushAnchors();
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
        m_piece.html += "</" + it->name + '>';
    m_stack.clear();
    cut();
    const QByteArray prefix = "<html><head>" + m_head + "</head>" + (m_bodyTag.isEmpty() ? "<body>" : m_bodyTag);
    for (Piece& piece : m_pieces) {
        piece.html = prefix + piece.html + "</body></html>";
        while (!piece.text.isEmpty() && (piece.text.back() == '\n' || piece.text.back() == ' '))
            piece.text.chop(1);
    }
    if (m_pieces.isEmpty())
        m_pieces.append(Piece{prefix + "</body></html>", {}, 0, 0, 0, 0});
    return std::move(m_pieces);
}

qsizetype HtmlSplitter::nextGt(qsizetype from)
{
    if (m_gt >= from)
        return m_gt;
    if (m_gt == n)
        return n;
    const void* gt = std::memchr(d + from, '>', size_t(n - from));
    m_gt = gt ? static_cast<const char*>(gt) - d : n;
    return m_gt;
}

qsizetype HtmlSplitter::findClose(const QByteArray& name, qsizetype from)
{
    // The first "</name" at or after `from`, or n. Remembered per name, so that a run of unclosed
    // elements costs one search, not one per element.
    const auto cached = m_closeAt.constFind(name);
    if (cached != m_closeAt.constEnd() && (cached.value() >= from))
        return cached.value();
    const QByteArray needle = "</" + name;
    qsizetype at = n;
    for (qsizetype k = from; k + needle.size() <= n; ++k) {
        const void* lt = std::memchr(d + k, '<', size_t(n - k));
        if (!lt)
            break;
        k = static_cast<const char*>(lt) - d;
        if (startsWithNoCase(d, n, k, needle.constData()) &&
            (k + needle.size() >= n || !isNameChar(d[k + needle.size()]))) {
            at = k;
            break;
        }
    }
    m_closeAt.insert(name, at);
    return at;
}

qsizetype HtmlSplitter::tag(qsizetype start)
{
    if (start + 1 >= n)
        return start;
    if (startsWithNoCase(d, n, start, "<!--")) {
        if (m_commentEnd < start + 4 && m_commentEnd != n) {
            const QByteArrayView rest(d + start + 4, n - start - 4);
            const qsizetype found = rest.indexOf("-->");
            m_commentEnd = found < 0 ? n : start + 4 + found;
        }
        if (m_commentEnd == n)
            return start;
        return m_commentEnd + 3;  // comments are dropped
    }
    const char c = d[start + 1];
    if (c == '!' || c == '?') {
        const qsizetype gt = nextGt(start + 1);
        return gt == n ? start : gt + 1;  // declarations and processing instructions are dropped
    }
    const bool closing = c == '/';
    const qsizetype nameStart = start + 1 + (closing ? 1 : 0);
    if (nameStart >= n || !isLetter(d[nameStart]))
        return start;
    const qsizetype gt = nextGt(nameStart);
    if (gt == n)
        return start;
    qsizetype nameEnd = nameStart;
    while (nameEnd < gt && isNameChar(d[nameEnd]))
        ++nameEnd;
    QByteArray name(d + nameStart, nameEnd - nameStart);
    for (char& ch : name)
        ch = lower(ch);
    const qsizetype end = gt + 1;

    if (name == "html")
        return end;
    if (name == "head") {
        m_inHead = !closing;
        return end;
    }
    if (name == "body") {
        if (!closing && m_bodyTag.isEmpty())
            m_bodyTag = fixedTag(start, end);
        m_inHead = false;
        return end;
    }
    if (closing) {
        if (!m_inHead)
            closeTag(name, start, end);
        return end;
    }
    return openTag(name, start, end, d[gt - 1] == '/');
}

void HtmlSplitter::text(qsizetype from, qsizetype to)
{
    if (m_inHead) {
        if (codePoints(d, from, to) == 0)
            return;
        m_inHead = false;  // text in a head never closed is the book's
    }
    if (codePoints(d, from, to) > 0) {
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
    appendVisible(from, to);
}

void HtmlSplitter::appendVisible(qsizetype from, qsizetype to)
{
    QByteArray& text = m_piece.text;
    for (qsizetype k = from; k < to; ++k) {
        char c = d[k];
        if (c == '&') {
            const qsizetype end = qsizetype(std::find(d + k + 1, d + std::min(to, k + 12), ';') - d);
            if (end < to && d[end] == ';') {
                const QByteArray decoded = decodeEntity(QByteArrayView(d + k + 1, end - k - 1));
                if (!decoded.isEmpty()) {
                    text += decoded;
                    k = end;
                    continue;
                }
            }
        }
        if (c == '\xC2' && k + 1 < to && d[k + 1] == '\xA0') {
            // A no-break space reads, and is found, as a space.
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
    QByteArray& text = m_piece.text;
    while (!text.isEmpty() && text.back() == ' ')
        text.chop(1);
    if (!text.isEmpty() && text.back() != '\n')
        text += '\n';
}

qsizetype HtmlSplitter::openTag(const QByteArray& name, qsizetype start, qsizetype end, bool selfClosing)
{
    if (!m_breakTag.isEmpty() && name == m_breakTag) {
        // The format's page break: the best place to cut, as long as the piece is not tiny.
        if (weight() - m_reopened >= m_target / 4 && mayCut(weight()))
            cut();
        return end;
    }
    // A self-closing element has no content to skip (or to keep, for a style).
    if (selfClosing && (name == "script" || name == "style" || name == "title" || name == "svg"))
        return end;
    if (name == "script")
        return skipElement(name, end, nullptr, start);
    if (name == "style") {
        // Style sheets hold for every piece: each is kept once, and within a bound.
        QByteArray sheet;
        const qsizetype next = skipElement(name, end, &sheet, start);
        if (!sheet.isEmpty() && m_head.size() + sheet.size() <= kMaxHeadBytes && !m_head.contains(sheet))
            m_head += sheet;
        return next;
    }
    if (m_inHead && !oneOf(name, {"link", "title", "meta", "base", "guide", "reference", "object", "param"}))
        m_inHead = false;  // a head never closed: the book's text starts here
    if (m_inHead) {
        if (name == "link" && m_head.size() + (end - start) <= kMaxHeadBytes &&
            !m_head.contains(QByteArrayView(d + start, end - start)))
            m_head += QByteArrayView(d + start, end - start);
        else if (name == "title")
            return skipElement(name, end, nullptr, start);
        return end;
    }
    if (name == "title")
        return skipElement(name, end, nullptr, start);
    if (name == "svg") {
        const qsizetype next = svg(end);
        if (next > end)
            return next;
    }

    if (isTablePart(name)) {
        const bool isTable = name == "table";
        const bool deep = isTable ? m_tableLevel + 1 > kMaxTableDepth : m_tableLevel > kMaxTableDepth;
        if (isTable)
            ++m_tableLevel;
        if (deep) {
            // Qt's table layout takes about twice as long with every level of nesting. The
            // blocks that stand for the table still count towards the nesting depth.
            flushAnchors();
            const QByteArray kind = (name == "td" || name == "th") ? "span" : "div";
            if (int(m_stack.size()) >= kMaxDepth) {
                ++m_suppressed[kind];
                return end;
            }
            m_piece.html += '<' + kind + '>';
            m_stack.push_back({kind, '<' + kind + '>'});
            return end;
        }
    }

    closeImplied(name);
    const bool block = isBlock(name);
    if (block)
        maybeCut();
    if (name == "a" && !selfClosing && (hasAttribute(d, start, end, "id") || hasAttribute(d, start, end, "name"))) {
        qsizetype k = end;
        while (k < n && isSpace(d[k]))
            ++k;
        if (startsWithNoCase(d, n, k, "</a") && k + 3 < n && !isNameChar(d[k + 3])) {
            const qsizetype gt = nextGt(k);
            if (gt < n) {
                // An empty link target: it goes into the block that follows, if one does.
                m_pendingAnchors += fixedTag(start, end) + "</a>";
                return gt + 1;
            }
        }
    }
    const bool isVoidElement = isVoid(name) || selfClosing;
    if (!isVoidElement && int(m_stack.size()) >= kMaxDepth) {
        ++m_suppressed[name];
        return end;
    }
    if (!block && weight() - m_reopened >= 2 * m_target && mayCut(weight()))
        cut();  // no block boundary came: between two tags will do
    if (!block)
        flushAnchors();
    const QByteArray tagBytes = fixedTag(start, end);
    m_piece.html += tagBytes;
    if (block || name == "br" || name == "tr")
        endBlock();
    else if (name == "td" || name == "th")
        m_piece.text += ' ';
    if (name == "pre" && !isVoidElement)
        ++m_preDepth;
    if (block)
        flushAnchors();
    if (countsAsBlock(name))
        ++m_piece.blocks;
    if (name == "img")
        ++m_piece.images;
    ++m_piece.tags;
    if (isVoidElement || countsAsBlock(name))
        m_hasContent = true;
    if (!isVoidElement)
        m_stack.push_back({name, tagBytes.size() <= kMaxReopenedTag ? tagBytes : "<" + name + ">"});
    if (name == "br")
        maybeCut();
    return end;
}

void HtmlSplitter::closeTag(const QByteArray& name, qsizetype start, qsizetype end)
{
    if (isTablePart(name)) {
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
    m_piece.html.append(d + start, end - start);
    if (isBlock(name) || name == "tr")
        endBlock();
    if (name == "pre")
        m_preDepth = std::max(0, m_preDepth - 1);
    for (qsizetype k = qsizetype(m_stack.size()) - 1; k >= 0; --k) {
        if (m_stack[size_t(k)].name == name) {
            m_stack.resize(size_t(k));
            break;
        }
    }
    if (isBlock(name) || name == "tr")
        maybeCut();
}

qsizetype HtmlSplitter::skipElement(const QByteArray& name, qsizetype end, QByteArray* keep, qsizetype keepFrom)
{
    const qsizetype close = findClose(name, end);
    if (close == n)
        return end;  // never closed: only the tag goes
    const qsizetype gt = nextGt(close);
    const qsizetype after = gt == n ? n : gt + 1;
    if (keep)
        keep->append(d + keepFrom, after - keepFrom);
    return after;
}

qsizetype HtmlSplitter::svg(qsizetype end)
{
    // KF8 covers wrap their picture in an SVG, which Qt's reader does not know.
    const qsizetype close = findClose("svg", end);
    if (close == n)
        return end;
    QByteArray href;
    for (qsizetype k = end; k < close && href.isEmpty(); ++k) {
        const void* lt = std::memchr(d + k, '<', size_t(close - k));
        if (!lt)
            break;
        k = static_cast<const char*>(lt) - d;
        if (!startsWithNoCase(d, close, k, "<image"))
            continue;
        const void* gt = std::memchr(d + k, '>', size_t(close - k));
        const qsizetype tagEnd = gt ? static_cast<const char*>(gt) - d + 1 : close;
        href = attributeValue(d, k, tagEnd, "xlink:href");
        if (href.isEmpty())
            href = attributeValue(d, k, tagEnd, "href");
    }
    const qsizetype gt = nextGt(close);
    const qsizetype after = gt == n ? n : gt + 1;
    if (!href.isEmpty()) {
        flushAnchors();
        href.replace('"', "&quot;");
        m_piece.html += "<img src=\"" + href + "\"/>";
        ++m_piece.images;
        m_hasContent = true;
    }
    return after;
}

void HtmlSplitter::closeImplied(const QByteArray& name)
{
    // What an HTML reader closes by itself: without this, a book that never closes its paragraphs
    // or list items would look like ever deeper nesting.
    auto closeNearest = [this](std::initializer_list<const char*> targets, std::initializer_list<const char*> stops) {
        for (qsizetype k = qsizetype(m_stack.size()) - 1; k >= 0; --k) {
            const QByteArray& open = m_stack[size_t(k)].name;
            if (oneOf(open, targets)) {
                popTo(k);
                return;
            }
            if (oneOf(open, stops))
                return;
        }
    };
    if (isBlock(name))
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

qsizetype HtmlSplitter::weight() const
{
    return m_piece.html.size() + kTagWeight * m_piece.tags + kImageWeight * m_piece.images;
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
    if (m_hasContent)
        m_pieces.append(std::move(m_piece));
    m_piece = Piece();
    m_hasContent = false;
    for (const Open& open : m_stack)
        m_piece.html += open.tag;
    m_reopened = m_piece.html.size();
}

QByteArray HtmlSplitter::fixedTag(qsizetype start, qsizetype end) const
{
    QByteArray tag(d + start, end - start);
    // Windows help pages separate folders with backslashes, which addresses do not know.
    if (tag.contains('\\') && (hasAttribute(d, start, end, "src") || hasAttribute(d, start, end, "href")))
        tag.replace('\\', '/');
    return tag;
}
