#pragma once

#include <QString>

#include <vector>

struct BookContent;
class StripLayout;

// Finds a text in a laid-out book. The sections' text, kept from reading, is searched first, by
// worker threads and without any layout; only the sections that hold the text are laid out, to
// place each hit on its line. A big book is searched in a fraction of a second right after it
// opens, whatever part of it the background layout has reached.
class TextFinder {
public:
    struct Hit {
        int section = 0;
        int start = 0;  // character positions in the section's document
        int end = 0;
        int y = 0;  // top of the hit's line, in pixels from the top of the strip
    };

    // Hits between the strip positions `minY` and `maxY` (-1: no limit), forwards or backwards:
    // the first one found, and those after it that lie within `maxHeight` of it, at most
    // `maxCount`. Empty when there is none. Hits are listed in reading order.
    static std::vector<Hit> find(StripLayout& layout, const BookContent& book, const QString& pattern,
                                 bool caseInsensitive, bool reverse, int minY, int maxY, int maxCount, int maxHeight);
};
