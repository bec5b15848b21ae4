#include "SearchText.h"

#include <QChar>

#include <cstring>

namespace {

// The code point UTF-8 `bytes` start with, and its length; length 0 when they start with an ASCII
// byte or a sequence that is not well-formed.
char32_t decodeUtf8(QByteArrayView bytes, qsizetype& length)
{
    length = 0;
    if (bytes.isEmpty())
        return 0;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    qsizetype size = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < size)
        return 0;
    // No overlong forms, surrogates or code points past U+10FFFF: a broken sequence hides nothing.
    const auto second = static_cast<unsigned char>(bytes[1]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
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
    for (qsizetype k = 0; k < text.size(); ++k) {
        const QChar c = text[k];
        const bool pair = c.isHighSurrogate() && k + 1 < text.size() && text[k + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(c, text[k + 1]) : c.unicode();
        if (isIgnored(code)) {
            k += pair ? 1 : 0;
            continue;
        }
        folded += c == QChar::Nbsp ? QChar(u' ') : c;
        if (positions)
            positions->push_back(int(k));
        if (pair) {
            ++k;
            folded += text[k];
            if (positions)
                positions->push_back(int(k));
        }
    }
    return folded;
}

bool SearchText::containsAscii(QByteArrayView text, QByteArrayView pattern, bool caseInsensitive)
{
    if (pattern.isEmpty())
        return true;
    const auto same = [caseInsensitive](char a, char b) { return caseInsensitive ? lower(a) == lower(b) : a == b; };
    const qsizetype size = text.size();
    const char* data = text.data();
    // Candidates are where the first character stands: a letter in either case is found by
    // setting the bit that lower-cases it, which makes no other byte that letter.
    const char first = caseInsensitive ? lower(pattern[0]) : pattern[0];
    const char mask = caseInsensitive && first >= 'a' && first <= 'z' ? 0x20 : 0;
    for (qsizetype i = 0; i + pattern.size() <= size; ++i) {
        if (mask == 0) {
            const void* at = std::memchr(data + i, first, size_t(size - i));
            if (!at)
                return false;
            i = static_cast<const char*>(at) - data;
        } else {
            while (i < size && char(data[i] | mask) != first)
                ++i;
            if (i + pattern.size() > size)
                return false;
        }
        if (!same(data[i], pattern[0]))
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
            // Only a character a search passes over may stand between two of an ASCII pattern's.
            qsizetype length = 0;
            const char32_t c = decodeUtf8(text.sliced(k), length);
            if (length == 0 || !isIgnored(c))
                break;
            k += length;
        }
        if (j == pattern.size())
            return true;
    }
    return false;
}
