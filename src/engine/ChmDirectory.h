#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The directory of a compiled HTML Help (.chm) file, read from the file itself: the ITSF and ITSP
// headers, the listing chunks (PMGL), the index chunks (PMGI) and the LZX parameters. Every offset,
// count and length the file gives is checked against the file before it is used.
//
// libchm trusts the same structures, and a hostile file makes it divide by zero or loop for ever
// inside chm_open or a name lookup. So the reader asks this class first whether the file may be
// handed to libchm at all, and takes the list of stored names from here rather than from
// chm_enumerate, which starts partway through a directory of several chunks and never leaves a
// chunk that names itself as the next one.
class ChmDirectory {
public:
    struct Entry {
        QByteArray name;      // as stored, UTF-8: "/chapters/part001.html", "/images/", "::DataSpace/NameList"
        quint64 section = 0;  // 0 = stored as is, 1 = LZX-compressed
        quint64 offset = 0;   // within the section
        quint64 length = 0;
    };

    explicit ChmDirectory(const QString& path);

    // False when giving the file to libchm could crash or hang the program (or it is no help file at
    // all); problem() then says what is wrong, for the debug log.
    bool isSafeForLibchm() const { return m_problem.isEmpty(); }
    const QString& problem() const { return m_problem; }

    // Every entry of every listing chunk, folders included, in directory order.
    const QVector<Entry>& entries() const { return m_entries; }

    // Where in the file section 0 (the uncompressed data) starts, as libchm reckons it.
    quint64 contentOffset() const { return m_contentOffset; }
    quint64 fileSize() const { return m_fileSize; }

private:
    QString check(const QString& path);

    QVector<Entry> m_entries;
    QString m_problem;
    quint64 m_contentOffset = 0;
    quint64 m_fileSize = 0;
};
