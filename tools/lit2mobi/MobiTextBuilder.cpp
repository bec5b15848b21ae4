/*
 * Joins the bodies of the spine's documents into one HTML buffer in a single pass, then patches
 * the links in place. While text is appended, the positions of documents and ids go into
 * m_anchors, and each internal link is written with ten zeros as its value and noted in m_links.
 * resolveLinks() must wait for the last document, because a link may point forward. It overwrites
 * digits without changing the length, so the noted offsets stay valid.
 */
#include "MobiTextBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "MarkupLexer.h"
#include "OebPackage.h"

namespace {

const QByteArray kPageBreak = "<mbp:pagebreak/>";
const QByteArray kFileposZero = "0000000000";

// The manifest's type is asked first; the suffix is the fallback for a file the manifest does not
// list or gives some other type. A path that is no existing file fails before either test.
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

// On false, m_text keeps the part built so far, without closing tags and with its links still
// zeros, so text() has meaning only after true.
bool MobiTextBuilder::build(QString* error)
{
    m_text = "<html><head>";
    // None of the guide's targets has an offset yet, as no body is written; its links wait in
    // m_links like those of the text.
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
    // A cover the text already shows keeps its number and takes no second record. Without a usable
    // cover the index stays -1.
    if (isImageFile(cover, m_package.mediaType(cover)))
        m_coverIndex = imageIndex(cover);
    return true;
}

void MobiTextBuilder::appendGuide()
{
    m_text += "<guide>";
    for (const OebPackage::GuideReference& reference : m_package.guide()) {
        // This also drops a reference whose path the package left empty, since the spine holds no
        // empty path.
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
    // so does one to an id on the body element, which is not copied. A document without a body
    // starts after its head.
    m_anchors.insert(path, m_text.size());
    MarkupLexer lexer(document);
    // The tokens are kept until the whole document is read, because the body's end is known only
    // then: the first body tag opens it, but the last closing one ends it.
    QList<MarkupLexer::Token> tokens;
    qsizetype body = -1;
    qsizetype headEnd = -1;
    qsizetype bodyEnd = -1;
    for (MarkupLexer::Token token = lexer.next(); token.kind != MarkupLexer::Kind::End; token = lexer.next()) {
        if (token.kind == MarkupLexer::Kind::StartTag && token.name == "body" && body < 0)
            body = tokens.size();
        else if (token.kind == MarkupLexer::Kind::EndTag && token.name == "head" && headEnd < 0)
            headEnd = tokens.size();
        else if (token.kind == MarkupLexer::Kind::EndTag && token.name == "body")
            bodyEnd = tokens.size();
        tokens.append(std::move(token));
    }
    // Without a closing head tag headEnd is -1, so copying starts at token 0. The body tag, when
    // there is one, overrides this.
    qsizetype first = headEnd + 1;
    qsizetype last = tokens.size();
    if (body >= 0) {
        const QByteArray id = lexer.attribute(tokens[body], "id");
        if (!id.isEmpty())
            m_anchors.insert(path + '#' + QString::fromUtf8(id), m_text.size());
        first = body + 1;
        // A body that is never closed runs to the last token.
        if (bodyEnd > body)
            last = bodyEnd;
    }
    for (qsizetype k = first; k < last; ++k) {
        const MarkupLexer::Token& token = tokens[k];
        switch (token.kind) {
            case MarkupLexer::Kind::StartTag:
                appendTag(path, lexer, token);
                break;
            case MarkupLexer::Kind::Text:
            case MarkupLexer::Kind::EndTag:
                m_text += QByteArrayView(document.constData() + token.start, token.end - token.start);
                break;
            default:
                break;  // comments, declarations, processing instructions, CDATA: not part of MOBI text
        }
    }
}

void MobiTextBuilder::appendTag(const QString& path, const MarkupLexer& lexer, const MarkupLexer::Token& token)
{
    const QByteArrayView tag = lexer.input().sliced(token.start, token.end - token.start);
    const QByteArray& name = token.name;
    const QList<MarkupLexer::Attribute> attributes = lexer.attributes(token);
    for (const MarkupLexer::Attribute& a : attributes) {
        // The tag is not yet written, so m_text.size() is the offset of its '<'. When a document
        // repeats an id, the first tag to carry it keeps the anchor.
        if (a.name == "id" || (a.name == "name" && name == "a")) {
            const QString key = path + '#' + QString::fromUtf8(a.value);
            if (!m_anchors.contains(key))
                m_anchors.insert(key, m_text.size());
        }
    }

    // Attribute spans are the input's; the cursor runs over the tag.
    qsizetype cursor = 0;
    // Each rewritten attribute first flushes the bytes between the cursor and its start, then
    // moves the cursor past its end. An attribute skipped by "continue" leaves the cursor alone,
    // so a later flush copies it unchanged. This relies on the attributes coming in source order.
    for (const MarkupLexer::Attribute& a : attributes) {
        const qsizetype start = a.start - token.start;
        if (name == "a" && a.name == "href") {
            const QString target = internalTarget(path, QString::fromUtf8(a.value));
            if (target.isEmpty())
                continue;
            m_text += tag.sliced(cursor, start - cursor);
            appendFilepos(target, m_text);
            cursor = a.end - token.start;
        } else if (name == "img" && a.name == "src") {
            const QString image =
                QDir::cleanPath(QFileInfo(path).dir().absoluteFilePath(QUrl::fromPercentEncoding(a.value)));
            // An image already numbered has passed these tests, which go to the disk, so it skips
            // them. An image that fails keeps its src and gets no record.
            if (!m_imageIndex.contains(image) &&
                (!m_package.isInside(image) || !isImageFile(image, m_package.mediaType(image))))
                continue;
            const int index = imageIndex(image);
            m_text += tag.sliced(cursor, start - cursor);
            m_text += "recindex=\"" + QByteArray::number(index + 1).rightJustified(5, '0') + '"';
            cursor = a.end - token.start;
        }
    }
    m_text += tag.sliced(cursor);
}

// The noted position is later applied to m_text, so `text` must be m_text itself and nothing may
// be inserted before that position afterwards.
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
    // A scheme of one letter is taken for a drive letter, as in "c:", and not for a web address.
    if (href.isEmpty() || QUrl(href).scheme().size() > 1)
        return {};
    const qsizetype hash = href.indexOf(QLatin1Char('#'));
    const QString file = hash < 0 ? href : href.left(hash);
    const QString fragment = hash < 0 ? QString() : href.mid(hash + 1);
    // A bare "#s1" means the document that holds the link. Otherwise the file is taken relative to
    // that document's folder: from /b/text/ch1.html, "../ch2.html#s1" gives "/b/ch2.html#s1", the
    // form in which m_anchors keys its ids.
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
        // Padding to the placeholder's width keeps the replacement the same size: offset 1234
        // becomes "0000001234". A shorter number would shift the text behind it and put the other
        // offsets out.
        const QByteArray digits = QByteArray::number(offset).rightJustified(kFileposZero.size(), '0');
        m_text.replace(link.digitsAt, digits.size(), digits);
    }
}

// The list and the hash grow together: the index is the list's size before the append, so the
// first image gets 0 and the tag shows 00001. Callers check that the path is an image before they
// ask for a new number.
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
