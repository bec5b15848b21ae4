#pragma once

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BookContent.h"
#include "BookReaders.h"
#include "LoadStatus.h"
#include "StripLayout.h"
#include "TextPlaces.h"

class ContentsTracker;
class LinkNavigator;
class Pager;
class ScreenPainter;
class TextSelection;

struct LVScrollInfo {
    int pos = 0;       // top of the screen, in pixels from the top of the strip
    int maxpos = 0;    // the largest position: the top of the last screen
    int pagesize = 0;  // the screen height
};

// The engine's view of one loaded book: it reads the file, lays the book out as one continuous
// strip at the view's size, keeps the reading position, and hands out images and text of the
// current screen. It is the front of the engine's parts: the reading position is its own; the
// rules of moving are the Pager's, the layout's the StripLayout's, screens the ScreenPainter's,
// links and the way back the LinkNavigator's, text under a point the TextSelection's. The
// document owns one per open book; views reach it through the document and only ever get data
// (images, numbers, text) from it.
class LVDocView : public QObject {
    Q_OBJECT
public:
    // `bitsPerPixel` -1 asks for 32-bit colour screens, the only kind this engine draws.
    explicit LVDocView(int bitsPerPixel = -1, QObject* parent = nullptr);
    ~LVDocView() override;

    LoadStatus LoadDocument(const QString& path);
    // The two halves of LoadDocument. ReadBook reads and readies a book and touches no view, so
    // it may run in a worker thread; SetBook puts the result into this view. A big book whose
    // reader can hand its first part over early gives it to `firstPart`, readied the same way,
    // from the same thread, while the rest is still being read.
    static LoadStatus ReadBook(const QString& path, BookContent& book, const FirstPartSink& firstPart = {});
    // The kinds of file the engine reads, told from a file's first 80 bytes.
    using BookKind = BookReaders::Kind;
    static BookKind sniffHead(QByteArrayView head) { return BookReaders::sniff(head); }
    void SetBook(BookContent&& book);
    // Lays the book out for the current size (0, 0) and starts the background layout.
    void Render(int width = 0, int height = 0, void* reserved = nullptr);
    void Resize(int width, int height);
    // The size last given to Resize (0 without a book).
    int GetWidth() const;
    int GetHeight() const;
    bool doCommand(int command, int param);

    bool isDocumentOpened() const;
    QString getProp(const QString& key) const { return m_book.properties.value(key); }
    const QHash<QString, QString>& props() const { return m_book.properties; }
    void setProp(const QString& key, const QString& value) { m_book.properties.insert(key, value); }

    void updateScrollInfo();
    const LVScrollInfo& getScrollInfo() const { return m_scrollInfo; }
    int scrollPosToDocPos(int scrollPos) const;
    int GetPos() const;
    int getCurPage() const;
    int getPageCount() const;

    // The current screen (offset 0) as a 32-bit image of the size last given to Resize, in
    // pixels of the device pixel ratio set here (1 unless the view is on a high-density screen).
    QImage getPageImage(int delta = 0);
    // The current screen as getPageImage(0) gives it, without drawing the next one ahead: for
    // telling whether what is on screen changed, before it is painted.
    QImage currentScreenImage();
    void setDevicePixelRatio(qreal ratio);
    qreal devicePixelRatio() const { return m_devicePixelRatio; }

    // The text shown on the current screen, paragraphs separated by line feeds.
    QString getPageText();

    static const std::vector<int>& fontSizes();
    int getFontSize() const;
    // The font size as its place in fontSizes().
    int fontSizeIndex() const { return m_fontIndex; }
    void ZoomFont(int delta);

    using PageLink = ::PageLink;
    using TextPoint = ::TextPoint;
    using TextRange = ::TextRange;
    using TextPos = ::TextPos;

    // Links on the current screen, in document order.
    std::vector<PageLink> getCurrentPageLinks();
    bool selectNextPageLink(bool wrapAround);
    bool selectPrevPageLink(bool wrapAround);
    QString selectedLinkHref() const;
    bool goSelectedLink();
    // The link under a point of the window (its top-left corner is the top of the screen): the
    // one whose text the point is on; section -1 when there is none.
    PageLink getLinkByPoint(const QPoint& point);
    // Follows `link` as goSelectedLink does, recording the place left in the history; false when
    // it leads nowhere in the book.
    bool goLink(const PageLink& link);
    bool goBack();

