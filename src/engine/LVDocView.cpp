#include "LVDocView.h"

#include <QtConcurrent/QtConcurrentRun>
#include <atomic>

#include "ChmReader.h"
#include "EngineCommands.h"
#include "MobiReader.h"
#include "TextFinder.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QtMath>

#include <algorithm>
#include <cstring>
#include <limits>

Q_LOGGING_CATEGORY(lcEngine, "pagora.engine", QtWarningMsg)

namespace {

constexpr int kScreenCacheSize = 4;
constexpr int kProgressIntervalMs = 150;
const QColor kLinkMark(0xcf, 0xe3, 0xff);
const QColor kSelectionMark(0xb5, 0xd5, 0xff);

LVDocView::BookKind sniff(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return LVDocView::BookKind::Unknown;
    return LVDocView::sniffHead(file.read(80));
}

}  // namespace

LVDocView::LVDocView(int bitsPerPixel, QObject* parent) : QObject(parent)
{
    Q_UNUSED(bitsPerPixel);
    // The workers report every section; the view hears of it a few times a second.
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        updateScrollInfo();
        emit layoutProgress();
    });
}

LVDocView::~LVDocView() = default;

LoadStatus LVDocView::LoadDocument(const QString& path)
{
    qCDebug(lcEngine, "LoadDocument(%s) textMode=%s", qUtf8Printable(path), "false");
    SetBook(BookContent());
    BookContent book;
    const LoadStatus status = ReadBook(path, book);
    if (status == LoadStatus::Ok)
        SetBook(std::move(book));
    return status;
}

LVDocView::BookKind LVDocView::sniffHead(QByteArrayView head)
{
    if (head.startsWith("ITSF"))
        return BookKind::HelpFile;
    // A Palm database names its type and creator at byte 60.
    if (head.size() >= 68 && (head.sliced(60, 8) == "BOOKMOBI" || head.sliced(60, 8) == "TEXtREAd"))
        return BookKind::PalmBook;
    return BookKind::Unknown;
}

LoadStatus LVDocView::ReadBook(const QString& path, BookContent& book)
{
    if (!QFileInfo(path).isFile())
        return LoadStatus::CannotRead;
    LoadStatus status = LoadStatus::Damaged;
    switch (sniff(path)) {
        case BookKind::PalmBook:
            status = MobiReader::read(path, book);
            break;
        case BookKind::HelpFile:
            status = ChmReader::read(path, book);
            break;
        case BookKind::Unknown:
            status = LoadStatus::Damaged;
            break;
    }
    if (status == LoadStatus::Ok && book.sections.isEmpty())
        status = LoadStatus::Damaged;
    if (status != LoadStatus::Ok)
        return status;

    book.prepareForLayout();
    book.properties.insert(QStringLiteral("doc.file.name"), QFileInfo(path).fileName());
    book.properties.insert(QStringLiteral("doc.file.path"), QFileInfo(path).absoluteFilePath());
    // A book that names no title has none: the window's title shows the file's name instead.
    if (!book.properties.contains(QStringLiteral("doc.title")))
        book.properties.insert(QStringLiteral("doc.title"), QString());
    return LoadStatus::Ok;
}

QFuture<std::vector<int>> LVDocView::findSections(const QString& pattern, bool caseInsensitive) const
{
    // The sections are shared, not copied: the worker keeps them alive if the book goes.
    return QtConcurrent::run([sections = m_book.sections, pattern, caseInsensitive] {
        return TextFinder::sectionsContaining(sections, pattern, caseInsensitive);
    });
}

void LVDocView::SetBook(BookContent&& book)
{
    static std::atomic<quint64> serials{0};
    m_bookSerial = ++serials;
    m_progressTimer.stop();
    m_layout.reset();
    m_history.clear();
    m_screens.clear();
    m_pos = {};
    m_book = std::move(book);
    if (m_book.sections.isEmpty())
        return;
    m_layout = std::make_unique<StripLayout>(m_book);
    m_layout->setFontPixelSize(getFontSize());
    connect(m_layout.get(), &StripLayout::progressed, this, &LVDocView::onLayoutProgress);
}

bool LVDocView::isDocumentOpened() const
{
    return m_layout && !getProp(QStringLiteral("doc.file.name")).isEmpty();
}

void LVDocView::Render(int width, int height, void*)
{
    if (!m_layout)
        return;
    qCDebug(lcEngine, "Render(width=%d, height=%d, fontSize=%d)", width, height, getFontSize());
    if (width > 0 && height > 0) {
        m_layout->setViewSize(width, height);
        m_sized = true;
    }
    // Without a size of its own the book waits for the view's first Resize, so that it is laid out
    // once, at the size it is shown at.
    if (!m_sized)
        return;
    setPosition(clampedToLastScreen(normalized(m_pos)));
    startBackgroundLayout();
}

