#pragma once

// The desktop's session bus, which Qt's accessibility bridge on X11 asks for on the window's thread
// while the window is built (the first widget that announces a change). Where no session bus is
// running yet, D-Bus starts one for the display then, and the window waits for it.
class SessionBus {
public:
    // On X11, connects to the session bus in a thread of its own, so that starting one overlaps
    // the window's making; the bridge then finds the connection made, or nearly.
    static void connectInBackground();
};
