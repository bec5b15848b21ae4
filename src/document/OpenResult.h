#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include "BookContent.h"
#include "BookFormat.h"
#include "LoadStatus.h"

// What an open job hands back to the document, by value: a book read and readied for layout,
// or an unpacked comic, or why there is neither.
struct OpenResult {
    // A bound of the program's that the file crossed: it could be read, but is not shown.
    enum class Refusal {
        None,
        UnpacksTooLarge,    // the archive unpacks to more than `bound` bytes
        TooManyEntries,     // the archive holds more than `bound` entries
        ConversionTooLong,  // converting the book took longer than `bound` seconds
        ConverterBusy,      // another running copy of the program is converting a book
    };

    LoadStatus status = LoadStatus::Damaged;
    // The user cancelled a tool, or the converter could not start: the open fails without a
    // message of its own.
    bool silent = false;
    Refusal refusal = Refusal::None;
    qint64 bound = 0;
    BookContent book;
    // The file the book was read from: the path opened, or the MOBI a LIT book became.
    QString bookFile;
    // For a comic archive: the folder it was unpacked into (empty when the archiver could not
    // start, and the comic view then has no pages to show), and the pages found there, in order.
    QString comicWorkFolder;
    QStringList comicPages;
    // The first page's picture, decoded in the worker too.
    QImage comicFirstPage;
    // The first page's own size; the picture may be reduced to the page bound.
    QSize comicFirstPageSize;
};
