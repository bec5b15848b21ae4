#include "CVantleView.h"

#include "CFolianDoc.h"
#include "CommandId.h"
#include "FormatTable.h"
#include "UserMessage.h"
#include "WorkFolderList.h"
#include "WorkFolders.h"
#include "mvImage.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

Q_LOGGING_CATEGORY(lcComicView, "pagora.comicview", QtWarningMsg)

namespace {

const QString kNoImageMessage = QStringLiteral("Could not load the image file.");

// Holds the wait cursor while an archive is listed; let go before a message box, which must show
// the ordinary pointer.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { release(); }
    void release()
    {
        if (m_held)
            QGuiApplication::restoreOverrideCursor();
        m_held = false;
    }

private:
    bool m_held = true;
};

}  // namespace

CVantleView::CVantleView(CFolianDoc* document, QWidget* parent) : QAbstractScrollArea(parent), m_document(document)
{
    // The image display paints every pixel of the window, surround included.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Comic page"));

    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    connect(vertical, &QScrollBar::actionTriggered, this, &CVantleView::onVScrollAction);
    connect(horizontal, &QScrollBar::actionTriggered, this, &CVantleView::onHScrollAction);
    connect(vertical, &QScrollBar::sliderReleased, this, [this] {
        OnVScroll(SB_THUMBPOSITION, verticalScrollBar()->sliderPosition());
        OnVScroll(SB_ENDSCROLL, 0);
    });
    connect(horizontal, &QScrollBar::sliderReleased, this, [this] {
        OnHScroll(SB_THUMBPOSITION, horizontalScrollBar()->sliderPosition());
        OnHScroll(SB_ENDSCROLL, 0);
    });
    // The display sets the bars without a signal, so a value that changes here was set by
    // someone else: "Scroll here" in a bar's own menu (its other items are actions, above) or an
    // assistive tool. The page goes there as if the thumb had been dragged there and let go.
    connect(vertical, &QScrollBar::valueChanged, this, [this](int value) {
        OnVScroll(SB_THUMBTRACK, value);
        OnVScroll(SB_THUMBPOSITION, value);
        OnVScroll(SB_ENDSCROLL, 0);
    });
    connect(horizontal, &QScrollBar::valueChanged, this, [this](int value) {
        OnHScroll(SB_THUMBTRACK, value);
        OnHScroll(SB_THUMBPOSITION, value);
        OnHScroll(SB_ENDSCROLL, 0);
    });
    // The wheel over a bar is the wheel over the page.
    for (QScrollBar* bar : {vertical, horizontal})
        bar->installEventFilter(this);
}

CVantleView::~CVantleView()
{
    // The display goes first: its decoder may still be reading from a work folder.
    m_pImage.reset();
    if (m_document && m_document->workFolders()) {
        // An archive still being unpacked for the next open keeps its folder.
        std::vector<QString> folders = m_document->workFolders()->copy();
        const QString pending = m_document->pendingComicWorkFolder();
        if (!pending.isEmpty())
            std::erase(folders, pending);
        WorkFolders::DeleteWorkFoldersInBackground(folders);
    }
}

bool CVantleView::hasPage() const
{
    return m_pImage && m_pImage->window() && m_pImage->isLoaded() && m_pImage->hasPageImage();
}

bool CVantleView::isReady() const
{
    // The first page shown while the archive still unpacks is the only one there: the others
    // come with the list.
    return hasPage() && !(m_document && m_document->isPreviewingComic());
}

void CVantleView::makeImage()
{
    m_pImage = std::make_unique<mvImage>(this);
    // A page shown before its pixels arrived may change the size the status bar tells.
    connect(&m_pImage->pageCache(), &PageCache::pageDecoded, this, [this] { UpdateStatusText(); });
}

void CVantleView::OnInitialUpdate()
{
    // The comic previewed is whole now: the page on screen, when its picture shows, is the one it
    // shows, and is not painted again. A preview that could not show its picture is made anew.
    const QString previewed = std::exchange(m_previewFolder, QString());
    if (m_document && m_pImage && hasPage() && m_pImage->isPageDecoded() && !m_pImage->isPagePlaceholder() &&
        !m_document->isPreviewingComic() && !previewed.isEmpty() &&
        previewed == m_document->comicWorkFolder() && m_document->comicPages() == m_arrPages &&
        m_document->comicStartPage() == 0 && m_pImage->currentPage() == 0) {
        m_document->takeComicFirstPage();
        m_pImage->PagesUnpacked();
        UpdateStatusText();
        return;
    }
    makeImage();
    if (m_document && m_document->isPreviewingComic()) {
        m_previewFolder = m_document->comicWorkFolder();
        showPages();
        return;
    }
    const QString path = m_document ? m_document->GetPathName() : QString();
    if (path.isEmpty())
        return;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
    }
    LoadArchive(path);
}

