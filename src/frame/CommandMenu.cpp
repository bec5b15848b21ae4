/*
 * Builds a command menu and, with the first one, installs the accessibility factory once for them
 * all.
 */
#include "CommandMenu.h"

#include "CommandMenuAccessible.h"

#include <QAccessible>

CommandMenu::CommandMenu(const QString& title, QWidget* parent) : QMenu(title, parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&CommandMenuAccessible::factory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}
