#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class LVDocView;

// The first half of a search, off the window's thread: which sections of the open book hold a
// text, found by a worker in the text kept from reading. The answer is kept for the book, text
// and case it was asked for, so a repeated Next or Previous places its hits at once.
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
};
