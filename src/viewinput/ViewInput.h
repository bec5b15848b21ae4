#pragma once

#include <QSize>

#include <optional>

class QAbstractScrollArea;
class QWheelEvent;

// The input plumbing both views share: wheel messages added up to notches, a scroll bar's actions
// as the scroll codes the views' rules are written in, and the client area a view will have.
class ViewInput {
public:
    // One notch of a wheel, as Windows counts it.
    static constexpr int kWheelDelta = 120;

    // The vertical delta to act on for a wheel message: a plain wheel's message as it comes; the
    // small steps of a touchpad or a free-spinning wheel added up until they make a notch, and
    // nothing until then (the message is then the view's, and used up).
    std::optional<int> wheelDelta(const QWheelEvent& event);

    // The scroll code (ScrollCode) a scroll bar's action stands for; -1 for none.
    static int scrollCode(int action);

    // The size of the area's viewport. A view not shown yet has not placed its viewport: the client
    // is then what the view will give it, less the bars its policies always show.
    static QSize clientSize(const QAbstractScrollArea& area);

private:
    int m_wheelRemainder = 0;
};
