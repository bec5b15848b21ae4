#pragma once

#include <QObject>

// Shows the program's messages (UserMessage) as modal message boxes titled "Pagora", over the
// active window, for as long as it exists.
class UserMessageBox : public QObject {
    Q_OBJECT
public:
    explicit UserMessageBox(QObject* parent = nullptr);

    static void show(const QString& text);
};
