#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include "BookContent.h"
#include "LayoutScheduler.h"
#include "SectionLayout.h"

class QPainter;
class QTextDocument;
class SectionDocument;

// Lays a book out as one continuous vertical strip at the view's width. Each section of the book
// is its own text document: the sections a screen shows are laid out on the spot (each takes a
// few milliseconds), the rest by worker threads, so a large book opens and zooms without the
// window waiting for its whole layout. Only the sections near the reader keep their documents;
// every other laid-out section is kept as its height and the lines it holds, which is all that
// moving and paging need.
//
// Until a section is laid out its height is an estimate: from its height at the last size or font
// when it had one, else from how much text it holds, scaled by what the sections laid out so far
// measured. The workers begin with a sample spread over the whole book, so the estimate is good
// early.
class StripLayout : public QObject {
    Q_OBJECT
public:
    using Band = SectionLayout::Band;
    // A place in the strip that survives changes of the estimates: a section and pixels into it.
    struct Anchor {
        int section = 0;
        int offset = 0;
        // Reached by free scrolling (lines, the wheel, the scroll bar) rather than by paging,
        // a jump or opening: a screen from here runs on over page breaks.
        bool scrolled = false;
    };

    // The narrowest side margin; wider windows get wider ones.
    static constexpr int kMarginX = SectionLayout::kMarginX;
    // The longest line, in characters of the body font: a maximised window keeps a readable
    // measure, centred.
    static constexpr double kMaxMeasureChars = 75;
    // Documents kept for the sections around the reader.
    static constexpr int kKeptDocuments = 12;

    explicit StripLayout(const BookContent& book, QObject* parent = nullptr);
    ~StripLayout() override;

    // False when the size (after the smallest sizes the layout accepts) did not change.
    bool setViewSize(int width, int height);
    void setFontPixelSize(int px);
    int viewWidth() const { return m_viewWidth; }
    int viewHeight() const { return m_viewHeight; }
    int fontPixelSize() const { return m_fontPx; }
    // The text's measure and its left edge in the view: side margins of a twentieth of the width
    // (kMarginX at least), the measure capped at kMaxMeasureChars and centred.
    int textWidth() const { return m_textWidth; }
    int textLeft() const { return (m_viewWidth - m_textWidth) / 2; }

    int sectionCount() const { return int(m_sections.size()); }
    bool isLaidOut(int section) const;
    // Lays the section out here and now, if it is not yet.
    void ensureLaidOut(int section);
    // Hands the sections not laid out yet to the workers, unless background layout is off.
    void startBackground();
    // On by default. Off, only what is shown, followed or asked for is laid out (on the spot):
    // for whoever looks at a few screens of many books and never needs the whole page count.
    void setBackgroundLayout(bool enabled);
    // Lays out everything that is left here, beside the workers: an explicit request to have the
    // whole book measured, never made by the window itself.
    void finishAll();
    bool complete() const { return m_pending == 0; }

    // Strip geometry in pixels; sections not yet laid out count with their estimated height.
    int sectionTop(int section) const;
    int sectionHeight(int section) const;
    int totalHeight() const;
    int sectionAt(int y) const;
    int absolute(const Anchor& a) const { return sectionTop(a.section) + a.offset; }

    // Lines of a section, in section coordinates, ordered by top (the section is laid out first).
    const std::vector<Band>& bands(int section);
    // Whether band `band` of the section starts a new page when the book is paged: it begins a
    // file of the book (a chapter), or the book's style (or its format's page break mark) breaks
    // the page before it or after the block before. The section is laid out first; a break
    // after the section before counts once that one is laid out.
    bool pageBreakBefore(int section, int band);
    // The page breaks a section is known to hold before it is laid out: its start, when it starts
    // a file, and its format's page break marks.
    int knownPageBreaks(int section) const;
    // The section's text document, laid out, and where its top sits within the section.
    QTextDocument* document(int section);
    static int contentOffset(int section) { return SectionLayout::contentOffset(section); }
    // The first character of the first line whose bottom lies below `y` (section coordinates).
    int charPosAt(int section, int y);
    // The top of the line holding `charPos`, in section coordinates.
    int lineTopOf(int section, int charPos);

    // Draws the strip from `y` downwards; `marks` are character ranges of sections to highlight.
    struct SectionSelection {
        int start;
        int end;
        QColor background;
        QColor foreground;
    };
    void draw(QPainter& painter, int y, int height, const std::vector<std::pair<int, SectionSelection>>& marks);

    // Increases whenever section heights or text positions may have changed (resize, zoom).
    int generation() const { return m_generation; }

signals:
    // Sections laid out by the workers arrived: heights and estimates changed.
    void progressed();

private:
    struct Section;

    SectionLayout::Params params() const;
    void invalidateAll(bool keepHeights);
    void updateMeasure();
    void apply(SectionLayout::Result&& result);
    void keepDocument(int section, std::unique_ptr<SectionDocument> doc);
    void recalibrate();
    double textEstimate(const BookSection& source) const;
    int estimateHeight(const Section& s) const;
    void refreshTops() const;
    void takeResults();

    const BookContent& m_book;
    std::vector<std::unique_ptr<Section>> m_sections;
    int m_viewWidth = 600;
    int m_viewHeight = 800;
    int m_fontPx = 22;
    int m_textWidth = 600 - 2 * kMarginX;
    int m_pending = 0;
    int m_generation = 0;
    bool m_background = true;
    std::vector<int> m_keptDocuments;  // least recently used first

    // Estimate scales: measured height over the figure it is estimated from.
    double m_scaleByText = 1.0;
    double m_scaleByOldHeight = 1.0;

    mutable std::vector<int> m_tops;  // m_tops[i] = top of section i; m_tops[n] = total
    mutable bool m_topsDirty = true;

    LayoutScheduler m_scheduler;
};
