/*
 * Picks a format reader by a file's first bytes, never by its name: sniff() and read() walk the
 * same table, and the first row that matches wins.
 */
#include "BookReaders.h"

#include "BookContent.h"
#include "ChmReader.h"
#include "EpubReader.h"
#include "MobiReader.h"

#include <QFile>

namespace {

// The size test must come first: sliced(60, 8) needs 68 bytes, and a short file gives a shorter
// head.
bool isPalmBook(QByteArrayView head)
{
    // A Palm database names its type and creator at byte 60.
    return head.size() >= 68 && (head.sliced(60, 8) == "BOOKMOBI" || head.sliced(60, 8) == "TEXtREAd");
}

bool isHelpFile(QByteArrayView head)
{
    return head.startsWith("ITSF");
}

}  // namespace

const std::vector<BookReaders::Reader>& BookReaders::readers()
{
    // The help and EPUB rows drop the sink, so their books arrive only whole.
    static const std::vector<Reader> table = {
        {Kind::HelpFile, isHelpFile,
         [](const QString& path, BookContent& book, const FirstPartSink&) { return ChmReader::read(path, book); }},
        {Kind::PalmBook, isPalmBook, MobiReader::read},
        {Kind::Epub, EpubReader::matches,
         [](const QString& path, BookContent& book, const FirstPartSink&) { return EpubReader::read(path, book); }},
    };
    return table;
}

BookReaders::Kind BookReaders::sniff(QByteArrayView head)
{
    for (const Reader& reader : readers()) {
        if (reader.matches(head))
            return reader.kind;
    }
    return Kind::Unknown;
}

LoadStatus BookReaders::read(const QString& path, BookContent& book, const FirstPartSink& firstPart)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return LoadStatus::Damaged;
    // Only the head is read here; the chosen reader gets the path, not this file.
    const QByteArray head = file.read(kHeadSize);
    file.close();
    for (const Reader& reader : readers()) {
        if (reader.matches(head))
            return reader.read(path, book, firstPart);
    }
    return LoadStatus::Damaged;
}
