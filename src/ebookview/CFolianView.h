#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "BookSearch.h"
#include "CommandTarget.h"
#include "LVDocView.h"
#include "MouseSelection.h"
#include "ScrollCode.h"
#include "ViewInput.h"

class CFolianDoc;

// The window that shows a reflowable book. It keeps no book data: on every use it asks the
// document for the engine view, hands it the window size and input, paints the engine's image
// of the current screen, and after each change brings the scroll bar and the page counter
// ("Pages %d/%d", sent out through statusTextChanged) up to date. Every way of moving the scroll
// bar (dragging, clicking, its keys, its own menu, the wheel over it) moves the book by the rules
// of the scroll codes, so bar and book never part.
class CFolianView : public QAbstractScrollArea, public CommandTarget {
    Q_OBJECT
public:
    using enum ScrollCode;

    explicit CFolianView(CFolianDoc* document, QWidget* parent = nullptr);
    ~CFolianView() override;

    CFolianDoc* GetDocument() const { return m_document; }

    // Forgets the selection and the last search: every book starts without them.
    void ResetState();
    void RefreshView();
    // Sends out the page counter "Pages %d/%d"; false, sending nothing, while no book is laid out.
    bool UpdateStatusText();
    void OnInitialUpdate();

    // Input handlers, callable as the messages would arrive.
    void OnNextPage();
    void OnPreviousPage();
    void OnFirstPage();
    void OnLastPage();
    void OnZoomIn();
    void OnZoomOut();
    // Shows the open book's information in a modal dialog; returns when it is closed.
    void OnBookInfo();
    // Back to where the last link was followed from (Backspace, Alt+Left).
    void OnGoBack();
    // Goes to an entry of the book's contents, as a link does.
    void OnGoContentsEntry(int index);
    // Returns true when the key was the view's; false leaves it to default processing.
    bool OnKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // Returns true when the wheel was handled.
    bool OnMouseWheel(int delta);
    // With Ctrl the wheel zooms.
    bool OnMouseWheel(int delta, Qt::KeyboardModifiers modifiers);
    // Returns true when the code was one of the table's (and the view refreshed).
    bool OnVScroll(int code, unsigned int position);

    // Selection with the mouse (MouseSelection), autoscroll while dragging past the window's edge,
    // Copy and Select All. Points are in the window's coordinates.
    // A press and release on `link` without a drag between: follows it, with history.
    void OnLinkClicked(const LVDocView::PageLink& link, const QPoint& releasePoint);
    void OnTimer();
    void OnCopyText();
    void OnSelectAllText();
    // The Find command: the modal search dialog.
    void OnFindText();
    // The Find dialog's search: from the screen on, then once more over the whole book, and
    // "No matches found." when neither finds the text. Returns at once; the sections are searched
    // in a worker, and `findFinished` tells when the hits are marked and shown.
    void FindInBook(const QString& text, bool backward, bool caseSensitive);
    bool isFinding() const { return m_search.isRunning(); }
    // One search pass (origin 1: beyond the screen, 0: from its top, -1: the whole book, for
    // the wrap-around); true when hits were found, marked and moved to.
    bool SearchBook(const QString& text, int searchOrigin, bool backward, bool caseSensitive);
    // The view's own copy of the selection, which Copy copies.
    LVDocView::TextRange selection() const { return m_mouse.selection(); }

    bool handlesCommand(int id) const override;
    void onCommand(int id) override;

    QString statusText() const { return m_statusText; }

signals:
    void statusTextChanged(const QString& text);
    void findFinished(bool found);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    LVDocView* docView() const;
    bool isDocumentOpened() const;
    void OnSize(int cx, int cy);
    void runEngineCommand(int command, int param);
    void zoom(int step);
    void onScrollAction(int action);
    void onScrollValueChanged(int value);
    void onSliderReleased();
    void showLinkCursor(const QPoint& point);

    // Kept for selection and search, which reset with every book.
    BookSearch m_search;
    MouseSelection m_mouse;
    QTimer m_timer;

    CFolianDoc* m_document;
    QPointer<LVDocView> m_connectedView;
    QString m_statusText;
    bool m_refreshing = false;
    // The screen last painted (QImage::cacheKey), so that a refresh that changes only the counter
    // and the bar does not paint the same screen again.
    qint64 m_paintedScreen = 0;
    ViewInput m_input;
};
