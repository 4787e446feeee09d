// VectorTable: a project's index vectors held in memory, contiguously, for the similarity search.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

// The vectors of one project's index, held in memory for the similarity
// search: every row's id and vector (32-bit floats, all in one contiguous
// block), each with its norm. Loaded from the file on the first search in one
// streamed pass; a write made through the repository updates the loaded table
// in place, and any other write makes the next search load it again. Used on
// the database queue's worker only.
namespace tandro {

// What one write transaction did to the stored vectors.
struct VectorChanges {
    struct Row {
        long long id;
        QByteArray vector; // raw 32-bit floats; a null array for a deleted row
    };
    bool clearedAll = false; // applied before the rows
    std::vector<Row> rows;   // in the order written

    void stored(long long id, const QByteArray &vector) { rows.push_back({id, vector.isNull() ? QByteArray("") : vector}); }
    void deleted(long long id) { rows.push_back({id, QByteArray()}); }
};

class VectorTable {
public:
    // Loads the table when it does not hold the file's state after the write
    // with this generation.
    void refresh(SQLite::Database &db, unsigned long long writeGeneration);
    // After the write of this generation committed: when the table held the
    // state just before it, the write's changes are applied in place and the
    // table stays current; otherwise it stays stale.
    void apply(unsigned long long writeGeneration, const VectorChanges &changes);

    std::size_t size() const { return m_ids.size(); }
    bool isLoaded() const { return m_loaded; }
    // How often the table was loaded from the file.
    std::size_t loads() const { return m_loads; }
    // Floats held, including the space of replaced and deleted vectors not yet reclaimed.
    std::size_t heldFloats() const { return m_data.size(); }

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
    void store(long long id, const QByteArray &vector);
    void remove(long long id);
    void compact();
    void clearRows();

    bool m_loaded = false;
    unsigned long long m_generation = 0;
    std::vector<long long> m_ids;        // ascending
    std::vector<std::size_t> m_offsets;  // start of each row's vector in m_data
    std::vector<std::size_t> m_lengths;  // its element count
    std::vector<float> m_norms;
    std::vector<float> m_data;
    std::size_t m_unused = 0; // floats of m_data no row points at
    std::size_t m_loads = 0;
};

} // namespace tandro
