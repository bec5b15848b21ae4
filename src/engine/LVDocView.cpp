/*
 * Ties one open book to the objects that lay it out, page it, paint it and follow its links, and
 * keeps the reading position they share. SetBook() builds these objects anew for each book. Layout
 * waits until a size is known: Render() or Resize() gives one, and calls that need a layout go
 * through ensureSized() first. Moves end in setPosition(), which drops a link selection that no
 * longer fits and refreshes the scroll numbers. The rest of the book is laid out in the
 * background, and its progress reaches the view through a timer that thins out the signals.
 */
#include "LVDocView.h"

#include <QtConcurrent/QtConcurrentRun>
#include <atomic>

#include "ContentsTracker.h"
#include "EngineCommands.h"
#include "LinkNavigator.h"
#include "Pager.h"
#include "ScreenPainter.h"
#include "TextFinder.h"
#include "TextSelection.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextDocument>

#include <algorithm>

// Messages below warning level are off by default, so the qCDebug lines here show up only when the
// category is enabled.
Q_LOGGING_CATEGORY(lcEngine, "pagora.engine", QtWarningMsg)

namespace {

constexpr int kProgressIntervalMs = 150;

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

// Defined here, where the types behind the unique_ptr members are complete, as their deletion
// requires.
LVDocView::~LVDocView() = default;

LoadStatus LVDocView::LoadDocument(const QString& path)
{
    qCDebug(lcEngine, "LoadDocument(%s) textMode=%s", qUtf8Printable(path), "false");
    // The old book goes before the new one is read, so the two are not held at once, and a failed
    // load leaves the view empty.
    SetBook(BookContent());
    BookContent book;
    const LoadStatus status = ReadBook(path, book);
    if (status == LoadStatus::Ok)
        SetBook(std::move(book));
    return status;
}

namespace {

// What every book read gets besides its reader's work: its file's name and path, and a title,
// empty when the book names none (the window's title shows the file's name then).
void addFileProperties(const QString& path, BookContent& book)
{
    book.properties.insert(QStringLiteral("doc.file.name"), QFileInfo(path).fileName());
    book.properties.insert(QStringLiteral("doc.file.path"), QFileInfo(path).absoluteFilePath());
    if (!book.properties.contains(QStringLiteral("doc.title")))
        book.properties.insert(QStringLiteral("doc.title"), QString());
}

}  // namespace

LoadStatus LVDocView::ReadBook(const QString& path, BookContent& book, const FirstPartSink& firstPart)
{
    if (!QFileInfo(path).isFile())
        return LoadStatus::CannotRead;
    FirstPartSink readied;
    if (firstPart) {
        // The lambda holds `path` and `firstPart` by reference, so it may be called only while
        // this read is running. A first part gets the same preparation as the whole book, so that
        // it can be shown in its place.
        readied = [&path, &firstPart](BookContent&& part) {
            part.prepareForLayout();
            addFileProperties(path, part);
            firstPart(std::move(part));
        };
    }
    LoadStatus status = BookReaders::read(path, book, readied);
    // A reader may succeed and still find nothing to show; callers can rely on Ok meaning at least
    // one section.
    if (status == LoadStatus::Ok && book.sections.isEmpty())
        status = LoadStatus::Damaged;
    if (status != LoadStatus::Ok)
        return status;

    book.prepareForLayout();
    addFileProperties(path, book);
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
    // The counter is shared by all views and atomic, so a serial is not repeated within the
    // process. Clearing the book takes a new one too.
    static std::atomic<quint64> serials{0};
    m_bookSerial = ++serials;
    m_progressTimer.stop();
    // The helpers hold references to one another, to the layout and to m_book, so they go in the
    // reverse order of their making, and all before m_book is replaced.
    m_text.reset();
    m_contents.reset();
    m_links.reset();
    m_painter.reset();
    m_pager.reset();
    m_layout.reset();
    m_pos = {};
    m_openingPlace.reset();
    m_book = std::move(book);
    if (m_book.sections.isEmpty())
        return;
    m_layout = std::make_unique<StripLayout>(m_book);
    m_layout->setFontPixelSize(getFontSize());
    m_layout->setBackgroundLayout(m_backgroundLayout);
    connect(m_layout.get(), &StripLayout::progressed, this, &LVDocView::onLayoutProgress);
    m_pager = std::make_unique<Pager>(*m_layout);
    m_painter = std::make_unique<ScreenPainter>(*m_layout, *m_pager);
    m_painter->setDevicePixelRatio(m_devicePixelRatio);
    m_links = std::make_unique<LinkNavigator>(m_book, *m_layout, *m_pager);
    m_contents = std::make_unique<ContentsTracker>(m_book, *m_layout, *m_pager, *m_links);
    m_text = std::make_unique<TextSelection>(m_book, *m_layout, *m_pager);
}

bool LVDocView::isDocumentOpened() const
{
    return m_layout && !getProp(QStringLiteral("doc.file.name")).isEmpty();
}

// --- size and font ---------------------------------------------------------------------------

void LVDocView::Render(int width, int height, void*)
{
    if (!m_layout)
        return;
    qCDebug(lcEngine, "Render(width=%d, height=%d, fontSize=%d)", width, height, getFontSize());
    // A width or height of zero or less leaves the layout's size as it is.
    if (width > 0 && height > 0) {
        m_layout->setViewSize(width, height);
        m_sized = true;
    }
    // Without a size of its own the book waits for the view's first Resize, so that it is laid out
    // once, at the size it is shown at.
    if (!m_sized)
        return;
    // A book reopened at its place is laid out there first, not at its beginning as well.
    if (!applyOpeningPlace())
        setPosition(m_pager->clampedToLastScreen(m_pos));
    m_layout->startBackground();
}

void LVDocView::ensureSized()
{
    if (m_sized || !m_layout)
        return;
    // Set before the position is, because updateScrollInfo(), called from setPosition(), gives
    // empty scroll numbers while the view is unsized.
    m_sized = true;
    // A book reopened at its place is laid out there first, not at its beginning as well.
    if (!applyOpeningPlace())
        setPosition(m_pager->clampedToLastScreen(m_pos));
    m_layout->startBackground();
}

void LVDocView::setOpeningPlace(const TextPos& pos)
{
    if (!m_layout)
        return;
    m_openingPlace = pos;
    // Before the first size the place is only kept; Render() or ensureSized() applies it later.
    if (m_sized)
        applyOpeningPlace();
}

bool LVDocView::applyOpeningPlace()
{
    if (!m_openingPlace)
        return false;
    // Taking the place out makes it count once: a later Render() keeps the reader's current
    // position.
    const TextPos place = *std::exchange(m_openingPlace, std::nullopt);
    if (place.section < 0 || (place.section == 0 && place.charPos <= 0))
        return false;
    // Only the sections at the place (and, past the end, the last ones) are laid out now; the
    // rest follows in the background.
    Anchor a;
    if (place.section >= m_layout->sectionCount()) {
        a = m_pager->lastScreen();
    } else {
        const int chars = m_layout->document(place.section)->characterCount();
        // In a section of 100 characters a stored position of 250 becomes 99, and a negative one
        // 0. A file that changed since the place was saved thus still opens within the section.
        a = m_pager->anchorOf({place.section, std::clamp(place.charPos, 0, std::max(0, chars - 1)), 0});
    }
    // Gives goBack() a place to return to, although the reader made no jump in this session.
    m_links->remember(TextPos{});
    setPosition(m_pager->clampedToLastScreen(a));
    return true;
}

void LVDocView::relayOut(const std::function<bool()>& change)
{
    // The line at the top of the screen stays at the top through a new layout.
    TextPos top = m_pager->textPosOf(m_pos);
    // Section and character still name the same text after the change; the offset `dy` belongs to
    // the old layout and is dropped.
    top.dy = 0;
    if (!change())
        return;
    // The screens painted so far show the old layout.
    m_painter->forgetScreens();
    setPosition(m_pager->clampedToLastScreen(m_pager->anchorOf(top)));
    m_layout->startBackground();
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
    // When setViewSize() reports no change, relayOut() stops there, and position and painted
    // screens stay.
    relayOut([&] { return m_layout->setViewSize(width, height); });
}

int LVDocView::GetWidth() const
{
    return m_layout ? m_layout->viewWidth() : 0;
}

int LVDocView::GetHeight() const
{
    return m_layout ? m_layout->viewHeight() : 0;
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
    // `delta` counts steps in the list, not pixels: from index 3 (24 px), +2 leads to index 5 (33
    // px). Past either end the index stays at the last entry, and nothing is laid out again.
    const int index = std::clamp(m_fontIndex + delta, 0, int(fontSizes().size()) - 1);
    if (index == m_fontIndex)
        return;
    // Kept even without a book; SetBook() gives the size to the next layout.
    m_fontIndex = index;
    if (!m_layout)
        return;
    if (!m_sized) {
        // Nothing is laid out yet, so there is no top line to hold; the first sizing uses the new
        // font.
        m_layout->setFontPixelSize(getFontSize());
        return;
    }
    relayOut([&] {
        m_layout->setFontPixelSize(getFontSize());
        return true;
    });
}

// --- moving ----------------------------------------------------------------------------------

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
            // Pages count from 0, so in a book of ten pages the end is page 9. At the beginning or
            // the end already, the command returns false and leaves no place for goBack().
            if (getCurPage() == 0)
                return false;
            jumpTo({0, 0});
            return true;
        case DCMD_END:
            if (getCurPage() >= getPageCount() - 1)
                return false;
            jumpTo(m_pager->lastScreen());
            return true;
        case DCMD_LINEDOWN:
            // Line and page steps go through setPosition() and not jumpTo(), so they leave no
            // places for goBack(). True means that the command was carried out, not that the
            // position changed.
            setPosition(m_pager->linesDown(m_pos, param));
            return true;
        case DCMD_LINEUP:
            setPosition(m_pager->linesUp(m_pos, param));
            return true;
        case DCMD_PAGEUP:
        case DCMD_PAGEDOWN: {
            Anchor a = m_pos;
            for (int i = 0; i < std::max(param, 1); ++i)
                a = command == DCMD_PAGEDOWN ? m_pager->pageDown(a) : m_pager->pageUp(a);
            setPosition(a);
            return true;
        }
        case DCMD_GO_POS:
            setPosition(
                Pager::scrolled(m_pager->clampedToLastScreen(m_pager->snappedToLine(m_pager->anchorAt(param)))));
            return true;
        default:
            return false;
    }
}

