#pragma once

#include <QFont>
#include <QImage>

#include <memory>
#include <vector>

struct BookContent;
struct BookSection;
class SectionDocument;

// Lays one section of a book out at the view's width and font: its height in the strip and the
// runs of lines it holds. It only reads the book, so the window's thread and the layout's workers
// call it alike.
class SectionLayout {
public:
    // A run of text lines (lines that overlap vertically, as in table cells, merge into one band),
    // in the section's own coordinates.
    struct Band {
        int top;
        int bottom;
        int height() const { return bottom - top; }
    };
    // What a layout depends on; `generation` tells layouts of different sizes or fonts apart.
    struct Params {
        int generation = 0;
        int textWidth = 0;
        int viewHeight = 0;
        int fontPx = 0;
    };
    struct Result {
        int section = 0;
        int generation = 0;
        int height = 0;
        std::vector<Band> bands;
        // The bands that start a new page when the book is paged, in order: their first line
        // is a block the book's style breaks the page before (or after the block before).
        std::vector<int> breaks;
        // The section's last block breaks the page after it.
        bool breakAfter = false;
    };

    static constexpr int kMarginX = 24;
    static constexpr int kMarginTop = 16;
    static constexpr int kMarginBottom = 24;
    static constexpr int kMaxSectionHeight = 16 * 1024 * 1024;

    // Lays section `index` of `count` out; its document is handed over through `keep` when given.
    static Result layOut(const BookContent& book, const BookSection& source, int index, int count, const Params& params,
                         std::unique_ptr<SectionDocument>* keep);
    // Where a section's text starts within it: the first one leaves the top margin.
    static int contentOffset(int section) { return section == 0 ? kMarginTop : 0; }

    // The paint device whose resolution the layout uses; screens are drawn at the same one.
    static const QImage& referenceDevice();
    static QFont bodyFont(int pixelSize);
};
