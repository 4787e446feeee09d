// Saving the shown chat under its id, retries when the store is locked, and loading the history in slices.
#include "chat/ChatSessions.h"

#include "base/Async.h"
#include "base/Error.h"
#include "base/Text.h"
#include "chat/ChatLog.h"
#include "platform/sqlite/ModelContext.h"
#include "store/ChatRepository.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tandro {

namespace {

constexpr int chatTitleLength = 30;
constexpr Duration lockedOutRetryDelay = std::chrono::seconds(3);

QString titleOfFirstPart(const MessageContent &part)
{
    switch (part.kind()) {
    case MessageContent::Kind::text: {
        const QString &text = part.get<MessageContent::Text>().text;
        if (text::graphemeCount(text) > chatTitleLength)
            return text::graphemePrefix(text, chatTitleLength) + QStringLiteral("...");
        return text;
    }
    case MessageContent::Kind::changeSummary: return QStringLiteral("Code Changes Discussion");
    case MessageContent::Kind::codeApplicationProgress: return QStringLiteral("Code Application");
    case MessageContent::Kind::commandExecution: return QStringLiteral("Command Execution");
    case MessageContent::Kind::thinking: return QStringLiteral("AI Thinking");
    case MessageContent::Kind::toolCall: return QStringLiteral("Tool Execution");
    case MessageContent::Kind::toolResult: return QStringLiteral("Tool Result");
    case MessageContent::Kind::capturedCode: {
        const std::optional<QString> &fileName = part.get<SelectedCodeInfo>().fileName;
        return fileName ? QStringLiteral("Code: ") + *fileName : QStringLiteral("Captured Code");
    }
    case MessageContent::Kind::mentionedFile: return QStringLiteral("File: ") + part.get<MentionedFileInfo>().fileName;
    case MessageContent::Kind::mentionedDoc: return QStringLiteral("Docs: ") + part.get<MentionedDocInfo>().framework;
    case MessageContent::Kind::image:
        return QStringLiteral("Image: ") + part.get<ImageAttachment>().fileName().value_or(QStringLiteral("Attached"));
    case MessageContent::Kind::plan: return QStringLiteral("Plan: ") + part.get<Plan>().title;
    }
    return QStringLiteral("New Chat");
}

// How a save went: nullopt when it was written, otherwise why not and
// whether another program held the store's lock (worth trying again soon).
struct SaveFailure {
    QString reason;
    bool lockedOut = false;
};

// Writes the session through the repository and logs a failure; holds the
// repository itself, so it may finish after its owner is gone.
QCoro::Task<std::optional<SaveFailure>> storeSession(std::shared_ptr<ChatRepository> repository, ChatSession session)
{
    try {
        co_await repository->saveChatSession(std::move(session));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        const QString failure = tandro::errorMessage(e);
        chatDebugLine(QStringLiteral("❌ Failed to save chat: ") + failure);
        const auto *storeError = dynamic_cast<const StoreError *>(&e);
        co_return SaveFailure{failure, storeError && ModelContext::isLockedOut(*storeError)};
    }
}

} // namespace

