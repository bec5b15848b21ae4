#include "ChmReader.h"

#include "ChmDirectory.h"
#include "Hyphenator.h"
#include "MarkupLexer.h"
#include "TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

// Bounds the memory a book full of pictures can take before the layout even sees it.
constexpr quint64 kMaxResourceBytes = 256ull * 1024 * 1024;
// However many pages a (hostile) file lists, the book's text stays within reason.
constexpr quint64 kMaxPageBytes = 256ull * 1024 * 1024;
// Pages up to this size are decoded when first shown, laid out, searched or followed into, as one
// section each (see LazySection); bigger ones with the book, to be cut into sections that lay out
// quickly.
constexpr quint64 kMaxLazyPageBytes = 4 * 12 * 1024;

// What the pages decoded later read from: the open file, one reader at a time (libmspack keeps
// its decoding state in the decompressor).
struct PageStore {
    std::mutex mutex;
    std::unique_ptr<ChmDirectory> directory;
    QByteArray codePage;
};

// #SYSTEM record codes we use.
constexpr quint16 kSystemContentsFile = 0;
constexpr quint16 kSystemDefaultTopic = 2;
constexpr quint16 kSystemTitle = 3;
constexpr quint16 kSystemLocale = 4;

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

// The book's own files from the directory: no internal /# and /$ objects. A name that differs from
// an earlier one only in case adds nothing.
QVector<qsizetype> listObjects(const ChmDirectory& directory)
{
    QVector<qsizetype> objects;
    QSet<QString> folded;
    for (qsizetype i = 0; i < directory.entries().size(); ++i) {
        const QByteArray& path = directory.entries().at(i).name;
        if (isInternal(path))
            continue;
        const QString key = QString::fromUtf8(path).toCaseFolded();
        if (!folded.contains(key)) {
            folded.insert(key);
            objects.append(i);
        }
    }
    return objects;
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

// The directory entry a link points to, or -1 when the book has no such object.
qsizetype findLinkedObject(const ChmDirectory& directory, const QString& folder, const QString& link)
{
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(link.toUtf8()));
    qsizetype object = directory.find(resolveLink(folder, decoded));
    if (object < 0 && decoded != link)
        object = directory.find(resolveLink(folder, link));  // a literal '%' in a file name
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
QVector<qsizetype> pagesFromContents(const ChmDirectory& directory, const QByteArray& contentsPath, const QString& text)
{
    const QString folder = folderOf(contentsPath);
    QVector<qsizetype> pages;
    QSet<qsizetype> seen;
    const QByteArray utf8 = text.toUtf8();
    MarkupLexer lexer(utf8);
    for (MarkupLexer::Token tag = lexer.next(); tag.kind != MarkupLexer::Kind::End; tag = lexer.next()) {
        if (tag.kind != MarkupLexer::Kind::StartTag || tag.name != "param")
            continue;
        const QString name = QString::fromUtf8(lexer.attribute(tag, "name")).trimmed();
        const QString value = QString::fromUtf8(lexer.attribute(tag, "value"));
        if (name.compare(QLatin1String("local"), Qt::CaseInsensitive) != 0 || value.isEmpty())
            continue;
        const qsizetype object = findLinkedObject(directory, folder, value);
        if (object < 0 || seen.contains(object))
            continue;
        const QByteArray& path = directory.entries().at(object).name;
        if (isInternal(path) || isResource(path))
            continue;
        seen.insert(object);
        pages.append(object);
    }
    return pages;
}

// The entries of the contents file, nested as its lists are: each sitemap object's "Name" and
// "Local". An entry whose page the book lacks keeps its title and leads nowhere.
QVector<ContentsEntry> entriesFromContents(const ChmDirectory& directory, const QByteArray& contentsPath,
                                           const QString& text)
{
    const QString folder = folderOf(contentsPath);
    QVector<ContentsEntry> contents;
    const QByteArray utf8 = text.toUtf8();
    MarkupLexer lexer(utf8);
    int lists = 0;
    bool inObject = false;
    ContentsEntry entry;
    for (MarkupLexer::Token tag = lexer.next(); tag.kind != MarkupLexer::Kind::End; tag = lexer.next()) {
        if (tag.kind == MarkupLexer::Kind::StartTag && tag.name == "ul" && !tag.selfClosing) {
            ++lists;
        } else if (tag.kind == MarkupLexer::Kind::EndTag && tag.name == "ul") {
            lists = std::max(0, lists - 1);
        } else if (tag.kind == MarkupLexer::Kind::StartTag && tag.name == "object") {
            inObject = true;
            entry = ContentsEntry{QString(), QString(), std::max(0, lists - 1)};
        } else if (tag.kind == MarkupLexer::Kind::EndTag && tag.name == "object" && inObject) {
            inObject = false;
            if (!entry.title.isEmpty())
                contents.append(entry);
        } else if (inObject && tag.kind == MarkupLexer::Kind::StartTag && tag.name == "param") {
            const QString name = QString::fromUtf8(lexer.attribute(tag, "name")).trimmed();
            const QString value = QString::fromUtf8(lexer.attribute(tag, "value"));
            if (name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 && entry.title.isEmpty()) {
                entry.title = value.simplified();
            } else if (name.compare(QLatin1String("Local"), Qt::CaseInsensitive) == 0 && entry.target.isEmpty()) {
                const qsizetype object = findLinkedObject(directory, folder, value);
                if (object < 0)
                    continue;
                entry.target = QString::fromUtf8(directory.entries().at(object).name.mid(1));
                const qsizetype hash = value.indexOf(u'#');
                if (hash >= 0)
                    entry.target += value.mid(hash);
            }
        }
    }
    return contents;
}

// The text of the page's first <title>, white space folded.
QString titleOfPage(const QString& html)
{
    const QByteArray utf8 = html.toUtf8();
    MarkupLexer lexer(utf8);
    MarkupLexer::Token token = lexer.next();
    while (token.kind != MarkupLexer::Kind::End &&
           !(token.kind == MarkupLexer::Kind::StartTag && token.name == "title"))
        token = lexer.next();
    if (token.kind == MarkupLexer::Kind::End || token.selfClosing)
        return QString();
    QByteArray title;
    for (token = lexer.next(); token.kind != MarkupLexer::Kind::End; token = lexer.next()) {
        if (token.kind == MarkupLexer::Kind::EndTag && token.name == "title")
            return QString::fromUtf8(MarkupLexer::decodeEntities(title)).simplified();
        if (token.kind == MarkupLexer::Kind::Text)
            title += QByteArrayView(utf8.constData() + token.start, token.end - token.start);
    }
    return QString();  // never closed
}

}  // namespace

