#include "CFolianView.h"

#include "BookControls.h"
#include "CFolianDoc.h"
#include "CInfoDlg.h"
#include "CSearchDlg.h"
#include "CommandId.h"
#include "EngineCommands.h"
#include "LVDocView.h"
#include "UserMessage.h"
#include "ViewInput.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

Q_LOGGING_CATEGORY(lcView, "pagora.view", QtWarningMsg)

namespace {
constexpr int kTimerPeriodMs = 100;
}  // namespace

CFolianView::CFolianView(CFolianDoc* document, QWidget* parent) : QAbstractScrollArea(parent), m_document(document)
{
    // The view paints every pixel itself; letting Qt erase first would make page turns flicker.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &CFolianView::onScrollAction);
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, &CFolianView::onSliderReleased);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CFolianView::onScrollValueChanged);
    // The wheel over the bar is the wheel over the book, not a drag of the thumb.
    verticalScrollBar()->installEventFilter(this);
    // The pointer becomes a hand over a link.
    viewport()->setMouseTracking(true);
    connect(&m_timer, &QTimer::timeout, this, &CFolianView::OnTimer);
    ResetState();
}

CFolianView::~CFolianView() = default;

LVDocView* CFolianView::docView() const
{
    return m_document ? m_document->docView() : nullptr;
}

bool CFolianView::isDocumentOpened() const
{
    LVDocView* view = docView();
    return view && view->isDocumentOpened();
}

void CFolianView::ResetState()
{
    m_mouse.reset();
    m_search.forgetLastText();
}

void CFolianView::OnInitialUpdate()
{
    viewport()->update();
    ResetState();
    // Its ticks drive autoscrolling while a selection is dragged past the window's edge.
    m_timer.start(kTimerPeriodMs);
    if (!isDocumentOpened())
        return;
    LVDocView* view = docView();
    if (m_connectedView != view) {
        if (m_connectedView)
            disconnect(m_connectedView, nullptr, this, nullptr);
        // The background layout settles the page count; the counter and the bar follow it.
        connect(view, &LVDocView::layoutProgress, this, &CFolianView::RefreshView);
        m_connectedView = view;
    }
    // A book just opened is at its beginning, or where it was left.
    RefreshView();
    const QSize client = ViewInput::clientSize(*this);
    view->Resize(client.width(), client.height());
    RefreshView();
}

void CFolianView::RefreshView()
{
    LVDocView* view = docView();
    // An engine that has not been given the window's size yet has laid nothing out.
    if (!view || !view->isDocumentOpened() || view->getPageCount() == 0)
        return;
    view->updateScrollInfo();
    const LVScrollInfo& info = view->getScrollInfo();
    QScrollBar* bar = verticalScrollBar();
    m_refreshing = true;
    bar->setRange(0, info.maxpos);
    bar->setPageStep(info.pagesize);
    bar->setSingleStep(std::max(1, info.pagesize / 20));
    bar->setValue(info.pos);
    bar->setSliderPosition(info.pos);
    m_refreshing = false;
    // The background layout refreshes the counter and the bar as it goes; the screen itself is
    // painted again only when it shows something else.
    if (view->currentScreenImage().cacheKey() != m_paintedScreen)
        viewport()->update();
    UpdateStatusText();
}

bool CFolianView::UpdateStatusText()
{
    LVDocView* view = docView();
    // A big book's first part, shown while the rest is read, has no page count to tell yet.
    if (!view || !view->isDocumentOpened() || m_document->isPreviewingBook() || view->getPageCount() == 0)
        return false;
    m_statusText = QString::asprintf("Pages %d/%d", view->getCurPage() + 1, view->getPageCount());
    emit statusTextChanged(m_statusText);
    return true;
}

void CFolianView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    if (!isDocumentOpened()) {
        painter.fillRect(viewport()->rect(), palette().base());
        m_paintedScreen = 0;
        qCDebug(lcView, "painted without a book");
        return;
    }
    docView()->setDevicePixelRatio(devicePixelRatioF());
    const QImage image = docView()->getPageImage(0);
    painter.drawImage(QPointF(0, 0), image);
    m_paintedScreen = image.cacheKey();
    qCDebug(lcView, "painted page %d of %d", docView()->getCurPage() + 1, docView()->getPageCount());
    // Only while a resize has not reached the engine yet is the window larger than the image.
    const QSizeF drawn = image.deviceIndependentSize();
    if (drawn.width() < viewport()->width())
        painter.fillRect(QRectF(drawn.width(), 0, viewport()->width() - drawn.width(), viewport()->height()),
                         Qt::white);
    if (drawn.height() < viewport()->height())
        painter.fillRect(QRectF(0, drawn.height(), viewport()->width(), viewport()->height() - drawn.height()),
                         Qt::white);
}

void CFolianView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    OnSize(viewport()->width(), viewport()->height());
}

