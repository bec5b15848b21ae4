#pragma once

// A stop on the command route (active view, document, frame, application). A command is enabled
// exactly when some target on the route handles it; the first target that handles it runs it.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    virtual bool handlesCommand(int id) const = 0;
    // Runs the command; only called when handlesCommand(id) is true.
    virtual void onCommand(int id) = 0;
};