QString ChmReader::linkAddress(const QString& href)
{
    QString address = href;
    for (const QLatin1String prefix : {QLatin1String("ms-its:"), QLatin1String("mk:@msitstore:")}) {
        if (address.startsWith(prefix, Qt::CaseInsensitive)) {
            const qsizetype separator = address.indexOf(QLatin1String("::"));
            if (separator < 0)
                return QString();
            address = address.mid(separator + 2);
            break;
        }
    }
    address.replace(u'\\', u'/');
    return address;
}

LoadStatus ChmReader::read(const QString& path, BookContent& book)
{
    book = BookContent();

    const QFileInfo fileInfo(path);
    if (!fileInfo.exists() || !fileInfo.isFile())
        return LoadStatus::CannotRead;
    if (!QFile(path).open(QIODevice::ReadOnly))
        return LoadStatus::CannotRead;

    auto store = std::make_shared<PageStore>();
    store->directory = std::make_unique<ChmDirectory>(path);
    const ChmDirectory& directory = *store->directory;
    if (!directory.isOpen()) {
        qCDebug(lcEngine) << "not a usable help file:" << path << directory.problem();
        return LoadStatus::Damaged;
    }
    const QVector<ChmDirectory::Entry>& entries = directory.entries();
    const QVector<qsizetype> objects = listObjects(directory);

    const SystemInfo system = parseSystem(directory.read(directory.find(QStringLiteral("/#SYSTEM"))));
    const QByteArray codePage = system.lcid != 0 ? TextCodec::codePageForLcid(system.lcid) : QByteArray("CP1252");
    store->codePage = codePage;

    // Reading order: the table of contents when there is one.
    QVector<qsizetype> order;
    QVector<ContentsEntry> contentsEntries;
    qsizetype contents = -1;
    if (!system.contentsFile.isEmpty())
        contents = findLinkedObject(directory, QStringLiteral("/"), decodeUndeclared(system.contentsFile, codePage));
    if (contents < 0) {
        const auto found = std::find_if(objects.cbegin(), objects.cend(),
                                        [&](qsizetype object) { return hasSuffix(entries.at(object).name, {".hhc"}); });
        if (found != objects.cend())
            contents = *found;
    }
    if (contents >= 0) {
        const QByteArray bytes = directory.read(contents);
        if (!bytes.isEmpty()) {
            const QString text = decodeHtml(bytes, codePage);
            order = pagesFromContents(directory, entries.at(contents).name, text);
            contentsEntries = entriesFromContents(directory, entries.at(contents).name, text);
        }
    }

    qsizetype defaultTopic = -1;
    if (!system.defaultTopic.isEmpty()) {
        defaultTopic =
            findLinkedObject(directory, QStringLiteral("/"), decodeUndeclared(system.defaultTopic, codePage));
        if (defaultTopic >= 0 &&
            (isResource(entries.at(defaultTopic).name) || isInternal(entries.at(defaultTopic).name)))
            defaultTopic = -1;
    }

    // Pages the contents leave out (all of them, without usable contents) are part of the book too, for
    // links lead there: they follow as the directory lists them, with the opening page first.
    QSet<qsizetype> ordered(order.cbegin(), order.cend());
    for (const qsizetype object : objects) {
        if (object != defaultTopic && !ordered.contains(object) &&
            hasSuffix(entries.at(object).name, {".htm", ".html"})) {
            ordered.insert(object);
            order.append(object);
        }
    }
    if (defaultTopic >= 0 && !ordered.contains(defaultTopic))
        order.prepend(defaultTopic);

    // What is read is chosen by the lengths the directory gives, before anything is decoded: pages in
    // reading order up to the text's bound, then pictures and style sheets up to theirs. The first
    // page and the big ones are read now, the others when first asked for.
    QVector<qsizetype> pages;
    QVector<bool> later;
    QVector<qsizetype> wanted;
    quint64 pageBytes = 0;
    for (const qsizetype object : std::as_const(order)) {
        const quint64 length = entries.at(object).length;
        if (length == 0 || length > ChmDirectory::kMaxObjectBytes)
            continue;
        if (pageBytes + length > kMaxPageBytes)
            break;
        pageBytes += length;
        later.append(!pages.isEmpty() && length <= kMaxLazyPageBytes);
        pages.append(object);
        if (!later.constLast())
            wanted.append(object);
    }
    const qsizetype readNow = wanted.size();
    quint64 resourceBytes = 0;
    for (const qsizetype object : objects) {
        const quint64 length = entries.at(object).length;
        if (!isResource(entries.at(object).name) || length == 0 || length > ChmDirectory::kMaxObjectBytes ||
            resourceBytes + length > kMaxResourceBytes)
            continue;
        resourceBytes += length;
        wanted.append(object);
    }
    // One pass over the stored data for all of them.
    QVector<QByteArray> data = directory.read(wanted);
    QHash<qsizetype, QByteArray> pageData;
    for (qsizetype i = 0; i < readNow; ++i)
        pageData.insert(wanted.at(i), data.at(i));

    // A page is left for later only where it can be expected to read: a cut file's pages past the
    // cut, or those of a compressed section that decoded nothing yet, are read now, and left out
    // when they do not read.
    QVector<qsizetype> check;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const qsizetype object = pages.at(i);
        if (later.at(i) &&
            (!directory.isWhole() || (entries.at(object).section != 0 && !directory.hasDecodedCompressed()))) {
            later[i] = false;
            check.append(object);
        }
    }
    const QVector<QByteArray> checked = directory.read(check);
    for (qsizetype i = 0; i < check.size(); ++i)
        pageData.insert(check.at(i), checked.at(i));

    BookContent result;
    // The help file's language, for hyphenation.
    const QString language = system.lcid != 0 ? Hyphenator::languageOfLcid(system.lcid) : QString();
    if (!language.isEmpty())
        result.properties.insert(QStringLiteral("doc.language"), language);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const qsizetype object = pages.at(i);
        const QString name = QString::fromUtf8(entries.at(object).name.mid(1));
        if (later.at(i)) {
            BookSection section;
            section.path = name;
            section.lazy = std::make_shared<const LazySection>(
                [store, object] {
                    const std::lock_guard<std::mutex> lock(store->mutex);
                    return decodeHtml(store->directory->read(object), store->codePage).toUtf8();
                },
                qint64(entries.at(object).length), language);
            result.sections.append(std::move(section));
            continue;
        }
        const QByteArray bytes = pageData.value(object);
        if (!bytes.isEmpty())
            result.sections.append({name, decodeHtml(bytes, codePage)});
    }
    for (qsizetype i = readNow; i < wanted.size(); ++i) {
        if (!data.at(i).isEmpty())
            result.resources.insert(QString::fromUtf8(entries.at(wanted.at(i)).name.mid(1)), data.at(i));
    }
    if (result.sections.isEmpty())
        return LoadStatus::Damaged;

    QString title = decodeUndeclared(system.title, codePage).simplified();
    if (title.isEmpty())
        title = titleOfPage(result.sections.constFirst().htmlText());
    result.properties.insert(QStringLiteral("doc.title"), title);
    result.properties.insert(QStringLiteral("doc.authors"), QString());
    // Help files were written on a system that ignores the case of file names.
    result.linkRules = {&ChmReader::linkAddress, Qt::CaseInsensitive};
    result.contents = std::move(contentsEntries);
    // The help pages run on as one strip; only what their own markup says breaks a page.
    result.filesStartPages = false;

    book = std::move(result);
    return LoadStatus::Ok;
}
