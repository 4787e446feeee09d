// Where the signed-in user's saved chats live, and the chat repository that also lists the models.
#pragma once

#include "base/Error.h"
#include "model/AIService.h"
#include "model/ChatSession.h"
#include "platform/sqlite/ModelContext.h"
#include "store/ChatEntities.h"
#include "store/ChatHistoryReader.h"
#include "store/CurrentUserProviderProtocol.h"
#include "store/CustomModelRepository.h"
#include "store/ModelCatalogue.h"
#include "store/ModelSettingsRepository.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tandro {

enum class ChatHistoryErrorKind { chatBelongsToAnotherUser };

class ChatHistoryError : public KindError<ChatHistoryError, ChatHistoryErrorKind> {
public:
    using KindError::KindError;
    static ChatHistoryError chatBelongsToAnotherUser()
    {
        return {Kind::chatBelongsToAnotherUser, QStringLiteral("This chat belongs to another user")};
    }
};

// Where the saved chats of the signed-in user live.
class ChatLocalStorage {
public:
    virtual ~ChatLocalStorage() = default;

    // Stores the session under the current user: a new chat, or the chat with
    // the session's id, whose title, last-message time and figures are
    // replaced and whose messages become exactly the session's.
    virtual QCoro::Task<void> saveChatSession(ChatSession session) = 0;
    // The current user's chats, newest last message first, each with its
    // messages oldest first.
    virtual QCoro::Task<QList<ChatSession>> getChatHistory() = 0;

    // What the history list shows of the current user's chats, in the order
    // of getChatHistory(), handed to onSlice a slice at a time on the
    // caller's thread, each with the number of chats the whole list is
    // expected to hold (a hint for its room); it returns once the last slice
    // was handed over. Throws the store's error (slices handed over before it
    // stay handed over). This one reads the whole history at once.
    using SummarySlices = std::function<void(QList<ChatSummary> slice, qsizetype expected)>;
    virtual QCoro::Task<void> getChatSummaries(SummarySlices onSlice);
    // The current user's chat with that id, with its messages as
    // getChatHistory() reads them; none when no such chat is stored.
    virtual QCoro::Task<std::optional<ChatSession>> getChatSession(QUuid id);
};

// The chats in the local store, one ChatEntity row per chat and one
// MessageEntity row per message, scoped to the user signed in at each call.
//
// A save fails with ChatHistoryError::chatBelongsToAnotherUser when the id is
// stored for another user (or for no user while one is signed in, or the
// other way round); nothing is changed then. Messages that a re-saved session
// no longer holds are deleted with that save, but only those this storage
// read or wrote for the chat itself: rows another writer added to the same
// chat meanwhile (a second process on the same store) are kept. All message rows are encoded
// before anything is queued, so an encoding failure leaves the context as it
// was; a chat with long messages is encoded on a thread of its own, the
// caller's event loop turning meanwhile (but for the save at quit,
// ChatSession::savedOnExit, which is written before the call returns).
//
// A save does not wait on the calling thread for a write lock that another
// program holds (a backup, a second connection): it tries again every
// lockRetryInterval, the caller's event loop turning meanwhile, and fails
// with ModelContext::lockedOut() after lockWait. A save overtaken by a newer
// save of the same chat while it waits returns without writing: the newer
// one writes. The save at quit (ChatSession::savedOnExit) waits for the lock
// on the calling thread instead, so that its outcome, saved or failed, is
// known when the call returns: the quit tells the user what became of the chat.
//
// The saves of a session whose answer is still streaming
// (ChatSession::answerInProgress; the answer is the session's last message)
// write only what the answer gained: the stored content it had at the last
// save stays in pieces (MessagePieceEntity), the new bytes go into a new
// piece and the few last ones, which the next save may change, into the
// message row. A message whose stored beginning changed loses the pieces
// from there on, and one whose pieces this storage does not know (written by
// another writer meanwhile) is written whole. Those saves also hold the
// store's log folds until a save of that chat without it is written or
// fails, so that the fold after the answer copies its pages once.
//
// A message that does not decode (for example written by a later version)
// is read as a placeholder saying so and reported on standard output; the
// rest of its chat is read as usual.
//
// The history's summaries are read on a connection and threads of their
// own, a slice at a time (summarySlice chats, the first one firstSummarySlice
// so that the newest show at once), all from one moment of the store; only
// handing each slice over runs on the caller's thread. A store in memory is
// read whole instead.
class ChatSwiftDataStorage final : public ChatLocalStorage {
public:
    static constexpr std::chrono::milliseconds lockWait{2000};
    static constexpr std::chrono::milliseconds lockRetryInterval{25};
    // A streaming answer's save puts its new bytes into a piece once they
    // are this many; it keeps the last pieceTail bytes in the row.
    static constexpr qsizetype pieceMinimum = 64 * 1024;
    static constexpr qsizetype pieceTail = 4 * 1024;
    static constexpr int firstSummarySlice = 500;
    static constexpr int summarySlice = 5000;