    // Whether the sections off screen are laid out in the background (the default), for this
    // book and those set later. Off, the page count stays an estimate until finishLayout.
    void setBackgroundLayout(bool enabled);
    // Finishes the background layout at once; the page count is final afterwards.
    void finishLayout();
    // The top of the book's last screen, in pixels from the top of the strip.
    int lastScreenPos();
    // Where Page Down would go: the top of the first line the screen cuts or leaves out.
    int nextPagePos();
    bool isLayoutComplete() const;
    // The pieces the book is laid out in.
    int sectionCount() const { return m_layout ? m_layout->sectionCount() : 0; }

    // The text under a point of the window (its top-left corner is the top of the screen):
    // empty between lines and off the text; above the book its start, below it its end.
    TextPoint getNodeByPoint(const QPoint& point);
    // Swaps the ends of a range whose start lies after its end.
    static void orderRange(TextRange& range);
    // Marks: the one selection, or a search's hits; drawn into the screen image.
    void selectRange(const TextRange& range);
    void selectRanges(const std::vector<TextRange>& ranges);
    void clearSelection();
    const std::vector<TextRange>& selectionRanges() const;
    // The text of a range, a separator between blocks.
    QString getRangeText(const TextRange& range, QChar blockSeparator = u'\n');
    // The height of the laid-out book, in pixels.
    int GetFullHeight();
    // Where a range starts, in pixels from the top of the strip: the top of its line.
    int rangeTop(const TextRange& range);
    // Finds `pattern` between the strip positions minY and maxY (-1: no limit): the first hit
    // found and those within maxHeight of it, at most maxCount, in reading order.
    // `knownSections` is what findSections found for the same pattern and case; without it the
    // sections' text is searched first, and the caller waits for that.
    bool findText(const QString& pattern, bool caseInsensitive, bool reverse, int minY, int maxY,
                  std::vector<TextRange>& words, int maxCount, int maxHeight,
                  const std::vector<int>* knownSections = nullptr);
    // The sections whose text holds `pattern`, searched in a worker from the text kept at
    // reading; the result stays valid for this book (see bookSerial) whatever happens meanwhile.
    QFuture<std::vector<int>> findSections(const QString& pattern, bool caseInsensitive) const;
    // A number that differs for every book any view has held.
    quint64 bookSerial() const { return m_bookSerial; }

    // The position at the top of the screen, as it survives a new layout.
    TextPos topTextPos();
    void goToTextPos(const TextPos& pos);
    // Where a book just set opens: the line holding `pos`, shown on the first screen laid out, as
    // a jump from the beginning (goBack returns there). Any place is taken: one past the book's
    // end opens at its end.
    void setOpeningPlace(const TextPos& pos);

    // The book's own contents, in its order.
    const QVector<ContentsEntry>& contents() const { return m_book.contents; }
    // Goes to a contents entry as a link leads there, with history; false when it leads nowhere.
    bool goContentsEntry(int index);
    // The entry of the part being read: the last one whose place is in the screen's upper half or
    // above; -1 when none is.
    int currentContentsEntry();

signals:
    // The background layout made progress: page count and scroll range may have changed.
    void layoutProgress();

private:
    using Anchor = StripLayout::Anchor;

    void setPosition(const Anchor& a);
    void jumpTo(const Anchor& a);
    void relayOut(const std::function<bool()>& change);
    void selectLink(const PageLink& link);
    void ensureSized();
    // Moves to the place the book was left at, once; true when it did (the very beginning is no
    // place).
    bool applyOpeningPlace();
    void onLayoutProgress();

    BookContent m_book;
    quint64 m_bookSerial = 0;
    // The parts for the book held; none without one.
    std::unique_ptr<StripLayout> m_layout;
    std::unique_ptr<Pager> m_pager;
    std::unique_ptr<ScreenPainter> m_painter;
    std::unique_ptr<LinkNavigator> m_links;
    std::unique_ptr<ContentsTracker> m_contents;
    std::unique_ptr<TextSelection> m_text;

    Anchor m_pos;
    std::optional<TextPos> m_openingPlace;
    LVScrollInfo m_scrollInfo;
    int m_fontIndex = 2;
    QTimer m_progressTimer;
    bool m_sized = false;
    bool m_backgroundLayout = true;
    qreal m_devicePixelRatio = 1.0;
};