void LVDocView::ensureSized()
{
    if (m_sized || !m_layout)
        return;
    m_sized = true;
    setPosition(clampedToLastScreen(normalized(m_pos)));
    startBackgroundLayout();
}

void LVDocView::Resize(int width, int height)
{
    qCDebug(lcEngine, "LVDocView:Resize(%dx%d)", width, height);
    if (!m_layout || width <= 0 || height <= 0)
        return;
    if (!m_sized) {
        m_layout->setViewSize(width, height);
        ensureSized();
        return;
    }
    TextPos top = textPosOf(m_pos);
    top.dy = 0;
    if (!m_layout->setViewSize(width, height))
        return;
    m_screens.clear();
    setPosition(clampedToLastScreen(anchorOf(top)));
    startBackgroundLayout();
}

const std::vector<int>& LVDocView::fontSizes()
{
    static const std::vector<int> sizes{18, 20, 22, 24, 29, 33, 39, 44};
    return sizes;
}

int LVDocView::getFontSize() const
{
    return fontSizes()[m_fontIndex];
}

void LVDocView::ZoomFont(int delta)
{
    const int index = std::clamp(m_fontIndex + delta, 0, int(fontSizes().size()) - 1);
    if (index == m_fontIndex)
        return;
    m_fontIndex = index;
    if (!m_layout)
        return;
    if (!m_sized) {
        m_layout->setFontPixelSize(getFontSize());
        return;
    }
    TextPos top = textPosOf(m_pos);
    top.dy = 0;
    m_layout->setFontPixelSize(getFontSize());
    m_screens.clear();
    setPosition(clampedToLastScreen(anchorOf(top)));
    startBackgroundLayout();
}

bool LVDocView::doCommand(int command, int param)
{
    qCDebug(lcEngine, "doCommand(%d, %d)", command, param);
    if (!m_layout)
        return false;
    if (!m_sized && command == DCMD_BEGIN)
        return false;  // at the beginning already
    ensureSized();
    switch (command) {
        case DCMD_BEGIN:
            if (getCurPage() == 0)
                return false;
            recordHistory();
            setPosition({0, 0});
            return true;
        case DCMD_END:
            if (getCurPage() >= getPageCount() - 1)
                return false;
            recordHistory();
            setPosition(m_layout->lastScreen());
            return true;
        case DCMD_LINEUP:
        case DCMD_LINEDOWN: {
            // A line is the next line box, but never more than half a screen: a tall picture or a
            // table row is scrolled through rather than jumped over.
            const int limit = std::max(1, m_layout->viewHeight() / 2);
            Anchor a = m_pos;
            for (int i = 0; i < std::max(param, 1); ++i) {
                const Anchor next = command == DCMD_LINEDOWN ? lineDown(a) : lineUp(a);
                a = std::abs(absolute(next) - absolute(a)) > limit ? moved(a, command == DCMD_LINEDOWN ? limit : -limit)
                                                                   : next;
            }
            setPosition(clampedToLastScreen(a));
            return true;
        }
        case DCMD_PAGEUP:
        case DCMD_PAGEDOWN: {
            Anchor a = m_pos;
            for (int i = 0; i < std::max(param, 1); ++i)
                a = command == DCMD_PAGEDOWN ? pageDown(a) : pageUp(a);
            setPosition(a);
            return true;
        }
        case DCMD_GO_POS:
            setPosition(clampedToLastScreen(snappedToLine(anchorAt(param))));
            return true;
        default:
            return false;
    }
}

// --- positions -------------------------------------------------------------------------------

int LVDocView::absolute(const Anchor& a) const
{
    return m_layout->absolute(a);
}

LVDocView::Anchor LVDocView::normalized(Anchor a)
{
    const int count = m_layout->sectionCount();
    a.section = std::clamp(a.section, 0, count - 1);
    m_layout->ensureLaidOut(a.section);
    while (a.offset >= m_layout->sectionHeight(a.section) && a.section < count - 1) {
        a.offset -= m_layout->sectionHeight(a.section);
        ++a.section;
        m_layout->ensureLaidOut(a.section);
    }
    while (a.offset < 0 && a.section > 0) {
        --a.section;
        m_layout->ensureLaidOut(a.section);
        a.offset += m_layout->sectionHeight(a.section);
    }
    a.offset = std::clamp(a.offset, 0, m_layout->sectionHeight(a.section));
    return a;
}

LVDocView::Anchor LVDocView::anchorAt(int y)
{
    y = std::clamp(y, 0, std::max(0, m_layout->totalHeight() - 1));
    const int section = m_layout->sectionAt(y);
    return normalized({section, y - m_layout->sectionTop(section)});
}

