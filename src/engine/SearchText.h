#pragma once

#include <QByteArrayView>
#include <QString>

#include <vector>

// The text as Find compares it and as Copy gives it: without the characters a reader neither sees
// nor types. Find passes over every format character (Unicode's category Cf: soft hyphens,
// zero-width spaces and joiners, direction marks, word joiners, byte order marks), in the pattern
// as in the book, so that "lighthouse" finds "light&shy;house". Of these, the marks that only say
// where a line may break (and stray byte order marks) are also left out of the text kept for
// searching and of what is copied; joiners and direction marks stay there, as they change how the
// copied text is shaped.
class SearchText {
public:
    static bool isIgnored(char32_t c);
    // Soft hyphen, zero-width space, word joiner, byte order mark.
    static bool isBreakHint(char32_t c);
    // How many bytes of the break hint `utf8` starts with; 0 when it starts with none.
    static qsizetype breakHintLength(QByteArrayView utf8);

    // `text` without the characters Find passes over, no-break spaces read as spaces (as
    // QTextDocument's own search reads them). With `positions`, where each of its UTF-16 units
    // stands in `text`.
    static QString fold(QStringView text, std::vector<int>* positions = nullptr);
    // Whether the UTF-8 `text` holds the ASCII `pattern` (folded already), passing over the
    // characters Find ignores.
    static bool containsAscii(QByteArrayView text, QByteArrayView pattern, bool caseInsensitive);
};
