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

Pager::Anchor Pager::pageDown(Anchor a)
{
    // The next page starts with the line that the screen cuts or leaves out: the first line whose
    // bottom lies below the screen. Only a line taller than a screen (a picture) is cut instead.
    a = normalized(a);
    const int limit = a.offset + m_layout.viewHeight();
    int base = 0;  // top of `section` relative to the top of a.section
    for (int section = a.section; section < m_layout.sectionCount(); ++section) {
        m_layout.ensureLaidOut(section);
        const int height = m_layout.sectionHeight(section);
        if (base + height > limit) {
            for (const Band& band : m_layout.bands(section)) {
                if (base + band.bottom <= limit)
                    continue;
                if (base + band.top > a.offset)
                    return clampedToLastScreen({section, band.top});
                return clampedToLastScreen({a.section, limit});
            }
        }
        base += height;
    }
    return lastScreen();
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
    const int limit = a.offset + screen;
    int base = 0;  // top of `section` relative to the top of a.section
    for (int section = a.section; section < m_layout.sectionCount() && base < limit; ++section) {
        m_layout.ensureLaidOut(section);
        const int height = m_layout.sectionHeight(section);
        if (base + height > limit) {
            for (const Band& band : m_layout.bands(section)) {
                if (base + band.bottom <= limit)
                    continue;
                if (base + band.top > a.offset)
                    return std::clamp(base + band.top - a.offset, 0, screen);
                return screen;  // a line taller than the screen, at its top
            }
        }
        base += height;
    }
    return screen;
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
    // Past it: the lines that end above the screen and fit on one screen, whole.
    const int limit = a.offset - m_layout.viewHeight();
    Anchor best{-1, 0};
    int base = 0;
    for (int section = a.section; section >= 0; --section) {
        if (section < a.section) {
            m_layout.ensureLaidOut(section);
            base -= m_layout.sectionHeight(section);
        }
        for (const Band& band : m_layout.bands(section)) {
            const int top = base + band.top;
            if (top < limit && base + band.bottom > limit && isTall(band)) {
                best = {-1, 0};  // a tall line across the limit is cut, not skipped
                section = -1;
                break;
            }
            if (top >= limit && top < a.offset) {
                best = {section, band.top};
                break;
            }
        }
        if (base <= limit)
            break;
    }
    if (best.section >= 0)
        return normalized(best);
    return normalized({a.section, limit});
}

Pager::Anchor Pager::linesDown(Anchor a, int count)
{
    // A line is the next line box, but a tall line is scrolled through rather than jumped over.
    for (int i = 0; i < std::max(count, 1); ++i) {
        const Anchor next = lineDown(a);
        a = absolute(next) - absolute(a) > halfScreen() ? moved(a, halfScreen()) : next;
    }
    return clampedToLastScreen(a);
}

Pager::Anchor Pager::linesUp(Anchor a, int count)
{
    for (int i = 0; i < std::max(count, 1); ++i) {
        const Anchor next = lineUp(a);
        a = absolute(a) - absolute(next) > halfScreen() ? moved(a, -halfScreen()) : next;
    }
    return clampedToLastScreen(a);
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
    }
    while (m_pagedSections < m_layout.sectionCount() && m_layout.isLaidOut(m_pagedSections)) {
        const int base = m_layout.sectionTop(m_pagedSections);
        for (const Band& band : m_layout.bands(m_pagedSections))
            placeBand(base + band.top, base + band.bottom);
        ++m_pagedSections;
    }
}

void Pager::placeBand(int top, int bottom)
{
    // A line that does not fit below the page's top starts the next page; a line taller than a
    // screen (a large picture) is cut at screen height.
    const int screen = m_layout.viewHeight();
    while (bottom > m_pageStart + screen) {
        const int next = top > m_pageStart ? top : m_pageStart + screen;
        m_pageStarts.push_back(next);
        m_pageStart = next;
    }
}

double Pager::pageAdvance() const
{
    if (m_pageStarts.size() >= 4)
        return double(m_pageStarts.back() - m_pageStarts.front()) / double(m_pageStarts.size() - 1);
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
    const int rest = std::max(0, last - m_pageStart);
    return int(m_pageStarts.size()) + int(std::ceil(rest / pageAdvance()));
}

int Pager::pageIndexAt(int y)
{
    if (m_layout.sectionCount() == 0)
        return 0;
    if (pageKnownAt(y)) {
        const auto it = std::upper_bound(m_pageStarts.begin(), m_pageStarts.end(), y);
        return std::max(0, int(it - m_pageStarts.begin()) - 1);
    }
    const int index = int(m_pageStarts.size()) - 1 + int((y - m_pageStart) / pageAdvance());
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
