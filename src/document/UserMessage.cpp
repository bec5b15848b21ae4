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
    // Messages name files, and a file name is never markup: the text is shown as it is.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Pagora"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void UserMessage::setHandler(std::function<void(const QString&)> h)
{
    handler() = std::move(h);
}
