#pragma once

#include <QString>

// How the File menu shows an entry of the recent-file list.
class RecentFileText {
public:
    // "&N " and the path with native separators, its start cut to "..." past 60 characters.
    // Control characters (a tab would open the item's key column, a line feed would vanish)
    // become their visible pictures, and '&' is no mnemonic.
    static QString of(int index, const QString& path);

private:
    static constexpr int kNameWidth = 60;
};
