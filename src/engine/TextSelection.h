#pragma once

#include <QPoint>
#include <QString>

#include "StripLayout.h"
#include "TextPlaces.h"

class Pager;

// The text of a laid-out book as a reader points at it and copies it: the character under a
// point, the text of a range, the text of a screen.
class TextSelection {
public:
    using Anchor = StripLayout::Anchor;

    TextSelection(const BookContent& book, StripLayout& layout, Pager& pager);

    // The character under `point` of the screen from `top`: null between lines and off the text;
    // above the book its start, below it its end.
    TextPoint pointAt(const Anchor& top, const QPoint& point);
    // The text of a range, `blockSeparator` between blocks.
    QString rangeText(const TextRange& range, QChar blockSeparator);
    // The text the screen from `top` shows, paragraphs separated by line feeds.
    QString screenText(const Anchor& top);
    // The top of the line where `range` starts, in pixels from the top of the strip.
    int rangeTop(const TextRange& range);
    // Swaps the ends of a range whose start lies after its end.
    static void orderRange(TextRange& range);

private:
    const BookContent& m_book;
    StripLayout& m_layout;
    Pager& m_pager;
};
