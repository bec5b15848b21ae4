#include "Pager.h"

#include <algorithm>
#include <cmath>

int Pager::halfScreen() const
{
    return std::max(1, m_layout.viewHeight() / 2);
}

Pager::Anchor Pager::normalized(Anchor a)
{
    const int count = m_layout.sectionCount();
    a.section = std::clamp(a.section, 0, count - 1);
    m_layout.ensureLaidOut(a.section);
    while (a.offset >= m_layout.sectionHeight(a.section) && a.section < count - 1) {
        a.offset -= m_layout.sectionHeight(a.section);
        ++a.section;
        m_layout.ensureLaidOut(a.section);
    }
    while (a.offset < 0 && a.section > 0) {
        --a.section;
        m_layout.ensureLaidOut(a.section);
        a.offset += m_layout.sectionHeight(a.section);
    }
    a.offset = std::clamp(a.offset, 0, m_layout.sectionHeight(a.section));
    return a;
}

Pager::Anchor Pager::anchorAt(int y)
{
    y = std::clamp(y, 0, std::max(0, m_layout.totalHeight() - 1));
    const int section = m_layout.sectionAt(y);
    return normalized({section, y - m_layout.sectionTop(section)});
}

Pager::Anchor Pager::moved(Anchor a, int delta)
{
    // Walks through laid-out sections only, so the distance is exact whatever the estimates are.
    a = normalized(a);
    a.offset += delta;
    return normalized(a);
}

Pager::Anchor Pager::clampedToLastScreen(Anchor a)
{
    a = normalized(a);
    const Anchor last = lastScreen();
    return absolute(a) > absolute(last) ? last : a;
}

void Pager::layOutScreen(const Anchor& a)
{
    // Laying a section out corrects the estimates of the others, which moves everything after
    // an estimated section: the sections of a screen are laid out before any pixel position on
    // it is taken.
    int room = -a.offset;
    for (int section = std::max(0, a.section); section < m_layout.sectionCount() && room < m_layout.viewHeight();
         ++section) {
        m_layout.ensureLaidOut(section);
        room += m_layout.sectionHeight(section);
    }
}

Pager::Cut Pager::cutOf(const Anchor& a, bool paged)
{
    // The first line whose bottom lies below the screen, or, on a screen that is paged, the first
    // line after one of the screen's own that starts a page. A line taller than a screen at its
    // top is the only one cut rather than left out.
    const int limit = a.offset + m_layout.viewHeight();
    bool shown = false;  // a line of the screen came before
    int base = 0;        // top of `section` relative to the top of a.section
    for (int section = a.section; section < m_layout.sectionCount(); ++section) {
        const auto& bands = m_layout.bands(section);
        auto it = bands.begin();
        if (section == a.section)
            it = std::upper_bound(bands.begin(), bands.end(), a.offset,
                                  [](int y, const Band& band) { return y < band.bottom; });
        for (; it != bands.end(); ++it) {
            const int index = int(it - bands.begin());
            if (shown && paged && m_layout.pageBreakBefore(section, index))
                return {section, it->top, base + it->top - a.offset, false};
            if (base + it->bottom > limit) {
                if (base + it->top > a.offset)
                    return {section, it->top, base + it->top - a.offset, false};
                return {section, it->top, m_layout.viewHeight(), true};
            }
            shown = true;
        }
        base += m_layout.sectionHeight(section);
    }
    return {};
}

Pager::Anchor Pager::pageDown(Anchor a)
{
    // The next page starts with the line that the screen cuts, leaves out or leaves for the next
    // page.
    a = normalized(a);
    const Cut cut = cutOf(a, true);
    if (cut.section < 0)
        return lastScreen();
    if (cut.tall)
        return clampedToLastScreen({a.section, a.offset + m_layout.viewHeight()});
    return clampedToLastScreen({cut.section, cut.top});
}

bool Pager::atLineTop(Anchor a)
{
    a = normalized(a);
    const auto& bands = m_layout.bands(a.section);
    if (bands.empty() || a.offset <= bands.front().top)
        return true;
    const auto it = std::lower_bound(bands.begin(), bands.end(), a.offset,
                                     [](const Band& band, int offset) { return band.top < offset; });
    return it != bands.end() && it->top == a.offset;
}

int Pager::footOf(Anchor a)
{
    const int screen = m_layout.viewHeight();
    a = normalized(a);
    if (!atLineTop(a))
        return screen;
    const Cut cut = cutOf(a, !a.scrolled);
    if (cut.section < 0 || cut.tall)
        return screen;
    return std::clamp(cut.foot, 0, screen);
}

