#include "EpubReader.h"

#include "ZipArchive.h"
#include "TextCodec.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

const QString kDublinCore = QStringLiteral("http://purl.org/dc/elements/1.1/");
const QString kOpsNamespace = QStringLiteral("http://www.idpf.org/2007/ops");
const QByteArray kEpubType = QByteArrayLiteral("application/epub+zip");

// Algorithms that only hide the book's fonts from other uses: the text is not encrypted.
bool isFontObfuscation(const QString& algorithm)
{
    return algorithm == QLatin1String("http://www.idpf.org/2008/embedding") ||
           algorithm == QLatin1String("http://ns.adobe.com/pdf/enc#RC");
}

struct ManifestItem {
    QString path;  // the entry name in the archive
    QString mediaType;
    QStringList properties;
};

bool isContentDocument(const ManifestItem& item)
{
    if (item.mediaType == QLatin1String("application/xhtml+xml") || item.mediaType == QLatin1String("text/html") ||
        item.mediaType == QLatin1String("text/x-oeb1-document"))
        return true;
    // A media type left out or misspelt: the name still says what it is.
    return item.mediaType.isEmpty() && (item.path.endsWith(QLatin1String(".xhtml"), Qt::CaseInsensitive) ||
                                        item.path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
                                        item.path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive));
}

bool isResource(const ManifestItem& item)
{
    return item.mediaType.startsWith(QLatin1String("image/")) || item.mediaType == QLatin1String("text/css");
}

struct Creator {
    QString id;
    QString name;
    QString role;
};

struct Package {
    QHash<QString, ManifestItem> manifest;  // by id
    QStringList spine;                      // ids, in reading order
    QString tocId;                          // the spine's NCX
    QString title;
    QList<Creator> creators;
    QList<Creator> contributors;
    QString publisher;
    QString isbn;
    QString date;
    QString rights;
    QString language;
};

// An element of the Dublin Core set, whatever prefix the package binds it to.
bool isDublinCore(const QXmlStreamReader& xml, QLatin1StringView name)
{
    return xml.name() == name &&
           (xml.namespaceUri() == kDublinCore || xml.qualifiedName() == QString(QLatin1String("dc:") + name));
}

QString attribute(const QXmlStreamReader& xml, QLatin1StringView name)
{
    // Attributes such as opf:role come with the package's namespace, or unqualified in the
    // packages that leave it out.
    for (const QXmlStreamAttribute& attr : xml.attributes()) {
        if (attr.name() == name)
            return attr.value().toString().trimmed();
    }
    return {};
}

Package parsePackage(const QByteArray& opf, const QString& opfPath)
{
    Package package;
    QXmlStreamReader xml(opf);
    QHash<QString, QString> roles;  // EPUB 3: <meta refines="#id" property="role">aut</meta>
    QString firstDate;
    bool inMetadata = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("metadata"))
            inMetadata = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("metadata")) {
            inMetadata = true;
        } else if (inMetadata && isDublinCore(xml, QLatin1String("title"))) {
            const QString title = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            if (package.title.isEmpty())
                package.title = title;
        } else if (inMetadata &&
                   (isDublinCore(xml, QLatin1String("creator")) || isDublinCore(xml, QLatin1String("contributor")))) {
            const bool creator = name == QLatin1String("creator");
            Creator person{attribute(xml, QLatin1String("id")), QString(), attribute(xml, QLatin1String("role"))};
            person.name = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            if (!person.name.isEmpty())
                (creator ? package.creators : package.contributors).append(person);
        } else if (inMetadata && isDublinCore(xml, QLatin1String("language"))) {
            const QString language = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            if (package.language.isEmpty())
                package.language = language.left(32);
        } else if (inMetadata && isDublinCore(xml, QLatin1String("publisher"))) {
            const QString publisher = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            if (package.publisher.isEmpty())
                package.publisher = publisher;
        } else if (inMetadata && isDublinCore(xml, QLatin1String("identifier"))) {
            const QString scheme = attribute(xml, QLatin1String("scheme"));
            const QString isbn =
                EpubReader::isbnOf(xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified(), scheme);
            if (package.isbn.isEmpty())
                package.isbn = isbn;
        } else if (inMetadata && isDublinCore(xml, QLatin1String("date"))) {
            const QString event = attribute(xml, QLatin1String("event"));
            const QString date = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            if (firstDate.isEmpty())
                firstDate = date;
            if (event.compare(QLatin1String("publication"), Qt::CaseInsensitive) == 0 && package.date.isEmpty())
                package.date = date;
        } else if (inMetadata && isDublinCore(xml, QLatin1String("rights"))) {
            const QString rights = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            if (package.rights.isEmpty())
                package.rights = rights;
        } else if (inMetadata && name == QLatin1String("meta")) {
            const QString refines = attribute(xml, QLatin1String("refines"));
            if (refines.startsWith(u'#') && attribute(xml, QLatin1String("property")) == QLatin1String("role"))
                roles.insert(refines.mid(1), xml.readElementText().trimmed());
        } else if (name == QLatin1String("item")) {
            const QString id = attribute(xml, QLatin1String("id"));
            const QString path = ZipArchive::resolve(opfPath, attribute(xml, QLatin1String("href")));
            if (!id.isEmpty() && !path.isEmpty() && !package.manifest.contains(id)) {
                package.manifest.insert(id,
                                        {path, attribute(xml, QLatin1String("media-type")).toLower(),
                                         attribute(xml, QLatin1String("properties")).split(u' ', Qt::SkipEmptyParts)});
            }
        } else if (name == QLatin1String("spine")) {
            package.tocId = attribute(xml, QLatin1String("toc"));
        } else if (name == QLatin1String("itemref")) {
            const QString idref = attribute(xml, QLatin1String("idref"));
            if (!idref.isEmpty())
                package.spine.append(idref);
        }
    }
    if (xml.hasError())
        qCDebug(lcEngine) << "the package file stops being XML:" << xml.errorString() << "at line" << xml.lineNumber();
    if (package.date.isEmpty())
        package.date = firstDate;
    for (QList<Creator>* people : {&package.creators, &package.contributors}) {
        for (Creator& person : *people) {
            if (person.role.isEmpty() && !person.id.isEmpty())
                person.role = roles.value(person.id);
        }
    }
    return package;
}

