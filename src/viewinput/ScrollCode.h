#pragma once

// The Windows scroll-bar codes, which the scrolling rules of both views are written in. The views
// translate Qt's scroll-bar actions to them; the horizontal codes have the same numbers
// (SB_LINELEFT 0 ... SB_RIGHT 7).
enum ScrollCode {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};
