#include "StripLayout.h"

#include "SectionDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QMutexLocker>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

struct StripLayout::Section {
    const BookSection* source = nullptr;
    std::unique_ptr<SectionDocument> doc;
    bool laidOut = false;
    int height = 0;      // actual when laid out, else the estimate made at the last change
    int oldHeight = -1;  // actual at the size and font before the last change, if it was laid out
    std::vector<Band> bands;
};

namespace {

// Niceness of the worker threads, relative to the window's thread.
constexpr int kWorkerNice = 5;
// How many sections the workers lay out first, spread over the book, to scale the estimates.
constexpr int kSamples = 16;

}  // namespace

StripLayout::StripLayout(const BookContent& book, QObject* parent) : QObject(parent), m_book(book)
{
    for (const BookSection& source : book.sections) {
        auto s = std::make_unique<Section>();
        s->source = &source;
        m_sections.push_back(std::move(s));
    }
    m_doneGeneration = std::make_unique<std::atomic<int>[]>(m_sections.size() + 1);
    for (size_t i = 0; i < m_sections.size(); ++i)
        m_doneGeneration[i] = -1;
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    invalidateAll(false);
}

StripLayout::~StripLayout()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_queue.clear();
        m_queueNext = 0;
    }
    // Each worker finishes at most the section in hand: a few milliseconds.
    m_pool.waitForDone();
}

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
    const bool pictures =
        std::any_of(m_book.sections.begin(), m_book.sections.end(), [](const BookSection& s) { return s.images > 0; });
    if (widthChanged || pictures) {
        // Pictures are fitted to the screen's height as well as its width.
        invalidateAll(true);
    } else {
        // Only the page list depends on the height.
        ++m_generation;
        repaginate();
    }
    return true;
}

void StripLayout::setFontPixelSize(int px)
{
    if (px == m_fontPx)
        return;
    m_fontPx = px;
    invalidateAll(true);
}

int StripLayout::textWidth() const
{
    return m_viewWidth - 2 * kMarginX;
}

StripLayout::Params StripLayout::params() const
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
        s->doc.reset();
    }
    if (!keepHeights)
        m_scaleByText = 1.0;
    m_scaleByOldHeight = 1.0;
    {
        QMutexLocker lock(&m_mutex);
        m_params = params();
        m_queue.clear();
        m_queueNext = 0;
        m_results.clear();
    }
    for (auto& s : m_sections)
        s->height = estimateHeight(*s);
    m_topsDirty = true;
    m_pageStarts.assign(1, 0);
    m_pagedSections = 0;
    m_pageStart = 0;
    m_lastScreenGeneration = -1;
}

double StripLayout::textEstimate(const BookSection& source) const
{
    // Text: about half an em per character and 1.3 em per line; each block ends with part of a
    // line and a margin; pictures are taken as a third of a screen.
    const double charsPerLine = std::max(10.0, textWidth() / (m_fontPx * 0.47));
    const double line = m_fontPx * 1.3;
    const double lines = source.textChars / charsPerLine + source.blocks * 0.8;
    return lines * line + source.images * m_viewHeight / 3.0;
}

