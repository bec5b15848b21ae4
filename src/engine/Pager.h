#pragma once

#include <vector>

#include "StripLayout.h"
#include "TextPlaces.h"

// The rules of moving through a laid-out book: where a line, a page, the last screen and a
// scroll-bar position lead, and how pages are counted. Every rule keeps whole lines on the screen
// and has one exception, a tall line (a picture taller than half a screen), which is scrolled
// through or cut rather than jumped over.
class Pager {
public:
    using Anchor = StripLayout::Anchor;
    using Band = StripLayout::Band;

    explicit Pager(StripLayout& layout) : m_layout(layout) {}

    int absolute(const Anchor& a) const { return m_layout.absolute(a); }
    // `a` brought into the section that holds it, within the book; its section is laid out.
    Anchor normalized(Anchor a);
    // The place `y` pixels from the top of the strip.
    Anchor anchorAt(int y);
    // `delta` pixels further on, counted through laid-out sections only.
    Anchor moved(Anchor a, int delta);
    // `a`, or the last screen when `a` lies past it.
    Anchor clampedToLastScreen(Anchor a);
    // Lays out the sections a screen from `a` shows, so that its pixel positions hold.
    void layOutScreen(const Anchor& a);

    // Where Page Down leads: the first line the screen cuts or leaves out.
    Anchor pageDown(Anchor a);
    // How much of a screen starting at `a` is drawn, in pixels from its top. A screen that starts
    // at the top of a line ends above the first line that does not fit whole, which starts the
    // next page; only a line taller than the screen at its top is cut. A screen scrolled to any
    // other place (by pixels) is drawn whole.
    int footOf(Anchor a);
    // True when `a` is the top of a line, or lies above the section's first line.
    bool atLineTop(Anchor a);
    // Where Page Up leads: the previous page where the page list knows it, else the lines above
    // that fit on one screen.
    Anchor pageUp(Anchor a);
    // `count` lines down (or up), never more than half a screen at a step.
    Anchor linesDown(Anchor a, int count);
    Anchor linesUp(Anchor a, int count);
    // A place chosen by pixels moved to the top of its line, unless the line is tall.
    Anchor snappedToLine(Anchor a);
    // The top of the book's last screen: the first line from which the rest of the book fits on
    // one screen. The last sections are laid out on the spot for it.
    Anchor lastScreen();

    // Pages: exact over the laid-out beginning of the strip, estimated past it.
    int pageCount();
    int pageIndexAt(int y);
    // The page a screen starting at `a` shows; the last screen is always the last page.
    int pageOf(const Anchor& a);

    // Positions kept across layouts.
    TextPos textPosOf(const Anchor& a);
    Anchor anchorOf(const TextPos& pos);

private:
    // The one measure of a tall line.
    int halfScreen() const;
    bool isTall(const Band& band) const { return band.height() > halfScreen(); }
    Anchor lineDown(Anchor a);
    Anchor lineUp(Anchor a);
    bool pageKnownAt(int y);
    void extendPages();
    void placeBand(int top, int bottom);
    double pageAdvance() const;

    StripLayout& m_layout;

    // The page list, for m_pagesGeneration of the layout: the tops of the pages cut from the
    // laid-out beginning of the strip.
    int m_pagesGeneration = -1;
    std::vector<int> m_pageStarts;
    int m_pagedSections = 0;
    int m_pageStart = 0;

    int m_lastScreenGeneration = -1;
    Anchor m_lastScreen;
};
