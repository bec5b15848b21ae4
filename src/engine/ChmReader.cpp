#include "ChmReader.h"

#include "ChmDirectory.h"
#include "TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <chm_lib.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

// No real page, contents file or #SYSTEM comes near this; a bigger claim means a broken directory.
constexpr quint64 kMaxObjectBytes = 64ull * 1024 * 1024;
// Bounds the memory a book full of pictures can take before the layout even sees it.
constexpr qint64 kMaxResourceBytes = 256ll * 1024 * 1024;
constexpr qint64 kMaxPageBytes = 256ll * 1024 * 1024;
// Objects are read piecewise so that a lying length in the directory never becomes one huge buffer.
constexpr quint64 kReadChunkBytes = 1024 * 1024;

// #SYSTEM record codes we use.
constexpr quint16 kSystemContentsFile = 0;
constexpr quint16 kSystemDefaultTopic = 2;
constexpr quint16 kSystemTitle = 3;
constexpr quint16 kSystemLocale = 4;

struct ChmCloser {
    void operator()(chmFile* file) const { chm_close(file); }
};
using ChmHandle = std::unique_ptr<chmFile, ChmCloser>;

// Where the stored bytes of the objects lie in the file. libchm fills the compressed blocks a
// truncated file no longer has from uninitialised memory and hands the result back as if it were the
// page, so every object is checked against the real file length before it is read.
struct StorageMap {
    bool known = false;
    quint64 dataOffset = 0;  // file offset of the uncompressed space
    bool compressedKnown = false;
    quint64 compressedOffset = 0;  // file offset of the LZX stream
    quint64 compressedLength = 0;
    quint64 blockLength = 0;
    // How far into the stream decoding up to each LZX block reads.
    QVector<quint64> blockReach;
};

// What the archive holds, as listed by its directory.
struct Archive {
    chmFile* file = nullptr;
    quint64 fileSize = 0;
    StorageMap storage;
    // Stored names of the book's own files ("/chapters/part001.html", UTF-8) in directory order.
    QVector<QByteArray> objects;
    // Help authors are used to Windows' case-insensitive names, so links are matched that way too.
    QHash<QString, QByteArray> byFoldedName;

    // The stored name of the object at `path` ("/Chapters/Part001.html"), or empty when there is none.
    QByteArray find(const QString& path) const
    {
        const QByteArray name = path.toUtf8();
        if (name.isEmpty())
            return QByteArray();
        // The name as given first: libchm finds it through the directory's index, whichever listing chunk
        // holds it. It ignores the case of ASCII letters only; the folded names of the whole listing
        // catch the rest.
        chmUnitInfo info;
        if (name.size() <= CHM_MAX_PATHLEN &&
            chm_resolve_object(file, name.constData(), &info) == CHM_RESOLVE_SUCCESS) {
            const QByteArray stored(info.path, qsizetype(qstrnlen(info.path, sizeof(info.path))));
            if (!stored.isEmpty() && !stored.endsWith('/'))
                return stored;
        }
        return byFoldedName.value(path.toCaseFolded());
    }

    bool fitsInFile(quint64 offset, quint64 length) const { return offset <= fileSize && length <= fileSize - offset; }

    bool isStoredInFull(const chmUnitInfo& info) const
    {
        if (!storage.known)
            return false;
        if (info.length == 0)
            return true;
        if (info.space == CHM_UNCOMPRESSED) {
            return fitsInFile(storage.dataOffset, info.start) &&
                   fitsInFile(storage.dataOffset + info.start, info.length);
        }
        if (info.space != CHM_COMPRESSED || !storage.compressedKnown)
            return false;
        if (info.start > std::numeric_limits<quint64>::max() - info.length)
            return false;
        // Decoding a block reads every block before it back to the last reset point.
        const quint64 lastBlock = (info.start + info.length - 1) / storage.blockLength;
        if (lastBlock >= quint64(storage.blockReach.size()))
            return false;
        const quint64 reach = storage.blockReach.at(qsizetype(lastBlock));
        return reach <= storage.compressedLength && fitsInFile(storage.compressedOffset, reach);
    }
};

struct SystemInfo {
    QByteArray contentsFile;
    QByteArray defaultTopic;
    QByteArray title;
    quint32 lcid = 0;
};

bool isInternal(const QByteArray& path)
{
    return path.startsWith("/#") || path.startsWith("/$");
}

// The book's own files from the complete directory: no folders, no internal /# and /$ objects, no
// ::DataSpace streams. A name that differs from an earlier one only in case adds nothing.
void listObjects(Archive& archive, const ChmDirectory& directory)
{
    for (const ChmDirectory::Entry& entry : directory.entries()) {
        const QByteArray& path = entry.name;
        if (!path.startsWith('/') || path.endsWith('/') || isInternal(path))
            continue;
        const QString folded = QString::fromUtf8(path).toCaseFolded();
        if (!archive.byFoldedName.contains(folded)) {
            archive.byFoldedName.insert(folded, path);
            archive.objects.append(path);
        }
    }
}

