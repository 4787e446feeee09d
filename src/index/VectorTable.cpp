// Loading the vectors in one pass, applying writes in place, and scoring rows by cosine across threads.
#include "index/VectorTable.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace tandro {

namespace {

// Holds the embeddings of the indexed files in memory and finds the rows most similar to a query
// vector. All floats lie in one array, while parallel arrays give each row's id, offset, length
// and norm, sorted by ascending id. refresh loads everything from the database, apply carries a
// single later write into the arrays, and topMatches scores the rows. The write generation ties
// the table to the database state it mirrors. No method takes a lock, so a scan must not overlap a
// refresh or an apply.
struct ScoredRow {
    float score;
    std::size_t row; // rows are in ascending id order, so the row breaks ties like the id
};

bool ranksBefore(const ScoredRow &a, const ScoredRow &b)
{
    return a.score > b.score || (a.score == b.score && a.row < b.row);
}

// Rows per scoring thread below which one more thread costs more than it saves.
constexpr std::size_t rowsPerScanThread = 2048;

} // namespace

float VectorTable::norm(const float *values, std::size_t length)
{
    float sum = 0.0f;
    for (std::size_t i = 0; i < length; ++i)
        sum += values[i] * values[i];
    return std::sqrt(sum);
}

float VectorTable::cosine(const float *a, const float *b, std::size_t length, float normA, float normB)
{
    // The negated test also catches a NaN norm, and an empty or all-zero vector scores 0 instead
    // of dividing by zero. For (3,4) and (4,3) the result below is 24 / (5 * 5) = 0.96.
    if (!(normA > 0.0f) || !(normB > 0.0f))
        return 0.0f;
    float dot = 0.0f;
    for (std::size_t i = 0; i < length; ++i)
        dot += a[i] * b[i];
    const float similarity = dot / (normA * normB);
    // A NaN compares false with everything and would break the strict order that ranksBefore must
    // give the sorting.
    return std::isnan(similarity) ? 0.0f : similarity;
}

void VectorTable::refresh(SQLite::Database &db, unsigned long long writeGeneration)
{
    if (m_loaded && m_generation == writeGeneration)
        return;
    // Sized first, then filled row by row straight into its place: the load
    // holds the vectors once, never a copy of them.
    SQLite::Statement sizes(db, "SELECT count(*), total(length(embedding)) FROM indexed_files");
    sizes.executeStep();
    const auto rows = std::size_t(std::max<long long>(sizes.getColumn(0).getInt64(), 0));
    // total() yields 0.0 where sum() would yield NULL on an empty table. The lengths are in bytes,
    // hence the division.
    const auto floats = std::size_t(std::max(sizes.getColumn(1).getDouble(), 0.0)) / sizeof(float);
    // Unmarked until the last row is in: if a query or an allocation throws midway, the next
    // refresh loads again instead of trusting half a table.
    m_loaded = false;
    clearRows();
    m_ids.reserve(rows);
    m_offsets.reserve(rows);
    m_lengths.reserve(rows);
    m_norms.reserve(rows);
    m_data.reserve(floats + floats / 32); // room for the rows added before the next load
    // The ascending order is what the binary searches in store and remove, and the tie-breaking by
    // row, rely on.
    SQLite::Statement query(db, "SELECT id, embedding FROM indexed_files ORDER BY id");
    while (query.executeStep()) {
        const SQLite::Column blob = query.getColumn(1);
        // Only whole floats count: 10 bytes give 2. A NULL or empty embedding still gets a row,
        // with length 0 and norm 0.
        const std::size_t count = std::size_t(std::max(blob.getBytes(), 0)) / sizeof(float);
        const std::size_t at = m_data.size();
        m_data.resize(at + count);
        if (count)
            std::memcpy(m_data.data() + at, blob.getBlob(), count * sizeof(float));
        m_ids.push_back(query.getColumn(0).getInt64());
        m_offsets.push_back(at);
        m_lengths.push_back(count);
        m_norms.push_back(norm(m_data.data() + at, count));
    }
    m_loaded = true;
    m_generation = writeGeneration;
    ++m_loads;
}

void VectorTable::apply(unsigned long long writeGeneration, const VectorChanges &changes)
{
    // Only the write directly after the mirrored state can be applied: at generation 7, write 8 is
    // taken but write 9 is ignored. The generation then stays behind, which makes the next refresh
    // reload.
    if (!m_loaded || m_generation + 1 != writeGeneration)
        return;
    // Clearing goes first so that rows listed in the same change set remain.
    if (changes.clearedAll)
        clearRows();
    for (const VectorChanges::Row &row : changes.rows) {
        // A null array means the row was deleted; an empty but non-null one is stored as a vector
        // of length 0.
        if (row.vector.isNull())
            remove(row.id);
        else
            store(row.id, row.vector);
    }
    // Reclaim the space of replaced and deleted vectors once it outgrows the live ones.
    if (m_unused > 4096 && m_unused * 2 > m_data.size())
        compact();
    // Set last, so an exception above leaves the old generation and the next refresh for this
    // write reloads the table.
    m_generation = writeGeneration;
}

