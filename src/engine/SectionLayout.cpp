#include "SectionLayout.h"

#include "BookContent.h"
#include "SectionDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QHash>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The tops of the table rows of a laid-out document, by the number of the first block of each of
// their cells: where the row's top border is, and for a table's first row, the table's own top
// border. The row's first line starts there, so that a screen that leaves the row for the next
// shows none of its borders at its foot.
void collectRowTops(QTextFrame* frame, QAbstractTextDocumentLayout* layout, QHash<int, qreal>& tops)
{
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            const QTextTableFormat format = table->format();
            // Collapsed borders leave no room between the cells.
            const qreal spacing = format.borderCollapse() ? 0 : format.cellSpacing();
            std::vector<qreal> rowTops(size_t(table->rows()), std::numeric_limits<qreal>::max());
            struct FirstBlock {
                int block;
                int row;
                qreal top;  // its cell's top
            };
            std::vector<FirstBlock> firstBlocks;
            for (int row = 0; row < table->rows(); ++row) {
                for (int column = 0; column < table->columns(); ++column) {
                    const QTextTableCell cell = table->cellAt(row, column);
                    if (!cell.isValid() || cell.row() != row || cell.column() != column)
                        continue;  // a spanned cell, counted where it starts
                    const QTextBlock block = cell.firstCursorPosition().block();
                    // A cell's content starts below its top border and padding; the row's top is
                    // where its tallest cell starts. The others may be centred lower: their lines
                    // are left as they are, which the tallest cell's lines run beside.
                    const QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                    const qreal padding = cellFormat.hasProperty(QTextFormat::TableCellTopPadding)
                                              ? cellFormat.topPadding()
                                              : format.cellPadding();
                    const qreal border = cellFormat.hasProperty(QTextFormat::TableCellTopBorder)
                                             ? cellFormat.topBorder()
                                             : format.border();
                    const qreal top = layout->blockBoundingRect(block).top() - padding - border;
                    rowTops[size_t(row)] = std::min(rowTops[size_t(row)], top);
                    firstBlocks.push_back({block.blockNumber(), row, top});
                }
            }
            for (const FirstBlock& first : firstBlocks) {
                if (first.top > rowTops[size_t(first.row)] + 1)
                    continue;
                const qreal above = first.row == 0 ? spacing + format.border() + format.padding() : 0;
                tops.insert(first.block, rowTops[size_t(first.row)] - above);
            }
        }
        collectRowTops(child, layout, tops);
    }
}

}  // namespace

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
    QHash<int, qreal> rowTops;
    collectRowTops(doc->rootFrame(), layout, rowTops);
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
        const auto rowTop = rowTops.constFind(block.blockNumber());
        for (int i = 0; i < textLayout->lineCount(); ++i) {
            const QTextLine line = textLayout->lineAt(i);
            int top = qRound(rect.top() + line.y()) + offset;
            if (i == 0 && rowTop != rowTops.constEnd())
                top = std::min(top, int(std::floor(*rowTop)) + offset);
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
