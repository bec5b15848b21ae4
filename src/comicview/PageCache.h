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
// before and the one after it, all decoded in a worker (the page asked for first), so that a page
// turn finds its page ready and a jump never keeps the window waiting. Never more than those three
// are held. Owned by mvImage; lives on the window's thread.
class PageCache : public QObject {
    Q_OBJECT
public:
    explicit PageCache(QObject* parent = nullptr);
    ~PageCache() override;

    // A new page list: everything decoded for the old one is dropped. `first`, when it holds a
    // picture, is page 0 already decoded.
    void setPages(const QStringList& pages, const PageImage& first = PageImage());
    void setKeepNeighbours(bool keep);
    // The box pages are decoded to fit in (their own size when smaller); invalid for their own
    // size. A box that grows drops the pages decoded smaller and the decodes under way; true
    // when it did.
    bool setBound(const QSize& bound);
    bool keepsNeighbours() const { return m_keepNeighbours; }

    // Page `index` when it is decoded; else its outline, and pageDecoded follows with its pixels.
    // Its neighbours are asked for after it. Never waits for a decode.
    PageImage page(int index);

    // Indexes of the pages held decoded, ascending.
    QList<int> keptPages() const;
    // True while a neighbour is being decoded or waits for the worker.
    bool isDecoding() const { return !m_pending.empty(); }

signals:
    // A page arrived from the worker: the one asked for, or a neighbour.
    void pageDecoded(int index, const PageImage& page);

private:
    // Read by the worker before it starts, so that a decode nobody wants any more is skipped.
    struct Wanted {
        std::atomic<int> centre{0};
        std::atomic<int> generation{0};
    };
    using Watcher = QFutureWatcher<std::optional<PageImage>>;

    bool isWanted(int index) const;
    void decode(int index, int priority);
    void onDecoded(int index, Watcher* watcher);
    void dropPending();

    QStringList m_pages;
    bool m_keepNeighbours = true;
    QSize m_bound;
    std::map<int, PageImage> m_ready;
    std::map<int, Watcher*> m_pending;
    std::shared_ptr<Wanted> m_wanted = std::make_shared<Wanted>();
};