// The package file the container names: the first rootfile of the package type, or else the
// first rootfile at all.
QString packagePath(const QByteArray& container)
{
    QXmlStreamReader xml(container);
    QString first;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("rootfile"))
            continue;
        const QString path = ZipArchive::resolve(QString(), attribute(xml, QLatin1String("full-path")));
        if (path.isEmpty())
            continue;
        if (attribute(xml, QLatin1String("media-type")) == QLatin1String("application/oebps-package+xml"))
            return path;
        if (first.isEmpty())
            first = path;
    }
    return first;
}

// The entries encryption.xml lists as encrypted by something other than a font obfuscation.
QSet<QString> encryptedEntries(const QByteArray& encryption)
{
    QSet<QString> entries;
    QXmlStreamReader xml(encryption);
    QString algorithm;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("EncryptedData")) {
            algorithm.clear();
        } else if (xml.name() == QLatin1String("EncryptionMethod")) {
            algorithm = attribute(xml, QLatin1String("Algorithm"));
        } else if (xml.name() == QLatin1String("CipherReference") && !isFontObfuscation(algorithm)) {
            // Names here are relative to the archive's root.
            const QString entry = ZipArchive::resolve(QString(), attribute(xml, QLatin1String("URI")));
            if (!entry.isEmpty())
                entries.insert(entry);
        }
    }
    return entries;
}

// The EPUB 2 contents: the NCX's navigation points, nested.
QVector<ContentsEntry> parseNcx(const QByteArray& ncx, const QString& ncxPath)
{
    QVector<ContentsEntry> contents;
    QXmlStreamReader xml(ncx);
    int depth = -1;
    // The entry of each open navigation point, filled as its label and content come.
    QList<qsizetype> open;
    bool inNavMap = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("navPoint") && depth >= 0) {
                --depth;
                open.removeLast();
            } else if (xml.name() == QLatin1String("navMap")) {
                inNavMap = false;
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("navMap")) {
            inNavMap = true;
        } else if (inNavMap && xml.name() == QLatin1String("navPoint")) {
            ++depth;
            contents.append({QString(), QString(), depth});
            open.append(contents.size() - 1);
        } else if (!open.isEmpty() && xml.name() == QLatin1String("text")) {
            ContentsEntry& entry = contents[open.last()];
            if (entry.title.isEmpty())
                entry.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
        } else if (!open.isEmpty() && xml.name() == QLatin1String("content")) {
            ContentsEntry& entry = contents[open.last()];
            const QString src = attribute(xml, QLatin1String("src"));
            const QString path = ZipArchive::resolve(ncxPath, src);
            const QString fragment = QUrl(src).fragment(QUrl::FullyDecoded);
            if (!path.isEmpty() && entry.target.isEmpty())
                entry.target = fragment.isEmpty() ? path : path + u'#' + fragment;
        }
    }
    return contents;
}

}  // namespace

