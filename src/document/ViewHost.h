#pragma once

class CommandTarget;

// What the document needs of the window that shows it: which kind of view fills its pane, and a
// way to put the other kind there. The main frame implements it.
class ViewHost {
public:
    enum class ViewKind { Ebook, Comic };

    virtual ~ViewHost() = default;
    virtual bool hasPaneView(ViewKind kind) const = 0;
    // Replaces the pane's view by a new one of `kind`; false when none could be made (the old
    // view then stays).
    virtual bool createPaneView(ViewKind kind) = 0;
};