// Reads a whole object. False when the object is missing, implausibly large or not all in the file.
bool readObject(const Archive& archive, const QByteArray& path, QByteArray& data)
{
    data.clear();
    chmUnitInfo info;
    if (chm_resolve_object(archive.file, path.constData(), &info) != CHM_RESOLVE_SUCCESS)
        return false;
    const quint64 length = info.length;
    if (length > kMaxObjectBytes || !archive.isStoredInFull(info))
        return false;

    // Piecewise, so that what we allocate follows what libchm really delivers.
    data.reserve(qsizetype(std::min(length, kReadChunkBytes)));
    quint64 done = 0;
    while (done < length) {
        const quint64 want = std::min(kReadChunkBytes, length - done);
        const qsizetype before = data.size();
        data.resize(before + qsizetype(want));
        const LONGINT64 got = chm_retrieve_object(
            archive.file, &info, reinterpret_cast<unsigned char*>(data.data() + before), done, LONGINT64(want));
        if (got <= 0) {
            data.clear();
            return false;
        }
        const quint64 taken = std::min(quint64(got), want);
        data.resize(before + qsizetype(taken));
        done += taken;
    }
    return true;
}

quint16 readLe16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] | (u[1] << 8));
}

quint32 readLe32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

quint64 readLe64(const char* p)
{
    return quint64(readLe32(p)) | (quint64(readLe32(p + 4)) << 32);
}

// Takes the uncompressed space from the directory, then finds the LZX blocks from the reset table
// that the compressed space's transform keeps.
StorageMap mapStorage(Archive& archive, const ChmDirectory& directory)
{
    StorageMap map;
    map.dataOffset = directory.contentOffset();
    if (map.dataOffset > archive.fileSize)
        return map;
    map.known = true;
    // The reset table is read like any object of the uncompressed space, which is mapped by now.
    archive.storage = map;

    chmUnitInfo content;
    if (chm_resolve_object(archive.file, "::DataSpace/Storage/MSCompressed/Content", &content) != CHM_RESOLVE_SUCCESS ||
        content.space != CHM_UNCOMPRESSED || content.start > archive.fileSize - map.dataOffset)
        return map;
    QByteArray table;
    if (!readObject(archive,
                    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
                    "InstanceData/ResetTable",
                    table) ||
        table.size() < 0x28)
        return map;
    const quint32 blockCount = readLe32(table.constData() + 4);
    const quint32 tableOffset = readLe32(table.constData() + 12);
    map.compressedOffset = map.dataOffset + content.start;
    map.compressedLength = std::min(readLe64(table.constData() + 0x18), quint64(content.length));
    map.blockLength = readLe64(table.constData() + 0x20);
    if (map.blockLength == 0)
        return map;
    // A short table only costs the blocks it no longer lists. Each block ends where the next starts;
    // the running maximum keeps a scrambled table from hiding a read past the end.
    QVector<quint64> starts;
    for (quint64 i = 0, pos = tableOffset; i < blockCount && pos + 8 <= quint64(table.size()); ++i, pos += 8)
        starts.append(readLe64(table.constData() + pos));
    quint64 reach = 0;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const quint64 end = i + 1 < starts.size() ? starts.at(i + 1) : map.compressedLength;
        reach = std::max({reach, starts.at(i), end});
        map.blockReach.append(reach);
    }
    map.compressedKnown = !map.blockReach.isEmpty();
    return map;
}

