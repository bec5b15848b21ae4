#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class LVDocView;

// A search of the open book. Its first half runs off the window's thread: which sections hold a
// text, found by a worker in the text kept from reading. The answer is kept for the book, text
// and case it was asked for, so a repeated Next or Previous places its hits at once. The second
// half, a pass, places the hits, marks them and moves to them.
class BookSearch : public QObject {
    Q_OBJECT
public:
    explicit BookSearch(QObject* parent = nullptr);

    // Calls `done` on the window's thread once the sections are known: at once when they already
    // are. A newer request replaces one still running, whose `done` is then never called.
    void whenSectionsKnown(const LVDocView& view, const QString& text, bool caseSensitive, std::function<void()> done);
    // The sections found for this book, text and case; null when not known (yet).
    const std::vector<int>* sectionsFor(const LVDocView& view, const QString& text, bool caseSensitive) const;
    bool isRunning() const { return m_watcher.isRunning(); }

    // One search pass (origin 1: beyond the screen, 0: from its top, -1: the whole book, for the
    // wrap-around); true when hits were found, marked and moved to. A text other than the last
    // one is looked for from the top of the screen on, not beyond it.
    bool searchPass(LVDocView& view, const QString& text, int origin, bool backward, bool caseSensitive);
    // The next pass starts afresh, as for a new text.
    void forgetLastText() { m_lastText.clear(); }

private:
    struct Key {
        quint64 book = 0;
        QString text;
        bool caseSensitive = false;
        bool operator==(const Key&) const = default;
    };
    static Key keyOf(const LVDocView& view, const QString& text, bool caseSensitive);

    QFutureWatcher<std::vector<int>> m_watcher;
    Key m_runningKey;
    std::function<void()> m_done;
    Key m_knownKey;
    std::vector<int> m_known;
    bool m_hasKnown = false;
    QString m_lastText;
};
