/*
 * Cuts HTML bytes into consecutive tokens and reads attributes and character references on
 * request. next() tries markup() at a '<' and falls back to text when nothing complete starts
 * there, so broken input still comes out whole. A script or style start tag also records where its
 * raw text ends, for the following next() to use. Searches ahead for '>', comment ends and end
 * tags are remembered between calls. That works only because the position never moves back, and it
 * keeps malformed input from being scanned over and over.
 */
#include "MarkupLexer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The colon keeps a prefixed name such as svg:image in one piece. A byte outside ASCII ends the
// name.
bool isNameChar(char c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.';
}

// ASCII only, whatever the locale: the bytes of longer UTF-8 characters pass unchanged and the
// length stays the same, which attributes() relies on when it skips a tag's name by its size.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

QByteArray lowered(const char* data, qsizetype size)
{
    QByteArray name(data, size);
    for (char& c : name)
        c = lower(c);
    return name;
}

// Writes one to four bytes depending on the code: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC.
// Nothing is checked here; entity() has already replaced surrogates and numbers past 0x10FFFF.
void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

struct NamedEntity {
    const char* name;
    char32_t code;
};

// The names of HTML 4, and the few more Qt's HTML reader knows (apos, percnt, and AMP, GT, LT,
// QUOT in capitals), sorted by their bytes.
constexpr NamedEntity kEntities[] = {
    {"AElig", 0xC6},     {"AMP", 0x26},      {"Aacute", 0xC1},   {"Acirc", 0xC2},     {"Agrave", 0xC0},
    {"Alpha", 0x391},    {"Aring", 0xC5},    {"Atilde", 0xC3},   {"Auml", 0xC4},      {"Beta", 0x392},
    {"Ccedil", 0xC7},    {"Chi", 0x3A7},     {"Dagger", 0x2021}, {"Delta", 0x394},    {"ETH", 0xD0},
    {"Eacute", 0xC9},    {"Ecirc", 0xCA},    {"Egrave", 0xC8},   {"Epsilon", 0x395},  {"Eta", 0x397},
    {"Euml", 0xCB},      {"GT", 0x3E},       {"Gamma", 0x393},   {"Iacute", 0xCD},    {"Icirc", 0xCE},
    {"Igrave", 0xCC},    {"Iota", 0x399},    {"Iuml", 0xCF},     {"Kappa", 0x39A},    {"LT", 0x3C},
    {"Lambda", 0x39B},   {"Mu", 0x39C},      {"Ntilde", 0xD1},   {"Nu", 0x39D},       {"OElig", 0x152},
    {"Oacute", 0xD3},    {"Ocirc", 0xD4},    {"Ograve", 0xD2},   {"Omega", 0x3A9},    {"Omicron", 0x39F},
    {"Oslash", 0xD8},    {"Otilde", 0xD5},   {"Ouml", 0xD6},     {"Phi", 0x3A6},      {"Pi", 0x3A0},
    {"Prime", 0x2033},   {"Psi", 0x3A8},     {"QUOT", 0x22},     {"Rho", 0x3A1},      {"Scaron", 0x160},
    {"Sigma", 0x3A3},    {"THORN", 0xDE},    {"Tau", 0x3A4},     {"Theta", 0x398},    {"Uacute", 0xDA},
    {"Ucirc", 0xDB},     {"Ugrave", 0xD9},   {"Upsilon", 0x3A5}, {"Uuml", 0xDC},      {"Xi", 0x39E},
    {"Yacute", 0xDD},    {"Yuml", 0x178},    {"Zeta", 0x396},    {"aacute", 0xE1},    {"acirc", 0xE2},
    {"acute", 0xB4},     {"aelig", 0xE6},    {"agrave", 0xE0},   {"alefsym", 0x2135}, {"alpha", 0x3B1},
    {"amp", 0x26},       {"and", 0x2227},    {"ang", 0x2220},    {"apos", 0x27},      {"aring", 0xE5},
    {"asymp", 0x2248},   {"atilde", 0xE3},   {"auml", 0xE4},     {"bdquo", 0x201E},   {"beta", 0x3B2},
    {"brvbar", 0xA6},    {"bull", 0x2022},   {"cap", 0x2229},    {"ccedil", 0xE7},    {"cedil", 0xB8},
    {"cent", 0xA2},      {"chi", 0x3C7},     {"circ", 0x2C6},    {"clubs", 0x2663},   {"cong", 0x2245},
    {"copy", 0xA9},      {"crarr", 0x21B5},  {"cup", 0x222A},    {"curren", 0xA4},    {"dArr", 0x21D3},
    {"dagger", 0x2020},  {"darr", 0x2193},   {"deg", 0xB0},      {"delta", 0x3B4},    {"diams", 0x2666},
    {"divide", 0xF7},    {"eacute", 0xE9},   {"ecirc", 0xEA},    {"egrave", 0xE8},    {"empty", 0x2205},
    {"emsp", 0x2003},    {"ensp", 0x2002},   {"epsilon", 0x3B5}, {"equiv", 0x2261},   {"eta", 0x3B7},
    {"eth", 0xF0},       {"euml", 0xEB},     {"euro", 0x20AC},   {"exist", 0x2203},   {"fnof", 0x192},
    {"forall", 0x2200},  {"frac12", 0xBD},   {"frac14", 0xBC},   {"frac34", 0xBE},    {"frasl", 0x2044},
    {"gamma", 0x3B3},    {"ge", 0x2265},     {"gt", 0x3E},       {"hArr", 0x21D4},    {"harr", 0x2194},
    {"hearts", 0x2665},  {"hellip", 0x2026}, {"iacute", 0xED},   {"icirc", 0xEE},     {"iexcl", 0xA1},
    {"igrave", 0xEC},    {"image", 0x2111},  {"infin", 0x221E},  {"int", 0x222B},     {"iota", 0x3B9},
    {"iquest", 0xBF},    {"isin", 0x2208},   {"iuml", 0xEF},     {"kappa", 0x3BA},    {"lArr", 0x21D0},
    {"lambda", 0x3BB},   {"lang", 0x2329},   {"laquo", 0xAB},    {"larr", 0x2190},    {"lceil", 0x2308},
    {"ldquo", 0x201C},   {"le", 0x2264},     {"lfloor", 0x230A}, {"lowast", 0x2217},  {"loz", 0x25CA},
    {"lrm", 0x200E},     {"lsaquo", 0x2039}, {"lsquo", 0x2018},  {"lt", 0x3C},        {"macr", 0xAF},
    {"mdash", 0x2014},   {"micro", 0xB5},    {"middot", 0xB7},   {"minus", 0x2212},   {"mu", 0x3BC},
    {"nabla", 0x2207},   {"nbsp", 0xA0},     {"ndash", 0x2013},  {"ne", 0x2260},      {"ni", 0x220B},
    {"not", 0xAC},       {"notin", 0x2209},  {"nsub", 0x2284},   {"ntilde", 0xF1},    {"nu", 0x3BD},
    {"oacute", 0xF3},    {"ocirc", 0xF4},    {"oelig", 0x153},   {"ograve", 0xF2},    {"oline", 0x203E},
    {"omega", 0x3C9},    {"omicron", 0x3BF}, {"oplus", 0x2295},  {"or", 0x2228},      {"ordf", 0xAA},
    {"ordm", 0xBA},      {"oslash", 0xF8},   {"otilde", 0xF5},   {"otimes", 0x2297},  {"ouml", 0xF6},
    {"para", 0xB6},      {"part", 0x2202},   {"percnt", 0x25},   {"permil", 0x2030},  {"perp", 0x22A5},
    {"phi", 0x3C6},      {"pi", 0x3C0},      {"piv", 0x3D6},     {"plusmn", 0xB1},    {"pound", 0xA3},
    {"prime", 0x2032},   {"prod", 0x220F},   {"prop", 0x221D},   {"psi", 0x3C8},      {"quot", 0x22},
    {"rArr", 0x21D2},    {"radic", 0x221A},  {"rang", 0x232A},   {"raquo", 0xBB},     {"rarr", 0x2192},
    {"rceil", 0x2309},   {"rdquo", 0x201D},  {"real", 0x211C},   {"reg", 0xAE},       {"rfloor", 0x230B},
    {"rho", 0x3C1},      {"rlm", 0x200F},    {"rsaquo", 0x203A}, {"rsquo", 0x2019},   {"sbquo", 0x201A},
    {"scaron", 0x161},   {"sdot", 0x22C5},   {"sect", 0xA7},     {"shy", 0xAD},       {"sigma", 0x3C3},
    {"sigmaf", 0x3C2},   {"sim", 0x223C},    {"spades", 0x2660}, {"sub", 0x2282},     {"sube", 0x2286},
    {"sum", 0x2211},     {"sup", 0x2283},    {"sup1", 0xB9},     {"sup2", 0xB2},      {"sup3", 0xB3},
    {"supe", 0x2287},    {"szlig", 0xDF},    {"tau", 0x3C4},     {"there4", 0x2234},  {"theta", 0x3B8},
    {"thetasym", 0x3D1}, {"thinsp", 0x2009}, {"thorn", 0xFE},    {"tilde", 0x2DC},    {"times", 0xD7},
    {"trade", 0x2122},   {"uArr", 0x21D1},   {"uacute", 0xFA},   {"uarr", 0x2191},    {"ucirc", 0xFB},
    {"ugrave", 0xF9},    {"uml", 0xA8},      {"upsih", 0x3D2},   {"upsilon", 0x3C5},  {"uuml", 0xFC},
    {"weierp", 0x2118},  {"xi", 0x3BE},      {"yacute", 0xFD},   {"yen", 0xA5},       {"yuml", 0xFF},
    {"zeta", 0x3B6},     {"zwj", 0x200D},    {"zwnj", 0x200C},
};

