#include "StripLayout.h"

#include "SectionDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

struct StripLayout::Section {
    const BookSection* source = nullptr;
    std::unique_ptr<SectionDocument> doc;
    bool laidOut = false;
    int height = 0;      // actual when laid out, else the estimate made at the last change
    int oldHeight = -1;  // actual at the size and font before the last change, if it was laid out
    std::vector<Band> bands;
    std::vector<int> breaks;  // bands that start a page, from the book's style
    bool breakAfter = false;
    bool startsFile = false;  // the first section of a file of the book: a chapter starts here
};

namespace {

// How many sections the workers lay out first, spread over the book, to scale the estimates.
constexpr int kSamples = 16;

}  // namespace

StripLayout::StripLayout(const BookContent& book, QObject* parent)
    : QObject(parent), m_book(book), m_scheduler(book)
{
    for (const BookSection& source : book.sections) {
        auto s = std::make_unique<Section>();
        s->source = &source;
        s->startsFile = book.filesStartPages && !m_sections.empty() && source.path != m_sections.back()->source->path;
        m_sections.push_back(std::move(s));
    }
    connect(&m_scheduler, &LayoutScheduler::resultsReady, this, &StripLayout::takeResults);
    updateMeasure();
    invalidateAll(false);
}

StripLayout::~StripLayout() = default;

bool StripLayout::setViewSize(int width, int height)
{
    width = std::max(width, 2 * kMarginX + 40);
    height = std::max(height, 40);
    if (width == m_viewWidth && height == m_viewHeight)
        return false;
    const int oldTextWidth = m_textWidth;
    m_viewWidth = width;
    m_viewHeight = height;
    updateMeasure();
    const bool widthChanged = m_textWidth != oldTextWidth;
    const bool pictures =
        std::any_of(m_book.sections.begin(), m_book.sections.end(), [](const BookSection& s) { return s.mayHaveImages(); });
    if (widthChanged || pictures) {
        // Pictures are fitted to the screen's height as well as its width.
        invalidateAll(true);
    } else {
        // Only the pages depend on the height.
        ++m_generation;
    }
    return true;
}

void StripLayout::setFontPixelSize(int px)
{
    if (px == m_fontPx)
        return;
    m_fontPx = px;
    updateMeasure();
    invalidateAll(true);
}

void StripLayout::updateMeasure()
{
    const int margin = std::max(kMarginX, int(std::lround(m_viewWidth * 0.05)));
    // A character of running text: the mean advance over a sentence of the body font.
    const QFontMetricsF metrics(SectionLayout::bodyFont(m_fontPx), &SectionLayout::referenceDevice());
    static const QString sample = QStringLiteral("The quick brown fox jumps over the lazy dog, and then it runs away.");
    const double charWidth = metrics.horizontalAdvance(sample) / sample.size();
    const int cap = int(std::lround(kMaxMeasureChars * charWidth));
    m_textWidth = std::max(40, std::min(m_viewWidth - 2 * margin, cap));
}

SectionLayout::Params StripLayout::params() const
{
    return {m_generation, textWidth(), m_viewHeight, m_fontPx};
}

void StripLayout::invalidateAll(bool keepHeights)
{
    ++m_generation;
    m_pending = int(m_sections.size());
    m_keptDocuments.clear();
    for (auto& s : m_sections) {
        // What a section measured (or was estimated at) before the change is the best guess of
        // what it will measure after it, once scaled.
        s->oldHeight = keepHeights ? s->height : -1;
        s->laidOut = false;
        s->bands.clear();
        s->bands.shrink_to_fit();
        s->breaks.clear();
        s->breakAfter = false;
        s->doc.reset();
    }
    if (!keepHeights)
        m_scaleByText = 1.0;
    m_scaleByOldHeight = 1.0;
    m_scheduler.reset(params());
    for (auto& s : m_sections)
        s->height = estimateHeight(*s);
    m_topsDirty = true;
}

