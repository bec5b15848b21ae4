#pragma once

#include <QAccessibleWidget>

#include <vector>

class MPCStatusBar;

// What assistive tools see of the status bar. The bar paints its panes itself, so Qt knows
// nothing of their texts; this interface lists one child per pane (MPCStatusBarPaneAccessible),
// followed by the controls hosted in the panes. Created by Qt through factory() and owned by
// Qt's accessibility cache; it owns the pane interfaces.
class MPCStatusBarAccessible : public QAccessibleWidget {
public:
    explicit MPCStatusBarAccessible(MPCStatusBar* bar);
    ~MPCStatusBarAccessible() override;

    // For QAccessible::installFactory.
    static QAccessibleInterface* factory(const QString& className, QObject* object);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    MPCStatusBar* bar() const;
    int paneCount() const;

    // Registered pane interfaces by pane index, made when first asked for.
    mutable std::vector<QAccessible::Id> m_paneIds;
};
