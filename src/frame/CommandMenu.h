#pragma once

#include <QMenu>

// A pop-up of the program's commands. Its items show their key after a tab ("First Page\tHome"),
// which Qt would read out as part of the item's name; this menu is given an accessibility
// interface of its own (CommandMenuAccessible) that names each item by its command alone and
// gives the key apart, once.
class CommandMenu : public QMenu {
    Q_OBJECT
public:
    explicit CommandMenu(const QString& title, QWidget* parent = nullptr);
};