Pager::Anchor Pager::pageUp(Anchor a)
{
    a = normalized(a);
    const int y = absolute(a);
    if (y <= 0)
        return {0, 0};
    if (pageKnownAt(y)) {
        // Where the page list is known: the top of the previous page, or of this one when the
        // screen starts inside it.
        const int index = pageIndexAt(y);
        const int top = m_pageStarts[size_t(index)];
        return anchorAt(top == y && index > 0 ? m_pageStarts[size_t(index - 1)] : top);
    }
    // Past it: the lines that end above the screen and fit on one screen, whole, from the last
    // page break among them on, so that paging down again comes back here.
    const int limit = a.offset - m_layout.viewHeight();
    Anchor best{-1, 0};
    int base = 0;
    bool done = false;
    for (int section = a.section; section >= 0 && !done; --section) {
        if (section < a.section) {
            m_layout.ensureLaidOut(section);
            base -= m_layout.sectionHeight(section);
        }
        const auto& bands = m_layout.bands(section);
        for (int index = int(bands.size()) - 1; index >= 0; --index) {
            const Band& band = bands[size_t(index)];
            const int top = base + band.top;
            if (top >= a.offset)
                continue;
            if (top < limit) {
                if (base + band.bottom > limit && isTall(band))
                    best = {-1, 0};  // a tall line across the limit is cut, not skipped
                done = true;
                break;
            }
            best = {section, band.top};
            if (m_layout.pageBreakBefore(section, index)) {
                done = true;
                break;
            }
        }
        done = done || base <= limit;
    }
    if (best.section >= 0)
        return normalized(best);
    return normalized({a.section, limit});
}

Pager::Anchor Pager::linesDown(Anchor a, int count)
{
    const Anchor from = normalized(a);
    // A line is the next line box, but a tall line is scrolled through rather than jumped over.
    for (int i = 0; i < std::max(count, 1); ++i) {
        const Anchor next = lineDown(a);
        a = absolute(next) - absolute(a) > halfScreen() ? moved(a, halfScreen()) : next;
    }
    return scrolledFrom(from, clampedToLastScreen(a));
}

Pager::Anchor Pager::linesUp(Anchor a, int count)
{
    const Anchor from = normalized(a);
    for (int i = 0; i < std::max(count, 1); ++i) {
        const Anchor next = lineUp(a);
        a = absolute(a) - absolute(next) > halfScreen() ? moved(a, -halfScreen()) : next;
    }
    return scrolledFrom(from, clampedToLastScreen(a));
}

Pager::Anchor Pager::scrolledFrom(const Anchor& from, const Anchor& to)
{
    // A scroll that goes nowhere (at either end of the book) leaves the screen as it was.
    if (to.section == from.section && to.offset == from.offset)
        return from;
    return scrolled(to);
}

Pager::Anchor Pager::snappedToLine(Anchor a)
{
    a = normalized(a);
    for (const Band& band : m_layout.bands(a.section)) {
        if (band.top > a.offset)
            break;
        if (a.offset < band.bottom && !isTall(band))
            return {a.section, band.top};
    }
    return a;
}

Pager::Anchor Pager::lineDown(Anchor a)
{
    for (int section = a.section; section < m_layout.sectionCount(); ++section) {
        for (const Band& band : m_layout.bands(section)) {
            if (section > a.section || band.top > a.offset)
                return {section, band.top};
        }
    }
    return a;
}

Pager::Anchor Pager::lineUp(Anchor a)
{
    for (int section = a.section; section >= 0; --section) {
        const auto& bands = m_layout.bands(section);
        for (auto it = bands.rbegin(); it != bands.rend(); ++it) {
            if (section < a.section || it->top < a.offset)
                return {section, it->top};
        }
    }
    return {0, 0};
}

Pager::Anchor Pager::lastScreen()
{
    if (m_lastScreenGeneration == m_layout.generation())
        return m_lastScreen;
    const int count = m_layout.sectionCount();
    const int screen = m_layout.viewHeight();
    // Lay out from the end until a screen's worth is known.
    int room = 0;
    for (int i = count - 1; i >= 0 && room < screen; --i) {
        m_layout.ensureLaidOut(i);
        room += m_layout.sectionHeight(i);
    }
    // The screen that ends with the book's last line (the bottom margin need not show).
    int end = m_layout.totalHeight();
    for (int i = count - 1; i >= 0 && m_layout.isLaidOut(i); --i) {
        const auto& bands = m_layout.bands(i);
        if (!bands.empty()) {
            end = m_layout.sectionTop(i) + bands.back().bottom;
            break;
        }
    }
    const int limit = end - screen;
    Anchor result{0, 0};
    if (limit > 0) {
        const int first = m_layout.sectionAt(limit);
        result = {first, limit - m_layout.sectionTop(first)};
        bool found = false;
        for (int i = first; i < count && !found; ++i) {
            if (!m_layout.isLaidOut(i))
                continue;
            const int top = m_layout.sectionTop(i);
            for (const Band& band : m_layout.bands(i)) {
                // A tall line across the limit: the screen ends with the book, cutting into it
                // rather than starting below it.
                if (top + band.top < limit && top + band.bottom > limit && isTall(band)) {
                    found = true;
                    break;
                }
                if (top + band.top >= limit) {
                    result = {i, band.top};
                    found = true;
                    break;
                }
            }
        }
    }
    // The rest of the book fits on a screen from there; a page break within it starts the last
    // page, and the last screen with it.
    for (Cut cut = cutOf(result, true); cut.section >= 0 && !cut.tall; cut = cutOf(result, true))
        result = {cut.section, cut.top};
    m_lastScreen = result;
    m_lastScreenGeneration = m_layout.generation();
    return result;
}

