#include "mvImage.h"

#include "ViewInput.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cstdlib>

namespace {

const QColor kSurround(255, 255, 255);
const QColor kPlaceholderFill(0xdd, 0xdd, 0xdd);
const QColor kPlaceholderFrame(0x99, 0x99, 0x99);
// A layout pass only ever shows bars as the window shrinks, or hides them as it grows, so passes
// end within four; the cap only guards against a style that resizes the bars themselves.
constexpr int kMaxLayoutPasses = 8;

}  // namespace

mvImage::mvImage(QAbstractScrollArea* view) : m_hWnd(view)
{
    QObject::connect(&m_cache, &PageCache::pageDecoded, &m_cache,
                     [this](int index, const PageImage& page) { onPageDecoded(index, page); });
}

mvImage::~mvImage() = default;

QScrollBar* mvImage::vBar() const
{
    return m_hWnd->verticalScrollBar();
}

QScrollBar* mvImage::hBar() const
{
    return m_hWnd->horizontalScrollBar();
}

QSize mvImage::clientSize() const
{
    return ViewInput::clientSize(*m_hWnd);
}

void mvImage::Open()
{
    m_pGdiImage.reset();
    m_cache.setPages({});
    m_dZoom = 100.0;
    m_bFitted = false;
    m_nScrollX = 0;
    m_nScrollY = 0;
    m_bLoaded = true;
}

void mvImage::SetPages(const QStringList& pages, const QImage& firstPage, const QSize& firstPageSize)
{
    m_pGdiImage.reset();
    m_pPages = &pages;
    m_nPageCount = int(pages.size());
    // A new archive is shown fitted: its pages need no more pixels than the window has.
    m_cache.setBound(clientSize());
    m_cache.setPages(pages, PageImage::fromImage(firstPage, firstPageSize));
    loadPage(0);
}

void mvImage::PagesUnpacked()
{
    if (!m_pPages)
        return;
    m_cache.setPages(*m_pPages, m_pGdiImage && m_nPage == 0 ? *m_pGdiImage : PageImage());
}

void mvImage::loadPage(int index)
{
    m_pGdiImage.reset();
    m_pGdiImage = std::make_unique<PageImage>(m_cache.page(index));
}

void mvImage::requireBound(const QSize& bound)
{
    // The page shown keeps its smaller picture until the larger one arrives.
    if (m_cache.setBound(bound) && m_pGdiImage && m_pGdiImage->isReduced())
        m_cache.page(m_nPage);
}

void mvImage::onPageDecoded(int index, const PageImage& page)
{
    // The page shown as its outline, or with fewer pixels, has its pixels now.
    if (index != m_nPage || !m_pGdiImage || (!m_pGdiImage->isOutline() && !m_pGdiImage->isReduced()))
        return;
    int oldWidth = 0;
    int oldHeight = 0;
    GetImageSize(oldWidth, oldHeight);
    m_pGdiImage = std::make_unique<PageImage>(page);
    int width = 0;
    int height = 0;
    GetImageSize(width, height);
    if (width != oldWidth || height != oldHeight) {
        // Its resolution was not known from the header: the page is laid out again.
        if (m_bFitted) {
            fitLayout();
        } else {
            m_bBusy = true;
            GetImageSize(m_nImageWidth, m_nImageHeight);
            zoomLayout();
        }
    }
    Paint(true);
}

bool mvImage::GetImageSize(int& width, int& height) const
{
    if (!m_pGdiImage)
        return false;
    qint64 w = m_pGdiImage->width();
    qint64 h = m_pGdiImage->height();
    if (w == 0 || h == 0) {
        width = height = 1;
        return true;
    }
    const int hr = m_pGdiImage->dpiX();
    const int vr = m_pGdiImage->dpiY();
    if (hr > vr)
        w = w * vr / hr;
    else if (hr < vr)
        h = h * hr / vr;
    // A resolution below one dot per inch in one direction would leave nothing to divide by.
    if (w == 0 || h == 0) {
        width = height = 1;
        return true;
    }
    width = int(w);
    height = int(h);
    return true;
}

void mvImage::applyStripRule(int clientHeight)
{
    m_strip.layOut(m_nPageCount, m_nDrawHeight, clientHeight);
}

int mvImage::stripThumb() const
{
    return m_strip.thumb(m_nPage, std::abs(m_nScrollY + m_nOriginY));
}

void mvImage::clamp(int& offset, int extent, int origin, int drawn)
{
    // The upper bound is applied last and wins when the two cross.
    offset = std::max(offset, extent - origin - drawn - 1);
    offset = std::min(offset, std::abs(origin));
}

