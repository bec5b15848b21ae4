#pragma once

#include <QFont>
#include <QImage>
#include <QString>

#include <memory>
#include <vector>

#include "BookContent.h"

class QPainter;
class QTextDocument;
class SectionDocument;

// Lays a book out as one continuous vertical strip at the view's width. Each section of the book
// is its own text document, laid out on demand: the sections a screen shows are laid out at
// once, the rest in the background (layoutSome), so a large book opens without waiting for its
// whole layout. Until a section is laid out its height is an estimate from its text length;
// callers that must be exact (moving by screens or lines) work relative to laid-out sections.
// The page list cuts the laid-out beginning of the strip at line boundaries into screen-high
// pages and grows as the background layout goes on.
class StripLayout {
public:
    // A run of text lines (lines that overlap vertically, as in table cells, merge into one band),
    // in the section's own coordinates.
    struct Band {
        int top;
        int bottom;
    };

    static constexpr int kMarginX = 24;
    static constexpr int kMarginTop = 16;
    static constexpr int kMarginBottom = 24;
    static constexpr int kMaxSectionHeight = 16 * 1024 * 1024;

    explicit StripLayout(const BookContent& book);
    ~StripLayout();

    // False when the size (after the smallest sizes the layout accepts) did not change.
    bool setViewSize(int width, int height);
    void setFontPixelSize(int px);
    int viewWidth() const { return m_viewWidth; }
    int viewHeight() const { return m_viewHeight; }
    int fontPixelSize() const { return m_fontPx; }

    int sectionCount() const { return int(m_sections.size()); }
    bool isLaidOut(int section) const;
    void ensureLaidOut(int section);
    // Lays out pending sections, first ones first, for about `budgetMs`. True when none is left.
    bool layoutSome(int budgetMs);
    bool complete() const { return m_pending == 0; }

    // Strip geometry in pixels; sections not yet laid out count with their estimated height.
    int sectionTop(int section) const;
    int sectionHeight(int section) const;
    int totalHeight() const;
    int sectionAt(int y) const;

    // Lines of a laid-out section, in section coordinates, ordered by top.
    const std::vector<Band>& bands(int section);
    // The section's text document, laid out, and where its top sits within the section.
    QTextDocument* document(int section);
    int contentOffset(int section) const { return section == 0 ? kMarginTop : 0; }
    // The first character of the first line whose bottom lies below `y` (section coordinates).
    int charPosAt(int section, int y);
    // The top of the line holding `charPos`, in section coordinates.
    int lineTopOf(int section, int charPos);
    int textWidth() const;

    int pageCount() const;
    int pageIndexAt(int y) const;

    // Draws the strip from `y` downwards into `target`; `decorate` lets the caller add selections.
    struct SectionSelection {
        int start;
        int end;
        QColor background;
        QColor foreground;
    };
    void draw(QPainter& painter, int y, int height, const std::vector<std::pair<int, SectionSelection>>& marks);

    // Increases whenever section heights or text positions may have changed (resize, zoom).
    int generation() const { return m_generation; }

    // The paint device whose resolution the layout uses; screens are drawn at the same one.
    static const QImage& referenceDevice();
    static QFont bodyFont(int pixelSize);

private:
    struct Section;

    void invalidateAll();
    void layOut(int section);
    void computeBands(Section& s);
    void extendPages();
    void placeBand(int top, int bottom);
    int estimateHeight(const Section& s) const;
    void refreshTops() const;

    const BookContent& m_book;
    std::vector<std::unique_ptr<Section>> m_sections;
    int m_viewWidth = 600;
    int m_viewHeight = 800;
    int m_fontPx = 22;
    int m_pending = 0;
    int m_generation = 0;
    qint64 m_laidOutChars = 0;
    qint64 m_laidOutHeight = 0;

    mutable std::vector<int> m_tops;  // m_tops[i] = top of section i; m_tops[n] = total
    mutable bool m_topsDirty = true;

    std::vector<int> m_pageStarts;
    int m_pagedSections = 0;
    int m_pageStart = 0;
};
