#include "MobiTextBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "OebPackage.h"

namespace {

const QByteArray kPageBreak = "<mbp:pagebreak/>";
const QByteArray kFileposZero = "0000000000";

struct Attribute {
    QByteArray name;  // lower case
    QByteArray value;
    qsizetype start = 0;  // span of the whole name=value in the tag
    qsizetype end = 0;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_' || c == '.';
}

// The element name of a start tag "<name ...>", in lower case; empty for anything else.
QByteArray tagName(const QByteArray& tag)
{
    qsizetype i = 1;
    while (i < tag.size() && isNameChar(tag[i]))
        ++i;
    return tag.mid(1, i - 1).toLower();
}

QList<Attribute> parseAttributes(const QByteArray& tag)
{
    QList<Attribute> attributes;
    qsizetype i = 1 + tagName(tag).size();
    const qsizetype end = tag.size() - 1;  // the closing '>'
    while (i < end) {
        while (i < end && (isSpace(tag[i]) || tag[i] == '/'))
            ++i;
        if (i >= end)
            break;
        Attribute a;
        a.start = i;
        while (i < end && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '/')
            ++i;
        a.name = tag.mid(a.start, i - a.start).toLower();
        qsizetype j = i;
        while (j < end && isSpace(tag[j]))
            ++j;
        if (j < end && tag[j] == '=') {
            ++j;
            while (j < end && isSpace(tag[j]))
                ++j;
            if (j < end && (tag[j] == '"' || tag[j] == '\'')) {
                const char quote = tag[j];
                const qsizetype close = tag.indexOf(quote, j + 1);
                const qsizetype stop = close < 0 || close > end ? end : close;
                a.value = tag.mid(j + 1, stop - j - 1);
                i = stop < end ? stop + 1 : end;
            } else {
                const qsizetype from = j;
                while (j < end && !isSpace(tag[j]))
                    ++j;
                a.value = tag.mid(from, j - from);
                i = j;
            }
        }
        a.end = i;
        if (!a.name.isEmpty())
            attributes.append(a);
        if (i == a.start)
            ++i;  // a stray character; never loop on it
    }
    return attributes;
}

// The character references an href or src may hold in XHTML.
QString decodeValue(const QByteArray& value)
{
    QString text = QString::fromUtf8(value);
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

bool isImageFile(const QString& path, const QString& mediaType)
{
    if (!QFileInfo(path).isFile())
        return false;
    if (mediaType.startsWith(QLatin1String("image/")))
        return true;
    static const QStringList suffixes = {"jpg", "jpeg", "png", "gif", "bmp"};
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

}  // namespace

MobiTextBuilder::MobiTextBuilder(const OebPackage& package) : m_package(package) {}

bool MobiTextBuilder::build(QString* error)
{
    m_text = "<html><head>";
    appendGuide();
    m_text += "</head><body>";
    bool first = true;
    for (const QString& path : m_package.spine()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString());
            return false;
        }
        if (!first)
            m_text += kPageBreak;
        first = false;
        appendBody(path, file.readAll());
    }
    m_text += "</body></html>";
    resolveLinks();

    const QString cover = m_package.coverImage();
    if (isImageFile(cover, m_package.mediaType(cover)))
        m_coverIndex = imageIndex(cover);
    return true;
}

void MobiTextBuilder::appendGuide()
{
    m_text += "<guide>";
    for (const OebPackage::GuideReference& reference : m_package.guide()) {
        if (!m_package.isInSpine(reference.path))
            continue;
        m_text += "<reference type=\"" + reference.type.toHtmlEscaped().toUtf8() + "\" title=\"" +
                  reference.title.toHtmlEscaped().toUtf8() + "\" ";
        appendFilepos(reference.fragment.isEmpty() ? reference.path : reference.path + '#' + reference.fragment,
                      m_text);
        m_text += " />";
    }
    m_text += "</guide>";
}

