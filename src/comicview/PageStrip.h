#pragma once

#include <QtGlobal>

// The strip the comic view scrolls through: every page of the archive stacked, each as tall as
// the current page box, so that the vertical thumb tells the place in the archive. A strip taller
// than kMaxScrollRange is told to the bar on a scaled range.
class PageStrip {
public:
    // The vertical bar works on a scaled range once the strip is taller than this.
    static constexpr int kMaxScrollRange = 30000;

    // Lays the strip out for `pages` boxes `pageHeight` tall, seen `clientHeight` at a time.
    void layOut(int pages, int pageHeight, int clientHeight);

    qint64 length() const { return qint64(m_pages) * m_pageHeight; }
    // The bar's range: the strip, or the scaled range.
    int barMaximum() const { return m_largeRange ? kMaxScrollRange : int(length()); }
    // The thumb for a place `offset` pixels into page `page`.
    int thumb(int page, qint64 offset) const;
    // How far the thumb moves from one page to the next.
    float pageStep(int clientHeight) const;
    // The page a thumb at `position` stands in.
    int pageAt(int position, int clientHeight) const;

    bool isLargeRange() const { return m_largeRange; }
    float scale() const { return m_scale; }

private:
    int m_pages = 0;
    int m_pageHeight = 0;
    bool m_largeRange = false;
    float m_scale = 1.0f;
};