LVDocView::Anchor LVDocView::moved(Anchor a, int delta)
{
    // Walks through laid-out sections only, so the distance is exact whatever the estimates are.
    a = normalized(a);
    a.offset += delta;
    return normalized(a);
}

LVDocView::Anchor LVDocView::clampedToLastScreen(Anchor a)
{
    a = normalized(a);
    const Anchor last = m_layout->lastScreen();
    return absolute(a) > absolute(last) ? last : a;
}

void LVDocView::layOutScreen(const Anchor& a)
{
    // Laying a section out corrects the estimates of the others, which moves everything after
    // an estimated section: the sections of a screen are laid out before any pixel position on
    // it is taken.
    int room = -a.offset;
    for (int section = std::max(0, a.section); section < m_layout->sectionCount() && room < m_layout->viewHeight();
         ++section) {
        m_layout->ensureLaidOut(section);
        room += m_layout->sectionHeight(section);
    }
}

LVDocView::Anchor LVDocView::pageDown(Anchor a)
{
    // The next page starts with the line that the screen cuts or leaves out: the first line whose
    // bottom lies below the screen. Only a line taller than a screen (a picture) is cut instead.
    a = normalized(a);
    const int limit = a.offset + m_layout->viewHeight();
    int base = 0;  // top of `section` relative to the top of a.section
    for (int section = a.section; section < m_layout->sectionCount(); ++section) {
        m_layout->ensureLaidOut(section);
        const int height = m_layout->sectionHeight(section);
        if (base + height > limit) {
            for (const StripLayout::Band& band : m_layout->bands(section)) {
                if (base + band.bottom <= limit)
                    continue;
                if (base + band.top > a.offset)
                    return clampedToLastScreen({section, band.top});
                return clampedToLastScreen({a.section, limit});
            }
        }
        base += height;
    }
    return m_layout->lastScreen();
}

LVDocView::Anchor LVDocView::pageUp(Anchor a)
{
    a = normalized(a);
    const int y = absolute(a);
    if (y <= 0)
        return {0, 0};
    if (m_layout->pageKnownAt(y)) {
        // Where the page list is known: the top of the previous page, or of this one when the
        // screen starts inside it.
        const int index = m_layout->pageIndexAt(y);
        const int top = m_layout->pageTop(index);
        return anchorAt(top == y && index > 0 ? m_layout->pageTop(index - 1) : top);
    }
    // Past it: the lines that end above the screen and fit on one screen, whole.
    const int limit = a.offset - m_layout->viewHeight();
    Anchor best{-1, 0};
    int base = 0;
    for (int section = a.section; section >= 0; --section) {
        if (section < a.section) {
            m_layout->ensureLaidOut(section);
            base -= m_layout->sectionHeight(section);
        }
        for (const StripLayout::Band& band : m_layout->bands(section)) {
            const int top = base + band.top;
            if (top < limit && base + band.bottom > limit && band.bottom - band.top > m_layout->viewHeight() / 2) {
                best = {-1, 0};  // a tall picture across the limit is cut, not skipped
                section = -1;
                break;
            }
            if (top >= limit && top < a.offset) {
                best = {section, band.top};
                break;
            }
        }
        if (base <= limit)
            break;
    }
    if (best.section >= 0)
        return normalized(best);
    return normalized({a.section, limit});
}

LVDocView::Anchor LVDocView::snappedToLine(Anchor a)
{
    // A place chosen by pixels (the scroll bar) starts at the top of its line, unless the line is
    // a picture taller than half a screen.
    a = normalized(a);
    for (const StripLayout::Band& band : m_layout->bands(a.section)) {
        if (band.top > a.offset)
            break;
        if (a.offset < band.bottom && band.bottom - band.top <= m_layout->viewHeight() / 2)
            return {a.section, band.top};
    }
    return a;
}

LVDocView::Anchor LVDocView::lineDown(Anchor a)
{
    for (int section = a.section; section < m_layout->sectionCount(); ++section) {
        for (const StripLayout::Band& band : m_layout->bands(section)) {
            if (section > a.section || band.top > a.offset)
                return {section, band.top};
        }
    }
    return a;
}

LVDocView::Anchor LVDocView::lineUp(Anchor a)
{
    for (int section = a.section; section >= 0; --section) {
        const auto& bands = m_layout->bands(section);
        for (auto it = bands.rbegin(); it != bands.rend(); ++it) {
            if (section < a.section || it->top < a.offset)
                return {section, it->top};
        }
    }
    return {0, 0};
}

