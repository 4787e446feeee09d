// How the project search shares its work out: folder budget, batches of files and the threads' queue.
#pragma once

// How the project search shares its work out: the walk's folder descriptors
// held for files not yet searched (`FolderBudget`), the files handed on in
// batches (`Batch`) and the queue the reading threads take batches and big
// files' ranges from (`BatchScheduler`). None of them knows how a file is
// searched or how the results are put together.
#include "agent/tools/GrepRanges.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tandro {
class UniqueFd;
}

namespace tandro::grep {

// Counts the folder descriptors the walk keeps open for files that are not
// searched yet, so that a wide tree never runs the process out of them.
// Invariants: at most `bound` are counted (only the walk takes one, and it
// waits for room); each is given back exactly once, when the last copy of the
// handle `hold` returned goes, wherever that is (a batch, a worker, a big
// file's ranges). Once halted, nobody waits for room any more. The budget
// outlives every handle (declare it before whatever holds them).
class FolderBudget {
public:
    explicit FolderBudget(size_t bound) : m_bound(bound) {}
    FolderBudget(const FolderBudget &) = delete;
    FolderBudget &operator=(const FolderBudget &) = delete;

    // Takes one descriptor's room when there is some, without waiting.
    bool tryAcquire();
    // Waits for room and takes it; false once halted (nothing taken).
    bool acquire();
    // A handle on `folder` (after acquire) whose last copy gives the room back.
    std::shared_ptr<const UniqueFd> hold(std::shared_ptr<const UniqueFd> folder);
    // Ends every wait for room, for good.
    void halt();

private:
    void release();

    const size_t m_bound;
    std::mutex m_mutex;
    std::condition_variable m_room;
    size_t m_open = 0;
    bool m_halted = false;
};

// A file as the walk met it: opened below `folder` by its own name (from the
// project's descriptor when null).
struct QueuedFile {
    std::string path;
    size_t nameAt = 0;
    const UniqueFd *folder = nullptr;
};

// Files the walk handed on at once, in walk order from the walk index `first`.
// Invariant: every non-null `folder` of `files` is held by `folders`, each
// once for the batch rather than once for each file.
struct Batch {
    size_t first = 0;
    std::vector<QueuedFile> files;
    std::vector<std::shared_ptr<const UniqueFd>> folders;

    // The handle this batch holds on a folder of its files (null for null).
    std::shared_ptr<const UniqueFd> heldFolder(const UniqueFd *folder) const;
    // Cuts off the files from `at` on into a batch of their own (which holds
    // the same folders).
    Batch splitOff(size_t at);
};

// One range of a big file, for any worker to search.
struct RangeJob {
    std::shared_ptr<RangedFile> file;
    size_t part = 0;
};

// The work queue between the walk and the reading threads. The walk pushes
// batches; a worker takes a range before a batch (a big file's ranges are
// waited for by the collector, and idle workers share them out), and a batch
// in the order it was queued. A worker busy with a big file gives the rest of
// its batch back, first in line.
// Invariants: a worker is sent home (`take` gives nothing) only when halted,
// or when the walk is over and no batch is queued or being searched and no
// big file has ranges outstanding: a batch being searched may still cut a
// file into ranges. Every state that can let a waiting worker go on wakes
// one: a queued batch one worker, new ranges, the walk's end, the last batch
// or big file done and the halt all of them. Once halted nothing more is
// queued and what is queued is never handed out.
class BatchScheduler {
public:
    using Job = std::variant<std::monostate, RangeJob, Batch>;

    BatchScheduler() = default;
    BatchScheduler(const BatchScheduler &) = delete;
    BatchScheduler &operator=(const BatchScheduler &) = delete;

    // From the walk: queues the batch; false once halted (the batch is left).
    bool push(Batch &&batch);
    // From the walk: no batch comes after this one (given unless halted).
    void closeWalk(Batch &&last);
    // From a worker: the rest of its batch, for the others first.
    void giveBack(Batch &&rest);
    // From a worker: ranges 1 and on of a file it searches range 0 of; the
    // file stays outstanding until `rangesDone`.
    void addRanges(const std::shared_ptr<RangedFile> &file);
    void rangesDone();
    // From a worker: the batch `take` gave it is searched.
    void batchDone();
    // Waits for work; nothing when the worker should leave.
    Job take();
    // Ends the search: every worker leaves at its next look.
    void halt();
    // Whether it was halted, read without the lock (between two files).
    bool halted() const { return m_halting.load(std::memory_order_relaxed); }

private:
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<Batch> m_pending;
    std::deque<RangeJob> m_ranges;
    size_t m_batchesInFlight = 0;
    size_t m_rangedInFlight = 0;
    bool m_walkDone = false;
    bool m_halt = false;
    std::atomic<bool> m_halting{false};
};

} // namespace tandro::grep