// What Windows-1252 puts at 0x80 to 0x9F, which is what a numeric reference to those C1 controls
// means in a page written on Windows (&#146; for a right quote); 0 where it has nothing.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Expects a lowercased name, as tokens carry. Inside these two elements a '<' is plain text until
// the matching end tag.
bool isRawTextElement(const QByteArray& name)
{
    return name == "script" || name == "style";
}

// Gives -1 when the byte does not occur. The size check keeps memrchr away from an empty view,
// whose pointer may be null.
qsizetype lastOf(const char* d, qsizetype n, char c)
{
    const void* found = n > 0 ? memrchr(d, c, size_t(n)) : nullptr;
    return found ? static_cast<const char*>(found) - d : -1;
}

}  // namespace

// Keeps a pointer into the input and no copy, so the bytes must outlive the lexer and stay
// unchanged.
MarkupLexer::MarkupLexer(QByteArrayView input) : d(input.data()), n(input.size())
{
    // Known at once, a quote never closed costs nothing to find out about.
    m_lastQuote[0] = lastOf(d, n, '"');
    m_lastQuote[1] = lastOf(d, n, '\'');
}

void MarkupLexer::setPosition(qsizetype position)
{
    // Only forwards: what was found ahead of the last position holds for any later one.
    m_pos = std::clamp<qsizetype>(position, m_pos, n);
    // The raw text end belonged to the old position. After this call what lies ahead is read as
    // ordinary markup, even inside a script.
    m_rawTextEnd = -1;
}

