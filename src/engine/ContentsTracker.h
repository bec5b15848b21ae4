#pragma once

#include <vector>

#include "StripLayout.h"
#include "TextPlaces.h"

class LinkNavigator;
class Pager;

// The book's contents against the strip: where each entry leads, and which entry the screen is
// in (the last one at or above the middle of the screen, or its foot at the book's end).
class ContentsTracker {
public:
    using Anchor = StripLayout::Anchor;

    ContentsTracker(const BookContent& book, StripLayout& layout, Pager& pager, LinkNavigator& links);

    // The link entry `index` follows: a place from the book's root; section -1 when the entry
    // leads nowhere.
    PageLink link(int index) const;
    // The entry of the screen from `top`; -1 when the book has no contents or the screen is
    // above all of them.
    int entryAt(const Anchor& top);

private:
    const BookContent& m_book;
    StripLayout& m_layout;
    Pager& m_pager;
    LinkNavigator& m_links;
    // The section each entry leads into (-1: none), found when first asked for.
    std::vector<int> m_sections;
};
