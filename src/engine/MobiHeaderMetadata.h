#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class QIODevice;

// The book information libmobi does not hand over: publisher, ISBN, date, contributor and rights,
// taken from the EXTH records of a MOBI book's record 0 and added to the book's properties
// ("doc.publisher", "doc.ibsn", "doc.date", "doc.contributor", "doc.rights"). The MOBI reader
// walks them with the book, in its worker. The walk reads the
// file's bytes itself and trusts none of its numbers: a count or a length larger than the file
// ends the walk at the end of the file and is never allocated.
class MobiHeaderMetadata {
public:
    // For the MOBI book at `path`. A file that is not a MOBI book gets nothing.
    static void ReadMobiExthProperties(const QString& path, QHash<QString, QString>& properties);

    // The walk over the EXTH block of record 0, which starts at `record0Offset` of the seekable
    // `file` and has been accepted as a MOBI header. Properties set before a failed read stay set.
    static void ReadMobiExthProperties(QIODevice& file, qint64 record0Offset, QHash<QString, QString>& properties);

    // Where record 0 starts when `file` is a Palm database of type BOOK, creator MOBI, whose
    // record 0 begins with a MOBI header; -1 for any other file.
    static qint64 mobiRecord0Offset(QIODevice& file);

private:
    // Reads up to `count` records from the file's position, stopping at the first that fails;
    // sets the properties and collects the author records.
    static void walkExthRecords(QIODevice& file, quint32 count, QHash<QString, QString>& properties,
                                QStringList& authors);
};
