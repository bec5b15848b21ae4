#include "SectionLayout.h"

#include "BookContent.h"
#include "SectionDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

const QImage& SectionLayout::referenceDevice()
{
    // 96 dpi, whatever the screen: layout and drawing then agree on every platform, offscreen too.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(3780);
        image.setDotsPerMeterY(3780);
        return image;
    }();
    return device;
}

QFont SectionLayout::bodyFont(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Charis SIL"), QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif"),
                      QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    // Point size rather than pixel size: Qt scales HTML <font size> and CSS relative sizes from
    // the point size only. At the reference 96 dpi one pixel is 0.75 pt.
    font.setPointSizeF(pixelSize * 0.75);
    return font;
}

SectionLayout::Result SectionLayout::layOut(const BookContent& book, const BookSection& source, int index, int count,
                                            const Params& params, std::unique_ptr<SectionDocument>* keep)
{
    auto doc = std::make_unique<SectionDocument>(book, source.path);
    doc->documentLayout()->setPaintDevice(const_cast<QImage*>(&referenceDevice()));
    doc->setDefaultFont(bodyFont(params.fontPx));
    doc->load(source.layoutMarkup(), source.layoutLanguage());
    // Images are fitted first: resizing an image inside a laid-out document re-lays out only
    // part of it, and Qt can leave the blocks after the image without lines.
    const int offset = contentOffset(index);
    doc->fitImages(params.textWidth, std::max(40, params.viewHeight - kMarginTop - kMarginBottom));
    doc->setTextWidth(params.textWidth);
    // Far beyond any real book, but keeps absurd sizes from overflowing the strip's integers.
    const qreal cap = std::min<qreal>(kMaxSectionHeight, (std::numeric_limits<int>::max() / 2) / std::max(1, count));
    const qreal size = std::min<qreal>(doc->documentLayout()->documentSize().height(), cap);
    Result result;
    result.section = index;
    result.generation = params.generation;
    result.height = std::max(1, int(std::ceil(size)) + offset + (index == count - 1 ? kMarginBottom : 0));

    std::vector<Band> lines;
    std::vector<int> breakTops;  // the first lines of blocks that start a page
    bool breakPending = false;
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextFormat::PageBreakFlags policy = block.blockFormat().pageBreakPolicy();
        breakPending = breakPending || (policy & QTextFormat::PageBreak_AlwaysBefore);
        const QTextLayout* textLayout = block.layout();
        if (!textLayout)
            continue;
        const QRectF rect = layout->blockBoundingRect(block);
        // A break before an empty block (a blank line, what is left of a page break mark) waits
        // for the next block that shows something: a page never starts blank.
        if (breakPending && textLayout->lineCount() > 0 && !block.text().trimmed().isEmpty()) {
            breakTops.push_back(qRound(rect.top() + textLayout->lineAt(0).y()) + offset);
            breakPending = false;
        }
        breakPending = breakPending || (policy & QTextFormat::PageBreak_AlwaysAfter);
        for (int i = 0; i < textLayout->lineCount(); ++i) {
            const QTextLine line = textLayout->lineAt(i);
            const int top = qRound(rect.top() + line.y()) + offset;
            const int bottom = qRound(rect.top() + line.y() + line.height()) + offset;
            if (bottom > top)
                lines.push_back({top, bottom});
        }
    }
    std::sort(lines.begin(), lines.end(), [](const Band& a, const Band& b) { return a.top < b.top; });
    for (const Band& line : lines) {
        if (!result.bands.empty() && line.top < result.bands.back().bottom)
            result.bands.back().bottom = std::max(result.bands.back().bottom, line.bottom);
        else
            result.bands.push_back(line);
    }
    result.bands.shrink_to_fit();
    // Lines that overlap merged into one band: the band holding a break's line starts the page.
    std::sort(breakTops.begin(), breakTops.end());
    for (const int top : breakTops) {
        const auto band = std::upper_bound(result.bands.begin(), result.bands.end(), top,
                                           [](int y, const Band& b) { return y < b.top; });
        if (band == result.bands.begin())
            continue;
        const int index = int(band - result.bands.begin()) - 1;
        if (top < result.bands[size_t(index)].bottom && (result.breaks.empty() || result.breaks.back() < index))
            result.breaks.push_back(index);
    }
    result.breakAfter = breakPending;
    if (keep)
        *keep = std::move(doc);
    return result;
}
