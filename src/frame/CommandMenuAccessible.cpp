/*
 * Presents a menu to assistive tools as a tree: the menu bar's item above it, one child per action
 * below. Qt asks the factory for an interface, and from there child() makes an item interface on
 * first request and hands back the registered one afterwards. No list of items is kept; indexes
 * are positions in the menu's current actions, so they shift when actions are added or removed.
 */
#include "CommandMenuAccessible.h"

#include "CommandMenuItemAccessible.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

CommandMenuAccessible::CommandMenuAccessible(QMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

QAccessibleInterface* CommandMenuAccessible::factory(const QString& className, QObject* object)
{
    // A null answer leaves the object to other factories.
    if (className == QLatin1String("CommandMenu"))
        return new CommandMenuAccessible(static_cast<QMenu*>(object));
    return nullptr;
}

QMenu* CommandMenuAccessible::menu() const
{
    return static_cast<QMenu*>(widget());
}

QString CommandMenuAccessible::text(QAccessible::Text t) const
{
    // A name set on the widget wins; otherwise the title "&File" is read as "File".
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
        return CommandMenuItemAccessible::commandName(menu()->title());
    return QAccessibleWidget::text(t);
}

QAccessibleInterface* CommandMenuAccessible::parent() const
{
    // The menu bar's item that opens this menu, as Qt's own menus have it.
    QAction* opener = menu()->menuAction();
    for (QObject* candidate : opener->associatedObjects()) {
        if (auto* bar = qobject_cast<QMenuBar*>(candidate)) {
            QAccessibleInterface* barInterface = QAccessible::queryAccessibleInterface(bar);
            const int index = bar->actions().indexOf(opener);
            if (barInterface && index >= 0)
                return barInterface->child(index);
        }
    }
    return QAccessibleWidget::parent();
}

int CommandMenuAccessible::childCount() const
{
    return int(menu()->actions().size());
}

QAccessibleInterface* CommandMenuAccessible::child(int index) const
{
    QAction* action = menu()->actions().value(index);
    if (!action)
        return nullptr;
    // Qt keeps one interface per action and deletes it with the action.
    if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(action))
        return known;
    auto* item = new CommandMenuItemAccessible(menu(), action);
    // Without registration the lookup above would not find this item, and each call would make a
    // new one.
    QAccessible::registerAccessibleInterface(item);
    return item;
}

int CommandMenuAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // A submenu is a child of its item, not of this menu.
    if (!child || child->role() == QAccessible::PopupMenu)
        return -1;
    return int(menu()->actions().indexOf(qobject_cast<QAction*>(child->object())));
}

QAccessibleInterface* CommandMenuAccessible::childAt(int x, int y) const
{
    QAction* action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
    return action ? child(int(menu()->actions().indexOf(action))) : nullptr;
}
