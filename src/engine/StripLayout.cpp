#include "StripLayout.h"

#include "SectionDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

struct StripLayout::Section {
    const BookSection* source = nullptr;
    std::unique_ptr<SectionDocument> doc;
    bool laidOut = false;
    int height = 0;  // actual when laid out, else the estimate made at the last change
    int docFontPx = 0;
    std::vector<Band> bands;
};

StripLayout::StripLayout(const BookContent& book) : m_book(book)
{
    for (const BookSection& source : book.sections) {
        auto s = std::make_unique<Section>();
        s->source = &source;
        m_sections.push_back(std::move(s));
    }
    invalidateAll();
}

StripLayout::~StripLayout() = default;

const QImage& StripLayout::referenceDevice()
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

QFont StripLayout::bodyFont(int pixelSize)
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

bool StripLayout::setViewSize(int width, int height)
{
    width = std::max(width, 2 * kMarginX + 40);
    height = std::max(height, 40);
    if (width == m_viewWidth && height == m_viewHeight)
        return false;
    const bool widthChanged = width != m_viewWidth;
    m_viewWidth = width;
    m_viewHeight = height;
    if (widthChanged) {
        invalidateAll();
    } else {
        // Only the page list depends on the height.
        m_pageStarts.assign(1, 0);
        m_pagedSections = 0;
        m_pageStart = 0;
        ++m_generation;
        extendPages();
    }
    return true;
}

void StripLayout::setFontPixelSize(int px)
{
    if (px == m_fontPx)
        return;
    m_fontPx = px;
    invalidateAll();
}

int StripLayout::textWidth() const
{
    return m_viewWidth - 2 * kMarginX;
}

void StripLayout::invalidateAll()
{
    ++m_generation;
    m_laidOutChars = 0;
    m_laidOutHeight = 0;
    m_pending = int(m_sections.size());
    for (auto& s : m_sections) {
        s->laidOut = false;
        s->bands.clear();
        s->height = estimateHeight(*s);
    }
    m_topsDirty = true;
    m_pageStarts.assign(1, 0);
    m_pagedSections = 0;
    m_pageStart = 0;
}

int StripLayout::estimateHeight(const Section& s) const
{
    const qint64 chars = s.source->html.size();
    double perChar;
    if (m_laidOutChars > 20000) {
        perChar = double(m_laidOutHeight) / double(m_laidOutChars);
    } else {
        // About 0.5 em per character, 1.4 em per line; markup makes up about a third of the HTML.
        const double charsPerLine = std::max(10.0, textWidth() / (m_fontPx * 0.5));
        perChar = (m_fontPx * 1.4) / charsPerLine * 0.65;
    }
    return std::max(1, int(chars * perChar));
}

bool StripLayout::isLaidOut(int section) const
{
    return section >= 0 && section < sectionCount() && m_sections[section]->laidOut;
}

void StripLayout::ensureLaidOut(int section)
{
    if (section < 0 || section >= sectionCount() || m_sections[section]->laidOut)
        return;
    layOut(section);
    extendPages();
}

bool StripLayout::layoutSome(int budgetMs)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < sectionCount() && m_pending > 0; ++i) {
        if (m_sections[i]->laidOut)
            continue;
        layOut(i);
        if (timer.elapsed() >= budgetMs)
            break;
    }
    extendPages();
    return m_pending == 0;
}

void StripLayout::layOut(int index)
{
    Section& s = *m_sections[index];
    if (!s.doc) {
        s.doc = std::make_unique<SectionDocument>(m_book, s.source->path);
        s.doc->documentLayout()->setPaintDevice(const_cast<QImage*>(&referenceDevice()));
        s.doc->setDefaultFont(bodyFont(m_fontPx));
        s.docFontPx = m_fontPx;
        s.doc->load(s.source->html);
    } else if (s.docFontPx != m_fontPx) {
        s.doc->setDefaultFont(bodyFont(m_fontPx));
        s.docFontPx = m_fontPx;
    }
    // Images are fitted first: resizing an image inside a laid-out document re-lays out only
    // part of it, and Qt can leave the blocks after the image without lines.
    const bool imagesChanged = s.doc->fitImages(textWidth());
    if (s.doc->textWidth() != textWidth())
        s.doc->setTextWidth(textWidth());
    else if (imagesChanged)
        s.doc->markContentsDirty(0, s.doc->characterCount());
    // Far beyond any real book, but keeps absurd sizes from overflowing the strip's integers.
    const qreal size = std::min<qreal>(s.doc->documentLayout()->documentSize().height(), kMaxSectionHeight);
    const int docHeight = int(std::ceil(size));
    int height = docHeight + contentOffset(index);
    if (index == sectionCount() - 1)
        height += kMarginBottom;
    s.height = std::max(height, 1);
    s.laidOut = true;
    --m_pending;
    m_laidOutChars += s.source->html.size();
    m_laidOutHeight += s.height;
    computeBands(s);
    for (Band& band : s.bands) {
        band.top += contentOffset(index);
        band.bottom += contentOffset(index);
    }
    m_topsDirty = true;
}

