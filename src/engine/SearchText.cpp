/*
 * Decides which characters a text comparison passes over, for UTF-16 strings and for raw UTF-8
 * bytes. Folding builds a new string without them, while the byte search skips them in place and
 * needs no converted copy. Both ask the same test for ignored characters. The byte routines share
 * one strict decoder, whose zero length means that nothing may be skipped at that point.
 */
#include "SearchText.h"

#include <QChar>

namespace {

// The code point that the UTF-8 `bytes` start with and its length in bytes; length 0 when they
// start with ASCII or with a sequence that is not well-formed (which then hides nothing).
char32_t decodeUtf8(QByteArrayView bytes, qsizetype& length)
{
    length = 0;
    if (bytes.isEmpty())
        return 0;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const qsizetype size = lead >= 0xC2 && lead <= 0xDF   ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
    if (size == 0 || bytes.size() < size)
        return 0;
    const auto second = static_cast<unsigned char>(bytes[1]);
    // The second byte's range depends on these four leads; the loop below checks only that it is a
    // continuation byte.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;  // overlong, a surrogate, or past U+10FFFF
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for sizes 2, 3 and 4. Bytes C2 AD
    // give 2, then 2 * 64 + 0x2D = 0xAD, the soft hyphen.
    char32_t code = lead & (0x7F >> size);
    for (qsizetype k = 1; k < size; ++k) {
        const auto c = static_cast<unsigned char>(bytes[k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (c & 0x3F);
    }
    length = size;
    return code;
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

}  // namespace

bool SearchText::isIgnored(char32_t c)
{
    // The soft hyphen, 0xAD, is the lowest format character, so anything below it skips the
    // category lookup.
    return c >= 0xAD && QChar::category(c) == QChar::Other_Format;
}

bool SearchText::isBreakHint(char32_t c)
{
    return c == 0x00AD || c == 0x200B || c == 0x2060 || c == 0xFEFF;
}

qsizetype SearchText::breakHintLength(QByteArrayView utf8)
{
    qsizetype length = 0;
    const char32_t c = decodeUtf8(utf8, length);
    return length > 0 && isBreakHint(c) ? length : 0;
}

QString SearchText::fold(QStringView text, std::vector<int>* positions)
{
    QString folded;
    folded.reserve(text.size());
    if (positions) {
        positions->clear();
        positions->reserve(size_t(text.size()));
    }
    for (qsizetype k = 0; k < text.size();) {
        const QChar c = text[k];
        // A surrogate pair is judged as one code point and kept or dropped whole; a lone surrogate
        // is tested by its own value and kept.
        const bool pair = c.isHighSurrogate() && k + 1 < text.size() && text[k + 1].isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        if (!isIgnored(pair ? QChar::surrogateToUcs4(c, text[k + 1]) : c.unicode())) {
            for (qsizetype u = k; u < k + units; ++u) {
                folded += text[u] == QChar::Nbsp ? QChar(u' ') : text[u];
                // One entry per unit kept: "a", soft hyphen, "b" folds to "ab" with positions 0
                // and 2.
                if (positions)
                    positions->push_back(int(u));
            }
        }
        k += units;
    }
    return folded;
}

bool SearchText::containsAscii(QByteArrayView text, QByteArrayView pattern, bool caseInsensitive)
{
    if (pattern.isEmpty())
        return true;
    const auto same = [caseInsensitive](char a, char b) { return caseInsensitive ? lower(a) == lower(b) : a == b; };
    const qsizetype size = text.size();
    // Skipped characters only lengthen a match, so a start with fewer bytes left than the pattern
    // has cannot succeed.
    for (qsizetype i = 0; i + pattern.size() <= size; ++i) {
        if (!same(text[i], pattern[0]))
            continue;
        qsizetype k = i + 1;
        qsizetype j = 1;
        while (j < pattern.size() && k < size) {
            if (static_cast<unsigned char>(text[k]) < 0x80) {
                if (!same(text[k], pattern[j]))
                    break;
                ++j;
                ++k;
                continue;
            }
            // Between two of an ASCII pattern's characters only one that Find ignores may stand.
            qsizetype length = 0;
            const char32_t c = decodeUtf8(text.sliced(k), length);
            if (length == 0 || !isIgnored(c))
                break;
            // Only the text advances here; j still waits for the same pattern character, so
            // several ignored characters in a row are passed too.
            k += length;
        }
        if (j == pattern.size())
            return true;
    }
    return false;
}
