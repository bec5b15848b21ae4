#include "ScreenPainter.h"

#include "Pager.h"

#include <QPainter>
#include <QTimer>
#include <QtMath>

#include <cstring>
#include <limits>

namespace {

constexpr int kScreenCacheSize = 4;
const QColor kLinkMark(0xcf, 0xe3, 0xff);
const QColor kSelectionMark(0xb5, 0xd5, 0xff);

}  // namespace

ScreenPainter::ScreenPainter(StripLayout& layout, Pager& pager, QObject* parent)
    : QObject(parent), m_layout(layout), m_pager(pager)
{
}

void ScreenPainter::setDevicePixelRatio(qreal ratio)
{
    if (ratio <= 0 || qFuzzyCompare(ratio, m_devicePixelRatio))
        return;
    m_devicePixelRatio = ratio;
    m_screens.clear();
}

void ScreenPainter::setLinkMark(const PageLink& link)
{
    if (link.section == m_linkMark.section && link.start == m_linkMark.start && link.end == m_linkMark.end)
        return;
    m_linkMark = link;
    ++m_marksVersion;
}

void ScreenPainter::setMarks(std::vector<TextRange> marks)
{
    m_marks = std::move(marks);
    ++m_marksVersion;
}

std::vector<std::pair<int, StripLayout::SectionSelection>> ScreenPainter::sectionMarks(int top, int height) const
{
    std::vector<std::pair<int, StripLayout::SectionSelection>> marks;
    if (m_linkMark.section >= 0)
        marks.push_back({m_linkMark.section, {m_linkMark.start, m_linkMark.end, kLinkMark, QColor()}});
    // Only the sections of this screen need their share of the marks.
    const int first = m_layout.sectionAt(top);
    const int last = m_layout.sectionAt(top + height);
    for (const TextRange& mark : m_marks) {
        if (mark.start.isNull() || mark.end.isNull())
            continue;
        for (int section = std::max(first, mark.start.section); section <= std::min(last, mark.end.section);
             ++section) {
            const int from = section == mark.start.section ? mark.start.offset : 0;
            const int to = section == mark.end.section ? mark.end.offset : std::numeric_limits<int>::max();
            if (to > from)
                marks.push_back({section, {from, to, kSelectionMark, QColor()}});
        }
    }
    return marks;
}

QImage ScreenPainter::screen(const Anchor& a)
{
    const int generation = m_layout.generation();
    const int width = m_layout.viewWidth();
    const int height = m_layout.viewHeight();
    const qreal ratio = m_devicePixelRatio;
    // On a high-density screen the screen is drawn at the screen's own resolution, so that the
    // text stays sharp; its size in view pixels stays the one given to Resize.
    const QSize pixels(qCeil(width * ratio), qCeil(height * ratio));
    const bool wholeRatio = qFuzzyCompare(ratio, std::round(ratio));
    m_pager.layOutScreen(a);
    const int top = m_layout.absolute(a);
    const int foot = m_pager.footOf(a);
    // The rows of a kept screen that show the same pixels of the strip as this one: [keepFrom,
    // keepTo) here, `shift` rows further down there.
    const CachedScreen* overlap = nullptr;
    int shift = 0;
    int keepFrom = 0;
    int keepTo = 0;
    for (auto it = m_screens.rbegin(); it != m_screens.rend(); ++it) {
        if (it->generation != generation || it->marks != m_marksVersion || it->image.size() != pixels)
            continue;
        if (it->pos.section == a.section && it->pos.offset == a.offset && it->foot == foot)
            return it->image;
        const int d = top - m_layout.absolute(it->pos);
        const int from = std::max(0, -d);
        const int to = std::min(foot, it->foot - d);
        if (!overlap && wholeRatio && d != 0 && to > from) {
            overlap = &*it;
            shift = d;
            keepFrom = from;
            keepTo = to;
        }
    }

    // A fresh screen-sized buffer costs more in page faults than drawing the text: the oldest
    // cached screen's buffer is recycled when no one else holds it.
    QImage image;
    if (int(m_screens.size()) >= kScreenCacheSize && &m_screens.front() != overlap &&
        m_screens.front().image.size() == pixels && m_screens.front().image.isDetached()) {
        image = std::move(m_screens.front().image);
        m_screens.erase(m_screens.begin());
        overlap = overlap ? overlap - 1 : nullptr;  // the vector moved down by one
    } else {
        image = QImage(pixels, QImage::Format_RGB32);
        image.setDotsPerMeterX(SectionLayout::referenceDevice().dotsPerMeterX());
        image.setDotsPerMeterY(SectionLayout::referenceDevice().dotsPerMeterY());
        image.setDevicePixelRatio(ratio);
    }
    const auto marks = sectionMarks(top, height);
    // A screen that overlaps one drawn before reuses its pixels and draws only the bands that
    // come into view.
    std::vector<std::pair<int, int>> bands;  // top and bottom rows to draw
    if (overlap) {
        const int scale = int(std::round(ratio));
        const qsizetype rowBytes = image.bytesPerLine();
        for (int row = keepFrom * scale; row < keepTo * scale; ++row)
            std::memcpy(image.scanLine(row), overlap->image.constScanLine(row + shift * scale), size_t(rowBytes));
        bands = {{0, keepFrom}, {keepTo, foot}};
    } else {
        bands = {{0, foot}};
    }
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const auto& [from, to] : bands) {
            if (to <= from)
                continue;
            painter.save();
            painter.fillRect(0, from, width, to - from, Qt::white);
            painter.translate(0, from);
            m_layout.draw(painter, top + from, to - from, marks);
            painter.restore();
        }
        if (foot < height)
            painter.fillRect(0, foot, width, height - foot, Qt::white);
    }
    if (int(m_screens.size()) >= kScreenCacheSize)
        m_screens.erase(m_screens.begin());
    m_screens.push_back({a, generation, m_marksVersion, foot, image});
    return image;
}

void ScreenPainter::prefetch(std::function<Anchor()> where)
{
    if (m_prefetchQueued)
        return;
    m_prefetchQueued = true;
    QTimer::singleShot(0, this, [this, where = std::move(where)] {
        m_prefetchQueued = false;
        screen(where());
    });
}