void StripLayout::computeBands(Section& s)
{
    std::vector<Band> lines;
    QAbstractTextDocumentLayout* layout = s.doc->documentLayout();
    for (QTextBlock block = s.doc->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* textLayout = block.layout();
        if (!textLayout)
            continue;
        const QRectF rect = layout->blockBoundingRect(block);
        for (int i = 0; i < textLayout->lineCount(); ++i) {
            const QTextLine line = textLayout->lineAt(i);
            const int top = qRound(rect.top() + line.y());
            const int bottom = qRound(rect.top() + line.y() + line.height());
            if (bottom > top)
                lines.push_back({top, bottom});
        }
    }
    std::sort(lines.begin(), lines.end(), [](const Band& a, const Band& b) { return a.top < b.top; });
    s.bands.clear();
    for (const Band& line : lines) {
        if (!s.bands.empty() && line.top < s.bands.back().bottom)
            s.bands.back().bottom = std::max(s.bands.back().bottom, line.bottom);
        else
            s.bands.push_back(line);
    }
}

void StripLayout::refreshTops() const
{
    if (!m_topsDirty)
        return;
    m_tops.resize(m_sections.size() + 1);
    int y = 0;
    for (size_t i = 0; i < m_sections.size(); ++i) {
        m_tops[i] = y;
        y += m_sections[i]->height;
    }
    m_tops[m_sections.size()] = y;
    m_topsDirty = false;
}

int StripLayout::sectionTop(int section) const
{
    refreshTops();
    return m_tops[std::clamp(section, 0, sectionCount())];
}

int StripLayout::sectionHeight(int section) const
{
    return m_sections[section]->height;
}

int StripLayout::totalHeight() const
{
    refreshTops();
    return m_tops.empty() ? 0 : m_tops.back();
}

int StripLayout::sectionAt(int y) const
{
    if (m_sections.empty())
        return -1;
    refreshTops();
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
    return std::clamp(int(it - m_tops.begin()) - 1, 0, sectionCount() - 1);
}

const std::vector<StripLayout::Band>& StripLayout::bands(int section)
{
    ensureLaidOut(section);
    return m_sections[section]->bands;
}

QTextDocument* StripLayout::document(int section)
{
    ensureLaidOut(section);
    return m_sections[section]->doc.get();
}

int StripLayout::charPosAt(int section, int y)
{
    QTextDocument* doc = document(section);
    const qreal docY = y - contentOffset(section);
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.bottom() <= docY || !block.layout())
            continue;
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            if (rect.top() + line.y() + line.height() > docY)
                return block.position() + line.textStart();
        }
    }
    return std::max(0, doc->characterCount() - 1);
}

int StripLayout::lineTopOf(int section, int charPos)
{
    QTextDocument* doc = document(section);
    const QTextBlock block = doc->findBlock(charPos);
    if (!block.isValid() || !block.layout())
        return contentOffset(section);
    const QRectF rect = doc->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(charPos - block.position());
    return qRound(rect.top() + (line.isValid() ? line.y() : 0)) + contentOffset(section);
}

void StripLayout::extendPages()
{
    while (m_pagedSections < sectionCount() && m_sections[m_pagedSections]->laidOut) {
        const int base = sectionTop(m_pagedSections);
        for (const Band& band : m_sections[m_pagedSections]->bands)
            placeBand(base + band.top, base + band.bottom);
        ++m_pagedSections;
    }
}

void StripLayout::placeBand(int top, int bottom)
{
    // A line that does not fit below the page's top starts the next page; a line taller than a
    // screen (a large picture) is cut at screen height.
    while (bottom > m_pageStart + m_viewHeight) {
        const int next = top > m_pageStart ? top : m_pageStart + m_viewHeight;
        m_pageStarts.push_back(next);
        m_pageStart = next;
    }
}

int StripLayout::pageCount() const
{
    if (m_sections.empty())
        return 0;
    const int pages = int(m_pageStarts.size());
    if (complete())
        return pages;
    const int rest = totalHeight() - (m_pageStart + m_viewHeight);
    return pages + std::max(0, (rest + m_viewHeight - 1) / m_viewHeight);
}

int StripLayout::pageIndexAt(int y) const
{
    if (m_sections.empty())
        return 0;
    const int pagedEnd = sectionTop(m_pagedSections);
    if (complete() || y < pagedEnd) {
        const auto it = std::upper_bound(m_pageStarts.begin(), m_pageStarts.end(), y);
        return std::max(0, int(it - m_pageStarts.begin()) - 1);
    }
    return int(m_pageStarts.size()) - 1 + (y - m_pageStart) / m_viewHeight;
}

void StripLayout::draw(QPainter& painter, int y, int height,
                       const std::vector<std::pair<int, SectionSelection>>& marks)
{
    for (int i = sectionAt(y); i >= 0 && i < sectionCount() && sectionTop(i) < y + height; ++i) {
        QTextDocument* doc = document(i);
        const int top = sectionTop(i) + contentOffset(i);
        painter.save();
        painter.translate(kMarginX, top - y);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(-kMarginX, y - top, m_viewWidth, height);
        context.palette.setColor(QPalette::Text, Qt::black);
        for (const auto& [section, mark] : marks) {
            if (section != i)
                continue;
            QAbstractTextDocumentLayout::Selection selection;
            selection.cursor = QTextCursor(doc);
            selection.cursor.setPosition(mark.start);
            selection.cursor.setPosition(mark.end, QTextCursor::KeepAnchor);
            selection.format.setBackground(mark.background);
            if (mark.foreground.isValid())
                selection.format.setForeground(mark.foreground);
            context.selections.append(selection);
        }
        painter.setClipRect(context.clip);
        doc->documentLayout()->draw(&painter, context);
        painter.restore();
    }
}
