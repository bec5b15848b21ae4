#pragma once

#include <QString>

#include <functional>

// The program's message boxes: fixed English texts with an OK button, titled "Pagora". Tests
// install a handler to see the texts instead of a modal box.
class UserMessage {
public:
    static void show(const QString& text);
    static void setHandler(std::function<void(const QString&)> handler);
};