LVDocView::TextPos LVDocView::textPosOf(const Anchor& a)
{
    if (!m_layout || m_layout->sectionCount() == 0)
        return {};
    const int charPos = m_layout->charPosAt(a.section, a.offset);
    return {a.section, charPos, a.offset - m_layout->lineTopOf(a.section, charPos)};
}

LVDocView::Anchor LVDocView::anchorOf(const TextPos& pos)
{
    const int section = std::clamp(pos.section, 0, m_layout->sectionCount() - 1);
    if (pos.charPos <= 0 && pos.dy <= 0)
        return {section, 0};
    return normalized({section, m_layout->lineTopOf(section, pos.charPos) + pos.dy});
}

LVDocView::TextPos LVDocView::topTextPos()
{
    return textPosOf(m_pos);
}

void LVDocView::goToTextPos(const TextPos& pos)
{
    if (m_layout)
        setPosition(clampedToLastScreen(anchorOf(pos)));
}

void LVDocView::setPosition(const Anchor& a)
{
    // A link selected on one screen means nothing on another.
    if ((a.section != m_pos.section || a.offset != m_pos.offset) && m_selectedLink.section >= 0) {
        m_selectedLink = {-1, 0, 0, {}};
        ++m_marksVersion;
    }
    m_pos = a;
    updateScrollInfo();
}

int LVDocView::GetWidth() const
{
    return m_layout ? m_layout->viewWidth() : 0;
}

int LVDocView::GetHeight() const
{
    return m_layout ? m_layout->viewHeight() : 0;
}

int LVDocView::GetPos() const
{
    return m_layout ? absolute(m_pos) : 0;
}

int LVDocView::scrollPosToDocPos(int scrollPos) const
{
    return std::clamp(scrollPos, 0, m_scrollInfo.maxpos);
}

void LVDocView::updateScrollInfo()
{
    if (!m_layout || !m_sized) {
        m_scrollInfo = {};
        return;
    }
    m_scrollInfo.pagesize = m_layout->viewHeight();
    const Anchor last = m_layout->lastScreen();
    m_scrollInfo.maxpos = std::max(0, absolute(last));
    m_scrollInfo.pos = std::min(absolute(m_pos), m_scrollInfo.maxpos);
}

int LVDocView::getCurPage() const
{
    if (!m_layout || !m_sized)
        return 0;
    // Pages are cut from the top, so the last screen may begin inside the page before the last;
    // it still shows the end of the book and counts as the last page.
    auto* layout = m_layout.get();
    const int last = layout->absolute(layout->lastScreen());
    const int pos = absolute(m_pos);
    const int count = layout->pageCount();
    if (pos >= last)
        return std::max(0, count - 1);
    return std::clamp(layout->pageIndexAt(pos), 0, std::max(0, count - 2));
}

int LVDocView::getPageCount() const
{
    if (!m_layout)
        return 0;
    // Before the view has given a size nothing is laid out, and there are no pages to count.
    return m_sized ? std::max(1, m_layout->pageCount()) : 0;
}

int LVDocView::nextPagePos()
{
    if (!m_layout)
        return 0;
    ensureSized();
    return absolute(pageDown(m_pos));
}

int LVDocView::lastScreenPos()
{
    ensureSized();
    return m_layout ? absolute(m_layout->lastScreen()) : 0;
}

void LVDocView::recordHistory()
{
    m_history.push_back(textPosOf(m_pos));
}

bool LVDocView::goBack()
{
    if (m_history.empty() || !m_layout)
        return false;
    const TextPos pos = m_history.back();
    m_history.pop_back();
    goToTextPos(pos);
    return true;
}

// --- background layout -----------------------------------------------------------------------

void LVDocView::startBackgroundLayout()
{
    if (m_layout)
        m_layout->startBackground();
}

void LVDocView::onLayoutProgress()
{
    if (m_layout && m_layout->complete()) {
        m_progressTimer.stop();
        updateScrollInfo();
        emit layoutProgress();
    } else if (!m_progressTimer.isActive()) {
        m_progressTimer.start();
    }
}

void LVDocView::finishLayout()
{
    if (!m_layout)
        return;
    ensureSized();
    m_layout->finishAll();
    m_progressTimer.stop();
    updateScrollInfo();
}

bool LVDocView::isLayoutComplete() const
{
    return !m_layout || m_layout->complete();
}

// --- screens ---------------------------------------------------------------------------------

void LVDocView::setDevicePixelRatio(qreal ratio)
{
    if (ratio <= 0 || qFuzzyCompare(ratio, m_devicePixelRatio))
        return;
    m_devicePixelRatio = ratio;
    m_screens.clear();
}

