#pragma once

#include <QString>

// Readies a book's CSS for Qt's text document, which reads a subset of it: the declarations Qt
// reads in a way the book does not mean are turned into ones it reads right.
//   - "text-align: justify" is not in Qt's CSS: it becomes a block state that the section's
//     document turns into justified alignment after reading (kJustifiedState); every other
//     alignment clears that state, so that the cascade decides between them as it would.
//   - "text-indent" is read in pixels only: em, ex, rem and points become pixels at the body font.
//   - "font-size" is read in points and pixels only: em, ex, rem and percentages become pixels,
//     taken from the body font (not from the parent's size, which Qt does not tell).
//   - "font-family: serif" (the generic family alone) would replace the reader's chosen serif by
//     the system's; it is left out.
// Everything else (margins, font style and weight, line height, page breaks) Qt reads itself.
class StyleSheetFilter {
public:
    static constexpr int kJustifiedState = 0x4a53;

    // The style sheet `css` as Qt should read it at a body font of `fontPx` pixels.
    static QString forLayout(const QString& css, qreal fontPx);
    // True when `text` may hold a declaration forLayout() changes (a quick test for markup).
    static bool mayNeedFilter(QByteArrayView text);
};
