#include "UserMessageBox.h"

#include "UserMessage.h"

#include <QApplication>
#include <QMessageBox>

UserMessageBox::UserMessageBox(QObject* parent) : QObject(parent)
{
    connect(&UserMessage::instance(), &UserMessage::shown, this, &UserMessageBox::show);
}

void UserMessageBox::show(const QString& text)
{
    // Messages name files, and a file name is never markup: the text is shown as it is.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Pagora"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
