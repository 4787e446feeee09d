#include "index/VectorTable.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace tandro {

namespace {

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
    if (!(normA > 0.0f) || !(normB > 0.0f))
        return 0.0f;
    float dot = 0.0f;
    for (std::size_t i = 0; i < length; ++i)
        dot += a[i] * b[i];
    const float similarity = dot / (normA * normB);
    return std::isnan(similarity) ? 0.0f : similarity;
}

void VectorTable::refresh(SQLite::Database &db, unsigned long long writeGeneration)
{
    if (m_loaded && m_generation == writeGeneration)
        return;
    std::vector<long long> ids;
    std::vector<std::size_t> lengths;
    std::vector<float> data;
    SQLite::Statement query(db, "SELECT id, embedding FROM indexed_files ORDER BY id");
    while (query.executeStep()) {
        const SQLite::Column blob = query.getColumn(1);
        const std::size_t count = std::size_t(std::max(blob.getBytes(), 0)) / sizeof(float);
        ids.push_back(query.getColumn(0).getInt64());
        lengths.push_back(count);
        const std::size_t at = data.size();
        data.resize(at + count);
        if (count)
            std::memcpy(data.data() + at, blob.getBlob(), count * sizeof(float));
    }
    assign(std::move(ids), std::move(data), std::move(lengths));
    m_loaded = true;
    m_generation = writeGeneration;
}

void VectorTable::assign(std::vector<long long> ids, std::vector<float> data, std::vector<std::size_t> lengths)
{
    m_ids = std::move(ids);
    m_data = std::move(data);
    m_lengths = std::move(lengths);
    m_offsets.resize(m_ids.size());
    m_norms.resize(m_ids.size());
    std::size_t at = 0;
    for (std::size_t row = 0; row < m_ids.size(); ++row) {
        m_offsets[row] = at;
        m_norms[row] = norm(m_data.data() + at, m_lengths[row]);
        at += m_lengths[row];
    }
    m_data.shrink_to_fit();
}

std::vector<std::pair<long long, float>> VectorTable::topMatches(const float *query, std::size_t length,
                                                                 int limit) const
{
    if (limit <= 0 || m_ids.empty())
        return {};
    const std::size_t keep = std::min(std::size_t(limit), m_ids.size());
    const float queryNorm = norm(query, length);

    // Each thread keeps the best `keep` of its slice; the slices' winners are merged.
    const auto best = [&](std::size_t begin, std::size_t end, std::vector<ScoredRow> &out) {
        out.reserve(keep + 1);
        for (std::size_t row = begin; row < end; ++row) {
            const float score = m_lengths[row] == length
                                    ? cosine(query, m_data.data() + m_offsets[row], length, queryNorm, m_norms[row])
                                    : 0.0f;
            if (out.size() == keep && !ranksBefore(ScoredRow{score, row}, out.back()))
                continue;
            const ScoredRow scored{score, row};
            out.insert(std::upper_bound(out.begin(), out.end(), scored, ranksBefore), scored);
            if (out.size() > keep)
                out.pop_back();
        }
    };

    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::clamp<std::size_t>(m_ids.size() / rowsPerScanThread, 1, hardware);
    std::vector<std::vector<ScoredRow>> slices(threads);
    const std::size_t step = (m_ids.size() + threads - 1) / threads;
    {
        std::vector<std::jthread> workers;
        for (std::size_t t = 1; t < threads; ++t)
            workers.emplace_back([&, t] { best(t * step, std::min(m_ids.size(), (t + 1) * step), slices[t]); });
        best(0, std::min(m_ids.size(), step), slices[0]);
    }

    std::vector<ScoredRow> merged;
    for (const auto &slice : slices)
        merged.insert(merged.end(), slice.begin(), slice.end());
    std::sort(merged.begin(), merged.end(), ranksBefore);
    merged.resize(std::min(merged.size(), keep));

    std::vector<std::pair<long long, float>> result;
    result.reserve(merged.size());
    for (const ScoredRow &scored : merged)
        result.emplace_back(m_ids[scored.row], scored.score);
    return result;
}

} // namespace tandro