void VectorTable::store(long long id, const QByteArray &vector)
{
    const std::size_t count = std::size_t(vector.size()) / sizeof(float);
    const auto at = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    const auto row = std::size_t(at - m_ids.begin());
    const bool exists = at != m_ids.end() && *at == id;
    std::size_t offset;
    if (exists && m_lengths[row] == count) {
        offset = m_offsets[row]; // same length: written over in place
    } else {
        // The old floats stay in m_data as a gap, counted here until compact drops them.
        if (exists)
            m_unused += m_lengths[row];
        offset = m_data.size();
        // Grows by an eighth: with a capacity of 8000 and 8100 needed, 9000 are reserved. The
        // floats may move, which is harmless because rows keep offsets, not pointers.
        if (m_data.capacity() < offset + count)
            m_data.reserve(std::max(offset + count, m_data.capacity() + m_data.capacity() / 8));
        m_data.resize(offset + count);
    }
    if (count)
        std::memcpy(m_data.data() + offset, vector.constData(), count * sizeof(float));
    const float rowNorm = norm(m_data.data() + offset, count);
    if (exists) {
        m_offsets[row] = offset;
        m_lengths[row] = count;
        m_norms[row] = rowNorm;
    } else {
        // The four arrays share one row index, so the new entry goes into each at the same
        // position.
        m_ids.insert(at, id);
        m_offsets.insert(m_offsets.begin() + std::ptrdiff_t(row), offset);
        m_lengths.insert(m_lengths.begin() + std::ptrdiff_t(row), count);
        m_norms.insert(m_norms.begin() + std::ptrdiff_t(row), rowNorm);
    }
}

void VectorTable::remove(long long id)
{
    const auto at = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    if (at == m_ids.end() || *at != id)
        return;
    const auto row = std::ptrdiff_t(at - m_ids.begin());
    m_unused += m_lengths[std::size_t(row)];
    m_ids.erase(at);
    m_offsets.erase(m_offsets.begin() + row);
    m_lengths.erase(m_lengths.begin() + row);
    m_norms.erase(m_norms.begin() + row);
}

void VectorTable::compact()
{
    std::vector<float> data;
    data.reserve(m_data.size() - m_unused);
    // Copies the live vectors in id order, so the offsets ascend again and the gaps vanish.
    for (std::size_t row = 0; row < m_ids.size(); ++row) {
        const std::size_t at = data.size();
        data.insert(data.end(), m_data.begin() + std::ptrdiff_t(m_offsets[row]),
                    m_data.begin() + std::ptrdiff_t(m_offsets[row] + m_lengths[row]));
        m_offsets[row] = at;
    }
    m_data = std::move(data);
    m_unused = 0;
}

void VectorTable::clearRows()
{
    m_ids.clear();
    m_offsets.clear();
    m_lengths.clear();
    m_norms.clear();
    m_data.clear();
    m_unused = 0;
}

std::vector<std::pair<long long, float>> VectorTable::topMatches(const float *query, std::size_t length,
                                                                 int limit) const
{
    if (limit <= 0 || m_ids.empty())
        return {};
    // At most as many results as rows, which also bounds what each thread holds.
    const std::size_t keep = std::min(std::size_t(limit), m_ids.size());
    const float queryNorm = norm(query, length);

    // Each thread keeps the best `keep` of its slice; the slices' winners are merged.
    const auto best = [&](std::size_t begin, std::size_t end, std::vector<ScoredRow> &out) {
        out.reserve(keep + 1);
        for (std::size_t row = begin; row < end; ++row) {
            // A vector of another length can't be compared and scores 0. It stays eligible,
            // ranking above negative similarities.
            const float score = m_lengths[row] == length
                                    ? cosine(query, m_data.data() + m_offsets[row], length, queryNorm, m_norms[row])
                                    : 0.0f;
            // out is sorted best first, so a row that doesn't beat the last entry of a full list
            // can be dropped without an insertion.
            if (out.size() == keep && !ranksBefore(ScoredRow{score, row}, out.back()))
                continue;
            const ScoredRow scored{score, row};
            out.insert(std::upper_bound(out.begin(), out.end(), scored, ranksBefore), scored);
            if (out.size() > keep)
                out.pop_back();
        }
    };

    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    // 5000 rows give 5000 / 2048 = 2 threads if the hardware has them; the rounded-up step is then
    // 2500. Below 4096 rows the calling thread does it all.
    const std::size_t threads = std::clamp<std::size_t>(m_ids.size() / rowsPerScanThread, 1, hardware);
    std::vector<std::vector<ScoredRow>> slices(threads);
    const std::size_t step = (m_ids.size() + threads - 1) / threads;
    {
        // Each worker writes only its own slice. The jthreads join at the end of this block, so
        // the slices are complete before they are merged.
        std::vector<std::jthread> workers;
        for (std::size_t t = 1; t < threads; ++t)
            workers.emplace_back([&, t] { best(t * step, std::min(m_ids.size(), (t + 1) * step), slices[t]); });
        best(0, std::min(m_ids.size(), step), slices[0]);
    }

    std::vector<ScoredRow> merged;
    for (const auto &slice : slices)
        merged.insert(merged.end(), slice.begin(), slice.end());
    // Any overall winner is also among the best of its own slice, so sorting the slices' winners
    // is enough; ties go to the lower id however many threads ran.
    std::sort(merged.begin(), merged.end(), ranksBefore);
    merged.resize(std::min(merged.size(), keep));

    std::vector<std::pair<long long, float>> result;
    result.reserve(merged.size());
    for (const ScoredRow &scored : merged)
        result.emplace_back(m_ids[scored.row], scored.score);
    return result;
}

} // namespace tandro
