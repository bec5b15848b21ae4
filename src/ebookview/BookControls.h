#pragma once

#include <Qt>

class LVDocView;

// What the keyboard, the wheel and the scroll bar's codes do to an open book, in the engine's
// commands. The view forwards them once it knows a book is open, and refreshes the screen when
// one of these says it was used.
class BookControls {
public:
    // True when the key is one of the book's (reading keys, links, keypad zoom).
    static bool key(LVDocView& view, int key, Qt::KeyboardModifiers modifiers);
    // `delta` in eighths of a degree: three lines a notch, or with Ctrl a zoom step a notch.
    // Less than a notch is not used.
    static bool wheel(LVDocView& view, int delta, Qt::KeyboardModifiers modifiers);
    // A scroll-bar code (SB_*) with the thumb's position where it counts.
    static bool scroll(LVDocView& view, int code, unsigned int position);

    // A thumb dropped within half a percent of the bar's end means the end.
    static unsigned int thumbSnap(unsigned int position, int maximum);
};
