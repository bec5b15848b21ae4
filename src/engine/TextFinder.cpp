#include "TextFinder.h"

#include "BookContent.h"
#include "SearchText.h"
#include "StripLayout.h"

#include <QTextDocument>

#include <algorithm>
#include <numeric>

namespace {

// A place in the strip as a section and pixels into it: unlike a pixel position from the top,
// it stays put while laying out sections changes the estimates of others.
struct Place {
    int section = 0;
    int offset = 0;
    auto operator<=>(const Place&) const = default;
};

Place placeOf(const StripLayout& layout, int y)
{
    const int section = layout.sectionAt(y);
    return {section, y - layout.sectionTop(section)};
}

}  // namespace

std::vector<int> TextFinder::sectionsContaining(const QVector<BookSection>& sections, const QString& pattern,
                                                bool caseInsensitive)
{
    std::vector<int> indexes(size_t(sections.size()));
    std::iota(indexes.begin(), indexes.end(), 0);
    const Qt::CaseSensitivity sensitivity = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString folded = SearchText::fold(pattern);
    if (folded.isEmpty())
        return {};
    // A pattern of plain ASCII is looked for in the UTF-8 bytes themselves (folding ASCII case
    // only, which is all such a pattern has); any other is decoded with its sections.
    const bool ascii = std::all_of(folded.begin(), folded.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray bytes = folded.toLatin1();
    // One pass over the kept text, in the caller's thread: a worker's, for a view (findSections).
    // A pool's thread that waited here for other pool threads could hold up the pool itself.
    std::erase_if(indexes, [&](int index) {
        const QByteArray& text = sections[index].visibleText();
        if (!ascii)
            return !SearchText::fold(QString::fromUtf8(text)).contains(folded, sensitivity);
        return !SearchText::containsAscii(text, bytes, caseInsensitive);
    });
    return indexes;
}

std::vector<TextFinder::Hit> TextFinder::find(StripLayout& layout, const BookContent& book, const QString& pattern,
                                              bool caseInsensitive, bool reverse, int minY, int maxY, int maxCount,
                                              int maxHeight, const std::vector<int>* knownSections)
{
    std::vector<Hit> hits;
    const int count = layout.sectionCount();
    const QString folded = SearchText::fold(pattern);
    if (folded.isEmpty() || count == 0 || maxCount <= 0)
        return hits;
    const bool lowLimit = minY >= 0;
    const bool highLimit = maxY >= 0;
    const Place low = lowLimit ? placeOf(layout, minY) : Place{0, 0};
    const Place high = highLimit ? placeOf(layout, maxY) : Place{count - 1, layout.sectionHeight(count - 1)};
    if (high < low)
        return hits;

    // The sections whose kept text holds the pattern, found by the workers unless already known.
    std::vector<int> candidates;
    if (knownSections) {
        std::copy_if(knownSections->begin(), knownSections->end(), std::back_inserter(candidates),
                     [&](int index) { return index >= low.section && index <= high.section; });
    } else {
        candidates = sectionsContaining(book.sections, pattern, caseInsensitive);
        std::erase_if(candidates, [&](int index) { return index < low.section || index > high.section; });
    }
    if (reverse)
        std::reverse(candidates.begin(), candidates.end());

    const Qt::CaseSensitivity sensitivity = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    bool started = false;
    int firstTop = 0;
    for (int section : candidates) {
        // Only here is a section laid out: to place its hits on their lines.
        QTextDocument* doc = layout.document(section);
        // The document's characters are read as the kept text was searched, and each hit is mapped
        // back to them: it marks, and copies, the characters passed over inside it as well.
        std::vector<int> positions;
        const QString text = SearchText::fold(doc->toRawText(), &positions);
        std::vector<Hit> found;
        for (qsizetype at = text.indexOf(folded, 0, sensitivity); at >= 0 && found.size() < 100000;
             at = text.indexOf(folded, at + folded.size(), sensitivity)) {
            found.push_back({section, positions[size_t(at)], positions[size_t(at + folded.size() - 1)] + 1, 0});
        }
        if (reverse)
            std::reverse(found.begin(), found.end());
        bool done = false;
        for (Hit& hit : found) {
            const int line = layout.lineTopOf(section, hit.start);
            const Place place{section, line};
            if ((lowLimit && place < low) || (highLimit && high < place))
                continue;
            hit.y = layout.sectionTop(section) + line;
            if (!started) {
                started = true;
                firstTop = hit.y;
            } else if (std::abs(hit.y - firstTop) > maxHeight) {
                done = true;
                break;
            }
            hits.push_back(hit);
            if (int(hits.size()) >= maxCount) {
                done = true;
                break;
            }
        }
        if (done)
            break;
        // Sections further on than one screen from the first hit hold none of its company.
        if (started) {
            const int top = layout.sectionTop(section);
            if (!reverse && top > firstTop + maxHeight)
                break;
            if (reverse && top + layout.sectionHeight(section) < firstTop - maxHeight)
                break;
        }
    }
    // The strip may have moved under the hits while sections were laid out: place them anew.
    for (Hit& hit : hits)
        hit.y = layout.sectionTop(hit.section) + layout.lineTopOf(hit.section, hit.start);
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.section != b.section ? a.section < b.section : a.start < b.start;
    });
    return hits;
}
