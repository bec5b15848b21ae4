#include "LayoutScheduler.h"

#include "BookContent.h"

#include <QMutex>
#include <QMutexLocker>
#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Niceness of the worker threads, relative to the window's thread.
constexpr int kWorkerNice = 5;

QThreadPool& layoutPool()
{
    // A pool of its own: the niceness given to its threads must not slow other pools' work.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        // Nobody waits for a worker while the program runs; when it ends, the section in hand
        // is finished before the fonts and the rest of the application go.
        qAddPostRoutine([] {
            layoutPool().clear();
            layoutPool().waitForDone();
        });
        return p;
    }();
    return *pool;
}

}  // namespace

struct LayoutScheduler::Shared {
    explicit Shared(const BookContent& content) : book(content), done(new std::atomic<int>[size_t(content.sections.size())])
    {
        for (qsizetype i = 0; i < content.sections.size(); ++i)
            done[size_t(i)] = -1;
    }

    // A copy that shares the book's data: the workers may outlive the view that showed it.
    const BookContent book;
    // Per section, the generation it was last laid out at, so nobody lays it out again.
    std::unique_ptr<std::atomic<int>[]> done;

    QMutex mutex;  // guards all below
    SectionLayout::Params params;
    std::vector<int> queue;
    size_t next = 0;
    int running = 0;
    bool stopping = false;
    bool posted = false;
    std::vector<SectionLayout::Result> results;
    LayoutScheduler* owner = nullptr;  // valid while !stopping

    // The one queue loop: the next section not laid out at the current generation.
    int takeNextLocked()
    {
        while (!stopping && next < queue.size()) {
            const int candidate = queue[next++];
            if (done[size_t(candidate)] != params.generation)
                return candidate;
        }
        return -1;
    }
};

LayoutScheduler::LayoutScheduler(const BookContent& book, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>(book))
{
    m_shared->owner = this;
}

LayoutScheduler::~LayoutScheduler()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->stopping = true;
    m_shared->queue.clear();
    m_shared->results.clear();
}

void LayoutScheduler::schedule(const SectionLayout::Params& params, std::vector<int> order)
{
    int start = 0;
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->params = params;
        m_shared->queue = std::move(order);
        m_shared->next = 0;
        start = std::max(0, layoutPool().maxThreadCount() - m_shared->running);
        m_shared->running += start;
    }
    for (int k = 0; k < start; ++k)
        layoutPool().start([shared = m_shared] { work(shared); });
}

void LayoutScheduler::reset(const SectionLayout::Params& params)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->params = params;
    m_shared->queue.clear();
    m_shared->next = 0;
    m_shared->results.clear();
}

void LayoutScheduler::markDone(int section, int generation)
{
    m_shared->done[size_t(section)] = generation;
}

int LayoutScheduler::takeNext(SectionLayout::Params* params)
{
    QMutexLocker lock(&m_shared->mutex);
    if (params)
        *params = m_shared->params;
    return m_shared->takeNextLocked();
}

std::vector<SectionLayout::Result> LayoutScheduler::takeResults()
{
    std::vector<SectionLayout::Result> results;
    QMutexLocker lock(&m_shared->mutex);
    results.swap(m_shared->results);
    m_shared->posted = false;
    return results;
}

void LayoutScheduler::work(const std::shared_ptr<Shared>& shared)
{
    // The workers yield to the window's thread whenever it has something to do: it must never
    // wait for a core while they lay out the rest of the book.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kWorkerNice);
    const BookContent& book = shared->book;
    for (;;) {
        SectionLayout::Params params;
        int index = -1;
        {
            QMutexLocker lock(&shared->mutex);
            index = shared->takeNextLocked();
            if (index < 0) {
                --shared->running;
                return;
            }
            params = shared->params;
        }
        SectionLayout::Result result =
            SectionLayout::layOut(book, book.sections[index], index, int(book.sections.size()), params, nullptr);
        QMutexLocker lock(&shared->mutex);
        if (shared->stopping || result.generation != shared->params.generation)
            continue;
        shared->results.push_back(std::move(result));
        if (!shared->posted && shared->owner) {
            // The owner is alive: it sets `stopping` under this lock before it goes.
            shared->posted = true;
            QMetaObject::invokeMethod(shared->owner, &LayoutScheduler::resultsReady, Qt::QueuedConnection);
        }
    }
}
