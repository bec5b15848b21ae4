#pragma once

#include <QString>

// A snapshot of one status-bar pane, taken while the panes are rebuilt around an insertion.
class MPCStatusBarPane {
public:
    MPCStatusBarPane() = default;
    MPCStatusBarPane(quint32 id, int width, quint32 style, QString text)
        : paneId(id), paneWidth(width), paneStyle(style), paneText(std::move(text))
    {
    }

    quint32 paneId = 0;
    int paneWidth = 0;
    quint32 paneStyle = 0;
    QString paneText;
};
