#pragma once

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

#include "BookContent.h"
#include "LoadStatus.h"
#include "StripLayout.h"

struct LVScrollInfo {
    int pos = 0;       // top of the screen, in pixels from the top of the strip
    int maxpos = 0;    // the largest position: the top of the last screen
    int pagesize = 0;  // the screen height
};

// The engine's view of one loaded book: it reads the file, lays the book out as one continuous
// strip at the view's size, keeps the reading position, the navigation history, the selected
// link, and hands out images of the current screen. The document owns one per open book; views
// reach it through the document and only ever get data (images, numbers, text) from it.
class LVDocView : public QObject {
    Q_OBJECT
public:
    // `bitsPerPixel` -1 asks for 32-bit colour screens, the only kind this engine draws.
    explicit LVDocView(int bitsPerPixel = -1, QObject* parent = nullptr);
    ~LVDocView() override;

    LoadStatus LoadDocument(const QString& path);
    // The two halves of LoadDocument. ReadBook reads and readies a book and touches no view, so
    // it may run in a worker thread; SetBook puts the result into this view.
    static LoadStatus ReadBook(const QString& path, BookContent& book);
    // The kinds of file the engine reads, told from a file's first 80 bytes.
    enum class BookKind { Unknown, PalmBook, HelpFile };
    static BookKind sniffHead(QByteArrayView head);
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
    void setDevicePixelRatio(qreal ratio);
    qreal devicePixelRatio() const { return m_devicePixelRatio; }

    // The text shown on the current screen, paragraphs separated by line feeds.
    QString getPageText();

    static const std::vector<int>& fontSizes();
    int getFontSize() const;
    void ZoomFont(int delta);

    // Links on the current screen, in document order.
    struct PageLink {
        int section;
        int start;
        int end;
        QString href;
    };
    std::vector<PageLink> getCurrentPageLinks();
    bool selectNextPageLink(bool wrapAround);
    bool selectPrevPageLink(bool wrapAround);
    QString selectedLinkHref() const { return m_selectedLink.href; }
    bool goSelectedLink();
    // The link under a point of the window (its top-left corner is the top of the screen): the
    // one whose text the point is on; section -1 when there is none.
    PageLink getLinkByPoint(const QPoint& point);
    // Follows `link` as goSelectedLink does, recording the place left in the history; false when
    // it leads nowhere in the book.
    bool goLink(const PageLink& link);
    bool goBack();
    bool canGoBack() const { return !m_history.empty(); }

    // Finishes the background layout at once; the page count is final afterwards.
    void finishLayout();
    // The top of the book's last screen, in pixels from the top of the strip.
    int lastScreenPos();
    // Where Page Down would go: the top of the first line the screen cuts or leaves out.
    int nextPagePos();
    bool isLayoutComplete() const;
    // The pieces the book is laid out in.
    int sectionCount() const { return m_layout ? m_layout->sectionCount() : 0; }

    // Text positions: a character of a section's document; empty where no text is.
    struct TextPoint {
        int section = -1;
        int offset = 0;
        bool isNull() const { return section < 0; }
        auto operator<=>(const TextPoint&) const = default;
    };
    struct TextRange {
        TextPoint start;
        TextPoint end;
        quint32 flags = 0;
        bool operator==(const TextRange&) const = default;
    };
    // The text under a point of the window (its top-left corner is the top of the screen):
    // empty between lines and off the text; above the book its start, below it its end.
    TextPoint getNodeByPoint(const QPoint& point);
    // Swaps the ends of a range whose start lies after its end.
    static void orderRange(TextRange& range);
    // Marks: the one selection, or a search's hits; drawn into the screen image.
    void selectRange(const TextRange& range);
    void selectRanges(const std::vector<TextRange>& ranges);
    void clearSelection();
    const std::vector<TextRange>& selectionRanges() const { return m_marks; }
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

    // Positions that survive a new layout: a section and a character in it.
    struct TextPos {
        int section = 0;
        int charPos = 0;
        int dy = 0;  // pixels from that character's line top to the screen top
    };
    TextPos topTextPos();
    void goToTextPos(const TextPos& pos);

signals:
    // The background layout made progress: page count and scroll range may have changed.
    void layoutProgress();

private:
    using Anchor = StripLayout::Anchor;

    int absolute(const Anchor& a) const;
    Anchor anchorAt(int y);
    Anchor normalized(Anchor a);
    Anchor moved(Anchor a, int delta);
    Anchor clampedToLastScreen(Anchor a);
    Anchor lineDown(Anchor a);
    Anchor lineUp(Anchor a);
    void layOutScreen(const Anchor& a);
    Anchor pageDown(Anchor a);
    Anchor pageUp(Anchor a);
    Anchor snappedToLine(Anchor a);
    Anchor anchorOf(const TextPos& pos);
    TextPos textPosOf(const Anchor& a);
    void setPosition(const Anchor& a);
    void recordHistory();
    bool goToHref(const PageLink& link);
    bool selectPageLink(int step, bool wrapAround);
    void ensureSized();
    void startBackgroundLayout();
    void onLayoutProgress();
    QImage renderScreen(const Anchor& a);

    BookContent m_book;
    quint64 m_bookSerial = 0;
    std::unique_ptr<StripLayout> m_layout;
    Anchor m_pos;
    LVScrollInfo m_scrollInfo;
    int m_fontIndex = 2;
    std::vector<TextPos> m_history;
    PageLink m_selectedLink{-1, 0, 0, {}};
    std::vector<TextRange> m_marks;
    QTimer m_progressTimer;
    bool m_sized = false;

    struct CachedScreen {
        Anchor pos;
        int generation;
        int marks;
        QImage image;
    };
    std::vector<CachedScreen> m_screens;
    int m_marksVersion = 0;
    qreal m_devicePixelRatio = 1.0;
    bool m_prefetchQueued = false;
};
