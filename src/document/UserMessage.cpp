#include "UserMessage.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString&)>& handler()
{
    static std::function<void(const QString&)> instance;
    return instance;
}
}  // namespace

void UserMessage::show(const QString& text)
{
    if (handler()) {
        handler()(text);
        return;
    }
    QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Pagora"), text, QMessageBox::Ok);
}

void UserMessage::setHandler(std::function<void(const QString&)> h)
{
    handler() = std::move(h);
}
