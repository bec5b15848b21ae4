#pragma once

#include <QObject>

#include <memory>
#include <vector>

#include "SectionLayout.h"

struct BookContent;

// Hands the sections of a book not laid out yet to worker threads, in the order asked for, and
// collects what they measure. Workers and whoever lays sections out elsewhere draw from one queue,
// so no section is laid out twice at the same size and font. Nothing here waits for a worker: the
// workers share the book with the scheduler, and a scheduler that goes leaves them to finish the
// section in hand on their own.
class LayoutScheduler : public QObject {
    Q_OBJECT
public:
    explicit LayoutScheduler(const BookContent& book, QObject* parent = nullptr);
    ~LayoutScheduler() override;

    // Queues `order` for layout at `params` (replacing what was queued) and starts the workers.
    void schedule(const SectionLayout::Params& params, std::vector<int> order);
    // Forgets the queue and the results not taken: the size or font changed to `params`.
    void reset(const SectionLayout::Params& params);
    // A section was laid out at `generation` outside the workers.
    void markDone(int section, int generation);
    // The next queued section not laid out at the current generation, with the parameters to lay
    // it out at; -1 when the queue is empty.
    int takeNext(SectionLayout::Params* params);
    // What the workers laid out since the last call.
    std::vector<SectionLayout::Result> takeResults();

signals:
    // Results are waiting for takeResults(); sent once until they are taken.
    void resultsReady();

private:
    struct Shared;
    static void work(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
};
