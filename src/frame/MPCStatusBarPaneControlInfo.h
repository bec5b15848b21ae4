#pragma once

#include <QPointer>
#include <QWidget>

// A control hosted in a status-bar pane. When ownsControl is true the status bar deletes the
// control with itself; otherwise the control's owner does.
class MPCStatusBarPaneControlInfo {
public:
    QPointer<QWidget> hostedWnd;
    quint32 paneId = 0;
    bool ownsControl = true;
};