// Tokens follow each other without gaps and are not empty while input is left, so a loop over them
// moves on. At the end of the input, start and end are both n.
MarkupLexer::Token MarkupLexer::next()
{
    Token token;
    token.start = m_pos;
    token.end = m_pos;
    if (m_pos >= n)
        return token;
    // For a script holding a<b the start tag has set this to the '<' of the end tag, so a<b comes
    // out as one text. An element with nothing inside gives no empty token, since the two
    // positions are then equal.
    if (m_rawTextEnd > m_pos) {
        token.kind = Kind::Text;
        token.end = std::exchange(m_rawTextEnd, -1);
        m_pos = token.end;
        return token;
    }
    m_rawTextEnd = -1;
    if (d[m_pos] == '<' && markup(m_pos, token)) {
        m_pos = token.end;
        if (token.kind == Kind::StartTag && !token.selfClosing && isRawTextElement(token.name)) {
            const qsizetype close = findEndTag(token.name, m_pos);
            // Without an end tag ahead the mark stays unset and the rest is read as ordinary
            // markup, so an unclosed script does not swallow the page.
            if (close < n)
                m_rawTextEnd = close;
        }
        return token;
    }
    // Text runs to the next '<'; one that starts nothing is the start of the next text.
    const void* lt = m_pos + 1 < n ? std::memchr(d + m_pos + 1, '<', size_t(n - m_pos - 1)) : nullptr;
    token.kind = Kind::Text;
    token.end = lt ? static_cast<const char*>(lt) - d : n;
    m_pos = token.end;
    return token;
}

