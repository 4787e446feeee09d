// The grep's patterns and their checks, and grepProject: the walk, the reading threads and the listing.
#include "agent/tools/ProjectSearch.h"

#include "agent/tools/GrepCollector.h"
#include "agent/tools/GrepFileSearch.h"
#include "agent/tools/GrepRanges.h"
#include "agent/tools/GrepScheduler.h"
#include "agent/tools/ProjectWalk.h"
#include "base/ProjectRoot.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace tandro {

namespace {

// The pieces, empty ones dropped, each trimmed of spaces and tabs.
QStringList trimmedPieces(const QStringList &pieces)
{
    QStringList patterns;
    for (const QString &piece : pieces) {
        if (piece.isEmpty())
            continue;
        qsizetype from = 0;
        qsizetype to = piece.size();
        while (from < to && (piece[from] == QLatin1Char(' ') || piece[from] == QLatin1Char('\t')))
            ++from;
        while (to > from && (piece[to - 1] == QLatin1Char(' ') || piece[to - 1] == QLatin1Char('\t')))
            --to;
        patterns.append(piece.mid(from, to - from));
    }
    return patterns;
}

} // namespace

QStringList searchPatterns(const QString &query)
{
    return trimmedPieces(query.split(QLatin1Char('|')));
}

QStringList grepPatterns(const QString &query)
{
    QStringList pieces;
    qsizetype start = 0;
    int depth = 0;
    bool inClass = false;
    const qsizetype size = query.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = query[i];
        if (c == u'\\') {
            ++i; // the escaped character is literal, whatever it is
            continue;
        }
        if (inClass) {
            if (c == u'[' && i + 1 < size && query[i + 1] == u':') {
                // A named class, "[:alpha:]", inside the brackets.
                const qsizetype end = query.indexOf(QStringLiteral(":]"), i + 2);
                if (end >= 0)
                    i = end + 1;
            } else if (c == u']') {
                inClass = false;
            }
            continue;
        }
        if (c == u'[') {
            inClass = true;
            // A "]" first in the brackets (after a "^") is one of its characters.
            if (i + 1 < size && query[i + 1] == u'^')
                ++i;
            if (i + 1 < size && query[i + 1] == u']')
                ++i;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            depth = std::max(0, depth - 1);
        } else if (c == u'|' && depth == 0) {
            pieces.append(query.mid(start, i - start));
            start = i + 1;
        }
    }
    pieces.append(query.mid(start));
    return trimmedPieces(pieces);
}

std::optional<QString> grepPatternError(const QString &pattern)
{
    if (pattern.isEmpty())
        return std::nullopt; // matches nothing, as an empty piece of the query should
    const QByteArray utf8 = pattern.toUtf8();
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_compile_context *context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_ANY);
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.constData()), size_t(utf8.size()),
                                     PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE, &error, &offset, context);
    pcre2_compile_context_free(context);
    if (code) {
        pcre2_code_free(code);
        return std::nullopt;
    }
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(error, message, sizeof message) < 0)
        return QStringLiteral("it does not compile");
    return QString::fromUtf8(reinterpret_cast<const char *>(message));
}

namespace grep {
namespace {

// The folder descriptors held for files not yet searched: the walk waits
// while this many are open, so a wide tree never runs out of descriptors.
constexpr size_t folderBound = 128;
// The files the walk hands on at once, and the size from which a file is
// searched only after the rest of its batch has been given back.
constexpr size_t batchFiles = 64;
constexpr std::uint64_t givesBackFrom = std::uint64_t(256) << 10;

// Runs the project's walk (on a thread of its own) and hands its files on to
// the scheduler in batches of `batchFiles` as it meets them.
// Invariants: batches go out in walk order, each `first` following on from
// the last; every file holds, through its batch, a handle on its folder's
// descriptor counted by the budget, so the folders of files not yet searched
// stay within it; before it waits for room the walk hands on the batch it is
// filling (its files may hold the very descriptors it waits for). However
// the walk ends (its end or a halt), the scheduler and the results are told.
class WalkFeeder {
public:
    WalkFeeder(const ProjectRoot &project, FolderBudget &budget, BatchScheduler &scheduler, InOrderResults &results,
               const std::function<bool()> &keepWalking)
        : m_project(project), m_budget(budget), m_scheduler(scheduler), m_results(results), m_keepWalking(keepWalking)
    {
    }

    void run(std::vector<UnreadFolder> &unread)
    {
        walkProject(
            m_project, WalkRules::grep, [this](WalkedFile &&file) { return take(std::move(file)); }, &unread,
            m_keepWalking);
        m_counted.reset();
        m_scheduler.closeWalk(numbered());
        m_results.walkEnded(m_walked);
    }

private:
    // The batch being filled, given its place in the walk; a new one begun.
    Batch numbered()
    {
        Batch batch = std::exchange(m_batch, {});
        batch.first = m_walked;
        m_walked += batch.files.size();
        return batch;
    }

