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
    // The book's link rules are the help file's: see linkAddress, and names in any case.
    static LoadStatus read(const QString& path, BookContent& book);
    // A help page's link as a plain address inside the book: the page an ms-its: or
    // mk:@MSITStore: address names in its own book ("ms-its:book.chm::/page.htm" is "/page.htm"),
    // backslashes as slashes. Empty for such an address that names no page.
    static QString linkAddress(const QString& href);
};