QImage LVDocView::renderScreen(const Anchor& a)
{
    const int generation = m_layout->generation();
    const int width = m_layout->viewWidth();
    const int height = m_layout->viewHeight();
    const qreal ratio = m_devicePixelRatio;
    // On a high-density screen the screen is drawn at the screen's own resolution, so that the
    // text stays sharp; its size in view pixels stays the one given to Resize.
    const QSize pixels(qCeil(width * ratio), qCeil(height * ratio));
    const bool wholeRatio = qFuzzyCompare(ratio, std::round(ratio));
    layOutScreen(a);
    const int top = absolute(a);
    const CachedScreen* overlap = nullptr;
    int shift = 0;
    for (auto it = m_screens.rbegin(); it != m_screens.rend(); ++it) {
        if (it->generation != generation || it->marks != m_marksVersion || it->image.size() != pixels)
            continue;
        if (it->pos.section == a.section && it->pos.offset == a.offset)
            return it->image;
        const int d = top - absolute(it->pos);
        if (!overlap && wholeRatio && d != 0 && std::abs(d) < height) {
            overlap = &*it;
            shift = d;
        }
    }

    // A fresh screen-sized buffer costs more in page faults than drawing the text: the oldest
    // cached screen's buffer is recycled when no one else holds it.
    QImage image;
    if (int(m_screens.size()) >= kScreenCacheSize && &m_screens.front() != overlap &&
        m_screens.front().image.size() == pixels && m_screens.front().image.isDetached()) {
        image = std::move(m_screens.front().image);
        m_screens.erase(m_screens.begin());
        overlap = overlap ? overlap - 1 : nullptr;  // the vector moved down by one
    } else {
        image = QImage(pixels, QImage::Format_RGB32);
        image.setDotsPerMeterX(StripLayout::referenceDevice().dotsPerMeterX());
        image.setDotsPerMeterY(StripLayout::referenceDevice().dotsPerMeterY());
        image.setDevicePixelRatio(ratio);
    }
    std::vector<std::pair<int, StripLayout::SectionSelection>> marks;
    if (m_selectedLink.section >= 0)
        marks.push_back({m_selectedLink.section, {m_selectedLink.start, m_selectedLink.end, kLinkMark, QColor()}});
    {
        // Only the sections of this screen need their share of the marks.
        const int first = m_layout->sectionAt(top);
        const int last = m_layout->sectionAt(top + height);
        for (const TextRange& mark : m_marks) {
            if (mark.start.isNull() || mark.end.isNull())
                continue;
            for (int section = std::max(first, mark.start.section); section <= std::min(last, mark.end.section);
                 ++section) {
                const int from = section == mark.start.section ? mark.start.offset : 0;
                const int to = section == mark.end.section ? mark.end.offset : std::numeric_limits<int>::max();
                if (to > from)
                    marks.push_back({section, {from, to, kSelectionMark, QColor()}});
            }
        }
    }
    // A screen that overlaps one drawn before (a scroll by lines) reuses its pixels and draws
    // only the band that comes into view.
    int bandTop = 0;
    int bandHeight = height;
    if (overlap) {
        const int scale = int(std::round(ratio));
        const qsizetype rowBytes = image.bytesPerLine();
        const int kept = height - std::abs(shift);
        const int from = (shift > 0 ? shift : 0) * scale;
        const int to = (shift > 0 ? 0 : -shift) * scale;
        for (int row = 0; row < kept * scale; ++row)
            std::memcpy(image.scanLine(to + row), overlap->image.constScanLine(from + row), size_t(rowBytes));
        bandTop = shift > 0 ? kept : 0;
        bandHeight = std::abs(shift);
    }
    {
        QPainter painter(&image);
        painter.fillRect(0, bandTop, width, bandHeight, Qt::white);
        painter.translate(0, bandTop);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        m_layout->draw(painter, top + bandTop, bandHeight, marks);
    }
    if (int(m_screens.size()) >= kScreenCacheSize)
        m_screens.erase(m_screens.begin());
    m_screens.push_back({a, generation, m_marksVersion, image});
    return image;
}

QImage LVDocView::getPageImage(int delta)
{
    if (!m_layout)
        return {};
    ensureSized();
    Anchor at = m_pos;
    for (int i = 0; i < delta; ++i)
        at = pageDown(at);
    for (int i = 0; i > delta; --i)
        at = pageUp(at);
    QImage image = renderScreen(at);
    if (delta == 0 && !m_prefetchQueued) {
        // Draw the next screen while the reader reads this one, so a page turn is a cache hit.
        m_prefetchQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_prefetchQueued = false;
            if (m_layout)
                renderScreen(pageDown(m_pos));
        });
    }
    return image;
}

