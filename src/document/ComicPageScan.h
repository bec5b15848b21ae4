#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// The page list of an unpacked comic archive: every regular file below the comic work folder
// whose name ends in ".jpg" or ".jpeg" (any case), a folder's sub-folders (depth first) before its
// own files, each folder in natural order (page2 before page10, case ignored). Runs in the open
// job's worker; the list goes to the view by value.
//
// The folder is read by the bytes of its names and never through a link, so nothing outside it
// can become a page and no path is resolved again on the way down. Folders nested deeper than
// kMaxDepth are not entered. A page or folder whose name is no valid UTF-8 (Qt's strings cannot
// name it) is renamed in place to the name it reads as, U+FFFD for the bytes that do not decode:
// the folder is the program's own copy, and the page can then be shown and deleted like any other.
class ComicPageScan {
public:
    static constexpr int kMaxDepth = 64;

    static QStringList ScanFolder(const QString& folder);
    // Of the names an archive lists ("ch1/p01.jpg"), the one that the scan of the unpacked folder
    // would put first: the same filter, order and depth. Empty when none would be a page.
    static QString FirstPage(const QStringList& names);
    // A page file's picture, as it is shown: as stored, an orientation tag does not turn it. Null
    // when the file cannot be read or decoded. A picture larger than `bound` (when valid) is
    // decoded at the size that fits in it (a JPEG decoder does much of that reduction at a
    // fraction of the work); `size` then receives its own size.
    static QImage ReadPage(const QString& path, const QSize& bound = QSize(), QSize* size = nullptr);
    // The same for a page's bytes read from the archive.
    static QImage DecodePage(const QByteArray& bytes, const QSize& bound = QSize(), QSize* size = nullptr);
};
