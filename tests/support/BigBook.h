#pragma once

#include <QByteArray>
#include <QString>

// A MOBI 6 book of about 5 MB of text in 143 chapters, made on the spot so that the repository
// need not carry one: "The Long Harbour Chronicle" by Wilhelmina Prost & Daniel Okonkwo-Reyes,
// PalmDOC-compressed in 4 KB records like a book from a converter, with a contents page of
// filepos links, and three sentences a test can look for:
//  - kFirstSentence on the first screen,
//  - kDeepSentence nine tenths of the way in,
//  - kLastSentence closing the last chapter.
// The prose between them is seeded, so every run makes the same book.
class BigBook {
public:
    static constexpr const char* kTitle = "The Long Harbour Chronicle";
    static constexpr const char* kAuthors = "Wilhelmina Prost & Daniel Okonkwo-Reyes";
    static constexpr const char* kFirstSentence =
        "The Long Harbour Chronicle begins on the morning the ice left the river mouth.";
    static constexpr const char* kDeepSentence =
        "At nine tenths of the chronicle the harbour master finally weighs the blue anchor of Saint Olave.";
    static constexpr const char* kLastSentence =
        "The Long Harbour Chronicle ends as the last ferry leaves at midnight.";

    // The book's HTML text (UTF-8), `chapters` chapters of about 37 KB each.
    static QByteArray html(int chapters = 143);
    // The whole MOBI file.
    static QByteArray book(int chapters = 143);
    // A MOBI 6 file of any HTML text (UTF-8), compressed as the book is, without metadata.
    static QByteArray mobiOf(const QByteArray& html);
    // The book written once per process into a temporary folder; its path.
    static QString path();
    // The book twice over (286 chapters, about 10 MB of text), written once per process: a book
    // big enough to show its first part while the rest is read.
    static QString doublePath();

    // The same book as an EPUB 3: the title page, the contents (linking the chapters) and every
    // chapter an XHTML file of their own.
    static QByteArray epub(int chapters = 143);
    static QString epubPath();
};