void mvImage::setBar(QScrollBar* bar, int maximum, int page, int position)
{
    // The layouts speak of a bar as "0 ... maximum, with a page": the thumb spans a page of that
    // range, so its last place is maximum - page + 1. Qt's maximum is that last place itself;
    // handed the whole range, the thumb would be too small and stop short of the groove's end.
    const QSignalBlocker quiet(bar);
    bar->setRange(0, std::max(0, maximum - page + 1));
    bar->setPageStep(page);
    bar->setValue(position);
}

void mvImage::setThumb(QScrollBar* bar, int position)
{
    // Silently: the view takes a value change it did not ask for as the user's move of the bar.
    const QSignalBlocker quiet(bar);
    bar->setValue(position);
}

void mvImage::showVBar(bool show)
{
    m_hWnd->setVerticalScrollBarPolicy(show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void mvImage::showHBar(bool show)
{
    m_hWnd->setHorizontalScrollBarPolicy(show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void mvImage::FitToWindow()
{
    m_nPage = 0;
    fitLayout();
    Paint(true);
}

void mvImage::fitLayout()
{
    m_bBusy = true;
    if (!GetImageSize(m_nImageWidth, m_nImageHeight)) {
        m_bBusy = false;
        return;
    }
    const int iw = m_nImageWidth;
    const int ih = m_nImageHeight;
    // A fitted page is never wider than the window.
    showHBar(false);
    m_bHBarShown = false;
    m_nScrollX = 0;
    m_nScrollY = 0;
    // The page is fitted into what the vertical bar leaves of the window when the bar shows: a
    // fit made without the bar would lose its right edge under it.
    bool barNeeded = false;
    QSize client = clientSize();
    for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
        const int cW = client.width();
        const int cH = client.height();
        m_nDrawHeight = cH;
        m_nDrawWidth = int(qint64(iw) * cH / ih);
        if (m_nDrawWidth > cW) {
            m_nDrawWidth = cW;
            m_nDrawHeight = int(qint64(cW) * ih / iw);
        }
        applyStripRule(cH);
        m_nOriginX = (cW - m_nDrawWidth) / 2;
        m_nOriginY = 0;
        // A bar that the narrower fit beside it no longer needs stays all the same, or the two
        // fits would take turns.
        const bool show = m_strip.length() > cH || (barNeeded && m_bVBarShown);
        barNeeded = barNeeded || show;
        if (show)
            setBar(vBar(), m_strip.barMaximum(), cH, stripThumb());
        showVBar(show);
        const bool changed = show != m_bVBarShown;
        m_bVBarShown = show;
        if (!changed)
            break;
        client = clientSize();
    }
    m_bBusy = false;
    m_dZoom = m_nDrawHeight * 100.0 / ih;
    m_bFitted = true;
    requireBound(client);
}

void mvImage::ZoomIn()
{
    m_bBusy = true;
    GetImageSize(m_nImageWidth, m_nImageHeight);
    if (m_dZoom + 10 < 500)
        m_dZoom += 10;
    m_bFitted = false;
    zoomLayout();
}

void mvImage::ZoomOut()
{
    m_bBusy = true;
    GetImageSize(m_nImageWidth, m_nImageHeight);
    if (m_dZoom - 10 > 10)
        m_dZoom -= 10;
    m_bFitted = false;
    zoomLayout();
}

void mvImage::zoomLayout()
{
    const int h = int(m_nImageHeight * m_dZoom / 100);
    const int w = int(m_nImageWidth * m_dZoom / 100);
    QSize client = clientSize();
    for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
        const int cW = client.width();
        const int cH = client.height();
        m_nOriginX = (cW - w) / 2;
        m_nDrawWidth = w;
        m_nDrawHeight = h;
        m_nOriginY = (cH - h) / 2;
        applyStripRule(cH);

        bool changed = false;
        // A zoom step shows the page centred vertically.
        m_nScrollY = 0;
        if (m_strip.length() > cH) {
            setBar(vBar(), m_strip.barMaximum(), cH, stripThumb());
            showVBar(true);
            changed = !m_bVBarShown;
            m_bVBarShown = true;
        } else {
            showVBar(false);
            changed = m_bVBarShown;
            m_bVBarShown = false;
        }
        if (!changed)
            changed = placeHorizontalBar(w, cW);
        if (!changed)
            break;
        // The bar that came or went changed the client area.
        client = clientSize();
    }
    m_bBusy = false;
    // Zoomed past the pixels decoded for the fit: the page's own are needed.
    if (m_pGdiImage && m_pGdiImage->isReduced() &&
        (m_pGdiImage->image().width() < w || m_pGdiImage->image().height() < h))
        requireBound(QSize());
    Paint(true);
}

bool mvImage::placeHorizontalBar(int w, int cW)
{
    // A page wider than the window keeps its horizontal offset within the new bounds.
    const bool show = w > cW;
    if (show) {
        clamp(m_nScrollX, cW, m_nOriginX, w);
        setBar(hBar(), w, cW, std::abs(m_nScrollX + m_nOriginX));
    } else {
        m_nScrollX = 0;
    }
    showHBar(show);
    const bool changed = show != m_bHBarShown;
    m_bHBarShown = show;
    return changed;
}

void mvImage::Relayout()
{
    if (!m_bLoaded || !m_hWnd || !m_pGdiImage || m_bBusy)
        return;
    // A page the reader has not zoomed stays fitted to the window, whatever its new size; only a
    // chosen zoom is kept.
    if (m_bFitted) {
        fitLayout();
        Paint(true);
        return;
    }
    m_bBusy = true;
    QSize client = clientSize();
    int w = 0;
    int h = 0;
    for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
        const int cW = client.width();
        const int cH = client.height();
        GetImageSize(m_nImageWidth, m_nImageHeight);
        h = int(m_nImageHeight * m_dZoom / 100);
        w = int(m_nImageWidth * m_dZoom / 100);
        m_nDrawWidth = w;
        m_nDrawHeight = h;
        m_nOriginX = (cW - w) / 2;
        m_nOriginY = (cH - h) / 2;
        applyStripRule(cH);

        bool changed = placeHorizontalBar(w, cW);
        if (!changed) {
            if (m_strip.length() > cH) {
                clamp(m_nScrollY, cH, m_nOriginY, h);
                setBar(vBar(), m_strip.barMaximum(), cH, stripThumb());
                showVBar(true);
                changed = !m_bVBarShown;
                m_bVBarShown = true;
            } else {
                m_nScrollY = 0;
                showVBar(false);
                changed = m_bVBarShown;
                m_bVBarShown = false;
            }
        }
        if (!changed)
            break;
        client = clientSize();
    }
    // A resize keeps the zoom and shows the page centred again, and the thumb follows it there.
    m_nScrollY = 0;
    m_nOriginX = (client.width() - w) / 2;
    m_nOriginY = (client.height() - h) / 2;
    if (m_bVBarShown)
        setThumb(vBar(), stripThumb());
    m_bBusy = false;
    Paint(true);
}

QRect mvImage::pageRect() const
{
    return QRect(m_nOriginX + m_nScrollX, m_nOriginY + m_nScrollY, m_nDrawWidth, m_nDrawHeight);
}

void mvImage::Paint(bool surround)
{
    if (!m_hWnd)
        return;
    QWidget* viewport = m_hWnd->viewport();
    if (surround)
        viewport->update();
    else
        viewport->update(pageRect().united(m_drawnRect));
}

void mvImage::Draw(QPainter& painter)
{
    const QRect box = pageRect();
    const QRegion surround = QRegion(m_hWnd->viewport()->rect()).subtracted(box);
    for (const QRect& piece : surround)
        painter.fillRect(piece, kSurround);
    m_drawnRect = box;
    if (!m_pGdiImage || box.isEmpty())
        return;
    if (m_pGdiImage->isNull()) {
        painter.fillRect(box, kPlaceholderFill);
        painter.setPen(kPlaceholderFrame);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        return;
    }
    painter.drawImage(box, m_pGdiImage->image());
}

// --- page strip scrolling ------------------------------------------------------------------

void mvImage::placeTop(int clientHeight)
{
    m_nScrollY = 0;
    m_nOriginY = clientHeight < m_nDrawHeight ? 0 : (clientHeight - m_nDrawHeight) / 2;
}

void mvImage::placeBottom(int clientHeight)
{
    const int d = clientHeight - m_nDrawHeight;
    if (clientHeight < m_nDrawHeight) {
        // The page's bottom edge meets the window's.
        m_nOriginY = 0;
        m_nScrollY = d;
    } else {
        m_nOriginY = d / 2;
        m_nScrollY = 0;
    }
}

void mvImage::showPage(int index)
{
    m_nPage = index;
    loadPage(m_nPage);
    // Every page keeps its own proportions: fitted again while the reader has not zoomed, else
    // at the same zoom percentage.
    if (m_bFitted) {
        fitLayout();
    } else {
        m_bBusy = true;
        GetImageSize(m_nImageWidth, m_nImageHeight);
        zoomLayout();
    }
}

void mvImage::NextPage()
{
    if (m_nPage >= m_nPageCount - 1)
        return;
    showPage(m_nPage + 1);
    placeTop(clientSize().height());
    SetPageScrollPos(m_nPage);
    Paint(true);
}

void mvImage::PrevPage()
{
    if (m_nPage <= 0)
        return;
    showPage(m_nPage - 1);
    placeBottom(clientSize().height());
    SetPageScrollPos(m_nPage);
    Paint(true);
}

void mvImage::FirstPage()
{
    showPage(0);
    placeTop(clientSize().height());
    SetPageScrollPos(0);
    Paint(true);
}

void mvImage::LastPage()
{
    showPage(m_nPageCount - 1);
    placeBottom(clientSize().height());
    SetPageScrollPos(m_nPage);
    Paint(true);
}

void mvImage::GoToPage(int index)
{
    // The thumb stays where the drag left it.
    const int thumb = vBar()->value();
    showPage(index);
    placeTop(clientSize().height());
    if (m_bVBarShown)
        setThumb(vBar(), thumb);
    Paint(true);
}

void mvImage::SetPageScrollPos(int index)
{
    const float per = m_strip.pageStep(clientSize().height());
    setThumb(vBar(), int(per * float(index)));
}

void mvImage::settleVertical(int clientHeight)
{
    clamp(m_nScrollY, clientHeight, m_nOriginY, m_nDrawHeight);
    if (clientHeight < m_nDrawHeight) {
        if (m_nOriginY + m_nScrollY >= 0)
            PrevPage();
        // Asked again with the values as they now are: a page just shown at its bottom is not
        // past it.
        if (std::abs(m_nOriginY + m_nScrollY) + clientHeight > m_nDrawHeight)
            NextPage();
    }
    setThumb(vBar(), stripThumb());
    Paint(false);
}

void mvImage::settleHorizontal(int clientWidth)
{
    clamp(m_nScrollX, clientWidth, m_nOriginX, m_nDrawWidth);
    setThumb(hBar(), std::abs(m_nScrollX + m_nOriginX));
    Paint(false);
}

void mvImage::OnVScroll(int code, int position)
{
    position = std::max(position, 0);
    const int cH = clientSize().height();
    const bool fits = cH >= m_nDrawHeight;
    // On a page that fits, every line or page step turns the page.
    auto stepPage = [&](bool forward) {
        if (forward)
            NextPage();
        else
            PrevPage();
        SetPageScrollPos(m_nPage);
        Paint(false);
    };
    switch (code) {
        case SB_LINEUP:
        case SB_LINEDOWN:
        case SB_PAGEUP:
        case SB_PAGEDOWN: {
            const bool forward = code == SB_LINEDOWN || code == SB_PAGEDOWN;
            if (fits) {
                stepPage(forward);
                break;
            }
            // A page step is the box height shared out over the pages, not a window height.
            const int step = code <= SB_LINEDOWN ? kLineStep : m_nDrawHeight / m_nPageCount;
            m_nScrollY += forward ? -step : step;
            settleVertical(cH);
            break;
        }
        case SB_THUMBPOSITION:
            Paint(false);
            break;
        case SB_THUMBTRACK:
            // Only the page number follows the thumb; the page is decoded when the drag ends.
            m_nPage = m_strip.pageAt(position, cH);
            m_nTrackPos = position;
            m_bTracking = true;
            setThumb(vBar(), position);
            Paint(false);
            break;
        case SB_TOP:
            m_nScrollY = std::abs(m_nOriginY);
            settleVertical(cH);
            break;
        case SB_BOTTOM:
            m_nScrollY = 0;
            m_nOriginY = -m_nDrawHeight;
            settleVertical(cH);
            break;
        case SB_ENDSCROLL:
            if (m_bTracking) {
                GoToPage(m_strip.pageAt(m_nTrackPos, cH));
                m_bTracking = false;
            }
            Paint(false);
            break;
        default:
            Paint(false);
            break;
    }
}

void mvImage::OnHScroll(int code, int position)
{
    const int cW = clientSize().width();
    switch (code) {
        case SB_LINEUP:
            m_nScrollX += kLineStep;
            settleHorizontal(cW);
            break;
        case SB_LINEDOWN:
            m_nScrollX -= kLineStep;
            settleHorizontal(cW);
            break;
        case SB_PAGEUP:
            m_nScrollX += cW;
            settleHorizontal(cW);
            break;
        case SB_PAGEDOWN:
            m_nScrollX -= cW;
            settleHorizontal(cW);
            break;
        case SB_THUMBPOSITION:
            Paint(false);
            break;
        case SB_THUMBTRACK:
            m_nScrollX = std::abs(m_nOriginX) - position;
            settleHorizontal(cW);
            break;
        case SB_TOP:
        case SB_BOTTOM:
        case SB_ENDSCROLL:
            // Left end, right end and the end of a drag leave the page as it is.
            break;
        default:
            Paint(false);
            break;
    }
}