QVector<ContentsEntry> EpubReader::contentsFromNcx(const QByteArray& ncx, const QString& ncxPath)
{
    return parseNcx(ncx, ncxPath);
}

namespace {

// The EPUB 3 contents: the lists of the navigation document's "toc" navigation (or of its first
// one, when none says what it is).
QVector<ContentsEntry> parseNav(const QByteArray& nav, const QString& navPath)
{
    QVector<ContentsEntry> contents;
    QXmlStreamReader xml(nav);
    int navs = 0;
    int depth = -1;
    bool inToc = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("nav") && inToc)
                break;
            if (inToc && xml.name() == QLatin1String("ol"))
                --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("nav")) {
            const QStringList types =
                xml.attributes().value(kOpsNamespace, QLatin1String("type")).toString().split(u' ', Qt::SkipEmptyParts);
            inToc = types.contains(QLatin1String("toc")) || (types.isEmpty() && navs == 0);
            ++navs;
        } else if (inToc && xml.name() == QLatin1String("ol")) {
            ++depth;
        } else if (inToc && (xml.name() == QLatin1String("a") || xml.name() == QLatin1String("span"))) {
            const QString href = attribute(xml, QLatin1String("href"));
            const QString title = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            const QString path = href.isEmpty() ? QString() : ZipArchive::resolve(navPath, href);
            const QString fragment = QUrl(href).fragment(QUrl::FullyDecoded);
            contents.append(
                {title, path.isEmpty() || fragment.isEmpty() ? path : path + u'#' + fragment, std::max(depth, 0)});
        }
    }
    return contents;
}

// A content document as UTF-8: its bytes when they are UTF-8 already, else decoded from the
// encoding it declares (UTF-16 by its byte order mark, others in its XML declaration or meta tag).
QByteArray toUtf8(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        const QString text = decoder.decode(QByteArrayView(bytes).sliced(2));
        return text.toUtf8();
    }
    if (TextCodec::isValidUtf8(bytes))
        return bytes;
    QByteArray charset;
    const QByteArray head = bytes.left(1024);
    if (head.startsWith("<?xml")) {
        static const QRegularExpression declared(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
        const QRegularExpressionMatch match = declared.match(QString::fromLatin1(head.left(head.indexOf("?>"))));
        if (match.hasMatch())
            charset = match.captured(1).toLatin1().toLower();
    }
    if (charset.isEmpty())
        charset = TextCodec::charsetFromHtml(head);
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8")
        charset = "windows-1252";
    return TextCodec::decode(bytes, charset).toUtf8();
}

QString joinedNames(const QList<Creator>& people, bool authorsOnly)
{
    QStringList names;
    for (const Creator& person : people) {
        if (!authorsOnly || person.role.isEmpty() ||
            person.role.compare(QLatin1String("aut"), Qt::CaseInsensitive) == 0)
            names.append(person.name);
    }
    return names.join(QStringLiteral(" & "));
}

}  // namespace

bool EpubReader::matches(QByteArrayView head)
{
    if (!head.startsWith("PK\x03\x04"))
        return false;
    constexpr qsizetype kLocalHeader = 30;
    if (head.size() < kLocalHeader)
        return true;
    const auto* bytes = reinterpret_cast<const uchar*>(head.data());
    const quint16 method = qFromLittleEndian<quint16>(bytes + 8);
    const qsizetype nameLength = qFromLittleEndian<quint16>(bytes + 26);
    const qsizetype extraLength = qFromLittleEndian<quint16>(bytes + 28);
    if (head.size() < kLocalHeader + nameLength || head.sliced(kLocalHeader, nameLength) != "mimetype")
        return true;
    const qsizetype data = kLocalHeader + nameLength + extraLength;
    if (method != 0 || head.size() < data + kEpubType.size())
        return true;
    return head.sliced(data, kEpubType.size()) == kEpubType;
}

QString EpubReader::isbnOf(const QString& identifier, const QString& scheme)
{
    QString value = identifier.trimmed();
    const bool named = scheme.compare(QLatin1String("ISBN"), Qt::CaseInsensitive) == 0;
    if (value.startsWith(QLatin1String("urn:isbn:"), Qt::CaseInsensitive))
        return value.mid(9).trimmed();
    if (named)
        return value;
    static const QRegularExpression isbn(QStringLiteral("^(97[89][- ]?)?([0-9][- ]?){9}[0-9Xx]$"));
    QString digits = value;
    digits.remove(u'-').remove(u' ');
    const bool plausible =
        (digits.size() == 10 || (digits.size() == 13 && !digits.endsWith(u'X', Qt::CaseInsensitive)));
    return plausible && isbn.match(value).hasMatch() ? value : QString();
}

