#include "SectionDocument.h"

#include "BookContent.h"

#include <QImage>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

#include <algorithm>

namespace {

// The requested image size as the book gave it, kept so that a wider window can grow it back.
constexpr int kBookWidthProperty = QTextFormat::UserProperty + 1;
constexpr int kBookHeightProperty = QTextFormat::UserProperty + 2;
constexpr qreal kMaxUpscale = 16;
constexpr qreal kMaxImageSide = 8192;

QString resourceKey(const QUrl& url)
{
    QString path = url.path(QUrl::FullyDecoded);
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    return path;
}

}  // namespace

SectionDocument::SectionDocument(const BookContent& book, const QString& sectionPath) : m_book(book)
{
    setUndoRedoEnabled(false);
    setDocumentMargin(0);
    setBaseUrl(QUrl(QStringLiteral("book:/") + sectionPath));
    setDefaultStyleSheet(QStringLiteral("p { margin-top: 0.25em; margin-bottom: 0.25em; }"));
}

QString SectionDocument::prepareHtml(const QString& html)
{
    QString out = html;
    if (out.startsWith(QLatin1String("<?xml"))) {
        const int end = out.indexOf(QLatin1String("?>"));
        if (end > 0)
            out.remove(0, end + 2);
    }
    // Qt drops an empty anchor that stands before a block, and with it the target of every link
    // to it (MOBI 6 books mark their link targets so): the anchor moves into the block.
    static const QRegularExpression emptyAnchorBeforeBlock(
        QStringLiteral("(<a\\s[^>]*\\b(?:id|name)\\s*=[^>]*>\\s*</a>)\\s*"
                       "(<(?:p|h[1-6]|div|li|blockquote|pre|dd|dt|center)\\b[^>]*>)"),
        QRegularExpression::CaseInsensitiveOption);
    // Each pass moves the last of a run of empty anchors; a few passes move any real run.
    for (int pass = 0; pass < 3; ++pass) {
        const QString moved = QString(out).replace(emptyAnchorBeforeBlock, QStringLiteral("\\2\\1"));
        if (moved == out)
            break;
        out = moved;
    }
    // Windows help pages separate folders with backslashes, which addresses do not know.
    if (out.contains(u'\\')) {
        static const QRegularExpression backslashedAddress(QStringLiteral("\\b(src|href)\\s*=\\s*([\"'])([^\"'>]*\\\\[^\"'>]*)\\2"),
                                                           QRegularExpression::CaseInsensitiveOption);
        QString fixed;
        qsizetype from = 0;
        for (auto it = backslashedAddress.globalMatch(out); it.hasNext();) {
            const auto match = it.next();
            fixed += QStringView(out).mid(from, match.capturedStart(3) - from);
            fixed += match.captured(3).replace(u'\\', u'/');
            from = match.capturedEnd(3);
        }
        if (from > 0) {
            fixed += QStringView(out).mid(from);
            out = fixed;
        }
    }
    if (out.contains(QLatin1String("<table"), Qt::CaseInsensitive))
        out = flattenDeepTables(out);
    if (out.contains(QLatin1String("<svg"), Qt::CaseInsensitive)) {
        static const QRegularExpression svgImage(
            QStringLiteral("<svg\\b[^>]*>.*?<image\\b[^>]*?(?:xlink:)?href\\s*=\\s*[\"']([^\"']+)[\"'][^>]*>.*?</svg>"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
        out.replace(svgImage, QStringLiteral("<img src=\"\\1\"/>"));
    }
    return out;
}

QString SectionDocument::flattenDeepTables(const QString& html)
{
    // Qt's table layout takes about twice as long with every level of nesting; tables nested
    // deeper than any real book needs become plain blocks, so such a page cannot freeze the window.
    static const QRegularExpression tableTag(QStringLiteral("<(/?)(table|tbody|thead|tfoot|tr|td|th)\\b[^>]*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype from = 0;
    int depth = 0;
    bool changed = false;
    for (auto it = tableTag.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        const bool closing = match.capturedLength(1) > 0;
        const QString name = match.captured(2).toLower();
        bool deep;
        if (name == QLatin1String("table")) {
            deep = closing ? depth > kMaxTableDepth : depth + 1 > kMaxTableDepth;
            depth = std::max(0, depth + (closing ? -1 : 1));
        } else {
            deep = depth > kMaxTableDepth;
        }
        if (!deep)
            continue;
        changed = true;
        out += QStringView(html).mid(from, match.capturedStart() - from);
        const bool cell = name == QLatin1String("td") || name == QLatin1String("th");
        out += cell ? (closing ? QStringLiteral("</span> ") : QStringLiteral("<span>"))
                    : (closing ? QStringLiteral("</div>") : QStringLiteral("<div>"));
        from = match.capturedEnd();
    }
    if (!changed)
        return html;
    out += QStringView(html).mid(from);
    return out;
}

void SectionDocument::load(const QString& html)
{
    const QString prepared = prepareHtml(html);
    m_hasImages = prepared.contains(QLatin1String("<img"), Qt::CaseInsensitive);
    setHtml(prepared);
}

QVariant SectionDocument::loadResource(int type, const QUrl& name)
{
    if (name.scheme() != QLatin1String("book"))
        return {};
    const QByteArray* data = m_book.resource(resourceKey(name));
    if (!data)
        return {};
    if (type == QTextDocument::ImageResource) {
        const QImage image = QImage::fromData(*data);
        if (image.isNull())
            return {};
        return image;
    }
    if (type == QTextDocument::StyleSheetResource)
        return QString::fromUtf8(*data);
    return {};
}

bool SectionDocument::fitImages(qreal width)
{
    if (!m_hasImages || width <= 0)
        return false;
    struct Edit {
        int position;
        int length;
        QTextImageFormat format;
    };
    QList<Edit> edits;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            if (!image.hasProperty(kBookWidthProperty)) {
                const QImage natural = resource(ImageResource, QUrl(image.name())).value<QImage>();
                qreal w = image.width() > 0 ? image.width() : natural.width();
                qreal h = image.height() > 0 ? image.height() : natural.height();
                if (image.width() > 0 && image.height() <= 0 && natural.width() > 0)
                    h = natural.height() * w / natural.width();
                else if (image.height() > 0 && image.width() <= 0 && natural.height() > 0)
                    w = natural.width() * h / natural.height();
                // A size far beyond the picture's own (a damaged or hostile book) is not believed.
                if (!natural.isNull() && (w > kMaxUpscale * natural.width() || h > kMaxUpscale * natural.height())) {
                    w = natural.width();
                    h = natural.height();
                }
                if (w > kMaxImageSide || h > kMaxImageSide) {
                    const qreal shrink = kMaxImageSide / std::max(w, h);
                    w *= shrink;
                    h *= shrink;
                }
                image.setProperty(kBookWidthProperty, w);
                image.setProperty(kBookHeightProperty, h);
            }
            const qreal bookWidth = image.doubleProperty(kBookWidthProperty);
            const qreal bookHeight = image.doubleProperty(kBookHeightProperty);
            if (bookWidth <= 0 || bookHeight <= 0)
                continue;
            const qreal scale = bookWidth > width ? width / bookWidth : 1.0;
            const qreal w = bookWidth * scale;
            const qreal h = bookHeight * scale;
            if (qFuzzyCompare(image.width(), w) && qFuzzyCompare(image.height(), h))
                continue;
            image.setWidth(w);
            image.setHeight(h);
            edits.append({fragment.position(), fragment.length(), image});
        }
    }
    QTextCursor cursor(this);
    for (const Edit& edit : edits) {
        cursor.setPosition(edit.position);
        cursor.setPosition(edit.position + edit.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(edit.format);
    }
    return !edits.isEmpty();
}
