/*
 * Hands a text to the installed handler, or, when none is set, emits it from a single shared
 * object made on first use.
 */
#include "UserMessage.h"

namespace {
std::function<void(const QString&)>& handler()
{
    static std::function<void(const QString&)> instance;
    return instance;
}
}  // namespace

UserMessage& UserMessage::instance()
{
    // Never deleted, so it outlasts the destruction of statics.
    static UserMessage* messages = new UserMessage;
    return *messages;
}

void UserMessage::show(const QString& text)
{
    if (handler()) {
        handler()(text);
        return;
    }
    emit instance().shown(text);
}

void UserMessage::setHandler(std::function<void(const QString&)> h)
{
    handler() = std::move(h);
}
