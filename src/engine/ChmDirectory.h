#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <memory>

struct mschm_decompressor;
struct mschmd_file;
struct mschmd_header;

// A compiled HTML Help (.chm) file opened through libmspack's CHM decompressor: the objects its
// directory lists, found by name, and their bytes, read into memory.
//
// libmspack reads the whole directory listing and checks chunk sizes, the LZX window and the reset
// interval. What stays here is what it leaves to us: it refuses the files Free Pascal's chmcmd
// writes and lists only part of them (see the .cpp); it looks a system file of the compressed
// section that is missing from the listing up through the directory index, a descent with no guard
// against a cycle; and it writes a whole object wherever it is told to. So names are looked up in a
// hash of the listing here, the compressed section is used only when its system files are all
// listed, and every object goes into a buffer that takes no more than the directory says it has.
class ChmDirectory {
public:
    struct Entry {
        QByteArray name;      // as stored, UTF-8: "/chapters/part001.html", "/#SYSTEM"
        quint64 section = 0;  // 0 = stored as is, 1 = LZX-compressed
        quint64 offset = 0;   // within the section
        quint64 length = 0;
    };

    // No page, contents file or picture comes near this; a bigger object is not read.
    static constexpr quint64 kMaxObjectBytes = 64ull * 1024 * 1024;

    explicit ChmDirectory(const QString& path);
    ~ChmDirectory();
    ChmDirectory(const ChmDirectory&) = delete;
    ChmDirectory& operator=(const ChmDirectory&) = delete;

    // False when the file is no help file libmspack can read; problem() then says why, for the
    // debug log.
    bool isOpen() const { return m_problem.isEmpty(); }
    const QString& problem() const { return m_problem; }

    // Whether all the stored data the directory lists lies within the file: false for a cut file,
    // whose objects past the cut cannot be read.
    bool isWhole() const { return m_whole; }
    // Whether an object of the compressed section has been read whole: until then there is no
    // telling whether its data decodes at all.
    bool hasDecodedCompressed() const { return m_decodedCompressed; }

    // The book's objects (names starting with '/', no folders), in directory order.
    const QVector<Entry>& entries() const { return m_entries; }

    // The entry stored as `name` ("/Chapters/Part001.html"), or -1. Help authors are used to
    // Windows' case-insensitive names, so a name that matches only when case is ignored counts.
    qsizetype find(const QString& name) const;

    // The bytes of the entries at `wanted` (indexes into entries()), in the order asked; an empty
    // array for an entry that could not be read. They are read in the order they are stored, so
    // that the compressed section is decoded once from front to back.
    QVector<QByteArray> read(const QVector<qsizetype>& wanted) const;
    QByteArray read(qsizetype index) const;

private:
    QString open(const QString& path);
    bool readInto(qsizetype index, QByteArray& data) const;

    struct System;
    std::unique_ptr<System> m_system;
    mschm_decompressor* m_decompressor = nullptr;
    mschmd_header* m_header = nullptr;
    QString m_problem;
    QVector<Entry> m_entries;
    QVector<mschmd_file*> m_files;  // libmspack's record of each entry, same order
    QHash<QByteArray, qsizetype> m_byName;
    QHash<QString, qsizetype> m_byFoldedName;
    bool m_compressedReadable = false;
    bool m_whole = false;
    mutable bool m_decodedCompressed = false;
};
