#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "BookContent.h"
#include "LoadStatus.h"

// Reads MOBI 6 and KF8 books (.mobi, .azw) and plain PalmDOC texts through libmobi into HTML
// sections, images, style sheets and the title and authors. A MOBI 6 text is one long HTML file;
// it is handed on cut at its page breaks, and the layout cuts it further where it needs to.
struct MOBIData;

class MobiReader {
public:
    // A big MOBI 6 book's first part goes to `firstPart` before the rest is read (see Mobi6Text).
    static LoadStatus read(const QString& path, BookContent& book, const FirstPartSink& firstPart = {});

    // Cuts a MOBI 6 HTML text at its page breaks (<mbp:pagebreak/>), which are dropped.
    static QList<QByteArray> splitAtPageBreaks(const QByteArray& html);

    // A plain PalmDOC text as HTML: the text escaped, its line breaks kept as lines and its blank
    // lines as paragraph ends.
    static QByteArray plainTextToHtml(const QString& text);

    // False when the Palm database's record table cannot be right: offsets that go backwards or
    // past the end of the file, or more records than the file has room for. libmobi trusts the
    // table and sizes its buffers by it.
    static bool hasSaneRecordTable(const QByteArray& head, qint64 fileSize);

    // libmobi's names for a book's files: the rebuilt HTML refers to images as resource00003.jpg
    // and so on.
    static QString resourceName(size_t uid, const char* extension);
    // Whether the book's header says its text is in Windows-1252.
    static bool isCp1252(const MOBIData* m);
};
