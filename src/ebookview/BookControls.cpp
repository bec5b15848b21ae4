/*
 * Translates keys, wheel turns and scroll-bar codes into calls on the open book's view. The
 * handlers return true when they used the input; on false they have left the view alone, and the
 * caller may treat the input otherwise. Nothing is remembered between calls, so each result
 * depends on the arguments and the view's present state. Thumb positions pass through thumbSnap()
 * before they are turned into document positions.
 */
#include "BookControls.h"

#include "EngineCommands.h"
#include "LVDocView.h"
#include "ScrollCode.h"
#include "ViewInput.h"

bool BookControls::key(LVDocView& view, int key, Qt::KeyboardModifiers modifiers)
{
    const bool keypad = modifiers & Qt::KeypadModifier;
    switch (key) {
        case Qt::Key_Backspace:
            view.goBack();
            return true;
        case Qt::Key_Tab:
            if (modifiers & Qt::ShiftModifier)
                view.selectPrevPageLink(true);
            else
                view.selectNextPageLink(true);
            return true;
        // Qt usually reports Shift+Tab as this key of its own, so both forms lead to the previous
        // link.
        case Qt::Key_Backtab:
            view.selectPrevPageLink(true);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            view.goSelectedLink();
            return true;
        case Qt::Key_PageUp:
            view.doCommand(DCMD_PAGEUP, 1);
            return true;
        case Qt::Key_PageDown:
            view.doCommand(DCMD_PAGEDOWN, 1);
            return true;
        case Qt::Key_Space:
            // As in other readers: a screen on, with Shift a screen back.
            view.doCommand(modifiers & Qt::ShiftModifier ? DCMD_PAGEUP : DCMD_PAGEDOWN, 1);
            return true;
        case Qt::Key_End:
            view.doCommand(DCMD_END, 0);
            return true;
        case Qt::Key_Home:
            view.doCommand(DCMD_BEGIN, 0);
            return true;
        case Qt::Key_Up:
            view.doCommand(DCMD_LINEUP, 1);
            return true;
        case Qt::Key_Down:
            view.doCommand(DCMD_LINEDOWN, 1);
            return true;
        case Qt::Key_Plus:
        case Qt::Key_Minus:
            // Plus and minus on the main keyboard are not the book's and go back to the caller.
            if (!keypad)
                return false;
            view.ZoomFont(key == Qt::Key_Plus ? +1 : -1);
            return true;
        default:
            return false;
    }
}

bool BookControls::wheel(LVDocView& view, int delta, Qt::KeyboardModifiers modifiers)
{
    // Integer division drops the fraction, so a turn of less than a notch either way gives 0. The
    // remainder is not kept for the next call. From one notch on, only the sign of the result
    // matters.
    const int notches = delta / ViewInput::kWheelDelta;
    if (notches == 0)
        return false;
    // With Ctrl the wheel zooms, a step a notch, as the keypad's + and - do.
    if (modifiers & Qt::ControlModifier)
        view.ZoomFont(notches > 0 ? +1 : -1);
    else
        // One message moves three lines whatever its size.
        view.doCommand(notches < 0 ? DCMD_LINEDOWN : DCMD_LINEUP, 3);
    return true;
}

bool BookControls::scroll(LVDocView& view, int code, unsigned int position)
{
    switch (code) {
        case SB_LINEUP:
            view.doCommand(DCMD_LINEUP, 1);
            return true;
        case SB_LINEDOWN:
            view.doCommand(DCMD_LINEDOWN, 1);
            return true;
        case SB_PAGEUP:
            view.doCommand(DCMD_PAGEUP, 1);
            return true;
        case SB_PAGEDOWN:
            view.doCommand(DCMD_PAGEDOWN, 1);
            return true;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: {
            // The scroll info is brought up to date first, since both the snap to the end and the
            // conversion below work in the bar's units, not in document positions.
            view.updateScrollInfo();
            const unsigned int p = thumbSnap(position, view.getScrollInfo().maxpos);
            view.doCommand(DCMD_GO_POS, view.scrollPosToDocPos(int(p)));
            return true;
        }
        case SB_TOP:
            view.doCommand(DCMD_BEGIN, 0);
            return true;
        case SB_BOTTOM:
            view.doCommand(DCMD_END, 0);
            return true;
        case SB_ENDSCROLL:
            // The target is the view's own position; the thumb's position is not used for this
            // code.
            view.doCommand(DCMD_GO_POS, view.GetPos());
            return true;
        default:
            return false;
    }
}

unsigned int BookControls::thumbSnap(unsigned int position, int maximum)
{
    const float factor = 0.995f;
    // With a maximum of 1000, a thumb at 996 gives 1000 and one at 994 stays. A position beyond
    // the maximum is brought back to it as well. Without the snap, a drop just short of the end
    // would miss the book's last lines.
    if (double(maximum) * double(factor) <= double(position))
        return unsigned(maximum);
    return position;
}