QByteArray cString(const QByteArray& bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

SystemInfo parseSystem(const QByteArray& system)
{
    SystemInfo info;
    // A 4-byte version, then {code, length, data} records.
    qsizetype pos = 4;
    const qsizetype size = system.size();
    while (pos + 4 <= size) {
        const quint16 code = readLe16(system.constData() + pos);
        const qsizetype length = readLe16(system.constData() + pos + 2);
        pos += 4;
        if (length > size - pos)
            break;
        const QByteArray data = system.mid(pos, length);
        pos += length;
        switch (code) {
            case kSystemContentsFile:
                info.contentsFile = cString(data);
                break;
            case kSystemDefaultTopic:
                info.defaultTopic = cString(data);
                break;
            case kSystemTitle:
                info.title = cString(data);
                break;
            case kSystemLocale:
                if (data.size() >= 4)
                    info.lcid = readLe32(data.constData());
                break;
            default:
                break;
        }
    }
    return info;
}

// Text with no declaration of its own. Help compilers stamp the author's Windows language on the book
// but many newer books are written in UTF-8 anyway; for a Western code page valid UTF-8 is almost
// never an accident, so it wins there.
QString decodeUndeclared(const QByteArray& bytes, const QByteArray& codePage)
{
    if (codePage == "CP1252" && TextCodec::isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return TextCodec::decode(bytes, codePage);
}

QString decodeHtml(const QByteArray& bytes, const QByteArray& codePage)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return TextCodec::decode(bytes.mid(3), "utf-8");
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return TextCodec::decode(bytes, "utf-16");
    QByteArray charset = TextCodec::charsetFromHtml(bytes);
    // The declaration was readable as ASCII, so the page cannot really be UTF-16.
    if (charset.startsWith("utf-16") || charset == "unicode")
        charset = "utf-8";
    if (!charset.isEmpty())
        return TextCodec::decode(bytes, charset);
    return decodeUndeclared(bytes, codePage);
}

QString decodeEntities(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]+);"));
    QString result;
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        char32_t code = 0;
        if (name.startsWith(QLatin1Char('#'))) {
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            code = hex ? name.mid(2).toUInt(nullptr, 16) : name.mid(1).toUInt(nullptr, 10);
        } else if (name == QLatin1String("amp")) {
            code = '&';
        } else if (name == QLatin1String("lt")) {
            code = '<';
        } else if (name == QLatin1String("gt")) {
            code = '>';
        } else if (name == QLatin1String("quot")) {
            code = '"';
        } else if (name == QLatin1String("apos")) {
            code = '\'';
        } else if (name == QLatin1String("nbsp")) {
            code = 0xA0;
        }
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            continue;
        result += QStringView(text).mid(last, match.capturedStart() - last);
        result += QString::fromUcs4(&code, 1);
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

// Turns a link from a page or contents file into an absolute object name ("/chapters/part001.html"),
// or an empty string for links that leave the book.
QString resolveLink(const QString& folder, QString link)
{
    // Links into the compiled file itself ("ms-its:book.chm::/page.htm") keep only the inner path.
    const qsizetype inner = link.indexOf(QLatin1String("::"));
    if (inner >= 0)
        link = link.mid(inner + 2);
    const qsizetype fragment = link.indexOf(QLatin1Char('#'));
    if (fragment >= 0)
        link.truncate(fragment);
    link = link.trimmed();
    link.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (link.isEmpty() || scheme.match(link).hasMatch())
        return QString();

    const QString full = link.startsWith(QLatin1Char('/')) ? link : folder + link;
    QStringList parts;
    for (const QString& part : full.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    if (parts.isEmpty())
        return QString();
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// The stored name of the object a link points to, or empty when the book has no such object.
QByteArray findLinkedObject(const Archive& archive, const QString& folder, const QString& link)
{
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(link.toUtf8()));
    QByteArray object = archive.find(resolveLink(folder, decoded));
    if (object.isEmpty() && decoded != link)
        object = archive.find(resolveLink(folder, link));  // a literal '%' in a file name
    return object;
}

QString folderOf(const QByteArray& objectPath)
{
    const QString path = QString::fromUtf8(objectPath);
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool hasSuffix(const QByteArray& path, std::initializer_list<const char*> suffixes)
{
    const QByteArray lower = path.toLower();
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const char* s) { return lower.endsWith(s); });
}

bool isResource(const QByteArray& path)
{
    return hasSuffix(path, {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".css"});
}

