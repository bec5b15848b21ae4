#pragma once

#include <QByteArrayView>
#include <QString>

#include <vector>

#include "BookContent.h"
#include "LoadStatus.h"

// The engine's format readers, one row each: how a file of the format begins, and the reader that
// turns it into a BookContent. Reading a book picks its reader here, by the file's content.
class BookReaders {
public:
    enum class Kind { Unknown, PalmBook, HelpFile, Epub };
    struct Reader {
        Kind kind;
        // Whether a file's first bytes (up to kHeadSize of them) are of this format.
        bool (*matches)(QByteArrayView head);
        // Hands the book's first part to `firstPart` first, where the reader can and the book is
        // big enough for it to matter (see FirstPartSink).
        LoadStatus (*read)(const QString& path, BookContent& book, const FirstPartSink& firstPart);
    };
    static constexpr int kHeadSize = 80;

    static const std::vector<Reader>& readers();
    static Kind sniff(QByteArrayView head);
    // Reads `path` with the reader its content asks for; Damaged when none fits.
    static LoadStatus read(const QString& path, BookContent& book, const FirstPartSink& firstPart = {});
};