QString LVDocView::getPageText()
{
    if (!m_layout)
        return {};
    ensureSized();
    layOutScreen(m_pos);
    QString text;
    const int screenTop = absolute(m_pos);
    const int screenBottom = screenTop + m_layout->viewHeight();
    for (int section = m_pos.section;
         section < m_layout->sectionCount() && m_layout->sectionTop(section) < screenBottom; ++section) {
        QTextDocument* doc = m_layout->document(section);
        QAbstractTextDocumentLayout* layout = doc->documentLayout();
        const int base = m_layout->sectionTop(section) + m_layout->contentOffset(section);
        const qreal height = layout->documentSize().height();
        const qreal top = std::clamp<qreal>(screenTop - base, 0, height);
        const qreal bottom = std::clamp<qreal>(screenBottom - base, 0, height);
        if (bottom <= top)
            continue;
        const int offset = m_layout->contentOffset(section);
        QTextCursor cursor(doc);
        cursor.setPosition(m_layout->charPosAt(section, int(top) + offset));
        const int end = std::max(0, layout->hitTest(QPointF(m_layout->textWidth(), bottom - 1), Qt::FuzzyHit));
        cursor.setPosition(std::max(end, cursor.position()), QTextCursor::KeepAnchor);
        if (!text.isEmpty())
            text += u'\n';
        text += cursor.selectedText().replace(QChar::ParagraphSeparator, u'\n');
    }
    return text;
}

// --- links -----------------------------------------------------------------------------------

std::vector<LVDocView::PageLink> LVDocView::getCurrentPageLinks()
{
    std::vector<PageLink> links;
    if (!m_layout)
        return links;
    ensureSized();
    layOutScreen(m_pos);
    const int screenTop = absolute(m_pos);
    const int screenBottom = screenTop + m_layout->viewHeight();
    for (int section = m_pos.section;
         section < m_layout->sectionCount() && m_layout->sectionTop(section) < screenBottom; ++section) {
        QTextDocument* doc = m_layout->document(section);
        const int base = m_layout->sectionTop(section) + m_layout->contentOffset(section);
        QAbstractTextDocumentLayout* layout = doc->documentLayout();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            const QRectF rect = layout->blockBoundingRect(block);
            if (base + rect.bottom() <= screenTop)
                continue;
            if (base + rect.top() >= screenBottom)
                break;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                // Qt marks only the first character of a link that is also a target (a footnote
                // reference) as an anchor; the target address runs over the whole link.
                if (format.anchorHref().isEmpty())
                    continue;
                const QTextLine line = block.layout()->lineForTextPosition(fragment.position() - block.position());
                const int y = base + qRound(rect.top() + (line.isValid() ? line.y() : 0));
                const int bottom = y + qRound(line.isValid() ? line.height() : 0);
                if (bottom <= screenTop || y >= screenBottom)
                    continue;
                const int end = fragment.position() + fragment.length();
                if (!links.empty() && links.back().section == section && links.back().end == fragment.position() &&
                    links.back().href == format.anchorHref()) {
                    links.back().end = end;
                    continue;
                }
                links.push_back({section, fragment.position(), end, format.anchorHref()});
            }
        }
    }
    return links;
}

bool LVDocView::selectNextPageLink(bool wrapAround)
{
    return selectPageLink(+1, wrapAround);
}

bool LVDocView::selectPrevPageLink(bool wrapAround)
{
    return selectPageLink(-1, wrapAround);
}

bool LVDocView::selectPageLink(int step, bool wrapAround)
{
    const std::vector<PageLink> links = getCurrentPageLinks();
    if (links.empty())
        return false;
    const int count = int(links.size());
    const auto current = std::find_if(links.begin(), links.end(), [this](const PageLink& l) {
        return l.section == m_selectedLink.section && l.start == m_selectedLink.start;
    });
    int index;
    if (current == links.end()) {
        // Nothing selected on this screen yet: start from its first (or last) link.
        index = step > 0 ? 0 : count - 1;
    } else {
        index = int(current - links.begin()) + step;
        if (index < 0 || index >= count) {
            if (!wrapAround)
                return false;
            index = (index + count) % count;
        }
    }
    m_selectedLink = links[index];
    ++m_marksVersion;
    return true;
}

bool LVDocView::goSelectedLink()
{
    if (!m_layout || m_selectedLink.section < 0 || m_selectedLink.href.isEmpty())
        return false;
    const PageLink link = m_selectedLink;
    if (!goToHref(link))
        return false;
    m_selectedLink = {-1, 0, 0, {}};
    ++m_marksVersion;
    return true;
}