    bool handOn() { return m_batch.files.empty() || m_scheduler.push(numbered()); }

    bool take(WalkedFile &&file)
    {
        if (file.folder && file.folder.get() != m_lastFolder) {
            m_counted.reset(); // no longer held by the walk itself
            if (!m_budget.tryAcquire()) {
                if (!handOn() || !m_budget.acquire())
                    return false;
            }
            m_lastFolder = file.folder.get();
            // Counted until the last file that holds it is searched.
            m_counted = m_budget.hold(file.folder);
        }
        if (file.folder && (m_batch.folders.empty() || m_batch.folders.back() != m_counted))
            m_batch.folders.push_back(m_counted);
        if (m_batch.files.empty())
            m_batch.files.reserve(batchFiles);
        m_batch.files.push_back({std::move(file.path), file.nameAt, file.folder ? m_lastFolder : nullptr});
        return m_batch.files.size() < batchFiles || handOn();
    }

    const ProjectRoot &m_project;
    FolderBudget &m_budget;
    BatchScheduler &m_scheduler;
    InOrderResults &m_results;
    const std::function<bool()> &m_keepWalking;
    const UniqueFd *m_lastFolder = nullptr;
    std::shared_ptr<const UniqueFd> m_counted;
    Batch m_batch;
    size_t m_walked = 0; // files handed on
};

// One reading thread: takes a range or a batch at a time from the scheduler
// until it is sent home, and leaves the outcomes with the results.
// Invariants: a batch's outcomes go on at once, after its folders' handles
// are let go (or earlier, before a big file: what is finished goes on while
// that one is searched, and the rest of the batch goes back for the others);
// every file it takes gives exactly one outcome unless the search is halted;
// a file it cuts into ranges is queued before its first range is searched,
// so idle workers take the others up.
class SearchWorker {
public:
    SearchWorker(const SearchShared &shared, BatchScheduler &scheduler, InOrderResults &results, int threads)
        : m_shared(shared), m_scheduler(scheduler), m_results(results), m_threads(threads),
          m_rangeBytes(std::max<std::uint64_t>(shared.options.rangeBytes, 1)),
          m_matcher(shared.expressions, shared.options.matchLimit)
    {
    }

    void run()
    {
        while (true) {
            BatchScheduler::Job job = m_scheduler.take();
            if (auto *range = std::get_if<RangeJob>(&job)) {
                finishRange(*range->file, range->part,
                            range->file->searchPart(range->part, m_shared, m_matcher, m_buffer));
            } else if (auto *batch = std::get_if<Batch>(&job)) {
                searchBatch(*batch);
                job = {}; // the folders' descriptors are released before the hits go on
                m_results.publish(m_finished);
                m_scheduler.batchDone();
            } else {
                return;
            }
        }
    }

private:
    void searchBatch(Batch &batch)
    {
        for (size_t at = 0; at < batch.files.size() && !m_scheduler.halted(); ++at) {
            const size_t index = batch.first + at;
            QueuedFile &queued = batch.files[at];
            if (m_shared.shouldEnd()) {
                FileHits hits;
                hits.outOfTime = true;
                m_finished.emplace_back(index, Outcome{std::move(hits), std::move(queued.path)});
                continue;
            }
            ChunkedFile file(m_buffer);
            if (!file.open(m_shared.project, queued.path, queued.nameAt, queued.folder)) {
                m_finished.emplace_back(index, Outcome{FileHits::skippedAs(skipOfUnopened(file)), std::move(queued.path)});
                continue;
            }
            if (file.size() >= givesBackFrom) {
                // The files after this one go back for the other workers,
                // and the hits so far on to the collector.
                if (at + 1 < batch.files.size())
                    m_scheduler.giveBack(batch.splitOff(at + 1));
                m_results.publish(m_finished);
            }
            if (RangedFile::worthCutting(file.size(), m_rangeBytes, m_threads)) {
                if (file.startsBinary()) {
                    m_finished.emplace_back(index, Outcome{FileHits::skippedAs(FileHits::Skip::quietly), std::move(queued.path)});
                    continue;
                }
                const auto ranged = std::make_shared<RangedFile>(index, std::move(queued.path), queued.nameAt,
                                                                 batch.heldFolder(queued.folder), file.size(), m_rangeBytes);
                m_scheduler.addRanges(ranged);
                finishRange(*ranged, 0, ranged->searchFirst(m_shared, m_matcher, file));
                continue;
            }
            m_finished.emplace_back(index, Outcome{searchRange(m_shared, m_matcher, file), std::move(queued.path)});
        }
    }