// Recognises the construct whose '<' is at `start`. False means none is complete there, and leaves
// `token` untouched, so next() can go on to fill it as text.
bool MarkupLexer::markup(qsizetype start, Token& token)
{
    if (start + 1 >= n)
        return false;
    const QByteArrayView rest(d + start, n - start);
    const char c = d[start + 1];
    if (rest.startsWith("<!--")) {
        // The search starts behind the opening dashes, so these cannot serve as the closing ones
        // too.
        const qsizetype end = findWord("-->", start + 4, m_commentEnd);
        if (end == n)
            return false;
        token.kind = Kind::Comment;
        token.end = end + 3;
        return true;
    }
    if (rest.startsWith("<![CDATA[")) {
        const qsizetype end = findWord("]]>", start + 9, m_cdataEnd);
        // A section never closed falls through to the '!' case below and ends at the first '>' as
        // a declaration.
        if (end < n) {
            token.kind = Kind::CData;
            token.end = end + 3;
            return true;
        }
    }
    if (c == '!' || c == '?') {
        const qsizetype gt = nextGt(start + 2);
        if (gt == n)
            return false;
        token.kind = c == '!' ? Kind::Declaration : Kind::ProcessingInstruction;
        token.end = gt + 1;
        return true;
    }
    if (c == '/') {
        if (start + 2 >= n || !isLetter(d[start + 2]))
            return false;
        qsizetype k = start + 2;
        while (k < n && isNameChar(d[k]))
            ++k;
        // Whatever stands between the name and the '>' is skipped, and quotes there hide nothing.
        const qsizetype gt = nextGt(k);
        if (gt == n)
            return false;
        token.kind = Kind::EndTag;
        token.name = lowered(d + start + 2, k - start - 2);
        token.end = gt + 1;
        return true;
    }
    return isLetter(c) && startTag(start, token);
}

bool MarkupLexer::startTag(qsizetype start, Token& token)
{
    qsizetype k = start + 1;
    while (k < n && isNameChar(d[k]))
        ++k;
    // Tried first so that a '>' inside a quoted value, as in title="a>b", does not end the tag
    // early.
    qsizetype gt = quotedTagEnd(k);
    if (gt < 0) {
        // A quote never closed, or quotes that hide every '>' after them: the first '>' ends it.
        gt = nextGt(k);
        if (gt == n)
            return false;
    }
    token.kind = Kind::StartTag;
    token.name = lowered(d + start + 1, k - start - 1);
    token.end = gt + 1;
    // A slash just before the '>' counts even directly after the name or an unquoted value. One
    // inside a quoted value does not, as the closing quote then stands before the '>'.
    token.selfClosing = gt > k && d[gt - 1] == '/';
    return true;
}

qsizetype MarkupLexer::quotedTagEnd(qsizetype from)
{
    // Failed scans add up over the whole input. Once they have covered more than n bytes, quotes
    // are no longer tried and later tags end at their first '>', which keeps a page full of stray
    // quotes from taking quadratic time.
    if (m_failedScan > n)
        return -1;
    qsizetype k = from;
    while (k < n) {
        if (d[k] == '>')
            return k;
        if (isSpace(d[k]) || d[k] == '/') {
            ++k;
            continue;
        }
        bool open = false;
        // Only the position is wanted here, so no attribute is passed and no value is copied or
        // decoded.
        k = readAttribute(k, n, nullptr, open);
        if (open)
            break;
    }
    m_failedScan += k - from;
    return -1;
}