ChatSessions::ChatSessions(ChatServices services, Content content, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_content(std::move(content))
{
}

QString ChatSessions::titleOf(const QList<ChatMessage> &messages)
{
    for (const ChatMessage &message : messages) {
        if (!message.isFromUser)
            continue;
        if (message.content.isEmpty())
            return QStringLiteral("New Chat");
        return titleOfFirstPart(message.content.first());
    }
    return QStringLiteral("New Chat");
}

ChatSession ChatSessions::currentSession()
{
    const QDateTime now = chatClock(m_services).now();
    // The first save gives the conversation its id; every later save of it,
    // also after reopening it from the history, replaces that stored chat.
    if (!m_stored)
        m_stored = std::pair{QUuid::createUuid(), now};
    ChatSession session = m_content();
    session.id = m_stored->first;
    session.createdAt = m_stored->second;
    session.lastMessageAt = now;
    return session;
}

void ChatSessions::noteChanged(std::function<bool()> isBusy)
{
    m_changed = true;
    if (!m_saveFailure || isBusy() || m_retryPending)
        return;
    m_retryPending = true;
    QTimer::singleShot(0, this, [this, isBusy = std::move(isBusy)] {
        m_retryPending = false;
        if (!isBusy())
            save();
    });
}

void ChatSessions::save()
{
    // A chat only looked at is not written again (its place in the history
    // stays where its last message put it).
    if (!m_changed || !m_services.chatRepository)
        return;
    ChatSession session = m_content();
    if (session.messages.isEmpty())
        return;
    session = currentSession();
    m_changed = false;
    const QPointer<ChatSessions> self(this);
    auto save = [](QPointer<ChatSessions> sessions, std::shared_ptr<ChatRepository> repository, ChatSession stored,
                   quint64 serial) -> QCoro::Task<void> {
        std::optional<SaveFailure> failure = co_await storeSession(std::move(repository), stored);
        if (!sessions)
            co_return;
        --sessions->m_savesUnderWay;
        if (!failure) {
            sessions->listInHistory(std::move(stored));
            // A later save started meanwhile tells how the conversation stands.
            if (serial == sessions->m_saveSerial)
                sessions->noteSaveResult(std::nullopt);
            co_return;
        }
        sessions->m_changed = true; // tried again at the next occasion
        if (serial != sessions->m_saveSerial)
            co_return;
        sessions->noteSaveResult(failure->reason);
        // A store another program holds locked is tried again soon even when
        // nothing changes meanwhile (the answer has ended).
        if (failure->lockedOut)
            chatClock(sessions->m_services).callAfter(lockedOutRetryDelay, [sessions] {
                if (sessions && sessions->m_saveFailure)
                    sessions->save();
            });
    };
    ++m_savesUnderWay;
    spawn(save(self, m_services.chatRepository, std::move(session), ++m_saveSerial), QStringLiteral("chat save"));
}

void ChatSessions::noteSaveResult(std::optional<QString> failure)
{
    if (failure == m_saveFailure)
        return;
    m_saveFailure = std::move(failure);
    if (m_saveFailure)
        Q_EMIT failed(QStringLiteral("Failed to save chat: ") + *m_saveFailure);
    Q_EMIT saveFailureChanged();
}

void ChatSessions::noteRequestedSaveFailed(const QString &failure)
{
    chatDebugLine(QStringLiteral("❌ Failed to save chat: ") + failure);
    m_changed = true;
    m_saveFailure.reset();
    noteSaveResult(failure);
}

void ChatSessions::saveOnExit()
{
    if ((!m_changed && m_savesUnderWay == 0) || !m_services.chatRepository)
        return;
    ChatSession session = currentSession();
    if (session.messages.isEmpty())
        return;
    session.savedOnExit = true;
    // Its own outcome is what the quit tells the user: a failure of an
    // earlier save that this one mended is forgotten, a new one replaces it.
    auto save = [](QPointer<ChatSessions> sessions, std::shared_ptr<ChatRepository> repository, ChatSession stored,
                   quint64 serial) -> QCoro::Task<void> {
        const std::optional<SaveFailure> failure = co_await storeSession(std::move(repository), std::move(stored));
        if (!sessions || serial != sessions->m_saveSerial)
            co_return;
        sessions->m_changed = failure.has_value();
        sessions->noteSaveResult(failure ? std::optional<QString>(failure->reason) : std::nullopt);
    };
    spawn(save(QPointer<ChatSessions>(this), m_services.chatRepository, std::move(session), ++m_saveSerial),
          QStringLiteral("chat save on exit"));
}

QCoro::Task<void> ChatSessions::saveSession(ChatSession session)
{
    const QPointer<ChatSessions> self(this);
    const std::shared_ptr<ChatRepository> repository = m_services.chatRepository;
    if (!repository)
        throw Error(QStringLiteral("No chat store"));
    co_await repository->saveChatSession(session);
    if (!self)
        co_return;
    // The shown conversation stored as it stands needs no save of its own;
    // one never saved before keeps this id from now on.
    if (session.messages == m_content().messages && (!m_stored || m_stored->first == session.id)) {
        if (!m_stored)
            m_stored = std::pair{session.id, session.createdAt};
        m_changed = false;
        noteSaveResult(std::nullopt);
    }
    listInHistory(std::move(session));
}

namespace {

// Puts the chat at its place, newest last message first, as the store lists them.
void insertByDate(QList<ChatSummary> &history, ChatSummary chat)
{
    const auto place = std::find_if(history.begin(), history.end(), [&chat](const ChatSummary &entry) {
        return entry.lastMessageAt <= chat.lastMessageAt;
    });
    history.insert(place, std::move(chat));
}

} // namespace

void ChatSessions::listInHistory(const ChatSession &session)
{
    QList<ChatSummary> history = m_history;
    history.removeIf([&session](const ChatSummary &entry) { return entry.id == session.id; });
    insertByDate(history, ChatSummary::of(session));
    if (m_loadingHistory)
        m_listedWhileLoading.insert(session.id);
    // Not setHistory(): a load under way goes on.
    assignProperty(this, m_history, std::move(history), &ChatSessions::historyChanged);
}

void ChatSessions::takeHistorySlice(QList<ChatSummary> slice, bool first, qsizetype expected)
{
    // A chat saved while the store was read is listed as saved, where its
    // save put it, and not again as the store had it.
    if (!m_listedWhileLoading.isEmpty())
        slice.removeIf([this](const ChatSummary &chat) { return m_listedWhileLoading.contains(chat.id); });
    if (first) {
        // The list read replaces the one before but for the chats saved meanwhile.
        QList<ChatSummary> saved = m_history;
        saved.removeIf([this](const ChatSummary &chat) { return !m_listedWhileLoading.contains(chat.id); });
        // Room for the whole list at once: a list of many chats that grew
        // slice by slice would be moved whole each time it grew.
        m_history = QList<ChatSummary>();
        m_history.reserve(std::max(expected, slice.size()) + saved.size());
        m_history.append(std::move(slice));
        for (ChatSummary &chat : saved)
            insertByDate(m_history, std::move(chat));
    } else {
        if (slice.isEmpty())
            return;
        m_history.append(std::move(slice));
    }
    Q_EMIT historyChanged();
}

QCoro::Task<void> ChatSessions::loadHistory()
{
    const QPointer<ChatSessions> self(this);
    const std::shared_ptr<ChatRepository> repository = m_services.chatRepository;
    if (!repository)
        co_return;
    endHistoryLoad();
    const quint64 load = m_historyLoad;
    m_loadingHistory = true;
    auto first = std::make_shared<bool>(true);
    ChatLocalStorage::SummarySlices onSlice = [self, load, first](QList<ChatSummary> slice, qsizetype expected) {
        if (!self || self->m_historyLoad != load)
            return;
        self->takeHistorySlice(std::move(slice), *first, expected);
        *first = false;
    };
    std::optional<QString> failure;
    try {
        co_await repository->getChatSummaries(std::move(onSlice));
    } catch (const std::exception &e) {
        failure = tandro::errorMessage(e);
    }
    if (failure)
        chatDebugLine(QStringLiteral("❌ Failed to load chat history: ") + *failure);
    if (!self || self->m_historyLoad != load)
        co_return;
    // An empty store hands nothing over: the list before is replaced all the same.
    if (*first && !failure)
        self->takeHistorySlice({}, true, 0);
    self->m_loadingHistory = false;
    self->m_listedWhileLoading.clear();
}

QCoro::Task<std::optional<ChatSession>> ChatSessions::openStored(QUuid id)
{
    const QPointer<ChatSessions> self(this);
    const std::shared_ptr<ChatRepository> repository = m_services.chatRepository;
    if (!repository)
        throw Error(QStringLiteral("No chat store"));
    std::optional<ChatSession> session = co_await repository->getChatSession(id);
    if (self && !session) {
        QList<ChatSummary> history = m_history;
        if (history.removeIf([&id](const ChatSummary &entry) { return entry.id == id; }) > 0)
            assignProperty(this, m_history, std::move(history), &ChatSessions::historyChanged);
    }
    co_return session;
}

void ChatSessions::open(const QUuid &id, const QDateTime &createdAt)
{
    m_stored = std::pair{id, createdAt};
}

void ChatSessions::forget()
{
    m_stored.reset();
}

void ChatSessions::reset()
{
    m_stored.reset();
    noteSaveResult(std::nullopt);
}

} // namespace tandro
