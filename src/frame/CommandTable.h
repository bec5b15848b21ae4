#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVector>

// The program's commands, declared once: the menu, the accelerators, the toolbar and the
// status-bar prompts are all built from this table.
struct CommandInfo {
    int id;
    const char* menuText;      // with the key hint after a tab; null when the command has no menu item
    QList<QKeySequence> keys;  // the accelerators, the one the menu shows first; none for most
    const char* prompt;        // shown in the status bar while highlighted or hovered; null for none
    const char* tooltip;       // null for none
    const char* icon;          // toolbar image in the resources; null when the command has no button
};

class CommandTable {
public:
    static const QVector<CommandInfo>& commands();
    static const CommandInfo* find(int id);

    // Menu layout: the two pop-ups with their items; 0 is a separator.
    struct Menu {
        const char* title;
        QVector<int> items;
    };
    static const QVector<Menu>& menus();

    // Toolbar slots in order; 0 is a separator.
    static const QVector<int>& toolbarSlots();

    static QString idleText() { return QStringLiteral("Ready"); }
    static QString recentFilePrompt() { return QStringLiteral("Open this document"); }
};
