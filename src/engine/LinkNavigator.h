#pragma once

#include <QPoint>

#include <optional>
#include <vector>

#include "StripLayout.h"
#include "TextPlaces.h"

class Pager;

// The links of a book: those on a screen, the one under a point, the one selected from the
// keyboard, where each leads, and the way back.
class LinkNavigator {
public:
    using Anchor = StripLayout::Anchor;

    LinkNavigator(const BookContent& book, StripLayout& layout, Pager& pager);

    // Links on the screen from `top`, in document order.
    std::vector<PageLink> linksOnScreen(const Anchor& top);
    // The link whose text is under `point` of the screen from `top`; section -1 when none.
    PageLink linkAt(const Anchor& top, const QPoint& point);
    // Selects the next (step +1) or previous (-1) link of the screen, or its first (last) when none
    // of its links is selected; false at either end without `wrapAround`, or when it has none.
    bool selectStep(const Anchor& top, int step, bool wrapAround);
    const PageLink& selected() const { return m_selected; }
    void clearSelected() { m_selected = {}; }
    // Where `link` leads in the book; nothing for addresses outside it or places it lacks.
    std::optional<Anchor> target(const PageLink& link);
    // The sections `links` lead into, told from the sections' text without laying any out (one
    // pass over it for all the links); -1 for none.
    std::vector<int> targetSections(const std::vector<PageLink>& links) const;

    // The places left by jumps, the last one last.
    void remember(const TextPos& pos) { m_history.push_back(pos); }
    std::optional<TextPos> takeLastPlace();

private:
    // The sections whose path `link` names, with the fragment it names in them.
    std::vector<int> candidates(const PageLink& link, QString& fragment) const;

    const BookContent& m_book;
    StripLayout& m_layout;
    Pager& m_pager;
    PageLink m_selected;
    std::vector<TextPos> m_history;
};