double StripLayout::textEstimate(const BookSection& source) const
{
    // Text: about half an em per character and 1.3 em per line; each block ends with part of a
    // line and a margin; pictures are taken as a third of a screen.
    const LazySection::Prepared counts = source.counts();
    const double charsPerLine = std::max(10.0, textWidth() / (m_fontPx * 0.47));
    const double line = m_fontPx * 1.3;
    const double lines = counts.textChars / charsPerLine + counts.blocks * 0.8;
    return lines * line + counts.images * m_viewHeight / 3.0;
}

int StripLayout::estimateHeight(const Section& s) const
{
    // Whatever the estimate, the strip's total must stay within an int.
    const double cap =
        std::min<double>(SectionLayout::kMaxSectionHeight, (std::numeric_limits<int>::max() / 2) / std::max(1, sectionCount()));
    const double estimate =
        s.oldHeight >= 0 ? s.oldHeight * m_scaleByOldHeight : textEstimate(*s.source) * m_scaleByText;
    return int(std::clamp(estimate, 1.0, cap));
}

void StripLayout::recalibrate()
{
    // Text scales smoothly with the font and the width; a picture does not (it is fitted to the
    // screen), so sections with pictures are left out of the scales when others are at hand.
    double measured[2] = {0, 0}, estimated[2] = {0, 0}, measuredNew[2] = {0, 0}, old[2] = {0, 0};
    for (const auto& s : m_sections) {
        if (!s->laidOut)
            continue;
        const int plain = s->source->counts().images == 0 ? 1 : 0;
        if (s->oldHeight >= 0) {
            measuredNew[plain] += s->height;
            old[plain] += s->oldHeight;
        }
        measured[plain] += s->height;
        estimated[plain] += textEstimate(*s->source);
    }
    const int byText = estimated[1] > 0 ? 1 : 0;
    if (estimated[byText] > 0 && measured[byText] > 0)
        m_scaleByText = measured[byText] / estimated[byText];
    const int byOld = old[1] > 0 ? 1 : 0;
    if (old[byOld] > 0 && measuredNew[byOld] > 0)
        m_scaleByOldHeight = measuredNew[byOld] / old[byOld];
    for (auto& s : m_sections) {
        if (!s->laidOut)
            s->height = estimateHeight(*s);
    }
    m_topsDirty = true;
}

bool StripLayout::isLaidOut(int section) const
{
    return section >= 0 && section < sectionCount() && m_sections[section]->laidOut;
}

void StripLayout::ensureLaidOut(int section)
{
    if (section < 0 || section >= sectionCount() || m_sections[section]->laidOut)
        return;
    std::unique_ptr<SectionDocument> doc;
    apply(SectionLayout::layOut(m_book, *m_sections[section]->source, section, sectionCount(), params(), &doc));
    keepDocument(section, std::move(doc));
    recalibrate();
}

void StripLayout::apply(SectionLayout::Result&& result)
{
    Section& s = *m_sections[result.section];
    if (s.laidOut || result.generation != m_generation)
        return;
    s.height = result.height;
    s.bands = std::move(result.bands);
    s.breaks = std::move(result.breaks);
    s.breakAfter = result.breakAfter;
    s.laidOut = true;
    --m_pending;
    m_scheduler.markDone(result.section, m_generation);
    m_topsDirty = true;
}

void StripLayout::keepDocument(int section, std::unique_ptr<SectionDocument> doc)
{
    m_keptDocuments.erase(std::remove(m_keptDocuments.begin(), m_keptDocuments.end(), section), m_keptDocuments.end());
    m_sections[section]->doc = std::move(doc);
    m_keptDocuments.push_back(section);
    while (int(m_keptDocuments.size()) > kKeptDocuments) {
        m_sections[m_keptDocuments.front()]->doc.reset();
        m_keptDocuments.erase(m_keptDocuments.begin());
    }
}

QTextDocument* StripLayout::document(int section)
{
    ensureLaidOut(section);
    Section& s = *m_sections[section];
    if (!s.doc) {
        // Laid out by a worker, or dropped since: the same layout again, here. It comes out the
        // same, so the height and the lines already known stay true.
        std::unique_ptr<SectionDocument> doc;
        SectionLayout::layOut(m_book, *s.source, section, sectionCount(), params(), &doc);
        keepDocument(section, std::move(doc));
    } else {
        // The most recently used stays longest.
        m_keptDocuments.erase(std::remove(m_keptDocuments.begin(), m_keptDocuments.end(), section),
                              m_keptDocuments.end());
        m_keptDocuments.push_back(section);
    }
    return s.doc.get();
}