void CFolianView::OnSize(int cx, int cy)
{
    if (!isDocumentOpened())
        return;
    docView()->Resize(cx, cy);
    RefreshView();
}

// --- selection and copy ----------------------------------------------------------------------

void CFolianView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (isDocumentOpened())
            m_mouse.press(*docView(), event->position().toPoint());
        else
            m_mouse.reset();
        viewport()->update();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CFolianView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const bool leftButton = event->buttons() & Qt::LeftButton;
    if (isDocumentOpened() && m_mouse.move(*docView(), point, leftButton))
        viewport()->update();
    if (!leftButton)
        showLinkCursor(point);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CFolianView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const PageLink link = m_mouse.release();
        if (link.section >= 0)
            OnLinkClicked(link, event->position().toPoint());
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CFolianView::OnLinkClicked(const LVDocView::PageLink& link, const QPoint& releasePoint)
{
    if (!isDocumentOpened())
        return;
    LVDocView* view = docView();
    const LVDocView::PageLink under = view->getLinkByPoint(releasePoint);
    // Let go on the link it went down on: a click, which follows the link as Enter does. The
    // press has cleared the marks; what a tremor of the hand marked goes too.
    if (under.section != link.section || under.start != link.start)
        return;
    m_mouse.clear(*view);
    view->goLink(link);
    RefreshView();
    showLinkCursor(releasePoint);
}

void CFolianView::showLinkCursor(const QPoint& point)
{
    const bool onLink = isDocumentOpened() && docView()->getLinkByPoint(point).section >= 0;
    if (onLink)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

void CFolianView::OnTimer()
{
    const bool buttonDown = QGuiApplication::mouseButtons() & Qt::LeftButton;
    LVDocView* view = isDocumentOpened() ? docView() : nullptr;
    if (m_mouse.tick(view, viewport()->mapFromGlobal(QCursor::pos()), viewport()->height(), buttonDown))
        RefreshView();
}

void CFolianView::OnCopyText()
{
    if (!isDocumentOpened())
        return;
    const QString text = docView()->getRangeText(m_mouse.selection(), u'\n');
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
}

void CFolianView::OnSelectAllText()
{
    if (!isDocumentOpened())
        return;
    m_mouse.selectAll(*docView());
    viewport()->update();
}

// --- find ------------------------------------------------------------------------------------

void CFolianView::OnFindText()
{
    if (!isDocumentOpened())
        return;
    CSearchDlg dialog(this);
    dialog.exec();
}

void CFolianView::FindInBook(const QString& text, bool backward, bool caseSensitive)
{
    if (!isDocumentOpened())
        return;
    // From the screen on, then once more over the whole book, the screen included, so that a text
    // found only on the screen is not reported missing.
    const auto search = [=, this] {
        const bool found =
            SearchBook(text, 1, backward, caseSensitive) || SearchBook(text, -1, backward, caseSensitive);
        if (!found)
            UserMessage::show(QStringLiteral("No matches found."));
        emit findFinished(found);
    };
    // Both passes of an empty text end at once without a hit; the reader hears so as for any
    // text that is not there.
    if (text.isEmpty()) {
        search();
        return;
    }
    // The book may change before the worker answers; the answer is for the book asked about.
    const quint64 book = docView()->bookSerial();
    m_search.whenSectionsKnown(*docView(), text, caseSensitive, [=, this] {
        if (isDocumentOpened() && docView()->bookSerial() == book)
            search();
    });
}

bool CFolianView::SearchBook(const QString& text, int searchOrigin, bool backward, bool caseSensitive)
{
    if (!isDocumentOpened() || !m_search.searchPass(*docView(), text, searchOrigin, backward, caseSensitive))
        return false;
    RefreshView();
    return true;
}

void CFolianView::scrollContentsBy(int, int)
{
    // Scrolling is the engine's: the bar only reports what the engine did.
}

// --- commands --------------------------------------------------------------------------------

bool CFolianView::handlesCommand(int id) const
{
    switch (id) {
        case ID_ZOOM_IN:
        case ID_ZOOM_OUT:
        case ID_NEXT_PAGE:
        case ID_PREV_PAGE:
        case ID_FIRST_PAGE:
        case ID_LAST_PAGE:
        case ID_FIND_TEXT:
        case ID_COPY_TEXT:
        case ID_BOOK_INFO:
        case ID_SELECT_ALL_TEXT:
        case ID_GO_BACK:
        case ID_HOME_LINK:
            return true;
        default:
            return false;
    }
}

void CFolianView::onCommand(int id)
{
    switch (id) {
        case ID_ZOOM_IN:
            OnZoomIn();
            break;
        case ID_ZOOM_OUT:
            OnZoomOut();
            break;
        case ID_NEXT_PAGE:
            OnNextPage();
            break;
        case ID_PREV_PAGE:
            OnPreviousPage();
            break;
        case ID_FIRST_PAGE:
            OnFirstPage();
            break;
        case ID_LAST_PAGE:
            OnLastPage();
            break;
        case ID_FIND_TEXT:
            OnFindText();
            break;
        case ID_COPY_TEXT:
            OnCopyText();
            break;
        case ID_SELECT_ALL_TEXT:
            OnSelectAllText();
            break;
        case ID_BOOK_INFO:
            OnBookInfo();
            break;
        case ID_GO_BACK:
            OnGoBack();
            break;
        default:
            // The status-bar link's command only needs to be handled.
            break;
    }
}

void CFolianView::OnNextPage()
{
    runEngineCommand(DCMD_PAGEDOWN, 1);
}

void CFolianView::OnPreviousPage()
{
    runEngineCommand(DCMD_PAGEUP, 1);
}

void CFolianView::OnFirstPage()
{
    runEngineCommand(DCMD_BEGIN, 0);
}

void CFolianView::OnLastPage()
{
    runEngineCommand(DCMD_END, 0);
}

void CFolianView::OnZoomIn()
{
    zoom(+1);
}

void CFolianView::OnZoomOut()
{
    zoom(-1);
}

void CFolianView::OnGoBack()
{
    if (!isDocumentOpened())
        return;
    docView()->goBack();
    RefreshView();
}

void CFolianView::OnGoContentsEntry(int index)
{
    if (!isDocumentOpened())
        return;
    docView()->goContentsEntry(index);
    RefreshView();
}

void CFolianView::OnBookInfo()
{
    if (!isDocumentOpened())
        return;
    // A new dialog each time, so that it shows the book open now.
    CInfoDlg dialog(this);
    dialog.exec();
}

void CFolianView::runEngineCommand(int command, int param)
{
    if (!isDocumentOpened())
        return;
    docView()->doCommand(command, param);
    RefreshView();
}

void CFolianView::zoom(int step)
{
    if (!isDocumentOpened())
        return;
    docView()->ZoomFont(step);
    RefreshView();
}

// --- keys, wheel, scroll bar -----------------------------------------------------------------

bool CFolianView::event(QEvent* event)
{
    // With a book open, Tab and Shift+Tab walk the links of the screen; without one they move
    // the focus, so the keyboard reaches the rest of the window.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && OnKeyDown(key->key(), key->modifiers())) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool CFolianView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == verticalScrollBar() && event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void CFolianView::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown(event->key(), event->modifiers()))
        event->accept();
    else
        event->ignore();
}

bool CFolianView::OnKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (!isDocumentOpened() || !BookControls::key(*docView(), key, modifiers))
        return false;
    RefreshView();
    return true;
}

