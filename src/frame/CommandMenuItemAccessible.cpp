/*
 * Answers assistive tools' questions about a single menu item by reading the menu and the action
 * at the moment of the call, so nothing needs updating when text, shortcut or state changes. Both
 * are held by guarded pointers that turn null when the object is deleted, so they are checked
 * before use. The displayed text is split at the tab: commandName() takes the part before it,
 * key() the part after, and keyBindingsForAction() passes that key on. Actions are listed by
 * actionNames() and carried out by doAction().
 */
#include "CommandMenuItemAccessible.h"

#include <QAction>
#include <QMenu>
#include <QWindow>

CommandMenuItemAccessible::CommandMenuItemAccessible(QMenu* menu, QAction* action) : m_menu(menu), m_action(action) {}

QString CommandMenuItemAccessible::commandName(const QString& itemText)
{
    const QString label = itemText.section(u'\t', 0, 0);
    QString name;
    name.reserve(label.size());
    // For "Save && Quit" the first '&' moves i to the second, which is copied, giving "Save &
    // Quit". A '&' at the very end is dropped.
    for (qsizetype i = 0; i < label.size(); ++i) {
        // A lone '&' marks the mnemonic; "&&" stands for one '&'.
        if (label[i] == u'&' && i + 1 < label.size())
            ++i;
        else if (label[i] == u'&')
            continue;
        name += label[i];
    }
    return name;
}

bool CommandMenuItemAccessible::isValid() const
{
    return m_menu && m_action;
}

QObject* CommandMenuItemAccessible::object() const
{
    return m_action;
}

QWindow* CommandMenuItemAccessible::window() const
{
    if (!m_menu)
        return nullptr;
    // A menu not yet shown may have no window of its own, so its interface is asked for one.
    if (QWindow* own = m_menu->windowHandle())
        return own;
    QAccessibleInterface* menuInterface = parent();
    return menuInterface ? menuInterface->window() : nullptr;
}

QAccessibleInterface* CommandMenuItemAccessible::parent() const
{
    return m_menu ? QAccessible::queryAccessibleInterface(m_menu.data()) : nullptr;
}

QAccessibleInterface* CommandMenuItemAccessible::child(int index) const
{
    if (index == 0 && m_action && m_action->menu())
        return QAccessible::queryAccessibleInterface(m_action->menu());
    return nullptr;
}

int CommandMenuItemAccessible::childCount() const
{
    return m_action && m_action->menu() ? 1 : 0;
}

int CommandMenuItemAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    return child && m_action && m_action->menu() && child->object() == m_action->menu() ? 0 : -1;
}

QAccessibleInterface* CommandMenuItemAccessible::childAt(int, int) const
{
    return nullptr;
}

QString CommandMenuItemAccessible::key() const
{
    if (!m_action)
        return QString();
    // The key the menu shows: the hint after the tab, else the shortcut's own name.
    const qsizetype tab = m_action->text().indexOf(u'\t');
    // The hint wins even over a shortcut: "Zoom in\t+" gives "+" whatever keys the action has.
    // Without a tab, the shortcut is given in the platform's notation.
    if (tab >= 0)
        return m_action->text().mid(tab + 1);
    return m_action->shortcut().toString(QKeySequence::NativeText);
}

QString CommandMenuItemAccessible::text(QAccessible::Text t) const
{
    if (!m_action || m_action->isSeparator())
        return QString();
    switch (t) {
        case QAccessible::Name:
            return commandName(m_action->text());
        case QAccessible::Accelerator:
            return key();
        case QAccessible::Help:
            return m_action->whatsThis();
        default:
            return QString();
    }
}

QRect CommandMenuItemAccessible::rect() const
{
    if (!isValid())
        return QRect();
    // The geometry is relative to the menu, while assistive tools expect screen coordinates.
    const QRect item = m_menu->actionGeometry(m_action);
    return QRect(m_menu->mapToGlobal(item.topLeft()), item.size());
}

QAccessible::Role CommandMenuItemAccessible::role() const
{
    return m_action && m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
}

QAccessible::State CommandMenuItemAccessible::state() const
{
    QAccessible::State state;
    // Once the menu or the action is gone, only the invalid flag is set.
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.invisible = !m_menu->isVisible() || !m_action->isVisible();
    state.focusable = !m_action->isSeparator();
    state.focused = m_menu->activeAction() == m_action;
    state.hotTracked = state.focused;
    state.disabled = !m_action->isEnabled();
    state.checkable = m_action->isCheckable();
    state.checked = m_action->isChecked();
    state.hasPopup = m_action->menu() != nullptr;
    return state;
}

void* CommandMenuItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast comes before the conversion to void*, because the action part of this object lies
    // at another address than its first base.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList CommandMenuItemAccessible::actionNames() const
{
    if (!m_action || m_action->isSeparator() || !m_action->isEnabled())
        return {};
    if (m_action->menu())
        return {showMenuAction()};
    return {pressAction()};
}

void CommandMenuItemAccessible::doAction(const QString& actionName)
{
    // The item may have been disabled since its actions were listed.
    if (!isValid() || !m_action->isEnabled())
        return;
    if (actionName == pressAction()) {
        // As a click on the item: the menu closes and the command runs.
        m_menu->hide();
        m_action->trigger();
    } else if (actionName == showMenuAction()) {
        m_menu->setActiveAction(m_action);
    }
}

QStringList CommandMenuItemAccessible::keyBindingsForAction(const QString& actionName) const
{
    const QString binding = key();
    // The key runs the command, so it belongs to the press action; a submenu's show action gets
    // none.
    if (actionName != pressAction() || binding.isEmpty())
        return {};
    return {binding};
}