const std::vector<StripLayout::Band>& StripLayout::bands(int section)
{
    ensureLaidOut(section);
    return m_sections[section]->bands;
}

bool StripLayout::pageBreakBefore(int section, int band)
{
    ensureLaidOut(section);
    const Section& s = *m_sections[section];
    if (band == 0 &&
        (s.startsFile || (section > 0 && m_sections[section - 1]->laidOut && m_sections[section - 1]->breakAfter)))
        return true;
    return std::binary_search(s.breaks.begin(), s.breaks.end(), band);
}

int StripLayout::knownPageBreaks(int section) const
{
    const Section& s = *m_sections[section];
    return (s.startsFile ? 1 : 0) + (s.source->lazy ? 0 : s.source->pageBreaks);
}

// --- workers ---------------------------------------------------------------------------------

void StripLayout::setBackgroundLayout(bool enabled)
{
    m_background = enabled;
    if (!enabled)
        m_scheduler.reset(params());
}

void StripLayout::startBackground()
{
    if (!m_background || complete())
        return;
    const int count = sectionCount();
    std::vector<int> order;
    order.reserve(size_t(count) + kSamples);
    // A sample over the whole book first, for the estimates; then from the beginning, which makes
    // the exact page list grow.
    if (count > 2 * kSamples) {
        for (int k = 0; k < kSamples; ++k) {
            const int i = int(qint64(count) * (2 * k + 1) / (2 * kSamples));
            if (!m_sections[i]->laidOut)
                order.push_back(i);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!m_sections[i]->laidOut)
            order.push_back(i);
    }
    m_scheduler.schedule(params(), std::move(order));
}

void StripLayout::takeResults()
{
    bool any = false;
    for (SectionLayout::Result& result : m_scheduler.takeResults()) {
        if (result.generation == m_generation && !m_sections[result.section]->laidOut) {
            apply(std::move(result));
            any = true;
        }
    }
    if (!any)
        return;
    recalibrate();
    emit progressed();
}

void StripLayout::finishAll()
{
    takeResults();
    // The rest of the queue is taken here, beside the workers; what they hold in hand is laid
    // out here as well rather than waited for.
    SectionLayout::Params p;
    for (int index = m_scheduler.takeNext(&p); index >= 0; index = m_scheduler.takeNext(&p)) {
        if (!m_sections[index]->laidOut && p.generation == m_generation)
            apply(SectionLayout::layOut(m_book, *m_sections[index]->source, index, sectionCount(), p, nullptr));
    }
    for (int i = 0; i < sectionCount(); ++i) {
        if (!m_sections[i]->laidOut)
            apply(SectionLayout::layOut(m_book, *m_sections[i]->source, i, sectionCount(), params(), nullptr));
    }
    recalibrate();
}

// --- geometry --------------------------------------------------------------------------------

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

void StripLayout::draw(QPainter& painter, int y, int height, const std::vector<std::pair<int, SectionSelection>>& marks)
{
    for (int i = sectionAt(y); i >= 0 && i < sectionCount() && sectionTop(i) < y + height; ++i) {
        QTextDocument* doc = document(i);
        const int top = sectionTop(i) + contentOffset(i);
        painter.save();
        painter.translate(textLeft(), top - y);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(-textLeft(), y - top, m_viewWidth, height);
        context.palette.setColor(QPalette::Text, Qt::black);
        for (const auto& [section, mark] : marks) {
            if (section != i)
                continue;
            QAbstractTextDocumentLayout::Selection selection;
            selection.cursor = QTextCursor(doc);
            // A mark that goes on past this section ends with it.
            const int last = std::max(0, doc->characterCount() - 1);
            selection.cursor.setPosition(std::clamp(mark.start, 0, last));
            selection.cursor.setPosition(std::clamp(mark.end, 0, last), QTextCursor::KeepAnchor);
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