void LVDocView::setPosition(const Anchor& a)
{
    // A link selected on one screen means nothing on another.
    if ((a.section != m_pos.section || a.offset != m_pos.offset) && m_links) {
        m_links->clearSelected();
        selectLink({});
    }
    m_pos = a;
    updateScrollInfo();
}

void LVDocView::jumpTo(const Anchor& a)
{
    // A jump can be undone with goBack.
    m_links->remember(m_pager->textPosOf(m_pos));
    setPosition(m_pager->clampedToLastScreen(a));
}

TextPos LVDocView::topTextPos()
{
    // While the opening place waits for a size, m_pos is still the beginning. Answering with the
    // waiting place keeps a caller that saves the position from losing it.
    if (m_openingPlace)
        return *m_openingPlace;
    return m_pager ? m_pager->textPosOf(m_pos) : TextPos{};
}

void LVDocView::goToTextPos(const TextPos& pos)
{
    // Nothing is remembered here, which is why goBack() can use this without adding the place it
    // leaves.
    if (m_layout)
        setPosition(m_pager->clampedToLastScreen(m_pager->anchorOf(pos)));
}

int LVDocView::GetPos() const
{
    return m_layout ? m_layout->absolute(m_pos) : 0;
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
    // The largest position is the top of the last screen, not the end of the text. With that top
    // at 4200, a position of 4500 is reported as 4200.
    m_scrollInfo.maxpos = std::max(0, m_layout->absolute(m_pager->lastScreen()));
    m_scrollInfo.pos = std::min(m_layout->absolute(m_pos), m_scrollInfo.maxpos);
}

