/*
 * Presents the bar's painted panes and its hosted controls as one list of children. Indexes below
 * the pane count are panes; the rest are the base class's children shifted up by that count, an
 * order shared by child, indexOfChild and childAt. Pane interfaces are made on demand, registered
 * with Qt and remembered by id until the destructor deletes them.
 */
#include "MPCStatusBarAccessible.h"

#include "MPCStatusBar.h"
#include "MPCStatusBarPaneAccessible.h"

MPCStatusBarAccessible::MPCStatusBarAccessible(MPCStatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}

MPCStatusBarAccessible::~MPCStatusBarAccessible()
{
    // Pane interfaces have no QObject whose end would make Qt drop them, so they are deleted by
    // id.
    for (QAccessible::Id id : m_paneIds)
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* MPCStatusBarAccessible::factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("MPCStatusBar"))
        return new MPCStatusBarAccessible(static_cast<MPCStatusBar*>(object));
    return nullptr;
}

MPCStatusBar* MPCStatusBarAccessible::bar() const
{
    return static_cast<MPCStatusBar*>(widget());
}

int MPCStatusBarAccessible::paneCount() const
{
    return bar()->GetCount();
}

int MPCStatusBarAccessible::childCount() const
{
    return paneCount() + QAccessibleWidget::childCount();
}

QAccessibleInterface* MPCStatusBarAccessible::child(int index) const
{
    if (index < 0)
        return nullptr;
    if (index >= paneCount())
        return QAccessibleWidget::child(index - paneCount());
    // Fills every gap up to the index, so that a position in m_paneIds is also the pane's index:
    // with one pane registered, asking for 3 makes 1, 2 and 3.
    while (int(m_paneIds.size()) <= index) {
        auto* pane = new MPCStatusBarPaneAccessible(bar(), int(m_paneIds.size()));
        m_paneIds.push_back(QAccessible::registerAccessibleInterface(pane));
    }
    return QAccessible::accessibleInterface(m_paneIds[size_t(index)]);
}

int MPCStatusBarAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child)
        return -1;
    // The bar may have fewer panes now than were registered; leftover ids must not match, as their
    // indexes now belong to hosted controls.
    for (size_t i = 0; i < m_paneIds.size() && int(i) < paneCount(); ++i) {
        if (QAccessible::accessibleInterface(m_paneIds[i]) == child)
            return int(i);
    }
    const int widgetIndex = QAccessibleWidget::indexOfChild(child);
    // With 4 panes, the first hosted control is child 4.
    return widgetIndex < 0 ? -1 : paneCount() + widgetIndex;
}

QAccessibleInterface* MPCStatusBarAccessible::childAt(int x, int y) const
{
    // Hosted controls lie on their panes and are what the pointer is over.
    if (QAccessibleInterface* control = QAccessibleWidget::childAt(x, y))
        return control;
    const QPoint local = bar()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < paneCount(); ++i) {
        if (bar()->GetItemRect(i).contains(local))
            return child(i);
    }
    return nullptr;
}
