#pragma once

#include <QString>

#include "BookContent.h"
#include "BookFormat.h"
#include "LoadStatus.h"

// What an open job hands back to the document, by value: a book read and readied for layout,
// or an unpacked comic, or why there is neither.
struct OpenResult {
    LoadStatus status = LoadStatus::Damaged;
    // The user cancelled a tool, or the converter could not start: the open fails without a
    // message of its own.
    bool silent = false;
    BookContent book;
    // The file the book was read from: the path opened, or the MOBI a LIT book became.
    QString bookFile;
    // For a comic archive: the folder it was unpacked into (empty when the archiver could not
    // start, and the comic view then has no pages to show).
    QString comicWorkFolder;
};
