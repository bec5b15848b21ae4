#include "MouseSelection.h"

#include "EngineCommands.h"

#include <QApplication>

void MouseSelection::reset()
{
    *this = MouseSelection();
}

void MouseSelection::press(LVDocView& view, const QPoint& point)
{
    // A press on a link may be a click that follows it, or the start of a drag.
    m_pressPoint = point;
    m_pressedLink = view.getLinkByPoint(point);
    m_selAnchor = view.getNodeByPoint(point);
    clear(view);
    // Qt holds the mouse for the widget the button went down on until it goes up.
    m_capturing = true;
}

bool MouseSelection::move(LVDocView& view, const QPoint& point, bool leftButton)
{
    if (!leftButton)
        return false;
    if (m_pressedLink.section >= 0 && (point - m_pressPoint).manhattanLength() >= QApplication::startDragDistance())
        m_pressedLink = {};
    m_bSelecting = true;
    markTo(view, point);
    return true;
}

PageLink MouseSelection::release()
{
    m_bSelecting = false;
    m_capturing = false;
    return std::exchange(m_pressedLink, {});
}

bool MouseSelection::tick(LVDocView* book, const QPoint& cursor, int height, bool buttonDown)
{
    // Autoscroll: while a drag holds the cursor still above or below the window, one line a tick.
    // A drag whose button-up never arrived (a dialog took the mouse) ends here.
    if (m_capturing && !buttonDown)
        m_capturing = false;
    if (!m_capturing || !book)
        return false;
    LVDocView& view = *book;
    if (cursor.y() != m_nLastCursorY) {
        m_nLastCursorY = cursor.y();
        return false;
    }
    bool changed = false;
    if (cursor.y() > height)
        changed = view.doCommand(DCMD_LINEDOWN, 1);
    else if (cursor.y() < 0)
        changed = view.doCommand(DCMD_LINEUP, 1);
    if (m_bSelecting) {
        // What is marked is what Copy copies, also after the last ticks of a drag.
        markTo(view, cursor);
        changed = true;
    }
    return changed;
}

void MouseSelection::selectAll(LVDocView& view)
{
    m_selRange = {view.getNodeByPoint(QPoint(0, -view.GetPos())),
                  view.getNodeByPoint(QPoint(view.GetWidth(), view.GetFullHeight()))};
    LVDocView::orderRange(m_selRange);
    view.selectRange(m_selRange);
}

void MouseSelection::clear(LVDocView& view)
{
    view.clearSelection();
    m_selRange = {};
}

void MouseSelection::markTo(LVDocView& view, const QPoint& point)
{
    m_selRange = {m_selAnchor, view.getNodeByPoint(point)};
    LVDocView::orderRange(m_selRange);
    view.selectRange(m_selRange);
}
