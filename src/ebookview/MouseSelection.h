#pragma once

#include <QPoint>

#include "LVDocView.h"

// What the left button does on a book: a press and release on a link without a drag between is a
// click on it; a drag marks text from where it went down to where the pointer is, and goes on
// line by line while the pointer is held still above or below the window. The view forwards its
// mouse and timer events; points are in the window's coordinates.
class MouseSelection {
public:
    void reset();
    // The button went down at `point`.
    void press(LVDocView& view, const QPoint& point);
    // The pointer moved; true when the marks changed.
    bool move(LVDocView& view, const QPoint& point, bool leftButton);
    // The button went up at `point`: the link it clicked, section -1 when it was no click.
    PageLink release();
    // A timer tick with the pointer at `cursor` over a window `height` high: one line of
    // autoscroll while a drag holds the pointer still past an edge. True when the screen changed.
    // Without a book (null) it only ends a drag whose button is up.
    bool tick(LVDocView* book, const QPoint& cursor, int height, bool buttonDown);
    // Marks the whole book.
    void selectAll(LVDocView& view);
    // Forgets the marks (a link was followed).
    void clear(LVDocView& view);

    // The view's own copy of the marks, which Copy copies.
    const TextRange& selection() const { return m_selRange; }
    bool dragging() const { return m_capturing; }

private:
    void markTo(LVDocView& view, const QPoint& point);

    TextPoint m_selAnchor;
    TextRange m_selRange;
    int m_nLastCursorY = -1;
    bool m_bSelecting = false;
    // The left button went down on the book and is not up yet: the drag holds the mouse.
    bool m_capturing = false;
    // The link the left button went down on, until the button goes up or the pointer moves off
    // by a drag's distance.
    PageLink m_pressedLink;
    QPoint m_pressPoint;
};
