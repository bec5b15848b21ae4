#pragma once

#include <mobi.h>

#include <memory>
#include <optional>

#include "BookContent.h"
#include "LoadStatus.h"

struct MobiDataDeleter {
    void operator()(MOBIData* m) const { mobi_free(m); }
};

// A MOBI 6 book whose text is PalmDOC-compressed (or not compressed) is read here rather than
// through libmobi's reconstruction: its text records decompress one by one (each freed once
// read), and its links and pictures are rebuilt while the text goes to the layout in parts, cut
// into sections as it comes. For a big book this is several times faster than libmobi's
// whole-book reconstruction and holds the text once. libmobi still reads the database, the
// headers and the metadata; every other kind of book (KF8, joint, Huffman-compressed) goes
// through its reconstruction.
class Mobi6Text {
public:
    // Reads the text of the book in `handle` into `book`'s sections (ready for the layout) and
    // contents, and its pictures into its resources; frees libmobi's data as soon as it is read.
    // Null, with the book left in `handle` as it was, when the book is not one read here. A big
    // book's first part (its text up to the first page break past kPartBytes) goes to
    // `firstPart` as soon as its records are read, cut as the whole book's first sections are.
    // The text is read again from the file at `path` as the layout takes it.
    static std::optional<LoadStatus> read(std::unique_ptr<MOBIData, MobiDataDeleter>& handle, BookContent& book,
                                          const QString& path, const FirstPartSink& firstPart = {});

    // The least text a part handed to the layout holds (it ends at the next page break).
    static constexpr qsizetype kPartBytes = 64 * 1024;
    // The most text a first part holds when no page break comes sooner: it then ends before a tag.
    static constexpr qsizetype kMaxFirstPartBytes = 512 * 1024;
    // The least text a book has for its first part to be handed over: a smaller one is read whole
    // in about the time the window takes to come up, and would be laid out twice for nothing.
    static constexpr qint64 kMinFirstPartBookBytes = 8 * 1024 * 1024;
};
