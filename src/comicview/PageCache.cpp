#include "PageCache.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cstdlib>

namespace {

// One worker for all displays: the window's thread keeps the other core, and the next page is
// asked for first.
QThreadPool& decoder()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

}  // namespace

PageCache::PageCache(QObject* parent) : QObject(parent) {}

PageCache::~PageCache()
{
    // Decodes still queued or running are not waited for: they see that nobody wants them, and a
    // page whose folder goes meanwhile decodes to nothing, which nobody takes.
    dropPending();
    ++m_wanted->generation;
}

void PageCache::setPages(const QStringList& pages, const PageImage& first)
{
    m_pages = pages;
    m_ready.clear();
    dropPending();
    ++m_wanted->generation;
    if (!first.isNull() && !pages.isEmpty())
        m_ready[0] = first;
}

void PageCache::setKeepNeighbours(bool keep)
{
    m_keepNeighbours = keep;
    if (!keep) {
        m_ready.clear();
        dropPending();
        ++m_wanted->generation;
    }
}

void PageCache::dropPending()
{
    for (auto& [index, watcher] : m_pending) {
        watcher->disconnect(this);
        watcher->deleteLater();
    }
    m_pending.clear();
}

bool PageCache::isWanted(int index) const
{
    return std::abs(index - m_wanted->centre.load()) <= 1;
}

PageImage PageCache::page(int index)
{
    if (index < 0 || index >= m_pages.size())
        return PageImage();
    m_wanted->centre = index;
    std::optional<PageImage> result;
    if (auto it = m_ready.find(index); it != m_ready.end()) {
        result = it->second;
    } else if (auto pending = m_pending.find(index); pending != m_pending.end()) {
        Watcher* watcher = pending->second;
        m_pending.erase(pending);
        watcher->disconnect(this);
        // A decode still queued is run here at once rather than waited for.
        result = watcher->future().result();
        watcher->deleteLater();
    }
    if (!result)
        result = PageImage::decode(m_pages.at(index));
    if (!m_keepNeighbours)
        return *result;

    for (auto it = m_ready.begin(); it != m_ready.end();)
        it = isWanted(it->first) ? std::next(it) : m_ready.erase(it);
    m_ready[index] = *result;
    // Reading goes forward far more often than back.
    prefetch(index + 1);
    prefetch(index - 1);
    return *result;
}

void PageCache::prefetch(int index)
{
    if (index < 0 || index >= m_pages.size() || m_ready.count(index) || m_pending.count(index))
        return;
    auto* watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, index, watcher] { onDecoded(index, watcher); });
    const QString path = m_pages.at(index);
    const std::shared_ptr<Wanted> wanted = m_wanted;
    const int generation = wanted->generation;
    watcher->setFuture(QtConcurrent::run(&decoder(), [path, index, wanted, generation]() -> std::optional<PageImage> {
        if (wanted->generation != generation || std::abs(index - wanted->centre.load()) > 1)
            return std::nullopt;
        return PageImage::decode(path);
    }));
    m_pending[index] = watcher;
}

void PageCache::onDecoded(int index, Watcher* watcher)
{
    auto it = m_pending.find(index);
    if (it == m_pending.end() || it->second != watcher)
        return;
    m_pending.erase(it);
    const std::optional<PageImage> result = watcher->result();
    watcher->deleteLater();
    if (!m_keepNeighbours || !isWanted(index))
        return;
    if (!result) {
        // Skipped while the reader was elsewhere, and wanted again since.
        prefetch(index);
        return;
    }
    if (m_ready.count(index))
        return;
    m_ready[index] = *result;
    emit pageDecoded(index);
}

QList<int> PageCache::keptPages() const
{
    QList<int> indexes;
    for (const auto& entry : m_ready)
        indexes.append(entry.first);
    return indexes;
}