int LVDocView::getCurPage() const
{
    if (!m_layout || !m_sized)
        return 0;
    return m_pager->pageOf(m_pos);
}

int LVDocView::getPageCount() const
{
    if (!m_layout)
        return 0;
    // Before the view has given a size nothing is laid out, and there are no pages to count.
    return m_sized ? std::max(1, m_pager->pageCount()) : 0;
}

int LVDocView::nextPagePos()
{
    if (!m_layout)
        return 0;
    ensureSized();
    return m_layout->absolute(m_pager->pageDown(m_pos));
}

int LVDocView::lastScreenPos()
{
    // Called before the check for a book, as ensureSized() does nothing without one.
    ensureSized();
    return m_layout ? m_layout->absolute(m_pager->lastScreen()) : 0;
}

// --- background layout -----------------------------------------------------------------------

void LVDocView::onLayoutProgress()
{
    // The last report goes out at once. Earlier ones start the timer only if it is idle, so a
    // steady stream of reports cannot keep putting the signal off.
    if (m_layout && m_layout->complete()) {
        m_progressTimer.stop();
        updateScrollInfo();
        emit layoutProgress();
    } else if (!m_progressTimer.isActive()) {
        m_progressTimer.start();
    }
}

void LVDocView::setBackgroundLayout(bool enabled)
{
    // Remembered for books opened later, which get it in SetBook().
    m_backgroundLayout = enabled;
    if (m_layout) {
        m_layout->setBackgroundLayout(enabled);
        if (enabled && m_sized)
            m_layout->startBackground();
    }
}