// Reads one attribute starting at `k`, which must be below `limit`, and returns where to go on.
// `open` is only ever set to true, so the caller clears it first. Both the search for the tag's
// end and attributes() go through here, so they agree on what a quote covers.
qsizetype MarkupLexer::readAttribute(qsizetype k, qsizetype limit, Attribute* attribute, bool& open) const
{
    const qsizetype nameStart = k;
    ++k;  // a name is at least one byte, even an '=' or a quote
    while (k < limit && !isSpace(d[k]) && d[k] != '=' && d[k] != '>' && d[k] != '/')
        ++k;
    const qsizetype nameEnd = k;
    qsizetype valueStart = -1;
    qsizetype valueEnd = -1;
    qsizetype v = k;
    while (v < limit && isSpace(d[v]))
        ++v;
    if (v < limit && d[v] == '=') {
        ++v;
        while (v < limit && isSpace(d[v]))
            ++v;
        if (v < limit && (d[v] == '"' || d[v] == '\'')) {
            const char quote = d[v];
            const qsizetype last = m_lastQuote[quote == '"' ? 0 : 1];
            // If this quote is itself the last of its kind, nothing is searched. Otherwise the
            // search stops at the limit or just after the last quote, whichever comes first.
            const void* close =
                last > v ? std::memchr(d + v + 1, quote, size_t(std::min(limit, last + 1) - v - 1)) : nullptr;
            valueStart = v + 1;
            if (close) {
                valueEnd = static_cast<const char*>(close) - d;
                k = valueEnd + 1;
            } else {
                // Never closed: the value runs to the limit, and the caller hears of it.
                open = true;
                valueEnd = limit;
                k = v + 1;
            }
        } else {
            valueStart = v;
            // A slash ends the value only right before '>', so href=a/b is kept whole. The look
            // ahead is checked against n, not the limit: attributes() passes the '>' itself as the
            // limit, and the slash before it must still be told apart from the value.
            while (v < limit && !isSpace(d[v]) && d[v] != '>' && !(d[v] == '/' && v + 1 < n && d[v + 1] == '>'))
                ++v;
            valueEnd = v;
            k = v;
        }
    }
    if (attribute) {
        attribute->name = lowered(d + nameStart, nameEnd - nameStart);
        attribute->start = nameStart;
        // Without an '=' the attribute ends with its name, although the spaces after it were
        // looked over.
        attribute->end = open ? limit : valueStart < 0 ? nameEnd : k;
        if (valueStart >= 0)
            attribute->value = decodeEntities(QByteArrayView(d + valueStart, valueEnd - valueStart));
    }
    return k;
}

// Attributes come in source order, repeated ones included. The tag must come from this lexer, as
// its offsets are used on the same bytes.
QList<MarkupLexer::Attribute> MarkupLexer::attributes(const Token& tag) const
{
    QList<Attribute> list;
    if (tag.kind != Kind::StartTag)
        return list;
    // The end next() settled on is the limit, so a tag cut short at its first '>' yields no
    // attributes from beyond it.
    const qsizetype gt = tag.end - 1;
    qsizetype k = tag.start + 1 + tag.name.size();
    while (k < gt) {
        if (isSpace(d[k]) || d[k] == '/') {
            ++k;
            continue;
        }
        Attribute attribute;
        bool open = false;
        k = readAttribute(k, gt, &attribute, open);
        list.append(std::move(attribute));
        if (open)
            break;
    }
    return list;
}

// The first of repeated attributes wins. Names are compared as stored, so ask in lowercase. An
// absent attribute and one without a value both give an empty result; hasAttribute() tells them
// apart. Each call reads the tag anew, so take attributes() once when several are needed.
QByteArray MarkupLexer::attribute(const Token& tag, QByteArrayView name) const
{
    for (const Attribute& a : attributes(tag)) {
        if (a.name == name)
            return a.value;
    }
    return {};
}

bool MarkupLexer::hasAttribute(const Token& tag, QByteArrayView name) const
{
    const QList<Attribute> list = attributes(tag);
    return std::any_of(list.begin(), list.end(), [&](const Attribute& a) { return a.name == name; });
}

// A '>' found earlier still is the next one for any start up to it, and n means none is left. Both
// hold only while `from` does not go back before an earlier search's start.
qsizetype MarkupLexer::nextGt(qsizetype from)
{
    if (m_gt >= from)
        return m_gt;
    if (m_gt == n)
        return n;
    const void* gt = from < n ? std::memchr(d + from, '>', size_t(n - from)) : nullptr;
    m_gt = gt ? static_cast<const char*>(gt) - d : n;
    return m_gt;
}

