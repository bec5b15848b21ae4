/*
 * Converts between places in the page strip and scroll-bar positions, using the sizes and scale
 * layOut last stored.
 */
#include "PageStrip.h"

#include <algorithm>

void PageStrip::layOut(int pages, int pageHeight, int clientHeight)
{
    m_pages = pages;
    m_pageHeight = pageHeight;
    const qint64 total = length();
    if (total > kMaxScrollRange) {
        m_largeRange = true;
        // 100 pages of 1000 seen 800 at a time give 100000 / 29200, about 3.42, putting page 50
        // near thumb 14600.
        m_scale = float(double(total) / double(kMaxScrollRange - clientHeight));
    } else {
        m_largeRange = false;
        m_scale = 1.0f;
    }
}

int PageStrip::thumb(int page, qint64 offset) const
{
    const qint64 position = offset + qint64(page) * m_pageHeight;
    return int(float(position) / m_scale);
}

float PageStrip::pageStep(int clientHeight) const
{
    const qint64 span = m_largeRange ? kMaxScrollRange - clientHeight : length() - clientHeight;
    return m_pages > 0 ? float(span) / float(m_pages) : 0.0f;
}

int PageStrip::pageAt(int position, int clientHeight) const
{
    const float per = pageStep(clientHeight);
    // No pages, or a strip no taller than the window, gives no usable divisor.
    if (per <= 0.0f)
        return 0;
    const int page = int(float(position) / per);
    // A thumb at the span's end divides to the page count, one past the last index.
    return std::clamp(page, 0, std::max(0, m_pages - 1));
}
