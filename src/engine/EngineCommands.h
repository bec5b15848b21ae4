#pragma once

// Command codes of LVDocView::doCommand. The numbers are part of the engine's interface: the
// views send them as they are.
enum LVDocCmd {
    DCMD_BEGIN = 100,     // to the beginning; records the position left unless already on the first page
    DCMD_LINEUP = 101,    // up by `param` lines
    DCMD_PAGEUP = 102,    // back by `param` screens
    DCMD_PAGEDOWN = 103,  // forward by `param` screens
    DCMD_LINEDOWN = 104,  // down by `param` lines
    DCMD_END = 110,       // to the last screen; records the position left unless already on the last page
    DCMD_GO_POS = 111,    // to the document position `param`, in pixels from the top of the strip
};