// The pages named by the contents file, in its order.
QVector<QByteArray> pagesFromContents(const Archive& archive, const QByteArray& contentsPath, const QString& text)
{
    static const QRegularExpression param(QStringLiteral("<param\\b([^>]*)>"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression attribute(
        QStringLiteral("([^\\s=/>\"']+)\\s*(?:=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+)))?"));

    const QString folder = folderOf(contentsPath);
    QVector<QByteArray> pages;
    QSet<QByteArray> seen;
    auto it = param.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch tag = it.next();
        bool isLocal = false;
        QString value;
        auto attrs = attribute.globalMatch(tag.captured(1));
        while (attrs.hasNext()) {
            const QRegularExpressionMatch attr = attrs.next();
            const QString key = attr.captured(1);
            // Only one of the quoted, single-quoted and bare forms matched; the others are empty.
            const QString attrValue = attr.captured(2) + attr.captured(3) + attr.captured(4);
            if (key.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0)
                isLocal = attrValue.trimmed().compare(QLatin1String("local"), Qt::CaseInsensitive) == 0;
            else if (key.compare(QLatin1String("value"), Qt::CaseInsensitive) == 0)
                value = attrValue;
        }
        if (!isLocal || value.isEmpty())
            continue;
        const QByteArray object = findLinkedObject(archive, folder, decodeEntities(value));
        if (object.isEmpty() || isInternal(object) || isResource(object) || seen.contains(object))
            continue;
        seen.insert(object);
        pages.append(object);
    }
    return pages;
}

QString titleOfPage(const QString& html)
{
    static const QRegularExpression title(
        QStringLiteral("<title[^>]*>(.*?)</title>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    const QRegularExpressionMatch match = title.match(html);
    if (!match.hasMatch())
        return QString();
    return decodeEntities(match.captured(1).remove(tags)).simplified();
}

}  // namespace

LoadStatus ChmReader::read(const QString& path, BookContent& book)
{
    book = BookContent();

    const QFileInfo fileInfo(path);
    if (!fileInfo.exists() || !fileInfo.isFile())
        return LoadStatus::CannotRead;
    if (!QFile(path).open(QIODevice::ReadOnly))
        return LoadStatus::CannotRead;

    // libchm must never see a file that would crash or hang it.
    const ChmDirectory directory(path);
    if (!directory.isSafeForLibchm()) {
        qCDebug(lcEngine) << "not a usable help file:" << path << directory.problem();
        return LoadStatus::Damaged;
    }
    const ChmHandle handle(chm_open(QFile::encodeName(path).constData()));
    if (!handle)
        return LoadStatus::Damaged;

    Archive archive;
    archive.file = handle.get();
    archive.fileSize = directory.fileSize();
    archive.storage = mapStorage(archive, directory);
    if (!archive.storage.known)
        return LoadStatus::Damaged;
    listObjects(archive, directory);

    QByteArray systemBytes;
    readObject(archive, "/#SYSTEM", systemBytes);
    const SystemInfo system = parseSystem(systemBytes);
    const QByteArray codePage = system.lcid != 0 ? TextCodec::codePageForLcid(system.lcid) : QByteArray("CP1252");

    // Reading order: the table of contents when there is one.
    QVector<QByteArray> order;
    QByteArray contentsPath;
    if (!system.contentsFile.isEmpty())
        contentsPath = findLinkedObject(archive, QStringLiteral("/"), decodeUndeclared(system.contentsFile, codePage));
    if (contentsPath.isEmpty()) {
        const auto found = std::find_if(archive.objects.cbegin(), archive.objects.cend(),
                                        [](const QByteArray& object) { return hasSuffix(object, {".hhc"}); });
        if (found != archive.objects.cend())
            contentsPath = *found;
    }
    if (!contentsPath.isEmpty()) {
        QByteArray contents;
        if (readObject(archive, contentsPath, contents))
            order = pagesFromContents(archive, contentsPath, decodeHtml(contents, codePage));
    }

    QByteArray defaultTopic;
    if (!system.defaultTopic.isEmpty()) {
        defaultTopic = findLinkedObject(archive, QStringLiteral("/"), decodeUndeclared(system.defaultTopic, codePage));
        if (isResource(defaultTopic) || isInternal(defaultTopic))
            defaultTopic.clear();
    }

    // Pages the contents leave out (all of them, without usable contents) are part of the book too, for
    // links lead there: they follow as the directory lists them, with the opening page first.
    QSet<QByteArray> ordered(order.cbegin(), order.cend());
    for (const QByteArray& object : std::as_const(archive.objects)) {
        if (object != defaultTopic && !ordered.contains(object) && hasSuffix(object, {".htm", ".html"})) {
            ordered.insert(object);
            order.append(object);
        }
    }
    if (!defaultTopic.isEmpty() && !ordered.contains(defaultTopic))
        order.prepend(defaultTopic);

    BookContent result;
    qint64 pageBytes = 0;
    for (const QByteArray& object : std::as_const(order)) {
        QByteArray bytes;
        if (!readObject(archive, object, bytes) || bytes.isEmpty())
            continue;
        // However many pages a (hostile) file lists, the book's text stays within reason.
        if (pageBytes + bytes.size() > kMaxPageBytes)
            break;
        pageBytes += bytes.size();
        result.sections.append({QString::fromUtf8(object.mid(1)), decodeHtml(bytes, codePage)});
    }
    if (result.sections.isEmpty())
        return LoadStatus::Damaged;

    qint64 resourceBytes = 0;
    for (const QByteArray& object : std::as_const(archive.objects)) {
        if (!isResource(object) || isInternal(object))
            continue;
        QByteArray bytes;
        if (!readObject(archive, object, bytes) || bytes.isEmpty())
            continue;
        if (resourceBytes + bytes.size() > kMaxResourceBytes)
            continue;
        resourceBytes += bytes.size();
        result.resources.insert(QString::fromUtf8(object.mid(1)), bytes);
    }

    QString title = decodeUndeclared(system.title, codePage).simplified();
    if (title.isEmpty())
        title = titleOfPage(result.sections.constFirst().html);
    result.properties.insert(QStringLiteral("doc.title"), title);
    result.properties.insert(QStringLiteral("doc.authors"), QString());

    book = std::move(result);
    return LoadStatus::Ok;
}
