#pragma once

#include <QByteArray>
#include <QVector>

#include <vector>

#include "BookContent.h"

// The contents of a MOBI 6 book read by Mobi6Text: the links of the contents page its guide
// names, or else its headings. Places are bytes of the book's text, as filepos links give them;
// each entry leads to the anchor MobiLinkWriter puts there.
class MobiContents {
public:
    // Where the contents page that the guide in the text's head (its first 64 KB) names starts in a
    // text of `total` bytes; -1 when none is named. Positions are the text's bytes, as filepos links
    // give them.
    static qsizetype tocPosition(const QByteArray& head, qsizetype total);

    // The links of the contents page `page` (up to the page break that ends it, 1 MB at most) of a
    // text of `total` bytes.
    static QVector<ContentsEntry> tocEntries(const QByteArray& page, qsizetype total);

    // A book without a contents page lists its headings: those of `part`, the text from `base` on,
    // are appended to `contents` with their levels, and their places in the part to `targets`, for
    // anchors to be put there.
    static void appendHeadings(const QByteArray& part, qsizetype base, QVector<ContentsEntry>& contents,
                               std::vector<int>& levels, std::vector<qsizetype>& targets);

    // The headings nested by their levels, the highest at the top.
    static void nestHeadings(QVector<ContentsEntry>& contents, const std::vector<int>& levels);
};