int StripLayout::estimateHeight(const Section& s) const
{
    // Whatever the estimate, the strip's total must stay within an int.
    const double cap =
        std::min<double>(kMaxSectionHeight, (std::numeric_limits<int>::max() / 2) / std::max(1, sectionCount()));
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
        const int plain = s->source->images == 0 ? 1 : 0;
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

StripLayout::Result StripLayout::layOut(const BookContent& book, const BookSection& source, int index, int count,
                                        const Params& params, std::unique_ptr<SectionDocument>* keep)
{
    auto doc = std::make_unique<SectionDocument>(book, source.path);
    doc->documentLayout()->setPaintDevice(const_cast<QImage*>(&referenceDevice()));
    doc->setDefaultFont(bodyFont(params.fontPx));
    doc->load(source.markup);
    // Images are fitted first: resizing an image inside a laid-out document re-lays out only
    // part of it, and Qt can leave the blocks after the image without lines.
    const int offset = index == 0 ? kMarginTop : 0;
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
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* textLayout = block.layout();
        if (!textLayout)
            continue;
        const QRectF rect = layout->blockBoundingRect(block);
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
    if (keep)
        *keep = std::move(doc);
    return result;
}

void StripLayout::ensureLaidOut(int section)
{
    if (section < 0 || section >= sectionCount() || m_sections[section]->laidOut)
        return;
    std::unique_ptr<SectionDocument> doc;
    Result result = layOut(m_book, *m_sections[section]->source, section, sectionCount(), params(), &doc);
    apply(std::move(result));
    keepDocument(section, std::move(doc));
    recalibrate();
    extendPages();
}

void StripLayout::apply(Result&& result)
{
    Section& s = *m_sections[result.section];
    if (s.laidOut || result.generation != m_generation)
        return;
    s.height = result.height;
    s.bands = std::move(result.bands);
    s.laidOut = true;
    --m_pending;
    m_doneGeneration[result.section] = m_generation;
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
        layOut(m_book, *s.source, section, sectionCount(), params(), &doc);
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

// --- workers ---------------------------------------------------------------------------------

void StripLayout::startBackground()
{
    if (complete())
        return;
    const std::vector<int> samples = queueWork();
    // The sample is waited for, with this thread helping: a few milliseconds that put the page
    // total within a few per cent of the final one from the first screen on.
    for (;;) {
        takeResults();
        bool done = true;
        for (int i : samples)
            done = done && m_sections[i]->laidOut;
        if (done)
            break;
        int index = -1;
        {
            QMutexLocker lock(&m_mutex);
            while (m_queueNext < m_queue.size() && m_queueNext < samples.size()) {
                const int candidate = m_queue[m_queueNext++];
                if (m_doneGeneration[candidate] != m_params.generation) {
                    index = candidate;
                    break;
                }
            }
        }
        if (index < 0) {
            // What is left is in the workers' hands; rather than wait on them (they yield to
            // everything else on the machine), lay the first such section out here as well.
            for (int i : samples) {
                if (!m_sections[i]->laidOut) {
                    index = i;
                    break;
                }
            }
        }
        if (index >= 0)
            apply(layOut(m_book, *m_sections[index]->source, index, sectionCount(), params(), nullptr));
    }
    recalibrate();
    extendPages();
}

std::vector<int> StripLayout::queueWork()
{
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
    const std::vector<int> samples = order;
    for (int i = 0; i < count; ++i) {
        if (!m_sections[i]->laidOut)
            order.push_back(i);
    }
    int start = 0;
    {
        QMutexLocker lock(&m_mutex);
        m_params = params();
        m_queue = std::move(order);
        m_queueNext = 0;
        start = m_pool.maxThreadCount() - m_running;
        m_running += std::max(0, start);
    }
    for (int k = 0; k < start; ++k)
        m_pool.start([this] { workerLoop(); });
    return samples;
}

void StripLayout::workerLoop()
{
    // The workers yield to the window's thread whenever it has something to do: it must never
    // wait for a core while they lay out the rest of the book.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kWorkerNice);
    for (;;) {
        int index = -1;
        Params p;
        {
            QMutexLocker lock(&m_mutex);
            while (!m_stopping && m_queueNext < m_queue.size()) {
                const int candidate = m_queue[m_queueNext++];
                if (m_doneGeneration[candidate] != m_params.generation) {
                    index = candidate;
                    break;
                }
            }
            if (index < 0) {
                --m_running;
                return;
            }
            p = m_params;
        }
        Result result = layOut(m_book, m_book.sections[index], index, int(m_book.sections.size()), p, nullptr);
        QMutexLocker lock(&m_mutex);
        if (m_stopping || result.generation != m_params.generation)
            continue;
        m_results.push_back(std::move(result));
        if (!m_resultsPosted) {
            m_resultsPosted = true;
            QMetaObject::invokeMethod(this, &StripLayout::takeResults, Qt::QueuedConnection);
        }
    }
}

void StripLayout::takeResults()
{
    std::vector<Result> results;
    {
        QMutexLocker lock(&m_mutex);
        results.swap(m_results);
        m_resultsPosted = false;
    }
    bool any = false;
    for (Result& result : results) {
        if (result.generation == m_generation && !m_sections[result.section]->laidOut) {
            apply(std::move(result));
            any = true;
        }
    }
    if (!any)
        return;
    recalibrate();
    extendPages();
    emit progressed();
}

void StripLayout::finishAll()
{
    // Take the rest of the queue here, beside the workers.
    for (;;) {
        int index = -1;
        {
            QMutexLocker lock(&m_mutex);
            while (m_queueNext < m_queue.size()) {
                const int candidate = m_queue[m_queueNext++];
                if (m_doneGeneration[candidate] != m_params.generation) {
                    index = candidate;
                    break;
                }
            }
        }
        if (index < 0)
            break;
        if (!m_sections[index]->laidOut) {
            Result result = layOut(m_book, *m_sections[index]->source, index, sectionCount(), params(), nullptr);
            apply(std::move(result));
        }
    }
    m_pool.waitForDone();
    takeResults();
    for (int i = 0; i < sectionCount(); ++i) {
        if (!m_sections[i]->laidOut)
            apply(layOut(m_book, *m_sections[i]->source, i, sectionCount(), params(), nullptr));
    }
    recalibrate();
    extendPages();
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

StripLayout::Anchor StripLayout::lastScreen()
{
    if (m_lastScreenGeneration == m_generation)
        return m_lastScreen;
    const int count = sectionCount();
    // Lay out from the end until a screen's worth is known.
    int room = 0;
    for (int i = count - 1; i >= 0 && room < m_viewHeight; --i) {
        ensureLaidOut(i);
        room += m_sections[i]->height;
    }
    // The screen that ends with the book's last line (the bottom margin need not show).
    int end = totalHeight();
    for (int i = count - 1; i >= 0; --i) {
        if (m_sections[i]->laidOut && !m_sections[i]->bands.empty()) {
            end = sectionTop(i) + m_sections[i]->bands.back().bottom;
            break;
        }
        if (!m_sections[i]->laidOut)
            break;
    }
    const int limit = end - m_viewHeight;
    Anchor result{0, 0};
    if (limit > 0) {
        const int first = sectionAt(limit);
        result = {first, limit - sectionTop(first)};
        bool found = false;
        for (int i = first; i < count && !found; ++i) {
            const int top = sectionTop(i);
            for (const Band& band : m_sections[i]->bands) {
                // A picture taller than half a screen across the limit: the screen ends with the
                // book, cutting into the picture rather than starting below it.
                if (top + band.top < limit && top + band.bottom > limit && band.bottom - band.top > m_viewHeight / 2) {
                    found = true;
                    break;
                }
                if (top + band.top >= limit) {
                    result = {i, band.top};
                    found = true;
                    break;
                }
            }
        }
    }
    m_lastScreen = result;
    m_lastScreenGeneration = m_generation;
    return result;
}

// --- pages -----------------------------------------------------------------------------------

void StripLayout::repaginate()
{
    m_pageStarts.assign(1, 0);
    m_pagedSections = 0;
    m_pageStart = 0;
    m_lastScreenGeneration = -1;
    extendPages();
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

double StripLayout::pageAdvance() const
{
    if (m_pageStarts.size() >= 4)
        return double(m_pageStarts.back() - m_pageStarts.front()) / double(m_pageStarts.size() - 1);
    // A page loses half a line on average to the line that does not fit.
    return std::max(1.0, m_viewHeight - 0.65 * m_fontPx);
}

bool StripLayout::pageKnownAt(int y) const
{
    return complete() || y < sectionTop(m_pagedSections);
}

int StripLayout::pageCount()
{
    if (m_sections.empty())
        return 0;
    if (complete())
        return int(m_pageStarts.size());
    const int last = absolute(lastScreen());
    const int rest = std::max(0, last - m_pageStart);
    return int(m_pageStarts.size()) + int(std::ceil(rest / pageAdvance()));
}

int StripLayout::pageIndexAt(int y)
{
    if (m_sections.empty())
        return 0;
    if (pageKnownAt(y)) {
        const auto it = std::upper_bound(m_pageStarts.begin(), m_pageStarts.end(), y);
        return std::max(0, int(it - m_pageStarts.begin()) - 1);
    }
    const int index = int(m_pageStarts.size()) - 1 + int((y - m_pageStart) / pageAdvance());
    return std::clamp(index, 0, std::max(0, pageCount() - 1));
}

void StripLayout::draw(QPainter& painter, int y, int height, const std::vector<std::pair<int, SectionSelection>>& marks)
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
