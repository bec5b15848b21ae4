#pragma once

#include <QAccessibleInterface>
#include <QPointer>

class MPCStatusBar;

// One status-bar pane as assistive tools see it: static text whose name and value are the
// pane's text. The pane is drawn by the bar and has no object of its own; the bar's interface
// (MPCStatusBarAccessible) makes and owns these.
class MPCStatusBarPaneAccessible : public QAccessibleInterface {
public:
    MPCStatusBarPaneAccessible(MPCStatusBar* bar, int index);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override;

private:
    QPointer<MPCStatusBar> m_bar;
    int m_index;
};
