#pragma once

#include <QString>
#include <QTemporaryDir>

// Points the program's settings and its data folder ($XDG_DATA_HOME, "data" inside) at a folder
// of the test's own, empty when made and removed at the end, so that a suite never reads or
// writes a reader's own settings. Made before the first settings are read (a member of the test
// object does, or the first line of a suite's own main()).
class TempSettings {
public:
    TempSettings();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    // Forgets where books were left, so that the next open of any book starts at its beginning,
    // as its first open does.
    static void forgetReadingPlaces();

private:
    QTemporaryDir m_dir;
};
