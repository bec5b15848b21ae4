#include "BookSearch.h"

#include "EngineCommands.h"
#include "LVDocView.h"

namespace {

// A search marks at most this many hits, all within one screen height of the first.
constexpr int kMaxFoundWords = 200;

}  // namespace

BookSearch::BookSearch(QObject* parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<std::vector<int>>::finished, this, [this] {
        if (m_watcher.future().isCanceled() || m_watcher.future().resultCount() == 0)
            return;
        m_known = m_watcher.future().result();
        m_knownKey = m_runningKey;
        m_hasKnown = true;
        if (auto done = std::exchange(m_done, {}))
            done();
    });
}

BookSearch::Key BookSearch::keyOf(const LVDocView& view, const QString& text, bool caseSensitive)
{
    return {view.bookSerial(), text, caseSensitive};
}

const std::vector<int>* BookSearch::sectionsFor(const LVDocView& view, const QString& text, bool caseSensitive) const
{
    return m_hasKnown && m_knownKey == keyOf(view, text, caseSensitive) ? &m_known : nullptr;
}

void BookSearch::whenSectionsKnown(const LVDocView& view, const QString& text, bool caseSensitive,
                                   std::function<void()> done)
{
    const Key key = keyOf(view, text, caseSensitive);
    if (m_hasKnown && m_knownKey == key) {
        // An older request still running is answered by this one.
        m_done = {};
        done();
        return;
    }
    m_done = std::move(done);
    if (m_watcher.isRunning() && m_runningKey == key)
        return;
    // A worker on an older request runs on; its answer is simply not waited for.
    m_runningKey = key;
    m_watcher.setFuture(view.findSections(text, !caseSensitive));
}

bool BookSearch::searchPass(LVDocView& view, const QString& text, int origin, bool backward, bool caseSensitive)
{
    if (text.isEmpty())
        return false;
    if (text != m_lastText && origin == 1)
        origin = 0;
    m_lastText = text;
    const int top = view.GetPos();
    const int bottom = top + view.GetHeight();
    int minY = -1;
    int maxY = -1;
    if (origin == 1) {
        // Forward, beyond the screen starts at the line the screen cuts at its foot: a hit there
        // was not fully shown. The book's last screen cuts nothing, and beyond it is nothing.
        const int next = view.nextPagePos();
        (backward ? maxY : minY) = backward ? top - 1 : (next > top ? std::min(bottom, next) : bottom);
    } else if (origin == 0) {
        (backward ? maxY : minY) = backward ? bottom : top;
    }
    // The wrap-around pass (origin -1) covers the whole book.
    std::vector<LVDocView::TextRange> words;
    if (!view.findText(text, !caseSensitive, backward, minY, maxY, words, kMaxFoundWords, bottom - top,
                       sectionsFor(view, text, caseSensitive)))
        return false;
    view.clearSelection();
    view.selectRanges(words);
    view.doCommand(DCMD_GO_POS, view.rangeTop(view.selectionRanges().front()));
    return true;
}
