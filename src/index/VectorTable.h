#pragma once

#include <QList>

#include <cstddef>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

// The vectors of one project's index, held in memory for the similarity
// search: every row's id and vector, the vectors one after another in one
// array, each with its norm. Loaded from the file on the first search and
// again after any write; used on the database queue's worker only.
namespace tandro {

class VectorTable {
public:
    // Reloads the table when the file was written since it was loaded.
    void refresh(SQLite::Database &db, unsigned long long writeGeneration);
    // Replaces the content (for tests and benchmarks that hold their own floats).
    void assign(std::vector<long long> ids, std::vector<float> data, std::vector<std::size_t> lengths);

    std::size_t size() const { return m_ids.size(); }

    // The ids of at most limit rows most similar to the query with their
    // similarity, most similar first, equal similarities by ascending id.
    // The rows are scored on several threads.
    std::vector<std::pair<long long, float>> topMatches(const float *query, std::size_t length, int limit) const;

    // The square root of the sum of squares, summed in index order in 32-bit floats.
    static float norm(const float *values, std::size_t length);
    // dot / (normA * normB), the dot product summed in index order in 32-bit
    // floats; 0 when a norm is not above 0 or the result is not a number.
    static float cosine(const float *a, const float *b, std::size_t length, float normA, float normB);

private:
    bool m_loaded = false;
    unsigned long long m_generation = 0;
    std::vector<long long> m_ids;        // ascending
    std::vector<std::size_t> m_offsets;  // start of each row's vector in m_data
    std::vector<std::size_t> m_lengths;  // its element count
    std::vector<float> m_norms;
    std::vector<float> m_data;
};

} // namespace tandro
