#include "FormatTable.h"

#include <QStringList>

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

bool isLitFile(const QByteArray& head)
{
    return head.startsWith("ITOLITLS");
}

}  // namespace

const std::vector<BookFormat>& FormatTable::formats()
{
    using Kind = ViewHost::ViewKind;
    using Step = BookFormat::Step;
    // The order is the order the dispatch has always compared extensions in.
    static const std::vector<BookFormat> table = {
        {QStringLiteral(".cbz"), Kind::Comic, Step::UnpackComic, nullptr},
        {QStringLiteral(".mobi"), Kind::Ebook, Step::None, isPalmBook},
        {QStringLiteral(".lit"), Kind::Ebook, Step::ConvertLit, isLitFile},
        {QStringLiteral(".chm"), Kind::Ebook, Step::None, isHelpFile},
        {QStringLiteral(".azw"), Kind::Ebook, Step::None, isPalmBook},
    };
    return table;
}

const BookFormat* FormatTable::findByName(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return nullptr;
    const QString extension = fileName.mid(dot);
    for (const BookFormat& format : formats()) {
        if (format.extension == extension)
            return &format;
    }
    return nullptr;
}

QString FormatTable::extensionList()
{
    // The message has always listed them in this order, unlike the table.
    static const char* const order[] = {".lit", ".mobi", ".azw", ".chm", ".cbz"};
    QStringList list;
    for (const char* extension : order) {
        if (findByName(QString::fromLatin1(extension)))
            list << QString::fromLatin1(extension);
    }
    return list.join(u';');
}

QString FormatTable::dialogFilter()
{
    static const char* const order[] = {".lit", ".cbz", ".mobi", ".azw", ".chm"};
    QStringList patterns;
    for (const char* extension : order) {
        if (findByName(QString::fromLatin1(extension)))
            patterns << u'*' + QString::fromLatin1(extension);
    }
    return QStringLiteral("eBook Files (%1)").arg(patterns.join(u' '));
}
