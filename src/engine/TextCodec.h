#pragma once

#include <QByteArray>
#include <QString>

// Turns the 8-bit text of old book formats into QString. Qt 6 only decodes the UTF encodings and
// Latin-1 itself, while CHM pages and titles come in whatever Windows or ISO code page the book's
// author used, so everything else goes through glibc's iconv. Also knows which code page a
// Windows language id implies and how an HTML page declares its charset.
class TextCodec {
public:
    // Decodes bytes in the named charset ("utf-8", "windows-1251", "cp1251", "koi8-r", "shift_jis",
    // ...). An unknown charset is read as Windows-1252; undecodable bytes become U+FFFD.
    static QString decode(const QByteArray& bytes, const QByteArray& charset);

    // True for well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
    static bool isValidUtf8(const QByteArray& bytes);

    // The Windows ANSI code page of a language id ("CP1251" for 0x0419), "CP1252" when unknown.
    static QByteArray codePageForLcid(quint32 lcid);

    // The charset a page declares in a <meta> tag near its start, lower-cased; empty when none.
    static QByteArray charsetFromHtml(const QByteArray& head);
};