// --- pages -----------------------------------------------------------------------------------

void Pager::extendPages()
{
    if (m_pagesGeneration != m_layout.generation()) {
        m_pagesGeneration = m_layout.generation();
        m_pageStarts.assign(1, 0);
        m_pagedSections = 0;
        m_pageStart = 0;
        m_pageHasLine = false;
        m_fullPages = 0;
        m_fullHeight = 0;
    }
    while (m_pagedSections < m_layout.sectionCount() && m_layout.isLaidOut(m_pagedSections)) {
        const int base = m_layout.sectionTop(m_pagedSections);
        const auto& bands = m_layout.bands(m_pagedSections);
        for (size_t i = 0; i < bands.size(); ++i)
            placeBand(base + bands[i].top, base + bands[i].bottom, m_layout.pageBreakBefore(m_pagedSections, int(i)));
        ++m_pagedSections;
    }
}

void Pager::placeBand(int top, int bottom, bool breakBefore)
{
    // A line that starts a page, after a line of this one, starts the next page (as cutOf has
    // it); so does a line that does not fit below the page's top. A line taller than a screen (a
    // large picture) is cut at screen height.
    if (breakBefore && m_pageHasLine) {
        m_pageStarts.push_back(top);
        m_pageStart = top;
    }
    m_pageHasLine = true;
    const int screen = m_layout.viewHeight();
    while (bottom > m_pageStart + screen) {
        const int next = top > m_pageStart ? top : m_pageStart + screen;
        ++m_fullPages;
        m_fullHeight += next - m_pageStart;
        m_pageStarts.push_back(next);
        m_pageStart = next;
    }
}

double Pager::pageAdvance() const
{
    if (m_fullPages >= 3)
        return double(m_fullHeight) / m_fullPages;
    // A page loses half a line on average to the line that does not fit.
    return std::max(1.0, m_layout.viewHeight() - 0.65 * m_layout.fontPixelSize());
}

bool Pager::pageKnownAt(int y)
{
    extendPages();
    return m_layout.complete() || y < m_layout.sectionTop(m_pagedSections);
}

int Pager::pageCount()
{
    if (m_layout.sectionCount() == 0)
        return 0;
    extendPages();
    if (m_layout.complete())
        return int(m_pageStarts.size());
    const int last = absolute(lastScreen());
    extendPages();  // the last screen may have laid out the whole book
    if (m_layout.complete())
        return int(m_pageStarts.size());
    return int(m_pageStarts.size()) + int(std::ceil(estimatedPages(m_pageStart, last)));
}

double Pager::estimatedPages(int from, int to)
{
    if (m_breaksBefore.empty()) {
        m_breaksBefore.assign(1, 0);
        for (int i = 0; i < m_layout.sectionCount(); ++i)
            m_breaksBefore.push_back(m_breaksBefore.back() + m_layout.knownPageBreaks(i));
    }
    // The sections the page list has not reached, up to the one that holds `to`.
    const int first = std::min(m_pagedSections, m_layout.sectionCount());
    const int last = std::max(first, m_layout.sectionAt(std::max(0, to)) + 1);
    const int breaks = m_breaksBefore[size_t(last)] - m_breaksBefore[size_t(first)];
    return std::max(0, to - from) / pageAdvance() + (to > from ? 0.5 * breaks : 0.0);
}

int Pager::pageIndexAt(int y)
{
    if (m_layout.sectionCount() == 0)
        return 0;
    if (pageKnownAt(y)) {
        const auto it = std::upper_bound(m_pageStarts.begin(), m_pageStarts.end(), y);
        return std::max(0, int(it - m_pageStarts.begin()) - 1);
    }
    const int index = int(m_pageStarts.size()) - 1 + int(estimatedPages(m_pageStart, y));
    return std::clamp(index, 0, std::max(0, pageCount() - 1));
}

int Pager::pageOf(const Anchor& a)
{
    // Pages are cut from the top, so the last screen may begin inside the page before the last;
    // it still shows the end of the book and counts as the last page.
    const int last = absolute(lastScreen());
    const int pos = absolute(a);
    const int count = pageCount();
    if (pos >= last)
        return std::max(0, count - 1);
    return std::clamp(pageIndexAt(pos), 0, std::max(0, count - 2));
}

TextPos Pager::textPosOf(const Anchor& a)
{
    if (m_layout.sectionCount() == 0)
        return {};
    const int charPos = m_layout.charPosAt(a.section, a.offset);
    return {a.section, charPos, a.offset - m_layout.lineTopOf(a.section, charPos)};
}

Pager::Anchor Pager::anchorOf(const TextPos& pos)
{
    const int section = std::clamp(pos.section, 0, m_layout.sectionCount() - 1);
    if (pos.charPos <= 0 && pos.dy <= 0)
        return {section, 0};
    return normalized({section, m_layout.lineTopOf(section, pos.charPos) + pos.dy});
}