LVDocView::PageLink LVDocView::getLinkByPoint(const QPoint& point)
{
    const PageLink none{-1, 0, 0, {}};
    if (!m_layout)
        return none;
    ensureSized();
    layOutScreen(m_pos);
    if (point.y() < 0 || point.y() >= m_layout->viewHeight())
        return none;
    const int y = absolute(m_pos) + point.y();
    if (y < 0 || y >= m_layout->totalHeight())
        return none;
    const int section = m_layout->sectionAt(y);
    m_layout->ensureLaidOut(section);
    QTextDocument* doc = m_layout->document(section);
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QPointF at(point.x() - StripLayout::kMarginX,
                     y - m_layout->sectionTop(section) - m_layout->contentOffset(section));
    const int hit = layout->hitTest(at, Qt::ExactHit);
    if (hit < 0)
        return none;
    // The hit is the cursor place nearest the point; the character under the point is the one
    // after it, or the one before when the point is on that character's right half.
    const QTextBlock block = doc->findBlock(hit);
    QTextLayout* text = block.layout();
    if (!block.isValid() || !text)
        return none;
    const QPointF origin = layout->blockBoundingRect(block).topLeft() - text->boundingRect().topLeft();
    const QPointF local = at - origin;
    const int inBlock = hit - block.position();
    const QTextLine line = text->lineForTextPosition(inBlock);
    if (!line.isValid() || local.y() < line.y() || local.y() >= line.y() + line.height() || local.x() < line.x() ||
        local.x() >= line.x() + line.naturalTextWidth())
        return none;
    const bool rightToLeft = block.textDirection() == Qt::RightToLeft;
    const bool before = (local.x() < line.cursorToX(inBlock)) != rightToLeft;
    const int character = block.position() + (before ? inBlock - 1 : inBlock);
    if (character < block.position() || character >= block.position() + block.length() - 1)
        return none;
    // A link may come in pieces of different formats; the pieces follow each other with the same
    // address, and together they are the link.
    PageLink run = none;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QString href = fragment.charFormat().anchorHref();
        const int start = fragment.position();
        const int end = start + fragment.length();
        if (run.section >= 0 && run.end == start && run.href == href) {
            run.end = end;
        } else {
            if (run.section >= 0 && character < run.end)
                break;
            run = href.isEmpty() ? none : PageLink{section, start, end, href};
        }
    }
    if (run.section < 0 || character < run.start || character >= run.end)
        return none;
    return run;
}

bool LVDocView::goLink(const PageLink& link)
{
    if (!m_layout || link.section < 0 || link.section >= m_layout->sectionCount() || link.href.isEmpty())
        return false;
    if (!goToHref(link))
        return false;
    m_selectedLink = {-1, 0, 0, {}};
    ++m_marksVersion;
    return true;
}

bool LVDocView::goToHref(const PageLink& link)
{
    // The layout's workers read the book at the same time: nothing here may write to it.
    const BookContent& book = m_book;
    QString href = link.href.trimmed();
    // CHM pages may name pages of their own book as ms-its:book.chm::/page.htm.
    for (const QLatin1String prefix : {QLatin1String("ms-its:"), QLatin1String("mk:@msitstore:")}) {
        if (href.startsWith(prefix, Qt::CaseInsensitive)) {
            const int separator = href.indexOf(QLatin1String("::"));
            if (separator < 0)
                return false;
            href = href.mid(separator + 2);
            break;
        }
    }
    href.replace(u'\\', u'/');
    const QUrl base(QStringLiteral("book:/") + book.sections[link.section].path);
    const QUrl target = base.resolved(QUrl(href));
    if (target.scheme() != QLatin1String("book"))
        return false;  // web and mail addresses are not ours to open
    QString path = target.path();
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    const QString fragment = target.fragment();

    // Help files were written on a system that ignores the case of file names.
    std::vector<int> candidates;
    for (int i = 0; i < book.sections.size(); ++i) {
        if (book.sections[i].path.compare(path, Qt::CaseInsensitive) == 0)
            candidates.push_back(i);
    }
    if (candidates.empty())
        return false;
    auto go = [this](const Anchor& a) {
        recordHistory();
        setPosition(clampedToLastScreen(a));
        return true;
    };
    if (fragment.isEmpty())
        return go({candidates.front(), 0});

    // The raw text tells which sections may hold the anchor before any of them is laid out.
    const QByteArray name = fragment.toUtf8();
    for (int section : candidates) {
        if (candidates.size() > 1 && !book.sections[section].markup.contains(name))
            continue;
        QTextDocument* doc = m_layout->document(section);
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().anchorNames().contains(fragment))
                    return go(anchorOf({section, it.fragment().position()}));
            }
        }
    }
    // A page whose anchor is gone still is the place the link leads to.
    if (candidates.size() == 1)
        return go({candidates.front(), 0});
    return false;
}

// --- selection and search --------------------------------------------------------------------