void CFolianView::wheelEvent(QWheelEvent* event)
{
    // Less than a notch from a plain wheel is left alone (OnMouseWheel turns it down).
    const std::optional<int> delta =
        isDocumentOpened() ? m_input.wheelDelta(*event) : std::optional<int>(event->angleDelta().y());
    if (!delta || OnMouseWheel(*delta, event->modifiers()))
        event->accept();
    else
        event->ignore();
}

bool CFolianView::OnMouseWheel(int delta)
{
    return OnMouseWheel(delta, Qt::NoModifier);
}

bool CFolianView::OnMouseWheel(int delta, Qt::KeyboardModifiers modifiers)
{
    if (!isDocumentOpened() || !BookControls::wheel(*docView(), delta, modifiers))
        return false;
    RefreshView();
    return true;
}

bool CFolianView::OnVScroll(int code, unsigned int position)
{
    if (!isDocumentOpened() || !BookControls::scroll(*docView(), code, position))
        return false;
    RefreshView();
    return true;
}

void CFolianView::onScrollAction(int action)
{
    if (m_refreshing)
        return;
    QScrollBar* bar = verticalScrollBar();
    const int code = ViewInput::scrollCode(action);
    if (code < 0)
        return;
    OnVScroll(code, code == SB_THUMBTRACK ? unsigned(std::max(0, bar->sliderPosition())) : 0);
    // The bar applies its own idea of the new position after this signal; the engine's wins.
    if (LVDocView* view = docView(); view && view->isDocumentOpened())
        bar->setSliderPosition(view->getScrollInfo().pos);
}

void CFolianView::onScrollValueChanged(int value)
{
    // The bar can be set without an action: "Scroll here" in its own menu does so. The book goes
    // where the thumb was put, as when a drag ends there.
    if (m_refreshing || !isDocumentOpened() || value == docView()->getScrollInfo().pos)
        return;
    OnVScroll(SB_THUMBPOSITION, unsigned(std::max(0, value)));
    OnVScroll(SB_ENDSCROLL, 0);
}

void CFolianView::onSliderReleased()
{
    if (!isDocumentOpened())
        return;
    OnVScroll(SB_THUMBPOSITION, unsigned(std::max(0, verticalScrollBar()->sliderPosition())));
    OnVScroll(SB_ENDSCROLL, 0);
}
