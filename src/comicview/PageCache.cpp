#include "PageCache.h"

#include <QtConcurrent/qtconcurrenttask.h>
#include <QCoreApplication>
#include <QThreadPool>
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
        // When the program ends, a decode under way is finished before the image plugins go.
        qAddPostRoutine([] {
            decoder().clear();
            decoder().waitForDone();
        });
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

bool PageCache::setBound(const QSize& bound)
{
    const bool grows =
        m_bound.isValid() && (!bound.isValid() || bound.width() > m_bound.width() || bound.height() > m_bound.height());
    m_bound = bound;
    if (!grows)
        return false;
    const auto before = m_ready.size();
    std::erase_if(m_ready, [](const auto& entry) { return entry.second.isReduced(); });
    const bool dropped = m_ready.size() != before || !m_pending.empty();
    dropPending();
    ++m_wanted->generation;
    return dropped;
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
    for (auto it = m_ready.begin(); it != m_ready.end();)
        it = isWanted(it->first) ? std::next(it) : m_ready.erase(it);
    PageImage result;
    if (auto it = m_ready.find(index); it != m_ready.end()) {
        result = it->second;
        if (!m_keepNeighbours)
            m_ready.clear();
    } else {
        // A decode on its way (a neighbour asked for before) is left to arrive; the page is asked
        // for ahead of any neighbour otherwise.
        decode(index, 1);
        result = PageImage::outline(m_pages.at(index));
    }
    if (m_keepNeighbours) {
        // Reading goes forward far more often than back.
        decode(index + 1, 0);
        decode(index - 1, 0);
    }
    return result;
}

void PageCache::decode(int index, int priority)
{
    if (index < 0 || index >= m_pages.size() || m_ready.count(index) || m_pending.count(index))
        return;
    auto* watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, index, watcher] { onDecoded(index, watcher); });
    const QString path = m_pages.at(index);
    const std::shared_ptr<Wanted> wanted = m_wanted;
    const int generation = wanted->generation;
    watcher->setFuture(
        QtConcurrent::task([path, index, wanted, generation, bound = m_bound]() -> std::optional<PageImage> {
            if (wanted->generation != generation || std::abs(index - wanted->centre.load()) > 1)
                return std::nullopt;
            return PageImage::decode(path, bound);
        })
            .onThreadPool(decoder())
            .withPriority(priority)
            .spawn());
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
    const bool centre = index == m_wanted->centre.load();
    if (!isWanted(index) || (!m_keepNeighbours && !centre))
        return;
    if (!result) {
        // Skipped while the reader was elsewhere, and wanted again since.
        decode(index, centre ? 1 : 0);
        return;
    }
    if (m_ready.count(index))
        return;
    // Without neighbours kept, the page shown is the display's to hold.
    if (m_keepNeighbours)
        m_ready[index] = *result;
    emit pageDecoded(index, *result);
}

QList<int> PageCache::keptPages() const
{
    QList<int> indexes;
    for (const auto& entry : m_ready)
        indexes.append(entry.first);
    return indexes;
}
