// The project search's results put back in walk order and collected into the tool's listing and note.
#pragma once

// The search's results put back into walk order (`InOrderResults`) and taken
// into the tool's listing and note (`ListingCollector`). Neither knows how the
// files were found or shared out.
#include "agent/tools/GrepFileSearch.h"
#include "agent/tools/ProjectSearch.h"

#include <QString>
#include <QStringDecoder>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tandro::grep {

// One file's hits, and its path relative to the project.
struct Outcome {
    FileHits hits;
    std::string path;
};

// The reading threads leave each file's outcome in its slot by walk index, in
// any order; one collector takes them out in walk order.
// Invariants: slot i of `m_slots` belongs to file `m_taken + i`, and each is
// filled once; the collector is woken when the file it waits for arrives
// (the lowest not yet taken) or once the walk's count is known, never for a
// later file alone. The collector's wait ends only when that file's outcome
// is there or every file the walk handed on has been taken.
class InOrderResults {
public:
    using Finished = std::vector<std::pair<size_t, Outcome>>; // by walk index

    // From a worker: the outcomes it finished, moved out (`finished` is left empty).
    void publish(Finished &finished);
    // From the walk: it handed on `files` files in all.
    void walkEnded(size_t files);
    // Waits for the next outcomes in walk order and moves all that are ready
    // into `out`, which is left empty once every file has been taken.
    void takeNext(std::vector<Outcome> &out);

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::optional<Outcome>> m_slots;
    size_t m_taken = 0;
    std::optional<size_t> m_walked; // known once the walk is over
};

// Builds the result from the files' hits in walk order: the listing, up to
// `limit` entries and `listingLimitBytes` of UTF-8, then only counted; the
// files it could not read; why the search ended early.
// Invariants: `count + leftOut` never passes the limit; once an entry is left
// out of the listing (or the listing is full) no later one is listed, and the
// shared `listingFull` says so to the reading threads; the listing's UTF-8
// size is `m_listingBytes`.
class ListingCollector {
public:
    ListingCollector(ProjectGrepResult &result, SearchShared &shared, std::stop_token stop);

    // Takes one file's hits into the result; false once the search ends (the
    // limit reached, a stop, the time budget or a too costly expression).
    bool collect(FileHits &hits, const std::string &path);
    // The note's lines for what was left out and skipped, after the last file.
    void finish();

private:
    size_t foundSoFar() const { return size_t(m_result.count) + m_result.leftOut; }
    void list(FileHits &hits, const std::string &path, size_t take, size_t &listed);

    ProjectGrepResult &m_result;
    SearchShared &m_shared;
    std::stop_token m_stop;
    const size_t m_limit;
    size_t m_listingBytes = 0;
    QStringDecoder m_toUtf16{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    // Files that could not be searched, told in the note (binary files and
    // files that are not UTF-8 are left out without a word, as search tools do).
    size_t m_unreadable = 0;
    size_t m_nameTooLong = 0;
};

} // namespace tandro::grep
