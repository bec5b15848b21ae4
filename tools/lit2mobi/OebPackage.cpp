/*
 * Reads the OPF file in one forward pass and turns its references into absolute paths. Manifest
 * items fill maps from id to path and from path to media type; the spine and the cover are kept as
 * ids until they can be looked up there. The package's folder has to be set before the first item,
 * because resolve() and isInside() measure each path against it. Whatever resolve() rejects comes
 * back as an empty path.
 */
#include "OebPackage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString kDublinCore = QStringLiteral("http://purl.org/dc/elements/1.1/");

// Sorting by name makes the choice repeatable when several packages lie at the top. The search
// below has no set order and takes the first file it meets. An empty result means there is none.
QString findOpf(const QString& folder)
{
    // clit writes the OPF at the top of its output; a package found deeper is still accepted.
    const QStringList top = QDir(folder).entryList({QStringLiteral("*.opf")}, QDir::Files, QDir::Name);
    if (!top.isEmpty())
        return QDir(folder).filePath(top.first());
    QDirIterator it(folder, {QStringLiteral("*.opf")}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// OEB 1 packages (what clit writes) spell attributes and elements in mixed case ("dc:Title",
// "media-type" or "MEDIA-TYPE"); OPF 2 ones in lower case. Both are read alike.
QString attribute(const QXmlStreamReader& xml, const QString& name)
{
    // name() leaves out the prefix, so "opf:scheme" is found as "scheme". An absent attribute and
    // an empty one both give an empty string.
    for (const QXmlStreamAttribute& a : xml.attributes()) {
        if (a.name().compare(name, Qt::CaseInsensitive) == 0)
            return a.value().toString();
    }
    return {};
}

bool isDublinCore(const QXmlStreamReader& xml)
{
    // Either test is enough: the prefix covers packages that bind "dc" to another URI, the
    // namespace those that use another prefix.
    return xml.namespaceUri() == kDublinCore || xml.prefix().compare(QLatin1String("dc"), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool OebPackage::read(const QString& folder, QString* error)
{
    const QString opfPath = findOpf(folder);
    if (opfPath.isEmpty()) {
        *error = QStringLiteral("no OPF package file in the exploded book");
        return false;
    }
    QFile file(opfPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(QFileInfo(opfPath).fileName(), file.errorString());
        return false;
    }
    // Hrefs are relative to the OPF file, so the base is its own folder, which may lie below the
    // one passed in.
    m_opfFolder = QFileInfo(opfPath).absolutePath();
    m_canonicalFolder = QFileInfo(m_opfFolder).canonicalFilePath();

    // The ids wait until the whole file is read, so an itemref may come before the item it names.
    QStringList spineIds;
    QXmlStreamReader xml(&file);
    bool inGuide = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name().compare(QLatin1String("guide"), Qt::CaseInsensitive) == 0)
                inGuide = false;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString().toLower();
        if (isDublinCore(xml)) {
            // This call reads on past the element's end tag, so the loop does not see that tag.
            readMetadataElement(xml, name);
        } else if (name == QLatin1String("item")) {
            const QString path = resolve(attribute(xml, QStringLiteral("href")));
            // A missing file, or one outside the package, is no part of the book.
            if (path.isEmpty())
                continue;
            // When an id occurs twice, the later item replaces the earlier one.
            m_pathById.insert(attribute(xml, QStringLiteral("id")), path);
            m_mediaTypeByPath.insert(path, attribute(xml, QStringLiteral("media-type")).toLower());
        } else if (name == QLatin1String("itemref")) {
            spineIds.append(attribute(xml, QStringLiteral("idref")));
        } else if (name == QLatin1String("meta")) {
            if (attribute(xml, QStringLiteral("name")).compare(QLatin1String("cover"), Qt::CaseInsensitive) == 0)
                m_coverId = attribute(xml, QStringLiteral("content"));
        } else if (name == QLatin1String("guide")) {
            inGuide = true;
        } else if (name == QLatin1String("reference") && inGuide) {
            const QString href = attribute(xml, QStringLiteral("href"));
            const int hash = href.indexOf(QLatin1Char('#'));
            // Without a '#', hash is -1 and left(-1) returns the whole href. "toc.html#lot" has
            // its '#' at 8 and splits into "toc.html" and "lot". A target that resolve() rejects
            // still gives an entry, with an empty path.
            m_guide.append({attribute(xml, QStringLiteral("type")), attribute(xml, QStringLiteral("title")),
                            resolve(href.left(hash)), hash < 0 ? QString() : href.mid(hash + 1)});
        }
    }
    // A package cut short still gives what was read before the fault; only an empty spine fails.
    for (const QString& id : spineIds) {
        const QString path = m_pathById.value(id);
        // An id the manifest lacks gives an empty path and is passed over, as is an item that
        // names a folder.
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            m_spine.append(path);
            m_spineSet.insert(path);
        }
    }
    if (m_spine.isEmpty()) {
        *error = xml.hasError() ? QStringLiteral("cannot read the OPF package: %1").arg(xml.errorString())
                                : QStringLiteral("the OPF package's spine names no document");
        return false;
    }
    return true;
}

// Title, publisher, ISBN, date, rights and language keep their first non-empty value; creators and
// contributors collect every one in file order.
void OebPackage::readMetadataElement(QXmlStreamReader& xml, const QString& name)
{
    // Attributes must be taken before the text: reading the text moves past the start element.
    const QString scheme = attribute(xml, QStringLiteral("scheme"));
    const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
    if (text.isEmpty())
        return;
    if (name == QLatin1String("title") && m_title.isEmpty()) {
        m_title = text;
    } else if (name == QLatin1String("creator")) {
        m_creators.append(text);
    } else if (name == QLatin1String("publisher") && m_publisher.isEmpty()) {
        m_publisher = text;
    } else if (name == QLatin1String("identifier") && m_isbn.isEmpty()) {
        // An identifier of another kind leaves m_isbn empty, so a later one can still supply it.
        // The 9 is the length of "urn:isbn:".
        if (scheme.compare(QLatin1String("isbn"), Qt::CaseInsensitive) == 0)
            m_isbn = text;
        else if (text.startsWith(QLatin1String("urn:isbn:"), Qt::CaseInsensitive))
            m_isbn = text.mid(9);
    } else if (name == QLatin1String("date") && m_date.isEmpty()) {
        m_date = text;
    } else if (name == QLatin1String("contributor")) {
        m_contributors.append(text);
    } else if (name == QLatin1String("rights") && m_rights.isEmpty()) {
        m_rights = text;
    } else if (name == QLatin1String("language") && m_language.isEmpty()) {
        m_language = text;
    }
}

QString OebPackage::resolve(const QString& href) const
{
    if (href.isEmpty())
        return {};
    // The href is decoded first, so "my%20page.html" finds "my page.html". The clean path is
    // returned, not the canonical one, because links are later matched against it as strings.
    const QString path = QDir::cleanPath(QDir(m_opfFolder).absoluteFilePath(QUrl::fromPercentEncoding(href.toUtf8())));
    return isInside(path) ? path : QString();
}

bool OebPackage::isInside(const QString& path) const
{
    // A file that does not exist has no canonical path and so counts as outside. Both sides are
    // canonical, so links in the folder's own path do not matter. The added slash keeps
    // /tmp/book2/a.html from passing as part of /tmp/book.
    const QString file = QFileInfo(path).canonicalFilePath();
    return !m_canonicalFolder.isEmpty() && !file.isEmpty() && file.startsWith(m_canonicalFolder + u'/');
}

QString OebPackage::coverImage() const
{
    const QString path = m_pathById.value(m_coverId);
    // Types were lowered when the manifest was read, so the plain comparison is enough. An unknown
    // id gives an empty path, which has no type, and so no cover.
    return mediaType(path).startsWith(QLatin1String("image/")) ? path : QString();
}

QString OebPackage::mediaType(const QString& path) const
{
    return m_mediaTypeByPath.value(path);
}
