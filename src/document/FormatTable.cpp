/*
 * Keeps one table with a row per book format and answers the questions asked of it: which row a
 * file name belongs to, and which extensions, dialog patterns and MIME types the program offers.
 * The lists are all built by one helper that sorts pointers to the rows by a chosen rank, so a new
 * row reaches each of them without further code.
 */
#include "FormatTable.h"

#include <QStringList>

#include <algorithm>
#include <functional>

#include "LVDocView.h"

namespace {

// The engine knows its own formats.
bool isPalmBook(const QByteArray& head)
{
    return LVDocView::sniffHead(head) == LVDocView::BookKind::PalmBook;
}

bool isHelpFile(const QByteArray& head)
{
    return LVDocView::sniffHead(head) == LVDocView::BookKind::HelpFile;
}

bool isEpub(const QByteArray& head)
{
    return LVDocView::sniffHead(head) == LVDocView::BookKind::Epub;
}

bool isLitFile(const QByteArray& head)
{
    // A head shorter than these eight bytes does not match.
    return head.startsWith("ITOLITLS");
}

}  // namespace

// The table is built on the first call and never changes, so pointers to its rows stay valid until
// the program exits. The .cbz row has no head test, so its null pointer must be checked before a
// call.
const std::vector<BookFormat>& FormatTable::formats()
{
    using Kind = ViewHost::ViewKind;
    using Step = BookFormat::Step;
    // The order is the order the dispatch has always compared extensions in.
    static const std::vector<BookFormat> table = {
        {QStringLiteral(".cbz"), Kind::Comic, Step::UnpackComic, nullptr, QStringLiteral("application/vnd.comicbook+zip"),
         5, 2},
        {QStringLiteral(".mobi"), Kind::Ebook, Step::None, isPalmBook, QStringLiteral("application/x-mobipocket-ebook"),
         2, 3},
        {QStringLiteral(".lit"), Kind::Ebook, Step::ConvertLit, isLitFile, QStringLiteral("application/x-ms-reader"), 1,
         1},
        {QStringLiteral(".chm"), Kind::Ebook, Step::None, isHelpFile, QStringLiteral("application/vnd.ms-htmlhelp"), 4, 5},
        {QStringLiteral(".azw"), Kind::Ebook, Step::None, isPalmBook, QStringLiteral("application/vnd.amazon.ebook"), 3,
         4},
        {QStringLiteral(".epub"), Kind::Ebook, Step::BoundArchive, isEpub, QStringLiteral("application/epub+zip"), 6, 6,
         "Could not open %s: the book is protected by DRM."},
    };
    return table;
}

const BookFormat* FormatTable::findByName(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return nullptr;
    // The dot stays in the extension, as in the table: "a.b.epub" gives ".epub". The comparison is
    // case-sensitive, so ".EPUB" finds no row.
    const QString extension = fileName.mid(dot);
    for (const BookFormat& format : formats()) {
        if (format.extension == extension)
            return &format;
    }
    return nullptr;
}

namespace {

// The extensions in the order `rank` gives them, of the formats `wanted` takes.
QStringList extensionsBy(int BookFormat::*rank, const std::function<bool(const BookFormat&)>& wanted = {})
{
    std::vector<const BookFormat*> rows;
    for (const BookFormat& format : FormatTable::formats()) {
        if (!wanted || wanted(format))
            rows.push_back(&format);
    }
    // Formats of equal rank keep their table order.
    std::stable_sort(rows.begin(), rows.end(),
                     [rank](const BookFormat* a, const BookFormat* b) { return a->*rank < b->*rank; });
    QStringList extensions;
    for (const BookFormat* format : rows)
        extensions << format->extension;
    return extensions;
}

}  // namespace

QString FormatTable::extensionList()
{
    return extensionsBy(&BookFormat::listOrder).join(u';');
}

QString FormatTable::extensionList(ViewHost::ViewKind view)
{
    // For the comic view this gives ".cbz" alone, without a separator.
    return extensionsBy(&BookFormat::listOrder, [view](const BookFormat& format) { return format.view == view; })
        .join(u';');
}

QString FormatTable::dialogFilter()
{
    QStringList patterns;
    for (const QString& extension : extensionsBy(&BookFormat::filterOrder))
        patterns << u'*' + extension;
    return QStringLiteral("eBook Files (%1)").arg(patterns.join(u' '));
}

std::vector<FileAssociation::FileType> FormatTable::fileTypes()
{
    std::vector<FileAssociation::FileType> types;
    for (const QString& extension : extensionsBy(&BookFormat::listOrder))
        types.push_back({extension, findByName(extension)->mimeType});
    return types;
}
