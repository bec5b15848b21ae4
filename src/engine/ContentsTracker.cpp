#include "ContentsTracker.h"

#include "LinkNavigator.h"
#include "Pager.h"

#include <algorithm>

ContentsTracker::ContentsTracker(const BookContent& book, StripLayout& layout, Pager& pager, LinkNavigator& links)
    : m_book(book), m_layout(layout), m_pager(pager), m_links(links)
{
}

PageLink ContentsTracker::link(int index) const
{
    // Entries name places from the book's root.
    if (index < 0 || index >= m_book.contents.size() || m_book.contents[index].target.isEmpty())
        return {};
    return {0, 0, 0, u'/' + m_book.contents[index].target};
}

int ContentsTracker::entryAt(const Anchor& top)
{
    if (m_book.contents.isEmpty())
        return -1;
    if (m_sections.empty()) {
        std::vector<PageLink> links;
        links.reserve(size_t(m_book.contents.size()));
        for (int i = 0; i < m_book.contents.size(); ++i)
            links.push_back(link(i));
        m_sections = m_links.targetSections(links);
    }
    // Entries in sections above the screen's are passed; those in the sections the screen's upper
    // half shows (the whole screen at the book's end, which goes no further) are placed exactly.
    const int y = m_layout.absolute(top);
    const bool atEnd = y >= m_layout.absolute(m_pager.lastScreen());
    const int line = y + (atEnd ? m_layout.viewHeight() : m_layout.viewHeight() / 2);
    const int lastSection = std::max(top.section, m_layout.sectionAt(line));
    int best = -1;
    int bestSection = -1;
    int bestY = 0;
    for (int i = 0; i < int(m_sections.size()); ++i) {
        const int section = m_sections[size_t(i)];
        if (section < 0 || section > lastSection || section < bestSection)
            continue;
        int at = -1;
        if (section >= top.section) {
            const std::optional<Anchor> place = m_links.target(link(i));
            if (!place || m_layout.absolute(*place) > line)
                continue;
            at = m_layout.absolute(*place);
        }
        if (section > bestSection || at >= bestY) {
            best = i;
            bestSection = section;
            bestY = at;
        }
    }
    return best;
}
