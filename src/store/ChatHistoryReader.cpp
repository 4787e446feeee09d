// Reading saved messages in chunks decoded on worker threads, a long message's stretches checked by digest.
#include "store/ChatHistoryReader.h"

#include "base/Error.h"
#include "platform/sqlite/ModelContext.h"
#include "store/ChatEntities.h"

#include <QCryptographicHash>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tandro {

namespace {

// Rows are handed to the workers in chunks of this many, or fewer when their
// bytes reach the second figure (long answers).
constexpr size_t rowsPerChunk = 256;
constexpr size_t bytesPerChunk = size_t(1) << 20;

// A chunk of message rows as read: the fixed columns, and the stored bytes
// of all its rows in one buffer, so that reading a row allocates nothing.
// Buffers are used again once their rows are decoded.
struct RowChunk {
    struct Entry {
        QUuid id;
        QUuid chatId;
        QDateTime timestamp;
        bool isFromUser = false;
        size_t contentAt = 0;
        size_t contentSize = 0;
        size_t toolCallsAt = 0;
        std::optional<size_t> toolCallsSize;
        bool piecesBroken = false;
    };
    std::vector<Entry> entries;
    std::string bytes;

    void clear()
    {
        entries.clear();
        bytes.clear();
    }
};

// The messages of one chunk's rows, in the same order.
struct DecodedChunk {
    std::vector<QUuid> chatIds;
    std::vector<ChatMessage> messages;
    std::vector<QString> faults; // per row: why it did not decode
    std::vector<char> failed;
};

// The joined pieces of the messages that have some, by chat and message id.
struct JoinedPieces {
    QByteArray bytes;
    StoredPieceLayout layout;
    bool broken = false; // a piece is missing or overlaps the one before
};
using PiecesByMessage = QHash<QPair<QUuid, QUuid>, JoinedPieces>;

// Decodes message rows on worker threads while the caller is still reading
// them: the caller adds rows in order, finish() decodes what is left with the
// workers' help and waits for them. The first full chunk starts the workers;
// a history smaller than a chunk decodes on the caller's thread alone.
class ParallelMessageDecoder {
public:
    explicit ParallelMessageDecoder(const PiecesByMessage &pieces)
        : m_pieces(pieces), m_filling(std::make_unique<RowChunk>())
    {
    }
    ~ParallelMessageDecoder() { stopWorkers(); }
    ParallelMessageDecoder(const ParallelMessageDecoder &) = delete;
    ParallelMessageDecoder &operator=(const ParallelMessageDecoder &) = delete;

    void add(const persistence::Row &row)
    {
        static const auto &table = MessageEntity::table();
        static const int idColumn = table.indexOf("id"), chatColumn = table.indexOf("chatId"),
                         contentColumn = table.indexOf("contentData"), fromUserColumn = table.indexOf("isFromUser"),
                         timestampColumn = table.indexOf("timestamp"), toolCallsColumn = table.indexOf("toolCallsData");
        RowChunk &chunk = *m_filling;
        RowChunk::Entry &entry = chunk.entries.emplace_back();
        row.read(idColumn, entry.id);
        row.read(chatColumn, entry.chatId);
        row.read(fromUserColumn, entry.isFromUser);
        row.read(timestampColumn, entry.timestamp);
        const QByteArrayView content = row.bytes(contentColumn);
        entry.contentAt = chunk.bytes.size();
        if (!m_pieces.isEmpty()) {
            if (const auto found = m_pieces.constFind({entry.chatId, entry.id}); found != m_pieces.constEnd()) {
                entry.piecesBroken = found->broken;
                chunk.bytes.append(found->bytes.constData(), size_t(found->bytes.size()));
            }
        }
        chunk.bytes.append(content.data(), size_t(content.size()));
        entry.contentSize = chunk.bytes.size() - entry.contentAt;
        if (!row.isNull(toolCallsColumn)) {
            const QByteArrayView toolCalls = row.bytes(toolCallsColumn);
            entry.toolCallsAt = chunk.bytes.size();
            entry.toolCallsSize = size_t(toolCalls.size());
            chunk.bytes.append(toolCalls.data(), size_t(toolCalls.size()));
        }
        if (chunk.entries.size() == rowsPerChunk || chunk.bytes.size() >= bytesPerChunk)
            submit();
    }

    // Every chunk's messages, in the order the rows were added.
    std::deque<std::unique_ptr<DecodedChunk>> &finish()
    {
        if (!m_filling->entries.empty())
            submit();
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
        work();
        stopWorkers();
        return m_decoded;
    }

private:
    struct Job {
        std::unique_ptr<RowChunk> rows;
        DecodedChunk *out;
    };

