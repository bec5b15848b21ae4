#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>

#include <memory>

#include "CommandTarget.h"
#include "ScrollCode.h"
#include "ViewInput.h"

class CFolianDoc;
class mvImage;
class QPainter;

// The window that shows a comic archive. It takes the page files the document found in the folder
// it unpacked the archive into and hands them to its image display (mvImage), which decodes, lays out,
// scrolls and paints one page at a time, routes page, zoom, key, wheel, scroll-bar and size input
// to it, and sends the page's size and the page counter out through statusTextChanged. The
// unpacked pages are read while they are shown, so the work folders are deleted only when the
// view goes.
class CVantleView : public QAbstractScrollArea, public CommandTarget {
    Q_OBJECT
public:
    using enum ScrollCode;

    explicit CVantleView(CFolianDoc* document, QWidget* parent = nullptr);
    ~CVantleView() override;

    CFolianDoc* GetDocument() const { return m_document; }

    // Every opening of a comic archive comes here: a fresh image display, then the document's
    // archive loaded into it.
    void OnInitialUpdate();
    // Takes the pages of the archive the document unpacked (ComicPageScan found them) and shows
    // the first, fitted. False only when `path` does not name a ".cbz" file.
    bool LoadArchive(const QString& path);
    // Sends out "Image Size (w*h)      n/N Pages"; false, sending nothing, while no page is shown.
    bool UpdateStatusText();

    // Input handlers, callable as the messages would arrive.
    void OnZoomIn();
    void OnZoomOut();
    void OnFirstPage();
    void OnPreviousPage();
    void OnNextPage();
    void OnLastPage();
    // Shows page `index` from its top, as the contents panel asks.
    void OnGoToPage(int index);
    // True when the key was the view's.
    bool OnKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // One call is one line step, whatever the delta's size; true when a page is shown.
    bool OnMouseWheel(int delta);
    void OnVScroll(int code, int position);
    void OnHScroll(int code, int position);
    void OnDraw(QPainter& painter);

    // A page is decoded and shown: input does something.
    bool isReady() const;
    mvImage* image() const { return m_pImage.get(); }
    const QStringList& pages() const { return m_arrPages; }
    QString statusText() const { return m_statusText; }

    bool handlesCommand(int id) const override;
    void onCommand(int id) override;

signals:
    void statusTextChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void makeImage();
    // Shows the document's pages, the first fitted.
    void showPages();
    // A page is decoded and shown (input may still wait for the rest of the archive).
    bool hasPage() const;
    void OnSize();
    void onVScrollAction(int action);
    void onHScrollAction(int action);

    CFolianDoc* m_document;
    std::unique_ptr<mvImage> m_pImage;
    // The image display keeps a pointer to this list: it lives as long as the view.
    QStringList m_arrPages;
    QString m_statusText;
    // The work folder of the comic whose first page shows while it unpacks.
    QString m_previewFolder;
    ViewInput m_input;
};
