// A big file's ranges searched by several threads, and their hits joined by the thread that ends last.
#include "agent/tools/GrepRanges.h"

#include "base/ProjectRoot.h"

#include <utility>

namespace tandro::grep {

RangedFile::RangedFile(size_t index, std::string path, size_t nameAt, std::shared_ptr<const UniqueFd> folder,
                       std::uint64_t size, std::uint64_t rangeBytes)
    : m_index(index), m_path(std::move(path)), m_nameAt(nameAt), m_folder(std::move(folder)), m_rangeBytes(rangeBytes),
      m_parts(size_t((size + rangeBytes - 1) / rangeBytes))
{
}

FileHits RangedFile::searchFirst(const SearchShared &shared, Matcher &matcher, ChunkedFile &file)
{
    FileHits hits = searchRange(shared, matcher, file, 0, m_rangeBytes);
    if (hits.skipped != FileHits::Skip::none)
        m_skipped = true;
    return hits;
}

FileHits RangedFile::searchPart(size_t part, const SearchShared &shared, Matcher &matcher, std::vector<char> &buffer)
{
    FileHits hits;
    ChunkedFile file(buffer);
    if (shared.shouldEnd())
        hits.outOfTime = true;
    else if (m_skipped.load(std::memory_order_relaxed))
        hits.skipped = FileHits::Skip::quietly; // another range found why; its reason is kept
    else if (!file.open(shared.project, m_path, m_nameAt, m_folder.get()))
        hits.skipped = skipOfUnopened(file);
    else
        hits = searchRange(shared, matcher, file, part * m_rangeBytes, (part + 1) * m_rangeBytes);
    if (hits.skipped != FileHits::Skip::none)
        m_skipped = true;
    return hits;
}

std::optional<RangedFile::Joined> RangedFile::finish(size_t part, FileHits hits, size_t limit, size_t bound)
{
    {
        std::lock_guard lock(m_mutex);
        m_parts[part] = std::move(hits);
        if (++m_done < m_parts.size())
            return std::nullopt;
    }
    // The last range: no other thread touches the parts or the path again.
    return Joined{joinRanges(m_parts, limit, bound), std::move(m_path)};
}

} // namespace tandro::grep
