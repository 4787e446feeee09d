#include "agent/tools/ProjectSearch.h"

#include "agent/tools/GrepFileSearch.h"
#include "agent/tools/ProjectWalk.h"
#include "base/ProjectRoot.h"

#include <QFile>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// Why a file of the walk could not be opened for the search: gone since the
// walk (not counted), not a regular file any more (not counted), or not readable.
grep::FileHits::Skip skipOfUnopened(const grep::ChunkedFile &file)
{
    using Skip = grep::FileHits::Skip;
    switch (file.openError()) {
    case 0:
    case ENOENT:
        return Skip::quietly;
    case ENAMETOOLONG:
        return Skip::nameTooLong;
    default:
        return Skip::unreadable;
    }
}

} // namespace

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

    // The walk runs on a thread of its own and hands the files on in batches
    // as it meets them. Workers take a batch at a time, search its files in
    // walk order and leave each file's hits in its slot, a batch's at once;
    // this thread collects the results in order and stops the others once it
    // has enough, so the outcome does not depend on the threads. Batches keep
    // the locks and wake-ups to one per batch rather than one per file, which
    // would grow costlier with every thread added. A worker that meets a
    // file big enough to keep it busy gives the rest of its batch back for
    // the others. A big file is cut into ranges that idle workers take up
    // before the next batch. Everything below is guarded by `mutex`.
    const size_t limit = size_t(options.limit);
    std::mutex mutex;
    std::condition_variable work;  // a batch, a range, the walk's end or the halt for the workers
    std::condition_variable ready; // the result the collector waits for, or the walk's end
    std::condition_variable room;  // a folder's descriptor released, or the halt, for the walk
    bool halt = false;
    std::atomic<bool> halting{false}; // `halt`, read without the lock between two files
    bool walkDone = false;
    size_t walked = 0; // files the walk handed on
    // The folder descriptors held for files not yet searched: the walk waits
    // while this many are open, so a wide tree never runs out of descriptors.
    constexpr size_t folderBound = 128;
    size_t openFolders = 0;
    // The files the walk hands on at once, and the size from which a file is
    // searched only after the rest of its batch has been given back.
    constexpr size_t batchFiles = 64;
    constexpr std::uint64_t givesBackFrom = std::uint64_t(256) << 10;
    struct Outcome {
        FileHits hits;
        std::string path;
    };
    // A file as the walk met it: opened below `folder` by its own name (from
    // the project's descriptor when null).
    struct QueuedFile {
        std::string path;
        size_t nameAt = 0;
        const UniqueFd *folder = nullptr;
    };
    struct Batch {
        size_t first = 0; // the walk index of its first file
        std::vector<QueuedFile> files;
        // The folders' descriptors its files are opened below, held once for
        // the batch rather than once for each file.
        std::vector<std::shared_ptr<const UniqueFd>> folders;
    };
    std::deque<std::optional<Outcome>> results; // from file `collected` on
    size_t collected = 0;
    size_t waitingFor = 0; // the file the collector waits for
    std::deque<Batch> pending;
    std::deque<std::pair<std::shared_ptr<SplitFile>, size_t>> ranges;
    size_t splitsInFlight = 0;
    // Batches taken by a worker and not yet done: any of them may still cut a
    // big file into ranges, so no worker leaves while one is.
    size_t batchesInFlight = 0;

    // The listing is built as the text it is returned as, never held twice.
    QString &listing = result.listing;
    size_t listingBytes = 0; // its UTF-8 size
    QStringDecoder toUtf16(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);

    // The processors this process may run on (its affinity), not the machine's.
    const int available = std::max(1, QThread::idealThreadCount());
    const int threadCount = std::clamp(options.threads > 0 ? options.threads : available, 1, 16);

    using Finished = std::vector<std::pair<size_t, Outcome>>; // by walk index
    auto publish = [&](Finished &finished) {
        if (finished.empty())
            return;
        bool awaited = false;
        {
            std::lock_guard lock(mutex);
            for (auto &[index, outcome] : finished) {
                const size_t slot = index - collected;
                if (results.size() <= slot)
                    results.resize(slot + 1);
                results[slot] = std::move(outcome);
                awaited = awaited || index == waitingFor;
            }
        }
        finished.clear();
        if (awaited)
            ready.notify_one();
    };
    auto finishRange = [&](const std::shared_ptr<SplitFile> &split, size_t part, FileHits hits) {
        bool complete = false;
        {
            std::lock_guard lock(split->mutex);
            split->parts[part] = std::move(hits);
            complete = ++split->done == split->parts.size();
        }
        if (!complete)
            return;
        Finished joined;
        joined.emplace_back(split->index,
                            Outcome{joinRanges(split->parts, limit, size_t(std::max<qsizetype>(options.listingLimitBytes, 0))),
                                    split->path});
        publish(joined);
        {
            std::lock_guard lock(mutex);
            --splitsInFlight;
        }
        work.notify_all();
    };
    const std::uint64_t rangeBytes = std::max<std::uint64_t>(options.rangeBytes, 1);
    auto searchPart = [&](Matcher &matcher, std::vector<char> &buffer, const std::shared_ptr<SplitFile> &split,
                          size_t part) {
        FileHits hits;
        ChunkedFile file(buffer);
        if (shared.shouldEnd())
            hits.outOfTime = true;
        else if (split->skipped.load(std::memory_order_relaxed))
            hits.skipped = FileHits::Skip::quietly; // another range found why; its reason is kept
        else if (!file.open(shared.project, split->path, split->nameAt, split->folder.get()))
            hits.skipped = skipOfUnopened(file);
        else
            hits = searchRange(shared, matcher, file, part * rangeBytes, (part + 1) * rangeBytes);
        if (hits.skipped != FileHits::Skip::none)
            split->skipped = true;
        finishRange(split, part, std::move(hits));
    };
    auto skippedAs = [](FileHits::Skip why) {
        FileHits hits;
        hits.skipped = why;
        return hits;
    };

    auto worker = [&] {
        Matcher matcher(expressions, options.matchLimit);
        std::vector<char> buffer;
        Finished finished;
        while (true) {
            std::optional<std::pair<std::shared_ptr<SplitFile>, size_t>> range;
            Batch batch;
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [&] {
                    return halt || !ranges.empty() || !pending.empty() ||
                           (walkDone && splitsInFlight == 0 && batchesInFlight == 0);
                });
                if (halt)
                    break;
                if (!ranges.empty()) {
                    range = std::move(ranges.front());
                    ranges.pop_front();
                } else if (!pending.empty()) {
                    batch = std::move(pending.front());
                    pending.pop_front();
                    ++batchesInFlight;
                } else {
                    break; // the walk is over and no range can come
                }
            }
            if (range) {
                searchPart(matcher, buffer, range->first, range->second);
                continue;
            }
            for (size_t at = 0; at < batch.files.size() && !halting.load(std::memory_order_relaxed); ++at) {
                const size_t index = batch.first + at;
                QueuedFile &walkedOne = batch.files[at];
                if (shared.shouldEnd()) {
                    FileHits hits;
                    hits.outOfTime = true;
                    finished.emplace_back(index, Outcome{std::move(hits), std::move(walkedOne.path)});
                    continue;
                }
                ChunkedFile file(buffer);
                if (!file.open(shared.project, walkedOne.path, walkedOne.nameAt, walkedOne.folder)) {
                    finished.emplace_back(index, Outcome{skippedAs(skipOfUnopened(file)), std::move(walkedOne.path)});
                    continue;
                }
                if (file.size() >= givesBackFrom) {
                    // The files after this one go back for the other workers,
                    // and the hits so far on to the collector.
                    if (at + 1 < batch.files.size()) {
                        Batch rest{index + 1,
                                   {std::make_move_iterator(batch.files.begin() + qsizetype(at + 1)),
                                    std::make_move_iterator(batch.files.end())},
                                   batch.folders};
                        batch.files.resize(at + 1);
                        {
                            std::lock_guard lock(mutex);
                            pending.push_front(std::move(rest));
                        }
                        work.notify_one();
                    }
                    publish(finished);
                }
                if (threadCount > 1 && file.size() > 2 * rangeBytes) {
                    if (file.startsBinary()) {
                        finished.emplace_back(index, Outcome{skippedAs(FileHits::Skip::quietly), std::move(walkedOne.path)});
                        continue;
                    }
                    auto split = std::make_shared<SplitFile>();
                    split->index = index;
                    split->path = std::move(walkedOne.path);
                    split->nameAt = walkedOne.nameAt;
                    if (walkedOne.folder) {
                        const auto held = std::find_if(batch.folders.begin(), batch.folders.end(),
                                                       [&](const auto &folder) { return folder.get() == walkedOne.folder; });
                        split->folder = *held;
                    }
                    split->parts.resize(size_t((file.size() + rangeBytes - 1) / rangeBytes));
                    {
                        std::lock_guard lock(mutex);
                        ++splitsInFlight;
                        for (size_t part = 1; part < split->parts.size(); ++part)
                            ranges.emplace_back(split, part);
                    }
                    work.notify_all();
                    finishRange(split, 0, searchRange(shared, matcher, file, 0, rangeBytes));
                    continue;
                }
                FileHits hits = searchRange(shared, matcher, file);
                finished.emplace_back(index, Outcome{std::move(hits), std::move(walkedOne.path)});
            }
            // The folders' descriptors are released before the hits go on.
            batch = {};
            publish(finished);
            bool last = false;
            {
                std::lock_guard lock(mutex);
                last = --batchesInFlight == 0 && walkDone;
            }
            if (last)
                work.notify_all(); // the others may leave now
        }
    };

    std::thread walker([&] {
        const UniqueFd *lastFolder = nullptr;
        std::shared_ptr<const UniqueFd> counted;
        Batch batch;
        // Hands the batch on; with the lock held.
        const auto handOn = [&] {
            if (batch.files.empty())
                return;
            batch.first = walked;
            walked += batch.files.size();
            pending.push_back(std::move(batch));
            batch = {};
            work.notify_one();
        };
        walkProject(*project, WalkRules::grep, [&](WalkedFile &&file) {
            if (file.folder && file.folder.get() != lastFolder) {
                counted.reset(); // its release takes the lock
                {
                    std::unique_lock lock(mutex);
                    if (openFolders >= folderBound)
                        handOn(); // its files hold descriptors the walk waits for
                    room.wait(lock, [&] { return halt || openFolders < folderBound; });
                    if (halt)
                        return false;
                    ++openFolders;
                }
                lastFolder = file.folder.get();
                // The walk's descriptor, counted until the last file that holds it is searched.
                counted = std::shared_ptr<const UniqueFd>(lastFolder, [&mutex, &openFolders, &room,
                                                                       keep = file.folder](const UniqueFd *) {
                    {
                        std::lock_guard released(mutex);
                        --openFolders;
                    }
                    room.notify_one();
                });
            }
            if (file.folder && (batch.folders.empty() || batch.folders.back() != counted))
                batch.folders.push_back(counted);
            if (batch.files.empty())
                batch.files.reserve(batchFiles);
            batch.files.push_back({std::move(file.path), file.nameAt, file.folder ? lastFolder : nullptr});
            if (batch.files.size() < batchFiles)
                return true;
            std::lock_guard lock(mutex);
            if (halt)
                return false;
            handOn();
            return true;
        }, &unreadFolders);
        counted.reset();
        {
            std::lock_guard lock(mutex);
            if (!halt)
                handOn();
            walkDone = true;
        }
        batch = {}; // left over after a halt
        work.notify_all();
        ready.notify_one();
    });

    std::vector<std::thread> threads;
    threads.reserve(size_t(threadCount));
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back(worker);

    // Files that could not be searched, told in the note (binary files and
    // files that are not UTF-8 are left out without a word, as search tools do).
    size_t unreadable = 0;
    size_t nameTooLong = 0;
    // Entries found so far, listed or left out; the search ends at the limit.
    const auto foundSoFar = [&] { return size_t(result.count) + result.leftOut; };
    // Takes one file's hits into the result, in walk order; false once the search ends.
    const auto collect = [&](FileHits &hits, const std::string &path) {
        if (hits.skipped == FileHits::Skip::unreadable)
            ++unreadable;
        else if (hits.skipped == FileHits::Skip::nameTooLong)
            ++nameTooLong;
        if (hits.skipped != FileHits::Skip::none)
            hits = FileHits{};
        const size_t take = shared.listingFull ? 0 : std::min(hits.entries.size(), limit - foundSoFar());
        size_t listed = 0;
        // Room for the file's entries at once (UTF-16 units are at most the
        // UTF-8 bytes), decoded straight into place; the rest is cut after.
        if (take) {
            const std::string prefix = shared.root + path + ":";
            const qsizetype start = listing.size();
            size_t digits = 0;
            for (size_t i = 0; i < take; ++i)
                for (long long line = hits.entries[i].line; line > 0; line /= 10)
                    ++digits;
            const qsizetype needed = start + qsizetype(hits.entries[take - 1].end + digits + take * (prefix.size() + 3));
            if (needed > listing.capacity())
                listing.reserve(std::max(needed, listing.capacity() + listing.capacity() / 2));
            listing.resize(needed);
            QChar *out = listing.data() + start;
            for (; listed < take; ++listed) {
                const size_t begin = listed ? hits.entries[listed - 1].end : 0;
                const size_t end = hits.entries[listed].end;
                char number[24];
                const auto written = std::to_chars(number, number + sizeof number, hits.entries[listed].line);
                const size_t length = prefix.size() + size_t(written.ptr - number) + 2 + (end - begin) + 1;
                if (options.listingLimitBytes > 0 && listingBytes + length > size_t(options.listingLimitBytes)) {
                    // Full: the files still searched are only counted from now on.
                    shared.listingFull = true;
                    break;
                }
                out = toUtf16.appendToBuffer(out, QByteArrayView(prefix.data(), qsizetype(prefix.size())));
                for (const char *digit = number; digit < written.ptr; ++digit)
                    *out++ = QLatin1Char(*digit);
                *out++ = QLatin1Char(':');
                *out++ = QLatin1Char(' ');
                out = toUtf16.appendToBuffer(out, QByteArrayView(hits.texts.data() + begin, qsizetype(end - begin)));
                *out++ = QLatin1Char('\n');
                listingBytes += length;
                ++result.count;
            }
            listing.resize(out - listing.constData());
        }
        // What this file found beyond what was listed: counted up to the limit.
        const size_t unlisted = std::min(hits.entries.size() - listed + hits.leftOut, limit - foundSoFar());
        if (unlisted > 0) {
            shared.listingFull = true; // an entry of this file was left out, so every later one is
            result.leftOut += unlisted;
            ++result.leftOutFiles;
        }
        if (hits.tooCostly) {
            result.endedEarly = true;
            result.note = QStringLiteral(
                "Search stopped early: an expression needed too many steps to match a line. Only the matches found "
                "before that are listed; try a simpler expression.");
            return false;
        }
        if (hits.outOfTime) {
            result.endedEarly = true;
            result.note = stop.stop_requested()
                              ? QStringLiteral("Search stopped early: it was cancelled.")
                              : QStringLiteral("Search stopped early: it ran out of time. Only the matches found "
                                               "before that are listed; try a narrower expression.");
            return false;
        }
        return foundSoFar() < limit;
    };
    // The results ready in walk order, taken at once.
    std::vector<Outcome> drained;
    bool ended = false;
    for (size_t index = 0; !ended;) {
        drained.clear();
        {
            std::unique_lock lock(mutex);
            waitingFor = index;
            ready.wait(lock, [&] { return (!results.empty() && results.front()) || (walkDone && index >= walked); });
            while (!results.empty() && results.front()) {
                drained.push_back(std::move(*results.front()));
                results.pop_front();
                ++collected;
            }
        }
        if (drained.empty())
            break; // every file was searched
        index += drained.size();
        for (Outcome &outcome : drained) {
            if (!collect(outcome.hits, outcome.path)) {
                ended = true;
                break;
            }
        }
    }
    if (result.leftOut > 0) {
        const QString leftOut =
            QStringLiteral("The listing reached the size limit of one result: %1 more match(es) in %2 file(s) were "
                           "left out. Narrow the query, pass a smaller limit or search for a longer text.")
                .arg(result.leftOut)
                .arg(result.leftOutFiles);
        result.note = result.note.isEmpty() ? leftOut : leftOut + QLatin1Char('\n') + result.note;
    }
    if (const size_t skipped = unreadable + nameTooLong) {
        QStringList why;
        if (unreadable)
            why.append(QStringLiteral("unreadable"));
        if (nameTooLong)
            why.append(QStringLiteral("name too long"));
        const QString line = QStringLiteral("%1 %2 skipped: %3")
                                 .arg(skipped)
                                 .arg(skipped == 1 ? QStringLiteral("file") : QStringLiteral("files"), why.join(QStringLiteral(", ")));
        result.note = result.note.isEmpty() ? line : result.note + QLatin1Char('\n') + line;
    }
    {
        std::lock_guard lock(mutex);
        halt = true;
        halting = true;
    }
    work.notify_all();
    room.notify_all();
    walker.join();
    for (auto &t : threads)
        t.join();
    // After the walk has ended: the folders it could not read.
    if (const QString line = unreadFoldersNote(unreadFolders); !line.isEmpty())
        result.note = result.note.isEmpty() ? line : result.note + QLatin1Char('\n') + line;
    return result;
}

} // namespace tandro