void LVDocView::finishLayout()
{
    if (!m_layout)
        return;
    ensureSized();
    m_layout->finishAll();
    // A signal still waiting would announce progress that this call has already overtaken.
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
    if (ratio <= 0)
        return;
    // Kept here as well, because each book gets a new painter.
    m_devicePixelRatio = ratio;
    if (m_painter)
        m_painter->setDevicePixelRatio(ratio);
}

QImage LVDocView::getPageImage(int delta)
{
    if (!m_layout)
        return {};
    ensureSized();
    Anchor at = m_pos;
    // At most one of the two loops runs: a positive delta pages forward, a negative one back.
    // m_pos itself does not move.
    for (int i = 0; i < delta; ++i)
        at = m_pager->pageDown(at);
    for (int i = 0; i > delta; --i)
        at = m_pager->pageUp(at);
    QImage image = m_painter->screen(at);
    // The next screen is drawn while the reader reads this one, so a page turn is a cache hit.
    if (delta == 0)
        m_painter->prefetch([this] { return m_pager->pageDown(m_pos); });
    return image;
}

QImage LVDocView::currentScreenImage()
{
    if (!m_layout)
        return {};
    ensureSized();
    return m_painter->screen(m_pos);
}

QString LVDocView::getPageText()
{
    if (!m_layout)
        return {};
    ensureSized();
    return m_text->screenText(m_pos);
}

// --- links -----------------------------------------------------------------------------------

void LVDocView::selectLink(const PageLink& link)
{
    if (m_painter)
        m_painter->setLinkMark(link);
}

std::vector<PageLink> LVDocView::getCurrentPageLinks()
{
    if (!m_layout)
        return {};
    ensureSized();
    return m_links->linksOnScreen(m_pos);
}

bool LVDocView::selectNextPageLink(bool wrapAround)
{
    if (!m_layout)
        return false;
    ensureSized();
    // When there is no further link to select, the mark on the screen is left as it was.
    if (!m_links->selectStep(m_pos, +1, wrapAround))
        return false;
    selectLink(m_links->selected());
    return true;
}

bool LVDocView::selectPrevPageLink(bool wrapAround)
{
    if (!m_layout)
        return false;
    ensureSized();
    if (!m_links->selectStep(m_pos, -1, wrapAround))
        return false;
    selectLink(m_links->selected());
    return true;
}

