#pragma once

#include <QImage>
#include <QObject>

#include <functional>
#include <vector>

#include "StripLayout.h"
#include "TextPlaces.h"

class Pager;

// Draws screens of the strip into images: the marks (the selected link, the selection or a
// search's hits) drawn in, the last few screens kept, a screen that overlaps a kept one (a scroll
// by lines) made from its pixels and the band that comes into view, and the next screen drawn
// ahead while the reader reads this one.
class ScreenPainter : public QObject {
    Q_OBJECT
public:
    using Anchor = StripLayout::Anchor;

    ScreenPainter(StripLayout& layout, Pager& pager, QObject* parent = nullptr);

    // The screen from `a` down, as a 32-bit image of the view's size at the device pixel ratio;
    // below the pager's foot of the screen it is blank.
    QImage screen(const Anchor& a);
    // Draws the screen that `where` names once the window's thread is idle, unless one is queued.
    void prefetch(std::function<Anchor()> where);
    // Forgets the screens drawn (the layout changed).
    void forgetScreens() { m_screens.clear(); }

    void setDevicePixelRatio(qreal ratio);
    qreal devicePixelRatio() const { return m_devicePixelRatio; }

    // The link shown selected; section -1 for none.
    void setLinkMark(const PageLink& link);
    void setMarks(std::vector<TextRange> marks);
    const std::vector<TextRange>& marks() const { return m_marks; }

private:
    struct CachedScreen {
        Anchor pos;
        int generation;
        int marks;
        int foot;  // rows below are blank
        QImage image;
    };
    std::vector<std::pair<int, StripLayout::SectionSelection>> sectionMarks(int top, int height) const;

    StripLayout& m_layout;
    Pager& m_pager;
    std::vector<CachedScreen> m_screens;
    PageLink m_linkMark;
    std::vector<TextRange> m_marks;
    int m_marksVersion = 0;
    qreal m_devicePixelRatio = 1.0;
    bool m_prefetchQueued = false;
};
