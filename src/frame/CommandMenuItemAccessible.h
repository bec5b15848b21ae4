#pragma once

#include <QAccessibleInterface>
#include <QPointer>

class QAction;
class QMenu;

// One item of a CommandMenu as assistive tools see it. The item's text shows the key after a
// tab; the name is the part before it without the mnemonic marker ("First Page", "Open..."), and
// the key is given once, as the item's key binding: the action's shortcut, or the key the text
// names when the key belongs to the view (Home, Page Up, ...).
class CommandMenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CommandMenuItemAccessible(QMenu* menu, QAction* action);

    // "&Open...\tCtrl+O" gives "Open..."; "Save && Quit" gives "Save & Quit".
    static QString commandName(const QString& itemText);

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QString key() const;

    QPointer<QMenu> m_menu;
    QPointer<QAction> m_action;
};