void MobiTextBuilder::appendBody(const QString& path, const QByteArray& document)
{
    // Each document starts where its body's content does: a link to the file alone lands there, and
    // so does one to an id on the body element, which is not copied.
    m_anchors.insert(path, m_text.size());
    const QByteArray lower = document.toLower();
    qsizetype from = 0;
    qsizetype to = document.size();
    const qsizetype bodyOpen = lower.indexOf("<body");
    const qsizetype bodyTagEnd = bodyOpen < 0 ? -1 : lower.indexOf('>', bodyOpen);
    if (bodyTagEnd >= 0) {
        for (const Attribute& a : parseAttributes(document.mid(bodyOpen, bodyTagEnd - bodyOpen + 1))) {
            if (a.name == "id")
                m_anchors.insert(path + '#' + decodeValue(a.value), m_text.size());
        }
        from = bodyTagEnd + 1;
        const qsizetype bodyClose = lower.lastIndexOf("</body");
        if (bodyClose >= from)
            to = bodyClose;
    } else {
        const qsizetype headClose = lower.indexOf("</head>");
        if (headClose >= 0)
            from = headClose + 7;
    }

    qsizetype i = from;
    while (i < to) {
        const qsizetype lt = document.indexOf('<', i);
        if (lt < 0 || lt >= to) {
            m_text += document.mid(i, to - i);
            break;
        }
        m_text += document.mid(i, lt - i);
        if (document.mid(lt, 4) == "<!--") {
            const qsizetype close = document.indexOf("-->", lt + 4);
            i = close < 0 || close >= to ? to : close + 3;
            continue;
        }
        const char next = lt + 1 < to ? document[lt + 1] : '\0';
        if (next == '!' || next == '?') {  // doctype or processing instruction: not part of MOBI text
            const qsizetype close = document.indexOf('>', lt);
            i = close < 0 || close >= to ? to : close + 1;
            continue;
        }
        if (next != '/' && !isNameChar(next)) {  // a lone '<' in text
            m_text += '<';
            i = lt + 1;
            continue;
        }
        qsizetype gt = lt + 1;
        char quote = 0;
        while (gt < to && (quote || document[gt] != '>')) {
            if (quote && document[gt] == quote)
                quote = 0;
            else if (!quote && (document[gt] == '"' || document[gt] == '\'') && document[gt - 1] == '=')
                quote = document[gt];  // a '>' inside an attribute value does not end the tag
            ++gt;
        }
        if (gt >= to) {
            m_text += document.mid(lt, to - lt);
            break;
        }
        appendTag(path, document.mid(lt, gt - lt + 1));
        i = gt + 1;
    }
}

void MobiTextBuilder::appendTag(const QString& path, const QByteArray& tag)
{
    const QByteArray name = tagName(tag);
    if (name.isEmpty()) {  // an end tag
        m_text += tag;
        return;
    }
    const QList<Attribute> attributes = parseAttributes(tag);
    for (const Attribute& a : attributes) {
        if (a.name == "id" || (a.name == "name" && name == "a")) {
            const QString key = path + '#' + decodeValue(a.value);
            if (!m_anchors.contains(key))
                m_anchors.insert(key, m_text.size());
        }
    }

    qsizetype cursor = 0;
    for (const Attribute& a : attributes) {
        if (name == "a" && a.name == "href") {
            const QString target = internalTarget(path, decodeValue(a.value));
            if (target.isEmpty())
                continue;
            m_text += tag.mid(cursor, a.start - cursor);
            appendFilepos(target, m_text);
            cursor = a.end;
        } else if (name == "img" && a.name == "src") {
            const QString image =
                QDir::cleanPath(QFileInfo(path).dir().absoluteFilePath(QUrl::fromPercentEncoding(a.value)));
            if (!m_imageIndex.contains(image) &&
                (!m_package.isInside(image) || !isImageFile(image, m_package.mediaType(image))))
                continue;
            const int index = imageIndex(image);
            m_text += tag.mid(cursor, a.start - cursor);
            m_text += "recindex=\"" + QByteArray::number(index + 1).rightJustified(5, '0') + '"';
            cursor = a.end;
        }
    }
    m_text += tag.mid(cursor);
}

void MobiTextBuilder::appendFilepos(const QString& target, QByteArray& text)
{
    text += "filepos=";
    m_links.append({text.size(), target});
    text += kFileposZero;
}

// "path#id" or "path" for a link into one of the spine's documents; empty for a link that leaves
// the book (a web address) or names a file the book's text does not hold, which stays as it is.
QString MobiTextBuilder::internalTarget(const QString& documentPath, const QString& href) const
{
    if (href.isEmpty() || QUrl(href).scheme().size() > 1)
        return {};
    const qsizetype hash = href.indexOf(QLatin1Char('#'));
    const QString file = hash < 0 ? href : href.left(hash);
    const QString fragment = hash < 0 ? QString() : href.mid(hash + 1);
    const QString path =
        file.isEmpty()
            ? documentPath
            : QDir::cleanPath(QFileInfo(documentPath).dir().absoluteFilePath(QUrl::fromPercentEncoding(file.toUtf8())));
    if (!m_package.isInSpine(path))
        return {};
    return fragment.isEmpty() ? path : path + '#' + fragment;
}

void MobiTextBuilder::resolveLinks()
{
    for (const Link& link : m_links) {
        // An id no document holds falls back to the start of the document the link names.
        qsizetype offset = m_anchors.value(link.target, -1);
        if (offset < 0)
            offset = m_anchors.value(link.target.section(QLatin1Char('#'), 0, 0), 0);
        const QByteArray digits = QByteArray::number(offset).rightJustified(kFileposZero.size(), '0');
        m_text.replace(link.digitsAt, digits.size(), digits);
    }
}

int MobiTextBuilder::imageIndex(const QString& path)
{
    const auto known = m_imageIndex.constFind(path);
    if (known != m_imageIndex.cend())
        return *known;
    const int index = int(m_images.size());
    m_images.append(path);
    m_imageIndex.insert(path, index);
    return index;
}
