#pragma once

#include <QString>

#include <optional>

class QSettings;

// Where each book was left, kept in the profile's "Reading Places" group for the last
// kMaxBooks books. A book is known by its path, size and modification time together, so a file
// that changed is a new book. The place of a reflowable book is its top line's character in the
// text (section and offset), which holds at any window size and font size, with the font size;
// a comic's is its page. Entries are checked as they are read: a damaged or foreign one reads as
// no place, and a write keeps every entry but those past the bound.
class ReadingPlaces {
public:
    static constexpr int kMaxBooks = 200;

    struct Place {
        int section = 0;  // a comic's page
        int offset = 0;
        int zoom = -1;  // the font size's index; -1 for none (comics)
    };

    // The name a book file is kept under; empty for a file that cannot be read.
    static QString keyOf(const QString& path);

    static std::optional<Place> Read(QSettings& settings, const QString& key);
    static void Write(QSettings& settings, const QString& key, const Place& place);
};
