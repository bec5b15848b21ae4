#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The program's messages: fixed English texts that the reader acknowledges. They leave by the
// `shown` signal, and the frame shows them as message boxes titled "Pagora" (UserMessageBox).
// Tests install a handler to see the texts instead.
class UserMessage : public QObject {
    Q_OBJECT
public:
    static UserMessage& instance();
    static void show(const QString& text);
    static void setHandler(std::function<void(const QString&)> handler);

signals:
    // A message for the reader; whoever shows it does so before the signal returns.
    void shown(const QString& text);

private:
    UserMessage() = default;
};
