/*
 * Answers accessibility queries about one painted pane by asking the bar each time, so text and
 * rectangle follow the bar's current contents. The pane is known only by its index, and the bar is
 * held through a QPointer that turns null when the bar is destroyed. Text and rectangle therefore
 * come back empty once the bar or the pane is gone.
 */
#include "MPCStatusBarPaneAccessible.h"

#include "MPCStatusBar.h"

#include <QWindow>

MPCStatusBarPaneAccessible::MPCStatusBarPaneAccessible(MPCStatusBar* bar, int index) : m_bar(bar), m_index(index) {}

bool MPCStatusBarPaneAccessible::isValid() const
{
    // Panes can be taken away by a new set of indicators; their interfaces then stand for nothing.
    return m_bar && m_index < m_bar->GetCount();
}

QWindow* MPCStatusBarPaneAccessible::window() const
{
    return m_bar ? m_bar->window()->windowHandle() : nullptr;
}

QAccessibleInterface* MPCStatusBarPaneAccessible::parent() const
{
    return m_bar ? QAccessible::queryAccessibleInterface(m_bar.data()) : nullptr;
}

QString MPCStatusBarPaneAccessible::text(QAccessible::Text t) const
{
    if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
        return QString();
    return m_bar->GetPaneText(m_index);
}

QRect MPCStatusBarPaneAccessible::rect() const
{
    if (!isValid())
        return QRect();
    const QRect item = m_bar->GetItemRect(m_index);
    // Screen coordinates are expected here, while the item's rectangle is the bar's own; mapping
    // moves only the corner.
    return QRect(m_bar->mapToGlobal(item.topLeft()), item.size());
}

QAccessible::State MPCStatusBarPaneAccessible::state() const
{
    QAccessible::State state;
    state.readOnly = true;
    state.invisible = !m_bar || !m_bar->isVisible();
    return state;
}
