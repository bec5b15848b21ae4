/*
 * Opens a ZIP file read-only and hands out its entries as byte arrays within a budget fixed at
 * opening. Both contains and read look names up through locate, which turns away names that climb
 * out, so the two agree on what exists. Each successful read is charged to a running total, and
 * later reads are refused once they would exceed the budget. The static helpers work on names
 * alone and need no open archive.
 */
#include "ZipArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <QUrl>

#include <zip.h>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

ZipArchive::ZipArchive(const QString& path)
{
    int error = 0;
    // The archive's directory and its entries' local headers are checked against each other.
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!m_zip) {
        qCDebug(lcEngine) << "libzip could not open" << path << error;
        return;
    }
    const qint64 size = QFileInfo(path).size();
    // Comparing by division avoids overflow in the product. A 2 MiB archive may give 200 MiB; from
    // about 10.7 million bytes on, kMaxBookBytes applies.
    m_byteBound = size > kMaxBookBytes / kBytesPerArchiveByte ? kMaxBookBytes : size * kBytesPerArchiveByte;
    m_entries = zip_get_num_entries(m_zip, 0);
    if (m_entries < 0 || m_entries > kMaxEntries) {
        qCDebug(lcEngine) << path << "lists" << m_entries << "entries";
        // Closed and cleared at once, so isOpen reports false and the destructor does not discard
        // it a second time.
        zip_discard(m_zip);
        m_zip = nullptr;
        m_entries = 0;
    }
}

ZipArchive::~ZipArchive()
{
    if (m_zip)
        zip_discard(m_zip);
}

QString ZipArchive::nameAt(qint64 index) const
{
    if (!m_zip || index < 0 || index >= m_entries)
        return {};
    const char* name = zip_get_name(m_zip, zip_uint64_t(index), 0);
    return name ? QString::fromUtf8(name) : QString();
}

qint64 ZipArchive::locate(const QString& name) const
{
    if (!m_zip || name.isEmpty() || climbsOut(name))
        return -1;
    const QByteArray utf8 = name.toUtf8();
    // The exact name goes first, so that where "A.html" and "a.html" both exist each is found
    // under its own spelling.
    zip_int64_t index = zip_name_locate(m_zip, utf8.constData(), 0);
    if (index < 0)
        index = zip_name_locate(m_zip, utf8.constData(), ZIP_FL_NOCASE);
    return index;
}

bool ZipArchive::contains(const QString& name) const
{
    return locate(name) >= 0;
}

QByteArray ZipArchive::read(const QString& name)
{
    const qint64 index = locate(name);
    if (index < 0)
        return {};
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return {};
    // The first test also keeps the size small enough for the signed sum in the second. With a
    // budget of 200 MiB and 150 already read, an entry of 60 is refused while one of 50 still
    // fits.
    if (stat.size > zip_uint64_t(kMaxEntryBytes) || m_bytesRead + qint64(stat.size) > m_byteBound) {
        qCDebug(lcEngine) << "entry" << name << "is past the bounds:" << stat.size << "bytes";
        return {};
    }
    zip_file_t* file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!file)
        return {};
    QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
    qsizetype done = 0;
    // zip_fread may return less than asked for, so reading goes on until the buffer is full, the
    // data ends or an error comes.
    while (done < bytes.size()) {
        const zip_int64_t got = zip_fread(file, bytes.data() + done, zip_uint64_t(bytes.size() - done));
        if (got <= 0)
            break;
        done += qsizetype(got);
    }
    // A CRC that does not match, or a stream that ends early, shows up as an error here.
    const bool failed = done < bytes.size() || zip_error_code_zip(zip_file_get_error(file)) != ZIP_ER_OK;
    // Closing frees the handle, so its error had to be read before this.
    zip_fclose(file);
    if (failed) {
        qCDebug(lcEngine) << "entry" << name << "is damaged";
        return {};
    }
    m_bytesRead += bytes.size();
    // An empty entry reads as empty, not null.
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}

QString ZipArchive::resolve(const QString& fromEntry, const QString& href)
{
    const QUrl url(href.trimmed());
    if (!url.isValid() || !url.scheme().isEmpty() || !url.host().isEmpty())
        return {};
    const QString path = url.path(QUrl::FullyDecoded);
    // A bare fragment such as "#note" points into the entry it stands in.
    if (path.isEmpty())
        return fromEntry;
    QStringList parts;
    // A path with a leading slash starts at the archive's root, any other in the folder of
    // fromEntry, whose file name is dropped.
    if (!path.startsWith(u'/')) {
        parts = fromEntry.split(u'/');
        parts.removeLast();
    }
    for (const QString& part : path.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        // From "OEBPS/text/ch1.xhtml", "../img/a.png" gives "OEBPS/img/a.png", while
        // "../../../a.png" runs out of folders and gives an empty name.
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return {};
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    parts.removeAll(QString());
    return parts.join(u'/');
}

bool ZipArchive::climbsOut(const QString& name)
{
    if (name.startsWith(u'/') || name.startsWith(u'\\'))
        return true;
    // Backslashes count as separators, and only a whole part of ".." matches: "a..b" passes.
    const QStringList parts = QString(name).replace(u'\\', u'/').split(u'/');
    return parts.contains(QLatin1String(".."));
}
