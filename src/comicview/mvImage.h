#pragma once

#include <QRect>
#include <QSize>
#include <QStringList>

#include <memory>

#include "PageCache.h"
#include "PageImage.h"
#include "PageStrip.h"
#include "ScrollCode.h"

class QAbstractScrollArea;
class QPainter;
class QScrollBar;

// The image display of the comic view: shows one page of the archive at a time, fitted to the
// window or at a zoom percentage, and drives the view's two scroll bars itself. For scrolling,
// all pages are stacked into one strip (PageStrip), so the vertical thumb tells the place in the
// archive and scrolling past a page's edge turns the page. Owned by
// CVantleView, which makes a new one for every archive; it keeps a pointer to the view's page list.
class mvImage {
public:
    using enum ScrollCode;
    static constexpr int kMaxScrollRange = PageStrip::kMaxScrollRange;
    static constexpr int kLineStep = 30;

    explicit mvImage(QAbstractScrollArea* view);
    virtual ~mvImage();

    void Open();
    // `pages` must not be empty and must outlive this object; `firstPage`, when it holds a
    // picture, is page 0 decoded already, perhaps reduced from its own `firstPageSize`.
    void SetPages(const QStringList& pages, const QImage& firstPage = QImage(), const QSize& firstPageSize = QSize());
    // The pages named by the list are all on disk now (they were being unpacked): pages asked
    // for before are read again; the page shown stays as it is, unpainted.
    void PagesUnpacked();
    // The current page's size in pixels, corrected for unequal horizontal and vertical
    // resolution; false when no page is decoded.
    bool GetImageSize(int& width, int& height) const;
    void FitToWindow();
    void ZoomIn();
    void ZoomOut();
    void Relayout();
    // Asks the view to draw the page; with `surround` all of the window, else only where the page
    // box is and was. The drawing itself is Draw, called from the view's paint event.
    void Paint(bool surround);
    void Draw(QPainter& painter);

    void OnVScroll(int code, int position);
    void OnHScroll(int code, int position);
    void NextPage();
    void PrevPage();
    void FirstPage();
    void LastPage();
    void GoToPage(int index);
    void SetPageScrollPos(int index);

    // Keeping the pages before and after the current one decoded makes page turns immediate;
    // off, every turn decodes its page then.
    void setKeepNeighbours(bool keep) { m_cache.setKeepNeighbours(keep); }
    const PageCache& pageCache() const { return m_cache; }

    QAbstractScrollArea* window() const { return m_hWnd; }
    bool isLoaded() const { return m_bLoaded; }
    bool hasPageImage() const { return m_pGdiImage != nullptr; }
    // True for a page whose file could not be decoded.
    // The page's file could not be decoded: a placeholder stands in for it.
    bool isPagePlaceholder() const { return m_pGdiImage && m_pGdiImage->isNull() && !m_pGdiImage->isOutline(); }
    // The page shown has its pixels (or is known to have none); false while they are decoded.
    bool isPageDecoded() const { return m_pGdiImage && !m_pGdiImage->isOutline(); }
    // The pixels held for the page shown (fewer than its own while it is shown fitted).
    QSize decodedSize() const { return m_pGdiImage ? m_pGdiImage->image().size() : QSize(); }
    bool isBusy() const { return m_bBusy; }
    void setBusy(bool busy) { m_bBusy = busy; }
    int currentPage() const { return m_nPage; }
    int pageCount() const { return m_nPageCount; }
    double zoom() const { return m_dZoom; }
    bool isFitted() const { return m_bFitted; }
    int originX() const { return m_nOriginX; }
    int originY() const { return m_nOriginY; }
    int scrollX() const { return m_nScrollX; }
    int scrollY() const { return m_nScrollY; }
    int drawWidth() const { return m_nDrawWidth; }
    int drawHeight() const { return m_nDrawHeight; }
    // Where the page is drawn in the window: the box moved by the scroll offsets.
    QRect pageRect() const;
    bool isLargeRange() const { return m_strip.isLargeRange(); }
    float scrollScale() const { return m_strip.scale(); }
    bool isTracking() const { return m_bTracking; }

private:
    QScrollBar* vBar() const;
    QScrollBar* hBar() const;
    QSize clientSize() const;
    void loadPage(int index);
    void onPageDecoded(int index, const PageImage& page);
    void applyStripRule(int clientHeight);
    int stripThumb() const;
    // The bars are set without their signals: see CVantleView, which reads a signalled change as
    // the user's.
    void setBar(QScrollBar* bar, int maximum, int page, int position);
    static void setThumb(QScrollBar* bar, int position);
    void showVBar(bool show);
    void showHBar(bool show);
    // Shows the horizontal bar for a page box `w` wide in a client area `cW` wide, or hides it;
    // true when its visibility changed.
    bool placeHorizontalBar(int w, int cW);
    // The fit layout of the current page, without a paint.
    void fitLayout();
    // Pages are decoded to fit in `bound` from now on (invalid: at their own size).
    void requireBound(const QSize& bound);
    void zoomLayout();
    // Makes `index` the current page and lays it out for its own size.
    void showPage(int index);
    void placeTop(int clientHeight);
    void placeBottom(int clientHeight);
    void settleVertical(int clientHeight);
    void settleHorizontal(int clientWidth);
    static void clamp(int& offset, int extent, int origin, int drawn);

    bool m_bVBarShown = false;
    bool m_bHBarShown = false;
    // Showing or hiding a bar resizes the view at once, inside the layout that did it; this keeps
    // that resize's relayout, and the view's painting, out until the layout is done.
    bool m_bBusy = false;
    double m_dZoom = 100.0;
    // The page was fitted to the window and the reader has not zoomed since: a new page or a new
    // window size is fitted again.
    bool m_bFitted = false;
    int m_nScrollX = 0;
    int m_nScrollY = 0;
    QAbstractScrollArea* m_hWnd;
    std::unique_ptr<PageImage> m_pGdiImage;
    bool m_bLoaded = false;
    int m_nOriginX = 0;
    int m_nOriginY = 0;
    int m_nDrawWidth = 0;
    int m_nDrawHeight = 0;
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
    const QStringList* m_pPages = nullptr;
    int m_nPageCount = 0;
    int m_nPage = 0;
    PageStrip m_strip;
    bool m_bTracking = false;
    int m_nTrackPos = 0;

    PageCache m_cache;
    // The page rectangle of the last drawing, repainted with a page-only paint so that a moved
    // box leaves nothing of itself behind.
    QRect m_drawnRect;
};
