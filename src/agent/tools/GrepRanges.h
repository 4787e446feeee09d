// RangedFile: a big file searched in ranges by several reading threads at once, hits joined into one.
#pragma once

// A big file searched in ranges by several reading threads at once, its
// ranges' hits joined into the file's own.
#include "agent/tools/GrepFileSearch.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandro::grep {

// A file cut into ranges of `rangeBytes` (each holds the lines that begin in
// it, `ChunkedFile::limitTo`), searched in any order by any threads.
// Invariants: each range's hits are kept once, by the thread that searched
// it; the thread that keeps the last of them, and only that one, gets the
// joined hits, the same as one search of the whole file. Once a range finds
// the file binary or unreadable the ranges not yet begun are not read (the
// graver reason wins in the join). The descriptor of the file's folder is
// held until the last range is done.
class RangedFile {
public:
    // Whether a file of `size` bytes is searched in ranges: when more than
    // one thread reads and it holds more than two ranges.
    static bool worthCutting(std::uint64_t size, std::uint64_t rangeBytes, int threads)
    {
        return threads > 1 && size > 2 * rangeBytes;
    }

    RangedFile(size_t index, std::string path, size_t nameAt, std::shared_ptr<const UniqueFd> folder,
               std::uint64_t size, std::uint64_t rangeBytes);
    RangedFile(const RangedFile &) = delete;
    RangedFile &operator=(const RangedFile &) = delete;

    // The file's index in the walk.
    size_t index() const { return m_index; }
    size_t parts() const { return m_parts.size(); }

    // Searches range 0 through the file as the cutting thread opened it.
    FileHits searchFirst(const SearchShared &shared, Matcher &matcher, ChunkedFile &file);
    // Searches range `part`, opening the file again below its folder.
    FileHits searchPart(size_t part, const SearchShared &shared, Matcher &matcher, std::vector<char> &buffer);
    // Keeps a range's hits; when it was the last range, the file's hits
    // joined (numbers continued, cut at `limit` entries and past `bound`
    // bytes of texts as `joinRanges` does) and its path.
    struct Joined {
        FileHits hits;
        std::string path;
    };
    std::optional<Joined> finish(size_t part, FileHits hits, size_t limit, size_t bound);

private:
    const size_t m_index;
    std::string m_path; // relative to the project
    const size_t m_nameAt; // where the file's own name begins in it
    const std::shared_ptr<const UniqueFd> m_folder; // the walk's, when it gave one
    const std::uint64_t m_rangeBytes;
    std::atomic<bool> m_skipped{false};
    std::mutex m_mutex; // guards the two below
    std::vector<std::optional<FileHits>> m_parts;
    size_t m_done = 0;
};

} // namespace tandro::grep