    void finishRange(RangedFile &file, size_t part, FileHits hits)
    {
        const size_t bound = size_t(std::max<qsizetype>(m_shared.options.listingLimitBytes, 0));
        auto joined = file.finish(part, std::move(hits), size_t(m_shared.options.limit), bound);
        if (!joined)
            return;
        InOrderResults::Finished whole;
        whole.emplace_back(file.index(), Outcome{std::move(joined->hits), std::move(joined->path)});
        m_results.publish(whole);
        m_scheduler.rangesDone();
    }

    const SearchShared &m_shared;
    BatchScheduler &m_scheduler;
    InOrderResults &m_results;
    const int m_threads;
    const std::uint64_t m_rangeBytes;
    Matcher m_matcher;
    std::vector<char> m_buffer; // reused for every file
    InOrderResults::Finished m_finished;
};

} // namespace
} // namespace grep

// The walk runs on a thread of its own and hands the files on in batches as
// it meets them (WalkFeeder); the reading threads take a batch or a big
// file's range at a time (BatchScheduler, SearchWorker, RangedFile) and this
// thread takes the outcomes in walk order (InOrderResults) into the result
// (ListingCollector), halting the others once it has enough: the outcome does
// not depend on the threads.
ProjectGrepResult grepProject(const QString &projectPath, const QStringList &patterns, const ProjectGrepOptions &options,
                              std::stop_token stop)
{
    using namespace grep;
    ProjectGrepResult result;
    const Expressions expressions(patterns);
    if (expressions.list().empty() || options.limit < 1)
        return result;
    // The walk and every read go through the project's descriptor.
    const std::shared_ptr<const ProjectRoot> project = ProjectRoot::open(projectRootText(projectPath));
    if (!project) {
        result.note = unreadProjectNote(projectRootText(projectPath), errno);
        return result;
    }
    // Folders the walk could not read, named in the note; the walk's own.
    std::vector<UnreadFolder> unreadFolders;

    SearchShared shared{expressions, options, *project, {}, projectRootText(projectPath),
                        SteadyClock::now() + options.timeBudget, stop};
    shared.root = QFile::encodeName(shared.rootText).toStdString();
    if (shared.root.empty() || shared.root.back() != '/')
        shared.root.push_back('/');

    // The processors this process may run on (its affinity), not the machine's.
    const int available = std::max(1, QThread::idealThreadCount());
    const int threadCount = std::clamp(options.threads > 0 ? options.threads : available, 1, 16);

    // In this order: the budget outlives every handle on a folder (held by
    // the scheduler's batches and ranges too).
    FolderBudget folders(folderBound);
    BatchScheduler scheduler;
    InOrderResults results;
    // Asked before each folder: a Stop or a spent budget ends the walk even
    // where it meets no file (the readers look at both for each file).
    std::atomic<bool> walkCut = false;
    const std::function<bool()> keepWalking = [&shared, &walkCut] {
        if (!shared.shouldEnd())
            return true;
        walkCut.store(true, std::memory_order_relaxed);
        return false;
    };
    std::thread walker([&] { WalkFeeder(*project, folders, scheduler, results, keepWalking).run(unreadFolders); });
    std::vector<std::thread> threads;
    threads.reserve(size_t(threadCount));
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back([&] { SearchWorker(shared, scheduler, results, threadCount).run(); });

    ListingCollector collector(result, shared, stop);
    std::vector<Outcome> drained; // the outcomes ready in walk order, taken at once
    bool searchedAll = false;
    for (bool going = true; going;) {
        results.takeNext(drained);
        if (drained.empty()) {
            searchedAll = true; // every file the walk met was searched
            break;
        }
        for (Outcome &outcome : drained) {
            if (!collector.collect(outcome.hits, outcome.path)) {
                going = false;
                break;
            }
        }
    }
    if (searchedAll && walkCut.load(std::memory_order_relaxed) && !result.endedEarly) {
        // Every file met was searched, but the walk was ended before its
        // end (told before the results were: no race): the listing says so
        // as a reader's own halt would.
        FileHits halted;
        halted.outOfTime = true;
        collector.collect(halted, {});
    }
    collector.finish();
    scheduler.halt();
    folders.halt();
    walker.join();
    for (auto &t : threads)
        t.join();
    // After the walk has ended: the folders it could not read.
    if (const QString line = unreadFoldersNote(unreadFolders); !line.isEmpty())
        result.note = result.note.isEmpty() ? line : result.note + QLatin1Char('\n') + line;
    return result;
}

} // namespace tandro
