#include "BookSearch.h"

#include "LVDocView.h"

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
