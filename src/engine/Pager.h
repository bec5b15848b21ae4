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

    // Where Page Down leads: the first line the screen cuts or leaves out, or the first line
    // below its first one that starts a page (a chapter), whichever comes first: the next page
    // of the page list, from wherever the screen starts.
    Anchor pageDown(Anchor a);
    // How much of a screen starting at `a` is drawn, in pixels from its top. A screen that starts
    // at the top of a line ends above the first line that does not fit whole or, unless it was
    // scrolled to, that starts a page; that line starts the next page. Only a line taller than
    // the screen at its top is cut. A screen scrolled to any other place (by pixels) is drawn
    // whole.
    int footOf(Anchor a);
    // True when `a` is the top of a line, or lies above the section's first line.
    bool atLineTop(Anchor a);
    // Where Page Up leads: the previous page where the page list knows it, else the lines above
    // that fit on one screen.
    Anchor pageUp(Anchor a);
    // `count` lines down (or up), never more than half a screen at a step; the place is scrolled.
    Anchor linesDown(Anchor a, int count);
    Anchor linesUp(Anchor a, int count);
    static Anchor scrolled(Anchor a)
    {
        a.scrolled = true;
        return a;
    }
    // A place chosen by pixels moved to the top of its line, unless the line is tall.
    Anchor snappedToLine(Anchor a);
    // The top of the book's last screen: the first line from which the rest of the book fits on
    // one screen, or the last page break after it. The last sections are laid out on the spot
    // for it.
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
    Anchor scrolledFrom(const Anchor& from, const Anchor& to);
    Anchor lineDown(Anchor a);
    Anchor lineUp(Anchor a);
    bool pageKnownAt(int y);
    void extendPages();
    // Pages past the page list: by the height of a full page, and half a page more for each page
    // break known ahead (a chapter ends on a page that is half full, on average).
    double estimatedPages(int from, int to);
    void placeBand(int top, int bottom, bool breakBefore);
    // Where a screen from `a` (normalized) ends: the line it cuts, leaves out or, `paged`, leaves
    // for the next page. The one rule of Page Down, of a screen's foot and of the page list.
    struct Cut {
        int section = -1;   // -1: the screen shows the rest of the book
        int top = 0;        // the line's top in its section
        int foot = 0;       // the line's top relative to the screen's
        bool tall = false;  // the line is taller than the screen and starts at its top: it is cut
    };
    Cut cutOf(const Anchor& a, bool paged);
    double pageAdvance() const;

    StripLayout& m_layout;

    // The page list, for m_pagesGeneration of the layout: the tops of the pages cut from the
    // laid-out beginning of the strip.
    int m_pagesGeneration = -1;
    std::vector<int> m_pageStarts;
    int m_pagedSections = 0;
    int m_pageStart = 0;
    bool m_pageHasLine = false;
    // The pages of the list that a line ended (rather than a page break), and their heights.
    int m_fullPages = 0;
    qint64 m_fullHeight = 0;
    std::vector<int> m_breaksBefore;  // knownPageBreaks() summed over the sections before each

    int m_lastScreenGeneration = -1;
    Anchor m_lastScreen;
};