QString LVDocView::selectedLinkHref() const
{
    return m_links ? m_links->selected().href : QString();
}

bool LVDocView::goSelectedLink()
{
    return m_links && goLink(m_links->selected());
}

PageLink LVDocView::getLinkByPoint(const QPoint& point)
{
    if (!m_layout)
        return {};
    ensureSized();
    return m_links->linkAt(m_pos, point);
}

bool LVDocView::goLink(const PageLink& link)
{
    if (!m_layout)
        return false;
    // Resolved before the jump, since `link` may be the selected link, which the jump clears.
    const std::optional<Anchor> target = m_links->target(link);
    if (!target)
        return false;
    jumpTo(*target);
    // Repeated here because setPosition() clears the selection only when the position changes, and
    // a link may lead to the screen it stands on.
    m_links->clearSelected();
    selectLink({});
    return true;
}

bool LVDocView::goBack()
{
    if (!m_links)
        return false;
    // The place is taken off the list, so repeated calls lead further back, one jump at a time.
    const std::optional<TextPos> pos = m_links->takeLastPlace();
    if (!pos)
        return false;
    goToTextPos(*pos);
    return true;
}

// --- contents --------------------------------------------------------------------------------

bool LVDocView::goContentsEntry(int index)
{
    if (!m_contents)
        return false;
    const PageLink link = m_contents->link(index);
    // A negative section marks an entry that leads nowhere. The others are followed like links, so
    // goBack() returns from them too.
    if (link.section < 0)
        return false;
    ensureSized();
    return goLink(link);
}

int LVDocView::currentContentsEntry()
{
    if (!m_contents || !m_sized)
        return -1;
    return m_contents->entryAt(m_pos);
}

// --- selection and search --------------------------------------------------------------------

TextPoint LVDocView::getNodeByPoint(const QPoint& point)
{
    if (!m_layout)
        return {};
    ensureSized();
    return m_text->pointAt(m_pos, point);
}

void LVDocView::orderRange(TextRange& range)
{
    TextSelection::orderRange(range);
}

void LVDocView::selectRange(const TextRange& range)
{
    // Selecting the same single range again is dropped here, so the painter's marks are not set
    // anew for it.
    if (!m_painter || (m_painter->marks().size() == 1 && m_painter->marks().front() == range))
        return;
    m_painter->setMarks({range});
}

void LVDocView::selectRanges(const std::vector<TextRange>& ranges)
{
    if (m_painter)
        m_painter->setMarks(ranges);
}

void LVDocView::clearSelection()
{
    if (m_painter && !m_painter->marks().empty())
        m_painter->setMarks({});
}

const std::vector<TextRange>& LVDocView::selectionRanges() const
{
    // The result is a reference, so without a painter it needs an empty list that outlives the
    // call.
    static const std::vector<TextRange> none;
    return m_painter ? m_painter->marks() : none;
}

QString LVDocView::getRangeText(const TextRange& range, QChar blockSeparator)
{
    return m_text ? m_text->rangeText(range, blockSeparator) : QString();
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
    return m_text ? m_text->rangeTop(range) : 0;
}

bool LVDocView::findText(const QString& pattern, bool caseInsensitive, bool reverse, int minY, int maxY,
                         std::vector<TextRange>& words, int maxCount, int maxHeight,
                         const std::vector<int>* knownSections)
{
    // Cleared first, so that `words` never holds hits of an earlier search when the result is
    // false.
    words.clear();
    if (!m_layout)
        return false;
    ensureSized();
    // Each hit lies within one section, so both ends of its range carry the same section number.
    // The hits are only collected: the position and the marks stay as they are.
    for (const TextFinder::Hit& hit : TextFinder::find(*m_layout, m_book, pattern, caseInsensitive, reverse, minY, maxY,
                                                       maxCount, maxHeight, knownSections))
        words.push_back({{hit.section, hit.start}, {hit.section, hit.end}});
    return !words.empty();
}