LoadStatus EpubReader::read(const QString& path, BookContent& book)
{
    book = BookContent();
    if (!QFile(path).open(QIODevice::ReadOnly))
        return LoadStatus::CannotRead;
    ZipArchive archive(path);
    if (!archive.isOpen())
        return LoadStatus::Damaged;

    // An EPUB says so in its `mimetype`, wherever it is stored, or by its container.
    const bool typed = archive.read(QStringLiteral("mimetype")).trimmed() == kEpubType;
    const QByteArray container = archive.read(QStringLiteral("META-INF/container.xml"));
    QString opfPath = packagePath(container);
    if (opfPath.isEmpty() && typed) {
        // No usable container: a book still has its package file.
        for (qint64 i = 0; i < archive.entryCount() && opfPath.isEmpty(); ++i) {
            const QString name = archive.nameAt(i);
            if (name.endsWith(QLatin1String(".opf"), Qt::CaseInsensitive) && !ZipArchive::climbsOut(name))
                opfPath = name;
        }
    }
    if (opfPath.isEmpty()) {
        qCDebug(lcEngine) << path << "names no package file";
        return LoadStatus::Damaged;
    }
    const QByteArray opf = archive.read(opfPath);
    if (opf.isEmpty()) {
        qCDebug(lcEngine) << "the package file" << opfPath << "of" << path << "cannot be read";
        return LoadStatus::Damaged;
    }
    const Package package = parsePackage(opf, opfPath);

    // Content documents encrypted with anything but a font obfuscation: the book is protected.
    const QSet<QString> encrypted = encryptedEntries(archive.read(QStringLiteral("META-INF/encryption.xml")));
    if (!encrypted.isEmpty()) {
        for (const ManifestItem& item : package.manifest) {
            if (isContentDocument(item) && encrypted.contains(item.path))
                return LoadStatus::Drm;
        }
    }

    BookContent result;
    for (const QString& id : package.spine) {
        const auto item = package.manifest.constFind(id);
        if (item == package.manifest.constEnd() || !isContentDocument(*item))
            continue;
        const QByteArray bytes = archive.read(item->path);
        if (bytes.isNull()) {
            qCDebug(lcEngine) << "spine item" << item->path << "of" << path << "is missing or cannot be read";
            continue;
        }
        result.sections.append({item->path, toUtf8(bytes)});
    }
    if (result.sections.isEmpty()) {
        qCDebug(lcEngine) << path << "has no readable content document in its spine";
        return LoadStatus::Damaged;
    }
    QString navPath;
    QString ncxPath;
    for (const ManifestItem& item : package.manifest) {
        if (isResource(item) && !result.resources.contains(item.path)) {
            const QByteArray bytes = archive.read(item.path);
            if (!bytes.isEmpty())
                result.resources.insert(item.path, bytes);
        }
        if (item.properties.contains(QLatin1String("nav")))
            navPath = item.path;
        if (item.mediaType == QLatin1String("application/x-dtbncx+xml") && ncxPath.isEmpty())
            ncxPath = item.path;
    }
    if (package.manifest.contains(package.tocId))
        ncxPath = package.manifest.value(package.tocId).path;
    if (!navPath.isEmpty())
        result.contents = parseNav(archive.read(navPath), navPath);
    if (result.contents.isEmpty() && !ncxPath.isEmpty())
        result.contents = parseNcx(archive.read(ncxPath), ncxPath);

    QHash<QString, QString>& properties = result.properties;
    properties.insert(QStringLiteral("doc.title"), package.title);
    properties.insert(QStringLiteral("doc.authors"), joinedNames(package.creators, true));
    if (!package.language.isEmpty())
        properties.insert(QStringLiteral("doc.language"), package.language);
    const QString contributors = joinedNames(package.contributors, false);
    const std::pair<const char*, QString> optional[] = {
        {"doc.publisher", package.publisher}, {"doc.ibsn", package.isbn},     {"doc.date", package.date},
        {"doc.contributor", contributors},    {"doc.rights", package.rights},
    };
    for (const auto& [key, value] : optional) {
        if (!value.isEmpty())
            properties.insert(QLatin1String(key), value);
    }
    book = std::move(result);
    return LoadStatus::Ok;
}