LVDocView::TextPoint LVDocView::getNodeByPoint(const QPoint& point)
{
    if (!m_layout)
        return {};
    ensureSized();
    layOutScreen(m_pos);
    const int y = absolute(m_pos) + point.y();
    const int count = m_layout->sectionCount();
    if (y <= 0)
        return {0, 0};
    if (y >= m_layout->totalHeight()) {
        QTextDocument* doc = m_layout->document(count - 1);
        return {count - 1, std::max(0, doc->characterCount() - 1)};
    }
    const int section = m_layout->sectionAt(y);
    m_layout->ensureLaidOut(section);
    const int local = y - m_layout->sectionTop(section);
    const auto& bands = m_layout->bands(section);
    const bool onLine = std::any_of(bands.begin(), bands.end(),
                                    [local](const StripLayout::Band& b) { return local >= b.top && local < b.bottom; });
    if (!onLine)
        return {};
    QTextDocument* doc = m_layout->document(section);
    const QPointF at(point.x() - StripLayout::kMarginX, local - m_layout->contentOffset(section));
    const int position = doc->documentLayout()->hitTest(at, Qt::FuzzyHit);
    if (position < 0)
        return {};
    return {section, position};
}

void LVDocView::orderRange(TextRange& range)
{
    if (!range.start.isNull() && !range.end.isNull() && range.end < range.start)
        std::swap(range.start, range.end);
}

void LVDocView::selectRange(const TextRange& range)
{
    if (m_marks.size() == 1 && m_marks.front() == range)
        return;
    m_marks.assign(1, range);
    ++m_marksVersion;
}

void LVDocView::selectRanges(const std::vector<TextRange>& ranges)
{
    m_marks = ranges;
    ++m_marksVersion;
}

void LVDocView::clearSelection()
{
    if (m_marks.empty())
        return;
    m_marks.clear();
    ++m_marksVersion;
}

QString LVDocView::getRangeText(const TextRange& range, QChar blockSeparator)
{
    if (!m_layout || range.start.isNull() || range.end.isNull() || range.end < range.start)
        return {};
    const BookContent& book = m_book;
    // Blocks are separated by a single line feed, empty paragraphs or not; the text is built in
    // one string, so that Select All on a big book holds it once.
    QString text;
    const auto append = [&text, blockSeparator](QStringView part) {
        for (const QChar c : part) {
            const bool lineEnd = c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
            if (lineEnd) {
                if (!text.isEmpty() && text.back() != blockSeparator)
                    text += blockSeparator;
            } else if (c == QChar::Nbsp) {
                text += u' ';
            } else if (c != QChar::ObjectReplacementCharacter) {
                text += c;
            }
        }
    };
    for (int section = range.start.section; section <= range.end.section; ++section) {
        if (!text.isEmpty() && text.back() != blockSeparator)
            text += blockSeparator;
        if (section != range.start.section && section != range.end.section) {
            // Sections wholly inside the range come from the text kept from reading: Select All
            // on a big book lays out no more than its two ends.
            const QByteArray& kept = book.sections[section].text;
            if (text.capacity() < text.size() + kept.size())
                text.reserve(text.size() + kept.size() * qsizetype(range.end.section - section + 1));
            append(QString::fromUtf8(kept));
            continue;
        }
        QTextDocument* doc = m_layout->document(section);
        QTextCursor cursor(doc);
        const int last = std::max(0, doc->characterCount() - 1);
        cursor.setPosition(std::clamp(section == range.start.section ? range.start.offset : 0, 0, last));
        cursor.setPosition(std::clamp(section == range.end.section ? range.end.offset : last, 0, last),
                           QTextCursor::KeepAnchor);
        append(cursor.selectedText());
    }
    while (text.endsWith(blockSeparator))
        text.chop(1);
    return text;
}

int LVDocView::GetFullHeight()
{
    if (!m_layout)
        return 0;
    ensureSized();
    return m_layout->totalHeight();
}

int LVDocView::rangeTop(const TextRange& range)
{
    if (!m_layout || range.start.isNull())
        return 0;
    return m_layout->sectionTop(range.start.section) + m_layout->lineTopOf(range.start.section, range.start.offset);
}

bool LVDocView::findText(const QString& pattern, bool caseInsensitive, bool reverse, int minY, int maxY,
                         std::vector<TextRange>& words, int maxCount, int maxHeight,
                         const std::vector<int>* knownSections)
{
    words.clear();
    if (!m_layout)
        return false;
    ensureSized();
    for (const TextFinder::Hit& hit : TextFinder::find(*m_layout, m_book, pattern, caseInsensitive, reverse, minY, maxY,
                                                       maxCount, maxHeight, knownSections))
        words.push_back({{hit.section, hit.start}, {hit.section, hit.end}, 0});
    return !words.empty();
}
