#pragma once

#include <QString>

#include <compare>

// Places in a laid-out book that views keep and hand back to the engine.

// A character of a section's document; null where no text is.
struct TextPoint {
    int section = -1;
    int offset = 0;
    bool isNull() const { return section < 0; }
    auto operator<=>(const TextPoint&) const = default;
};

struct TextRange {
    TextPoint start;
    TextPoint end;
    bool operator==(const TextRange&) const = default;
};

// A position that survives a new layout: a section, a character in it, and the pixels from that
// character's line top to the screen top.
struct TextPos {
    int section = 0;
    int charPos = 0;
    int dy = 0;
};

// A link's text in a section, with its address; section -1 for none.
struct PageLink {
    int section = -1;
    int start = 0;
    int end = 0;
    QString href;
};
