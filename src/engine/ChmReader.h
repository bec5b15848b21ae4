#pragma once

#include "BookContent.h"
#include "LoadStatus.h"

#include <QString>

// Reads a Microsoft compiled HTML Help (.chm) file into a BookContent: the pages in the order of
// the book's table of contents, its images and style sheets, and its title. CHM pages carry no
// encoding of their own beyond an optional <meta> charset, so the book's language id decides how
// undeclared 8-bit text is read.
class ChmReader {
public:
    // Fills `book` and returns Ok, or leaves it empty and says why the file could not be used.
    static LoadStatus read(const QString& path, BookContent& book);
};
