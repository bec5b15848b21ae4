/*
 * Puts Qt's wheel messages, scroll-bar actions and widget sizes into the terms the views'
 * scrolling rules use. The wheel part alone keeps state, a remainder carried from one message to
 * the next; the other two answer from their arguments.
 */
#include "ViewInput.h"

#include "ScrollCode.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

std::optional<int> ViewInput::wheelDelta(const QWheelEvent& event)
{
    const int delta = event.angleDelta().y();
    const bool smooth = !event.pixelDelta().isNull() || event.phase() != Qt::NoScrollPhase;
    if (!smooth || std::abs(delta) >= kWheelDelta)
        return delta;
    // Smooth steps of 50, 50 and 50 give nothing, nothing and then 150, after which the sum starts
    // from 0 again. A step the other way is taken off what has gathered.
    m_wheelRemainder += delta;
    if (std::abs(m_wheelRemainder) < kWheelDelta)
        return std::nullopt;
    return std::exchange(m_wheelRemainder, 0);
}

int ViewInput::scrollCode(int action)
{
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return SB_LINEUP;
        case QAbstractSlider::SliderSingleStepAdd:
            return SB_LINEDOWN;
        case QAbstractSlider::SliderPageStepSub:
            return SB_PAGEUP;
        case QAbstractSlider::SliderPageStepAdd:
            return SB_PAGEDOWN;
        case QAbstractSlider::SliderMove:
            return SB_THUMBTRACK;
        case QAbstractSlider::SliderToMinimum:
            return SB_TOP;
        case QAbstractSlider::SliderToMaximum:
            return SB_BOTTOM;
        default:
            return -1;
    }
}

QSize ViewInput::clientSize(const QAbstractScrollArea& area)
{
    if (area.isVisible() || !area.testAttribute(Qt::WA_PendingResizeEvent))
        return area.viewport()->size();
    const int frame = 2 * area.frameWidth();
    int width = area.width() - frame;
    int height = area.height() - frame;
    if (area.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        width -= area.verticalScrollBar()->sizeHint().width();
    if (area.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
        height -= area.horizontalScrollBar()->sizeHint().height();
    // Frame and bars can need more than a tiny area has, so neither side goes below 0.
    return QSize(std::max(0, width), std::max(0, height));
}
