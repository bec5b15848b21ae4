#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

#include "PageImage.h"

// Decoded pages for the image display: the page asked for and, while neighbours are kept, the one
// before and the one after it, decoded in a worker so that a page turn finds its page ready.
// Never more than those three are held. Owned by mvImage; lives on the window's thread.
class PageCache : public QObject {
    Q_OBJECT
public:
    explicit PageCache(QObject* parent = nullptr);
    ~PageCache() override;

    // A new page list: everything decoded for the old one is dropped. `first`, when it holds a
    // picture, is page 0 already decoded.
    void setPages(const QStringList& pages, const PageImage& first = PageImage());
    void setKeepNeighbours(bool keep);
    bool keepsNeighbours() const { return m_keepNeighbours; }

    // Page `index`, decoded now unless it is kept or on its way; then its neighbours are asked
    // for. Blocks at most for one page's decoding.
    PageImage page(int index);

    // Indexes of the pages held decoded, ascending.
    QList<int> keptPages() const;
    // True while a neighbour is being decoded or waits for the worker.
    bool isDecoding() const { return !m_pending.empty(); }

signals:
    // A neighbour arrived from the worker.
    void pageDecoded(int index);

private:
    // Read by the worker before it starts, so that a decode nobody wants any more is skipped.
    struct Wanted {
        std::atomic<int> centre{0};
        std::atomic<int> generation{0};
    };
    using Watcher = QFutureWatcher<std::optional<PageImage>>;

    bool isWanted(int index) const;
    void prefetch(int index);
    void onDecoded(int index, Watcher* watcher);
    void dropPending();

    QStringList m_pages;
    bool m_keepNeighbours = true;
    std::map<int, PageImage> m_ready;
    std::map<int, Watcher*> m_pending;
    std::shared_ptr<Wanted> m_wanted = std::make_shared<Wanted>();
};