bool CVantleView::LoadArchive(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const BookFormat* format = FormatTable::findByName(name);
    if (!format || format->view != ViewHost::ViewKind::Comic) {
        const QString comics = FormatTable::extensionList(ViewHost::ViewKind::Comic);
        UserMessage::show(QStringLiteral("Please input valid file (*%1)").arg(comics));
        return false;
    }
    if (!m_pImage)
        makeImage();
    showPages();
    return true;
}

void CVantleView::showPages()
{
    WaitCursor wait;
    // The open job listed the pages in its worker.
    m_arrPages = m_document ? m_document->comicPages() : QStringList();
    m_pImage->Open();
    if (m_arrPages.isEmpty()) {
        wait.release();
        UserMessage::show(kNoImageMessage);
        return;
    }
    // The open job decoded the first page with the list, away from the window's thread.
    if (m_document) {
        const QSize size = m_document->comicFirstPageSize();
        m_pImage->SetPages(m_arrPages, m_document->takeComicFirstPage(), size);
    } else {
        m_pImage->SetPages(m_arrPages);
    }
    if (hasPage()) {
        m_pImage->FitToWindow();
        // Back at the page the comic was left at, once its pages are all there.
        const int start = m_document && !m_document->isPreviewingComic() ? m_document->comicStartPage() : 0;
        if (start > 0 && start < m_arrPages.size())
            OnGoToPage(start);
        UpdateStatusText();
    } else {
        wait.release();
        UserMessage::show(kNoImageMessage);
    }
}

bool CVantleView::UpdateStatusText()
{
    if (m_arrPages.isEmpty() || !hasPage())
        return false;
    int width = 0;
    int height = 0;
    m_pImage->GetImageSize(width, height);
    if (m_document)
        m_document->setComicPage(m_pImage->currentPage());
    m_statusText = QString::asprintf("Image Size (%d*%d)      %d/%d Pages", width, height, m_pImage->currentPage() + 1,
                                     m_pImage->pageCount());
    setAccessibleDescription(m_statusText);
    emit statusTextChanged(m_statusText);
    return true;
}

// --- commands ----------------------------------------------------------------------------

bool CVantleView::handlesCommand(int id) const
{
    switch (id) {
        case ID_ZOOM_IN:
        case ID_ZOOM_OUT:
        case ID_FIRST_PAGE:
        case ID_PREV_PAGE:
        case ID_NEXT_PAGE:
        case ID_LAST_PAGE:
        case ID_HOME_LINK:
            return true;
        default:
            return false;
    }
}

void CVantleView::onCommand(int id)
{
    switch (id) {
        case ID_ZOOM_IN:
            OnZoomIn();
            break;
        case ID_ZOOM_OUT:
            OnZoomOut();
            break;
        case ID_FIRST_PAGE:
            OnFirstPage();
            break;
        case ID_PREV_PAGE:
            OnPreviousPage();
            break;
        case ID_NEXT_PAGE:
            OnNextPage();
            break;
        case ID_LAST_PAGE:
            OnLastPage();
            break;
        default:
            // ID_HOME_LINK is the status bar link's; the frame opens the address.
            break;
    }
}

void CVantleView::OnZoomIn()
{
    UpdateStatusText();
    if (isReady())
        m_pImage->ZoomIn();
}

void CVantleView::OnZoomOut()
{
    UpdateStatusText();
    if (isReady())
        m_pImage->ZoomOut();
}

void CVantleView::OnFirstPage()
{
    if (!isReady())
        return;
    m_pImage->FirstPage();
    UpdateStatusText();
}

void CVantleView::OnPreviousPage()
{
    if (!isReady())
        return;
    m_pImage->PrevPage();
    UpdateStatusText();
}

void CVantleView::OnGoToPage(int index)
{
    if (!isReady() || index < 0 || index >= m_arrPages.size())
        return;
    m_pImage->GoToPage(index);
    m_pImage->SetPageScrollPos(index);
    UpdateStatusText();
}

void CVantleView::OnNextPage()
{
    if (!isReady())
        return;
    m_pImage->NextPage();
    UpdateStatusText();
}