    // What this storage knows of a stored message kept partly in pieces.
    struct PiecedMessage {
        StoredPieceLayout pieces;
        // The whole stored content as last written, while its answer still
        // streams (its next save compares with it); null otherwise.
        QByteArray content;
    };
    // One message row to write, and its pieces.
    struct MessageWrite {
        MessageEntity row;       // its contentData: what follows the pieces
        QByteArray content;      // the whole stored content
        StoredPieceLayout known; // the pieces the plan found stored
        QList<qint64> dropped;   // of those, the ones no longer the content's beginning
        std::optional<MessagePieceEntity> added;
        PiecedMessage after;     // the message once written (no pieces: not kept)
    };

    ChatSwiftDataStorage(ModelContext &context, const CurrentUserProviderProtocol &userSessionManager);
    ~ChatSwiftDataStorage() override;

    QCoro::Task<void> saveChatSession(ChatSession session) override;
    QCoro::Task<QList<ChatSession>> getChatHistory() override;
    QCoro::Task<void> getChatSummaries(SummarySlices onSlice) override;
    QCoro::Task<std::optional<ChatSession>> getChatSession(QUuid id) override;

private:
    // The session of a chat row read, with its messages taken out of
    // `messages`; notes what a later save of it must know.
    ChatSession adopt(const ChatEntity &chat, SavedChatMessages &messages);
    // The save itself: the rows encoded, then written once the lock is free.
    QCoro::Task<void> write(const ChatSession &session, std::shared_ptr<const bool> alive, quint64 serial);
    // After a save, written or not: one that ends an answer lets the log's folds go.
    void answerSaved(const ChatSession &session, quint64 serial);
    // Writes the chat now; false when another program holds the write lock.
    bool tryWrite(const ChatSession &session, const QList<MessageWrite> &writes);

    ModelContext &m_context;
    const CurrentUserProviderProtocol &m_userSession;
    // Per chat, the number of the latest save started.
    QHash<QUuid, quint64> m_latestSave;
    quint64 m_saves = 0;
    // Per chat, the message ids this storage last read or wrote.
    QHash<QUuid, QSet<QUuid>> m_knownMessageIds;
    // Per chat, the messages read as unreadable: never written over nor
    // removed by a save, so their stored rows stay as they are.
    QHash<QUuid, QSet<QUuid>> m_unreadableMessages;
    // Per chat, its messages kept partly in pieces, as last read or written.
    QHash<QUuid, QHash<QUuid, PiecedMessage>> m_pieced;
    // The chats whose answer is streaming: each holds the log's folds.
    QSet<QUuid> m_answersStreaming;
    // False once the storage is gone: a save that waited (for the lock, or
    // for its encoding) then writes nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The chat session driver's entry to the selectable models and the saved chats.
class ChatRepository {
public:
    virtual ~ChatRepository() = default;

    // Backend models less the switched-off ones, then the enabled custom
    // models, then the Copilot models while Copilot is signed in. Throws the
    // first failure of a source.
    virtual QCoro::Task<QList<AIService>> fetchAvailableModels() = 0;
    virtual QCoro::Task<void> saveChatSession(ChatSession session) = 0;
    virtual QCoro::Task<QList<ChatSession>> getChatHistory() = 0;
    // As ChatLocalStorage has them; these read the whole history.
    virtual QCoro::Task<void> getChatSummaries(ChatLocalStorage::SummarySlices onSlice);
    virtual QCoro::Task<std::optional<ChatSession>> getChatSession(QUuid id);
};

class ChatRepositoryImpl final : public ChatRepository {
public:
    ChatRepositoryImpl(std::shared_ptr<ModelListProviderProtocol> apiService, std::unique_ptr<ChatLocalStorage> localStorage,
                       std::shared_ptr<ModelSettingsRepository> modelSettingsRepository,
                       std::shared_ptr<CustomModelRepository> customModelRepository,
                       std::shared_ptr<const CopilotStateProviderProtocol> copilotService);

    // The backend's list reconciles the model settings only when it is not
    // empty: an empty answer keeps every switch and the default (no backend
    // entries are listed either way).
    QCoro::Task<QList<AIService>> fetchAvailableModels() override;
    // Passed on to the local storage unchanged.
    QCoro::Task<void> saveChatSession(ChatSession session) override;
    QCoro::Task<QList<ChatSession>> getChatHistory() override;
    QCoro::Task<void> getChatSummaries(ChatLocalStorage::SummarySlices onSlice) override;
    QCoro::Task<std::optional<ChatSession>> getChatSession(QUuid id) override;

private:
    // The session of a chat row read, with its messages taken out of
    // `messages`; notes what a later save of it must know.
    ChatSession adopt(const ChatEntity &chat, SavedChatMessages &messages);
    std::shared_ptr<ModelListProviderProtocol> m_apiService;
    std::unique_ptr<ChatLocalStorage> m_localStorage;
    std::shared_ptr<ModelSettingsRepository> m_modelSettingsRepository;
    std::shared_ptr<CustomModelRepository> m_customModelRepository;
    std::shared_ptr<const CopilotStateProviderProtocol> m_copilotService;
};

} // namespace tandro
