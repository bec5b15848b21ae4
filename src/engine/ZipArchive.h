#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct zip;

// A ZIP archive (an EPUB book; a comic's first page, read while the rest unpacks) read through
// libzip: entries are found by name and read into memory, never unpacked to disk. Every read is bounded: an entry whose
// listed size is past kMaxEntryBytes is not read, and once the archive has given kMaxBookBytes, or kBytesPerArchiveByte
// times its own size, nothing more is read (the bounds a comic archive's unpacking keeps to). A
// name that is absolute or climbs out with ".." is never read.
class ZipArchive {
public:
    static constexpr qint64 kMaxEntryBytes = qint64(256) << 20;
    static constexpr qint64 kMaxBookBytes = qint64(1) << 30;
    static constexpr qint64 kBytesPerArchiveByte = 100;
    // As many entries as a comic archive may hold: no book is made of more files.
    static constexpr qint64 kMaxEntries = 20000;

    explicit ZipArchive(const QString& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // False when the file is no ZIP archive libzip accepts as consistent, or holds more than
    // kMaxEntries entries.
    bool isOpen() const { return m_zip != nullptr; }
    qint64 entryCount() const { return m_entries; }
    // The name of the entry at `index`, as UTF-8 (names in the old IBM code page are converted).
    QString nameAt(qint64 index) const;

    // Whether an entry of this name exists (exactly, or else regardless of case).
    bool contains(const QString& name) const;
    // The entry's bytes; null when it is missing, refused, past the bounds or damaged.
    QByteArray read(const QString& name);

    // The entry name `href` leads to from the entry `fromEntry` ("OEBPS/content.opf" and
    // "text/ch1.xhtml#note" give "OEBPS/text/ch1.xhtml"): percent escapes decoded, the fragment
    // left off. Empty for an address with a scheme (a web address) or one that climbs out of the
    // archive.
    static QString resolve(const QString& fromEntry, const QString& href);
    // True for a name that is absolute or has a ".." part.
    static bool climbsOut(const QString& name);

private:
    qint64 locate(const QString& name) const;

    zip* m_zip = nullptr;
    qint64 m_entries = 0;
    qint64 m_bytesRead = 0;
    qint64 m_byteBound = 0;
};
