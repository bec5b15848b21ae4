#pragma once

#include <QAccessibleWidget>

class QMenu;

// What assistive tools see of a CommandMenu: a pop-up menu whose children are its items
// (CommandMenuItemAccessible). Created by Qt through factory() and owned by Qt's accessibility
// cache; the item interfaces are registered with Qt for their actions and go with them.
class CommandMenuAccessible : public QAccessibleWidget {
public:
    explicit CommandMenuAccessible(QMenu* menu);

    // For QAccessible::installFactory.
    static QAccessibleInterface* factory(const QString& className, QObject* object);

    QString text(QAccessible::Text t) const override;
    QAccessibleInterface* parent() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    QMenu* menu() const;
};
