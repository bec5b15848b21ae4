#pragma once

#include <QString>
#include <QVector>

#include <vector>

struct BookContent;
struct BookSection;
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

    // The sections whose kept text holds `pattern`, in reading order. Reads nothing but the
    // sections it is given, so it may run in a worker while the book is shown; it never waits for
    // other threads.
    static std::vector<int> sectionsContaining(const QVector<BookSection>& sections, const QString& pattern,
                                               bool caseInsensitive);

    // Hits between the strip positions `minY` and `maxY` (-1: no limit), forwards or backwards:
    // the first one found, and those after it that lie within `maxHeight` of it, at most
    // `maxCount`. Empty when there is none. Hits are listed in reading order. `knownSections`,
    // when given, is what sectionsContaining found for the same pattern and case; without it the
    // sections are searched here first (a view asks a worker for them instead: findSections).
    static std::vector<Hit> find(StripLayout& layout, const BookContent& book, const QString& pattern,
                                 bool caseInsensitive, bool reverse, int minY, int maxY, int maxCount, int maxHeight,
                                 const std::vector<int>* knownSections = nullptr);
};