void CVantleView::OnLastPage()
{
    if (!isReady())
        return;
    m_pImage->LastPage();
    UpdateStatusText();
}

// --- keys, wheel, scroll bars --------------------------------------------------------------

void CVantleView::keyPressEvent(QKeyEvent* event)
{
    // Keys the view does not use go on to the window around it.
    if (OnKeyDown(event->key(), event->modifiers()))
        event->accept();
    else
        event->ignore();
}

bool CVantleView::OnKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (!isReady())
        return false;
    const bool keypad = modifiers & Qt::KeypadModifier;
    switch (key) {
        case Qt::Key_PageDown:
        case Qt::Key_Right:
            OnNextPage();
            return true;
        case Qt::Key_PageUp:
        case Qt::Key_Left:
            OnPreviousPage();
            return true;
        case Qt::Key_Space:
            // As in other readers: the next page, with Shift the previous one.
            if (modifiers & Qt::ShiftModifier)
                OnPreviousPage();
            else
                OnNextPage();
            return true;
        case Qt::Key_Home:
            OnFirstPage();
            return true;
        case Qt::Key_End:
            OnLastPage();
            return true;
        case Qt::Key_Plus:
            if (!keypad)
                return false;
            m_pImage->ZoomIn();
            return true;
        case Qt::Key_Minus:
            if (!keypad)
                return false;
            m_pImage->ZoomOut();
            return true;
        default:
            return false;
    }
}

void CVantleView::wheelEvent(QWheelEvent* event)
{
    // A sideways wheel is no vertical step.
    if (event->angleDelta().y() == 0) {
        event->ignore();
        return;
    }
    // Each whole notch is one step; a plain wheel's message is one step, whatever its size.
    const std::optional<int> step = m_input.wheelDelta(*event);
    if (!step) {
        event->accept();
        return;
    }
    // With Ctrl the wheel zooms, a step a notch, as the keypad's + and - do.
    if (event->modifiers() & Qt::ControlModifier) {
        if (isReady()) {
            if (*step > 0)
                m_pImage->ZoomIn();
            else
                m_pImage->ZoomOut();
            UpdateStatusText();
        }
        event->accept();
        return;
    }
    OnMouseWheel(*step);
    event->accept();
}

bool CVantleView::OnMouseWheel(int delta)
{
    UpdateStatusText();
    if (!isReady())
        return false;
    m_pImage->OnVScroll(delta > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
    UpdateStatusText();
    return true;
}

bool CVantleView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && (watched == verticalScrollBar() || watched == horizontalScrollBar())) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void CVantleView::OnVScroll(int code, int position)
{
    if (isReady())
        m_pImage->OnVScroll(code, position);
    UpdateStatusText();
}

void CVantleView::OnHScroll(int code, int position)
{
    if (isReady())
        m_pImage->OnHScroll(code, position);
}

void CVantleView::onVScrollAction(int action)
{
    QScrollBar* bar = verticalScrollBar();
    const int code = ViewInput::scrollCode(action);
    if (code >= 0)
        OnVScroll(code, bar->sliderPosition());
    // The bar would next move itself to where its action points; the thumb is where the display
    // put it (or where it was, if the display left it).
    bar->setSliderPosition(bar->value());
}

void CVantleView::onHScrollAction(int action)
{
    QScrollBar* bar = horizontalScrollBar();
    const int code = ViewInput::scrollCode(action);
    if (code >= 0)
        OnHScroll(code, bar->sliderPosition());
    bar->setSliderPosition(bar->value());
}

void CVantleView::scrollContentsBy(int, int)
{
    // The display decides what a bar's value means and repaints itself.
}

// --- size and painting ---------------------------------------------------------------------

void CVantleView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    OnSize();
}

void CVantleView::OnSize()
{
    UpdateStatusText();
    // A bar shown or hidden inside a layout lands here with the display busy; the layout itself
    // reads the new size.
    if (hasPage())
        m_pImage->Relayout();
}

void CVantleView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    OnDraw(painter);
}

void CVantleView::OnDraw(QPainter& painter)
{
    if (!hasPage()) {
        painter.fillRect(viewport()->rect(), Qt::white);
        qCDebug(lcComicView, "painted without a page");
        return;
    }
    if (m_pImage->isBusy())
        return;
    m_pImage->setBusy(true);
    m_pImage->Draw(painter);
    m_pImage->setBusy(false);
    qCDebug(lcComicView, "painted page %d of %d", m_pImage->currentPage() + 1, m_pImage->pageCount());
}