    void submit()
    {
        {
            std::lock_guard lock(m_mutex);
            m_decoded.push_back(std::make_unique<DecodedChunk>());
            m_jobs.push_back({std::move(m_filling), m_decoded.back().get()});
            if (!m_spare.empty()) {
                m_filling = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (!m_filling)
            m_filling = std::make_unique<RowChunk>();
        if (m_workers.empty()) {
            // The caller goes on reading rows: it keeps one core.
            const int cores = std::max(2, QThread::idealThreadCount());
            for (int t = 1; t < cores; ++t)
                m_workers.emplace_back([this] { work(); });
        }
        m_ready.notify_one();
    }

    // Decodes chunks until none is left and no more will come.
    void work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_jobs.empty() || m_closed; });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            decode(*job.rows, *job.out);
            job.rows->clear();
            std::lock_guard lock(m_mutex);
            m_spare.push_back(std::move(job.rows));
        }
    }

    static void decode(const RowChunk &rows, DecodedChunk &out)
    {
        const size_t n = rows.entries.size();
        out.chatIds.reserve(n);
        out.messages.resize(n);
        out.faults.resize(n);
        out.failed.assign(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const RowChunk::Entry &e = rows.entries[i];
            out.chatIds.push_back(e.chatId);
            const auto bytesAt = [&rows](size_t at, size_t size) {
                return QByteArrayView(rows.bytes.data() + at, qsizetype(size));
            };
            try {
                if (e.piecesBroken)
                    throw Error(QStringLiteral("Message %1 misses a piece of its content")
                                    .arg(e.id.toString(QUuid::WithoutBraces).toUpper()));
                out.messages[i] = MessageEntity::decodeMessage(
                    e.id, bytesAt(e.contentAt, e.contentSize), e.isFromUser, e.timestamp,
                    e.toolCallsSize ? std::optional(bytesAt(e.toolCallsAt, *e.toolCallsSize)) : std::nullopt);
            } catch (const std::exception &error) {
                out.faults[i] = errorMessage(error);
                out.failed[i] = 1;
                out.messages[i] = MessageEntity::unreadableMessage(e.id, e.isFromUser, e.timestamp);
            }
        }
    }

    // Also when reading the rows failed: no worker outlives the decoder.
    void stopWorkers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
        m_workers.clear(); // joins
    }

    const PiecesByMessage &m_pieces;
    std::unique_ptr<RowChunk> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    std::vector<std::unique_ptr<RowChunk>> m_spare;
    std::deque<std::unique_ptr<DecodedChunk>> m_decoded;
    bool m_closed = false;
    std::vector<std::jthread> m_workers;
};

} // namespace

QByteArray piecesDigest(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256);
}

SavedChatMessages readSavedChatMessages(ModelContext &context, const QList<QUuid> &chatIds)
{
    using namespace persistence;
    constexpr qsizetype chatsPerStatement = 500;
    // Few messages have pieces (the long ones): they are read first, joined.
    PiecesByMessage pieces;
    for (qsizetype start = 0; start < chatIds.size(); start += chatsPerStatement) {
        static const auto &table = MessagePieceEntity::table();
        static const int chatColumn = table.indexOf("chatId"), messageColumn = table.indexOf("messageId"),
                         positionColumn = table.indexOf("position"), dataColumn = table.indexOf("data");
        context.fetchEachRow<MessagePieceEntity>(
            {isIn("chatId", chatIds.mid(start, chatsPerStatement)),
             {{"chatId"}, {"messageId"}, {"position"}},
             std::nullopt},
            [&pieces](const Row &row) {
                QPair<QUuid, QUuid> key;
                qint64 position = 0;
                row.read(chatColumn, key.first);
                row.read(messageColumn, key.second);
                row.read(positionColumn, position);
                const QByteArrayView data = row.bytes(dataColumn);
                JoinedPieces &joined = pieces[key];
                if (position != joined.layout.length)
                    joined.broken = true;
                joined.layout.positions.append(position);
                joined.bytes.append(data);
                joined.layout.length = position + data.size();
            });
    }
    ParallelMessageDecoder decoder(pieces);
    for (qsizetype start = 0; start < chatIds.size(); start += chatsPerStatement) {
        context.fetchEachRow<MessageEntity>(
            {isIn("chatId", chatIds.mid(start, chatsPerStatement)), {{"timestamp", SortOrder::forward}}, std::nullopt},
            [&decoder](const Row &row) { decoder.add(row); });
    }

    SavedChatMessages out;
    for (auto joined = pieces.begin(); joined != pieces.end(); ++joined) {
        if (joined->broken)
            continue;
        joined->layout.digest = piecesDigest(joined->bytes);
        out.pieces[joined.key().first].insert(joined.key().second, joined->layout);
    }
    for (const auto &chunk : decoder.finish()) {
        for (size_t i = 0; i < chunk->chatIds.size(); ++i) {
            const QUuid &chat = chunk->chatIds[i];
            if (chunk->failed[i])
                out.unreadable[chat].insert(chunk->messages[i].id, chunk->faults[i]);
            out.byChat[chat].append(std::move(chunk->messages[i]));
        }
    }
    return out;
}

} // namespace tandro
