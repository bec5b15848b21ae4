#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <utility>

#include "LazySection.h"
#include "PackedText.h"

// What a format reader hands to the layout: the book as a run of HTML sections (its chapters,
// KF8 parts or CHM pages, in reading order) plus the files they refer to and the book's
// properties. Readers fill it; LVDocView owns it for as long as the book is open.
struct BookSection {
    BookSection() = default;
    BookSection(QString path, QString html) : path(std::move(path)), html(std::move(html)) {}
    BookSection(QString path, QByteArray utf8) : path(std::move(path)), utf8(std::move(utf8)) {}

    // Path of the section inside the book ("part00002.html", "chapters/part001.html"). Relative
    // links and image names resolve against it. Sections cut from one text share a path.
    QString path;
    // The section as the reader made it: either text, or UTF-8 bytes (cheaper for big books).
    // HtmlSplitter turns both into `markup` and empties them.
    QString html;
    QByteArray utf8;
    // The element the format marks a page break with (MOBI's "mbp:pagebreak"): where the text
    // is best cut, and where a new page starts when the book is paged. The element itself shows
    // nothing. Sections of one path cut at such breaks carry it too. A section whose path
    // differs from the one before starts a file of the book, a new page as well.
    QByteArray breakTag;

    // Filled when the book is loaded: the section as the layout reads it (UTF-8, repaired, cut to
    // a size that lays out in a few milliseconds), and what its height is estimated from until
    // it is laid out. The markup is held as the document's start (<html>, the head with the
    // style sheets, <body>), which the sections cut from one text share, and the body, packed
    // in a big book; layoutMarkup() puts them together.
    QByteArray markupHead;
    PackedText markup;
    // Its visible text as UTF-8, a line feed between blocks: searched and copied without a layout.
    // A big book keeps none: its sections' text is made from their markup when it is asked for.
    PackedText text;
    bool textFromMarkup = false;
    int textChars = 0;  // characters of visible text, not counting white space
    int blocks = 0;     // paragraphs, headings, list items and line breaks
    int images = 0;
    int pageBreaks = 0;  // the format's page breaks inside it (see breakTag)
    // The language its words are hyphenated in as it is laid out (HtmlSplitter::hyphenated).
    QString language;

    // Set instead of all the above for a section made when first asked for (see LazySection):
    // its path is known, its HTML not yet. Read it through the accessors below.
    std::shared_ptr<const LazySection> lazy;

    // The section as the layout reads it, and its visible text: made now if it is a lazy one,
    // unpacked if packed (safe from any thread).
    QByteArray layoutMarkup() const
    {
        if (lazy)
            return lazy->prepared().markup;
        if (markupHead.isEmpty() && markup.isEmpty())
            return {};
        return markupHead + markup.bytes() + "</body></html>";
    }
    QByteArray visibleText() const;
    QString layoutLanguage() const { return lazy ? lazy->prepared().language : language; }
    // Whether the section is as the layout reads it: normalized, or made by its reader so.
    bool isReady() const { return !markupHead.isEmpty(); }
    // What its height is estimated from; a lazy section not made yet gives a guess, and may hold
    // pictures.
    LazySection::Prepared counts() const
    {
        return lazy ? lazy->estimate() : LazySection::Prepared{{}, {}, textChars, blocks, images, {}};
    }
    bool mayHaveImages() const { return lazy ? !lazy->isPrepared() || lazy->estimate().images > 0 : images > 0; }

    // The section's HTML, whichever form it is held in.
    QString htmlText() const
    {
        if (lazy || !markup.isEmpty() || !markupHead.isEmpty())
            return QString::fromUtf8(layoutMarkup());
        return !utf8.isEmpty() ? QString::fromUtf8(utf8) : html;
    }
};

// How a format's books name their own pages in links, when the format has rules of its own: help
// files name them as Windows did (ms-its: addresses, backslashes, any case). The reader sets them;
// the layout's link navigation applies them.
struct LinkRules {
    // The link as a plain relative or absolute address inside the book; empty when it leads
    // nowhere. Null: links are such addresses already.
    QString (*address)(const QString& href) = nullptr;
    // How page names compare.
    Qt::CaseSensitivity pageNames = Qt::CaseSensitive;
};

// One entry of the contents a book lists of itself (an EPUB's navigation), in the book's order.
struct ContentsEntry {
    QString title;
    // The section path and fragment it leads to ("OEBPS/chapter2.xhtml#note1").
    QString target;
    int depth = 0;  // 0 at the top level
};

struct BookContent {
    QVector<BookSection> sections;
    // Images and style sheets by their path inside the book, without a leading slash.
    QHash<QString, QByteArray> resources;
    // Engine property keys ("doc.title", "doc.authors", ...) to their values.
    QHash<QString, QString> properties;
    LinkRules linkRules;
    // The book's own contents, for the formats that list them apart from the text; kept for a
    // contents view, which the layout does not need.
    QVector<ContentsEntry> contents;
    // Whether each file of the book starts a page, as a chapter does (KF8 parts, EPUB spine files).
    // A help file's pages are topics of one strip, and run on.
    bool filesStartPages = true;

    // Readies a book that a reader has filled for the layout: its sections cut and repaired
    // (HtmlSplitter), its resources indexed.
    void prepareForLayout();

    // The resource at `path`, matched exactly or else regardless of case; null when none. Safe to
    // call from the layout's worker threads once indexResources() has run.
    const QByteArray* resource(const QString& path) const;

private:
    QHash<QString, QString> m_foldedNames;
};

// Where a reader that can show the first part of a big book before it has read the rest hands that
// part over, as a book of its own ready for the layout (its sections cut as the whole book's first
// ones will be). Called at most once, from the reading thread, before the reader returns.
using FirstPartSink = std::function<void(BookContent&&)>;
