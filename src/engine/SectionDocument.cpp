#include "SectionDocument.h"

#include "BookContent.h"
#include "HtmlSplitter.h"
#include "StyleSheetFilter.h"

#include <QFileInfo>
#include <QImage>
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

void SectionDocument::load(const QByteArray& source, const QString& language)
{
    // Hyphenated here, in the layout's workers, rather than when the book is read: the first
    // screen waits for its own sections only.
    const QByteArray markup = language.isEmpty() ? source : HtmlSplitter::hyphenated(source, language);
    m_hasImages = markup.contains("<img") || markup.contains("<IMG");
    // The style sheets in the head and the style attributes go through the same filter as the
    // book's linked sheets.
    if (StyleSheetFilter::mayNeedFilter(markup))
        setHtml(StyleSheetFilter::forLayout(QString::fromUtf8(markup), bodyPixelSize()));
    else
        setHtml(QString::fromUtf8(markup));
    QTextCursor cursor(this);
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        // Preformatted lines are wrapped at the text width like any other: a reader cannot
        // scroll sideways, and a line running off the edge is lost.
        const bool preformatted = block.blockFormat().nonBreakableLines();
        // A block the book's style justifies, unless its markup aligns it otherwise.
        const bool justified = block.userState() == StyleSheetFilter::kJustifiedState &&
                               !(block.blockFormat().alignment() & (Qt::AlignRight | Qt::AlignHCenter));
        if (block.blockFormat().headingLevel() > 0)
            keepStyledSize(block);
        if (!preformatted && !justified)
            continue;
        QTextBlockFormat format;
        if (preformatted)
            format.setNonBreakableLines(false);
        if (justified)
            format.setAlignment(Qt::AlignJustify);
        cursor.setPosition(block.position());
        cursor.mergeBlockFormat(format);
    }
}

void SectionDocument::keepStyledSize(const QTextBlock& heading)
{
    // Qt sizes a heading by its level even where the book's style gives it a size: the style's
    // size wins.
    QTextCursor cursor(this);
    for (auto it = heading.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        QTextCharFormat format = fragment.charFormat();
        if (!format.hasProperty(QTextFormat::FontSizeAdjustment) ||
            !(format.hasProperty(QTextFormat::FontPixelSize) || format.hasProperty(QTextFormat::FontPointSize)))
            continue;
        format.clearProperty(QTextFormat::FontSizeAdjustment);
        cursor.setPosition(fragment.position());
        cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
    }
}

qreal SectionDocument::bodyPixelSize() const
{
    // The body font is given in points at 96 dpi.
    const QFont font = defaultFont();
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() / 0.75;
}

QVariant SectionDocument::loadResource(int type, const QUrl& name)
{
    if (name.scheme() != QLatin1String("book"))
        return {};
    const QByteArray* data = m_book.resource(resourceKey(name));
    if (!data)
        return {};
    if (type == QTextDocument::ImageResource) {
        // The readers name pictures by their format; trying every image plugin on each costs
        // more than decoding a small one.
        const QByteArray format = QFileInfo(name.path()).suffix().toLower().toLatin1();
        QImage image = QImage::fromData(*data, format.isEmpty() ? nullptr : format.constData());
        if (image.isNull() && !format.isEmpty())
            image = QImage::fromData(*data);
        if (image.isNull())
            return {};
        // Layout, fitting and painting each ask for a picture: it is decoded once per section.
        addResource(type, name, image);
        return image;
    }
    if (type == QTextDocument::StyleSheetResource)
        return StyleSheetFilter::forLayout(QString::fromUtf8(*data), bodyPixelSize());
    return {};
}

bool SectionDocument::fitImages(qreal width, qreal height)
{
    if (!m_hasImages || width <= 0 || height <= 0)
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
            const qreal scale = std::min({1.0, width / bookWidth, height / bookHeight});
            const qreal w = bookWidth * scale;
            const qreal h = bookHeight * scale;
            if (qFuzzyCompare(image.width(), w) && qFuzzyCompare(image.height(), h))
                continue;
            image.setWidth(w);
            image.setHeight(h);
            edits.append({fragment.position(), fragment.length(), image});
        }
    }
    // One change for all of them: each change on its own would lay its block out again, and a
    // block can hold thousands of pictures.
    QTextCursor cursor(this);
    cursor.beginEditBlock();
    for (const Edit& edit : edits) {
        cursor.setPosition(edit.position);
        cursor.setPosition(edit.position + edit.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(edit.format);
    }
    cursor.endEditBlock();
    return !edits.isEmpty();
}
