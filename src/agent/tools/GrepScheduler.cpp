// The folder descriptor budget, the batches of files and the queue the reading threads take work from.
#include "agent/tools/GrepScheduler.h"

#include "base/ProjectRoot.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tandro::grep {

bool FolderBudget::tryAcquire()
{
    std::lock_guard lock(m_mutex);
    if (m_open >= m_bound)
        return false;
    ++m_open;
    return true;
}

bool FolderBudget::acquire()
{
    std::unique_lock lock(m_mutex);
    // A halt also ends the wait, even with the budget full, so the flag is looked at again before
    // anything is counted.
    m_room.wait(lock, [&] { return m_halted || m_open < m_bound; });
    if (m_halted)
        return false;
    ++m_open;
    return true;
}

std::shared_ptr<const UniqueFd> FolderBudget::hold(std::shared_ptr<const UniqueFd> folder)
{
    const UniqueFd *raw = folder.get();
    // The handle points at the same descriptor but has a count of its own. Its deleter frees
    // nothing itself: it gives the room back, while the captured `keep` holds the folder open
    // until then.
    return std::shared_ptr<const UniqueFd>(raw, [this, keep = std::move(folder)](const UniqueFd *) { release(); });
}

void FolderBudget::release()
{
    {
        std::lock_guard lock(m_mutex);
        --m_open;
    }
    m_room.notify_one();
}

void FolderBudget::halt()
{
    {
        std::lock_guard lock(m_mutex);
        m_halted = true;
    }
    m_room.notify_all();
}

std::shared_ptr<const UniqueFd> Batch::heldFolder(const UniqueFd *folder) const
{
    if (!folder)
        return nullptr;
    const auto held = std::find_if(folders.begin(), folders.end(), [&](const auto &one) { return one.get() == folder; });
    return held == folders.end() ? nullptr : *held;
}

Batch Batch::splitOff(size_t at)
{
    // With `first` 40, ten files and `at` 3, the rest starts at walk index 43 with seven files and
    // three stay here. The folders are copied, not moved, because the files of both halves point
    // into them.
    Batch rest{first + at,
               {std::make_move_iterator(files.begin() + std::ptrdiff_t(at)), std::make_move_iterator(files.end())},
               folders};
    files.resize(at);
    return rest;
}

bool BatchScheduler::push(Batch &&batch)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_halt)
            return false;
        m_pending.push_back(std::move(batch));
    }
    m_work.notify_one();
    return true;
}

void BatchScheduler::closeWalk(Batch &&last)
{
    {
        std::lock_guard lock(m_mutex);
        // An empty last batch is not queued, so no worker is woken to search nothing.
        if (!m_halt && !last.files.empty())
            m_pending.push_back(std::move(last));
        m_walkDone = true;
    }
    m_work.notify_all();
}

void BatchScheduler::giveBack(Batch &&rest)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_front(std::move(rest));
    }
    m_work.notify_one();
}

void BatchScheduler::addRanges(const std::shared_ptr<RangedFile> &file)
{
    {
        std::lock_guard lock(m_mutex);
        // Counted once for the file, not for each range, and under the lock that queues them, so
        // no worker finds the ranges taken and the file not yet outstanding.
        ++m_rangedInFlight;
        for (size_t part = 1; part < file->parts(); ++part)
            m_ranges.push_back({file, part});
    }
    m_work.notify_all();
}

void BatchScheduler::rangesDone()
{
    {
        std::lock_guard lock(m_mutex);
        --m_rangedInFlight;
    }
    m_work.notify_all();
}

void BatchScheduler::batchDone()
{
    bool last = false;
    {
        std::lock_guard lock(m_mutex);
        // Before the walk is over nobody may leave, so no wake is needed here; `closeWalk` wakes
        // them later.
        last = --m_batchesInFlight == 0 && m_walkDone;
    }
    if (last)
        m_work.notify_all(); // the others may leave now
}

BatchScheduler::Job BatchScheduler::take()
{
    std::unique_lock lock(m_mutex);
    m_work.wait(lock, [&] {
        return m_halt || !m_ranges.empty() || !m_pending.empty() ||
               (m_walkDone && m_rangedInFlight == 0 && m_batchesInFlight == 0);
    });
    if (m_halt)
        return {};
    if (!m_ranges.empty()) {
        RangeJob range = std::move(m_ranges.front());
        m_ranges.pop_front();
        return range;
    }
    if (!m_pending.empty()) {
        Batch batch = std::move(m_pending.front());
        m_pending.pop_front();
        // Counted under the same lock that empties the queue: otherwise another worker could see
        // no work left and leave while this batch may still add ranges.
        ++m_batchesInFlight;
        return batch;
    }
    return {}; // the walk is over and no range can come
}

void BatchScheduler::halt()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so that a worker about to sleep in `take` cannot miss the wake;
        // `m_halting` repeats it for `halted`, which takes no lock.
        m_halt = true;
        m_halting = true;
    }
    m_work.notify_all();
}

} // namespace tandro::grep