qsizetype MarkupLexer::findWord(QByteArrayView word, qsizetype from, qsizetype& known) const
{
    // `known` is where the word was last found (n: nowhere after the last search).
    if (known >= from || known == n)
        return known;
    // An absent word is stored as n, so many unclosed openings cost one search to the end between
    // them.
    const qsizetype found = from < n ? QByteArrayView(d + from, n - from).indexOf(word) : -1;
    known = found < 0 ? n : from + found;
    return known;
}

// Finds the '<' of the next end tag called `name`, or n. The name must be lowercase, since only
// the input's side is lowered in the comparison. Results are kept per name, n included, so a page
// of unclosed scripts is searched to its end once.
qsizetype MarkupLexer::findEndTag(const QByteArray& name, qsizetype from)
{
    const auto cached = m_endTagAt.constFind(name);
    if (cached != m_endTagAt.constEnd() && (cached.value() >= from || cached.value() == n))
        return cached.value();
    qsizetype at = n;
    for (qsizetype k = from; k + 2 + name.size() <= n; ++k) {
        const void* lt = std::memchr(d + k, '<', size_t(n - k));
        if (!lt)
            break;
        k = static_cast<const char*>(lt) - d;
        if (k + 2 + name.size() > n || d[k + 1] != '/')
            continue;
        const qsizetype after = k + 2 + name.size();
        const bool same = std::equal(name.begin(), name.end(), d + k + 2, [](char a, char b) { return a == lower(b); });
        // The name has to stop here: an end tag for "scripts" does not close "script". One cut off
        // by the end of the input still counts.
        if (same && (after == n || !isNameChar(d[after]))) {
            at = k;
            break;
        }
    }
    m_endTagAt.insert(name, at);
    return at;
}

// Takes what stands between '&' and ';' and gives its character as UTF-8, or nothing when the
// reference is unknown or malformed, which decodeEntities() takes as a sign to leave the source
// text alone.
QByteArray MarkupLexer::entity(QByteArrayView name)
{
    if (name.isEmpty())
        return {};
    QByteArray out;
    if (name[0] == '#') {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const QByteArrayView digits = name.sliced(hex ? 2 : 1);
        if (digits.isEmpty())
            return {};
        char32_t code = 0;
        for (const char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
                digit = lower(c) - 'a' + 10;
            if (digit < 0)
                return {};
            // Held at 0x110000, one past the last code point, so a long run of digits cannot
            // overflow and wrap round to a valid character.
            code = std::min<char32_t>(code * (hex ? 16 : 10) + char32_t(digit), 0x110000);
        }
        // What HTML readers, Qt's among them, make of numbers that name no character.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        else if (code >= 0x80 && code < 0xA0 && kWindows1252[code - 0x80])
            code = kWindows1252[code - 0x80];
        appendUtf8(out, code);
        return out;
    }
    // The binary search needs the table kept in byte order, capitals before small letters. Case
    // matters: Dagger and dagger are different characters.
    const auto found =
        std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                         [](const NamedEntity& e, QByteArrayView key) { return key.compare(e.name) > 0; });
    if (found == std::end(kEntities) || name != QByteArrayView(found->name))
        return {};
    appendUtf8(out, found->code);
    return out;
}

// Decodes in one pass and does not look at its own output again: "&amp;lt;" becomes "&lt;", not
// '<'. References it cannot resolve stay as written.
QByteArray MarkupLexer::decodeEntities(QByteArrayView text)
{
    if (!text.contains('&'))
        return text.toByteArray();
    QByteArray out;
    // Enough for the whole result, as no decoded character takes more bytes than its reference
    // did.
    out.reserve(text.size());
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k] == '&') {
            // A reference may take kMaxReference bytes counting its '&' and ';'. The bound also
            // keeps each lone '&' from searching the rest of a long text for a semicolon.
            const QByteArrayView window = text.sliced(k + 1, std::min(kMaxReference - 1, text.size() - k - 1));
            const qsizetype semicolon = window.indexOf(';');
            if (semicolon > 0) {
                const QByteArray decoded = entity(window.first(semicolon));
                if (!decoded.isEmpty()) {
                    out += decoded;
                    // Lands on the semicolon, and the loop's own step passes it. In "&lt;x" the
                    // window has it at 2, so k goes from 0 to 3 and then to the x at 4.
                    k += semicolon + 1;
                    continue;
                }
            }
        }
        out += text[k];
    }
    return out;
}
