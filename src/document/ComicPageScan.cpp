#include "ComicPageScan.h"

#include "FolderWalk.h"

#include <QBuffer>
#include <QCollator>
#include <QFile>
#include <QImageReader>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isPageName(const QByteArray& name)
{
    const QByteArray lower = name.toLower();
    return lower.endsWith(".jpg") || lower.endsWith(".jpeg");
}

struct Named {
    QString name;
    QByteArray local;
    QCollatorSortKey key;
};

// Gives the entry `local` of the folder `fd` the name its bytes read as; a number in brackets
// keeps it apart from a name already taken. Empty when it cannot be renamed.
QByteArray renameReadably(int fd, const QByteArray& local, bool isFile)
{
    const QByteArray readable = QFile::encodeName(QFile::decodeName(local));
    const qsizetype dot = isFile ? readable.lastIndexOf('.') : -1;
    const QByteArray stem = dot > 0 ? readable.left(dot) : readable;
    const QByteArray extension = dot > 0 ? readable.mid(dot) : QByteArray();
    for (int number = 1; number < 1000; ++number) {
        const QByteArray candidate =
            number == 1 ? readable : stem + " (" + QByteArray::number(number) + ')' + extension;
        if (::renameat2(fd, local.constData(), fd, candidate.constData(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

QLocale collationLocale()
{
    // The C locale has no collation rules, numeric ones included.
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

// Natural order: page2 before page10, case ignored.
QCollator naturalCollator()
{
    QCollator collator(collationLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

class Scan {
public:
    explicit Scan(QStringList& pages) : m_pages(pages), m_collator(naturalCollator()) {}

    void folder(int fd, const QString& path, int depth)
    {
        std::vector<Named> folders;
        std::vector<Named> files;
        for (const FolderWalk::Entry& entry : FolderWalk::entries(fd)) {
            const bool isFolder = entry.kind == FolderWalk::Kind::Folder;
            // Links, whatever they point to, and anything but plain files and folders are no pages.
            if (!isFolder && (entry.kind != FolderWalk::Kind::File || !isPageName(entry.name)))
                continue;
            QByteArray local = entry.name;
            QString name = QFile::decodeName(local);
            if (QFile::encodeName(name) != local) {
                local = renameReadably(fd, local, !isFolder);
                if (local.isEmpty())
                    continue;
                name = QFile::decodeName(local);
            }
            (isFolder ? folders : files).push_back({name, local, m_collator.sortKey(name)});
        }
        sortNaturally(folders);
        sortNaturally(files);
        // Hidden and read-only sub-folders are entered like any other: their pages belong to the
        // comic, and nothing on this system marks a folder as one to pass by.
        if (depth < ComicPageScan::kMaxDepth) {
            for (const Named& sub : folders) {
                const int child = ::openat(fd, sub.local.constData(), kOpenFolder);
                if (child < 0)
                    continue;
                folder(child, path + u'/' + sub.name, depth + 1);
                ::close(child);
            }
        }
        for (const Named& file : files)
            m_pages.append(path + u'/' + file.name);
    }

private:
    // Names the collator finds equal keep a fixed order by their code points.
    static void sortNaturally(std::vector<Named>& entries)
    {
        std::sort(entries.begin(), entries.end(), [](const Named& a, const Named& b) {
            const int order = a.key.compare(b.key);
            return order != 0 ? order < 0 : a.name < b.name;
        });
    }

    QStringList& m_pages;
    QCollator m_collator;
};

}  // namespace

QStringList ComicPageScan::ScanFolder(const QString& folder)
{
    QStringList pages;
    if (folder.isEmpty())
        return pages;
    // The one check of the folder itself; everything below is reached from it, never through a link.
    const int fd = ::open(QFile::encodeName(folder).constData(), kOpenFolder);
    if (fd < 0)
        return pages;
    Scan(pages).folder(fd, folder, 0);
    ::close(fd);
    return pages;
}

QString ComicPageScan::FirstPage(const QStringList& names)
{
    // Two names are ordered by their first part that differs: a folder's pages come before the
    // files beside it, and parts of one kind go in natural order, then by their code points.
    const QCollator collator = naturalCollator();
    auto before = [&collator](const QStringList& a, const QStringList& b) {
        for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
            if (a[i] == b[i])
                continue;
            const bool aFolder = i + 1 < a.size();
            const bool bFolder = i + 1 < b.size();
            if (aFolder != bFolder)
                return aFolder;
            const int order = collator.compare(a[i], b[i]);
            return order != 0 ? order < 0 : a[i] < b[i];
        }
        return a.size() > b.size();
    };
    QStringList first;
    for (const QString& name : names) {
        QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
        parts.removeAll(QStringLiteral("."));
        if (parts.isEmpty() || parts.size() > kMaxDepth + 1 || parts.contains(QStringLiteral("..")) ||
            !isPageName(parts.last().toUtf8()) || name.endsWith(u'/'))
            continue;
        if (first.isEmpty() || before(parts, first))
            first = parts;
    }
    return first.join(u'/');
}

namespace {

QImage readPage(QImageReader& reader, const QSize& bound, QSize* size)
{
    reader.setAutoTransform(false);
    const QSize own = reader.size();
    if (size)
        *size = own;
    if (bound.isValid() && own.isValid() && (own.width() > bound.width() || own.height() > bound.height()))
        reader.setScaledSize(own.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image;
    reader.read(&image);
    return image;
}

}  // namespace

QImage ComicPageScan::DecodePage(const QByteArray& bytes, const QSize& bound, QSize* size)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Data without a file name: Qt would load every image plugin it has to ask each whether it
    // reads them. A page that starts as a JPEG does needs only the JPEG plugin.
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        reader.setFormat("jpeg");
        reader.setAutoDetectImageFormat(false);
    }
    return readPage(reader, bound, size);
}

QImage ComicPageScan::ReadPage(const QString& path, const QSize& bound, QSize* size)
{
    QImageReader reader(path);
    return readPage(reader, bound, size);
}
