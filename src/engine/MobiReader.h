#pragma once

#include <QString>

#include "BookContent.h"
#include "LoadStatus.h"

// Reads MOBI 6 and KF8 books (.mobi, .azw) through libmobi into HTML sections, images, style
// sheets and the title and authors. A MOBI 6 text is one long HTML file; it is cut at its page
// breaks (and, where chapters are very long, at paragraph ends) so that the layout can work
// section by section.
class MobiReader {
public:
    static LoadStatus read(const QString& path, BookContent& book);

    // Cuts one MOBI 6 HTML text into sections of reasonable size.
    static QStringList splitText(const QString& html);
};
