#include "TextFinder.h"

#include "BookContent.h"
#include "StripLayout.h"

#include <QTextCursor>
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
    // A pattern of plain ASCII is looked for in the UTF-8 bytes themselves (folding ASCII case
    // only, which is all such a pattern has); any other is decoded with its sections.
    const bool ascii = std::all_of(pattern.begin(), pattern.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray bytes = pattern.toLatin1();
    // One pass over the kept text, in the caller's thread: a worker's, for a view (findSections).
    // A pool's thread that waited here for other pool threads could hold up the pool itself.
    std::erase_if(indexes, [&](int index) {
        const QByteArray& text = sections[index].text;
        if (!ascii)
            return !QString::fromUtf8(text).contains(pattern, sensitivity);
        if (sensitivity == Qt::CaseSensitive)
            return !text.contains(bytes);
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
        return std::search(text.begin(), text.end(), bytes.begin(), bytes.end(),
                           [&](char a, char b) { return lower(a) == lower(b); }) == text.end();
    });
    return indexes;
}

std::vector<TextFinder::Hit> TextFinder::find(StripLayout& layout, const BookContent& book, const QString& pattern,
                                              bool caseInsensitive, bool reverse, int minY, int maxY, int maxCount,
                                              int maxHeight, const std::vector<int>* knownSections)
{
    std::vector<Hit> hits;
    const int count = layout.sectionCount();
    if (pattern.isEmpty() || count == 0 || maxCount <= 0)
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

    const QTextDocument::FindFlags flags =
        caseInsensitive ? QTextDocument::FindFlags() : QTextDocument::FindCaseSensitively;
    bool started = false;
    int firstTop = 0;
    for (int section : candidates) {
        // Only here is a section laid out: to place its hits on their lines.
        QTextDocument* doc = layout.document(section);
        std::vector<Hit> found;
        for (QTextCursor cursor = doc->find(pattern, 0, flags); !cursor.isNull() && found.size() < 100000;
             cursor = doc->find(pattern, cursor, flags)) {
            found.push_back({section, cursor.selectionStart(), cursor.selectionEnd(), 0});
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
