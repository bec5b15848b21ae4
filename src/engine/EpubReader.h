#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "BookContent.h"
#include "LoadStatus.h"

// Reads EPUB books (EPUB 2 and 3) into HTML sections, pictures, style sheets, contents and the
// book's properties. The archive's container names the package file; the package lists the
// book's files (its manifest), their reading order (its spine) and its metadata; the contents
// come from the EPUB 3 navigation document, or else from the EPUB 2 NCX. Everything is read from
// the archive into memory (ZipArchive), within its bounds.
//
// A book is forgiving of what readers meet in the wild: a spine item missing from the archive is
// skipped and the rest is read, `mimetype` may be stored anywhere or not at all as long as the
// container is there. A book whose content documents are encrypted (other than the font
// obfuscations, which hide fonts only) is protected: Drm.
class EpubReader {
public:
    static LoadStatus read(const QString& path, BookContent& book);

    // Whether a file's first bytes may be an EPUB's: a ZIP entry; and when that entry is a stored
    // `mimetype`, it names the EPUB type (another ZIP-based format's, such as an office
    // document's, does not). The archive's directory is judged by the reader.
    static bool matches(QByteArrayView head);

    // The ISBN a dc:identifier gives, from its scheme (`opf:scheme="ISBN"`), a "urn:isbn:" prefix,
    // or a value that is an ISBN of 10 or 13 digits; empty when it is none.
    static QString isbnOf(const QString& identifier, const QString& scheme);

    // The contents an NCX lists (its navigation points, nested), targets resolved against the
    // NCX's own path. Other formats that carry an NCX (KF8) read theirs here too.
    static QVector<ContentsEntry> contentsFromNcx(const QByteArray& ncx, const QString& ncxPath);
};
