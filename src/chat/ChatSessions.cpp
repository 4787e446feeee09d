// Chat sessions: starting a new chat (the shown one is saved first), the
// saved chats' history and opening one of them.
#include "chat/ChatViewModel.h"

#include "apply/MarkdownCache.h"
#include "base/Attempt.h"
#include "base/Error.h"
#include "base/Text.h"
#include "chat/ChatLog.h"
#include "store/ChatRepository.h"

#include <QPointer>

#include <algorithm>

namespace tandro {

namespace {

constexpr int chatTitleLength = 30;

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

} // namespace

QString ChatViewModel::generateChatTitle() const
{
    for (const ChatMessage &message : m_chatMessages) {
        if (!message.isFromUser)
            continue;
        if (message.content.isEmpty())
            return QStringLiteral("New Chat");
        return titleOfFirstPart(message.content.first());
    }
    return QStringLiteral("New Chat");
}

namespace {

// Writes the session through the repository and logs a failure, whose text
// it returns; holds the repository itself, so it may finish after the view
// model is gone.
QCoro::Task<std::optional<QString>> storeSession(std::shared_ptr<ChatRepository> repository, ChatSession session)
{
    try {
        co_await repository->saveChatSession(std::move(session));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        const QString failure = tandro::errorMessage(e);
        chatDebugLine(QStringLiteral("❌ Failed to save chat: ") + failure);
        co_return failure;
    }
}

// Whether the message shows anything: a part other than empty text.
bool messageShowsSomething(const ChatMessage &message)
{
    return std::any_of(message.content.cbegin(), message.content.cend(), [](const MessageContent &part) {
        return part.kind() != MessageContent::Kind::text || !part.get<MessageContent::Text>().text.trimmed().isEmpty();
    });
}

// Ends the answer `id` among `messages` with `mark` when it shows anything;
// whether it did. An answer with nothing in it yet gets no mark.
bool markCutAnswer(QList<ChatMessage> &messages, const QUuid &id, const QString &mark)
{
    const auto found = std::find_if(messages.begin(), messages.end(), [&id](const ChatMessage &m) { return m.id == id; });
    if (found == messages.end() || !messageShowsSomething(*found))
        return false;
    found->content.append(MessageContent::text(mark));
    return true;
}

} // namespace

QList<ChatMessage> ChatViewModel::storableMessages() const
{
    QList<ChatMessage> messages = m_chatMessages;
    // Nor an answer of which nothing has arrived (yet): stored, it would
    // wait for ever once opened again.
    messages.removeIf(
        [](const ChatMessage &message) { return isNewProjectPrompt(message) || message.showsNothing(); });
    return messages;
}

ChatSession ChatViewModel::currentChatSession()
{
    const QDateTime now = clock().now();
    // The first save gives the conversation its id; every later save of it,
    // also after reopening it from the history, replaces that stored chat.
    if (!m_openedSession)
        m_openedSession = std::pair{QUuid::createUuid(), now};
    ChatSession session;
    session.id = m_openedSession->first;
    session.title = generateChatTitle();
    session.messages = storableMessages();
    session.createdAt = m_openedSession->second;
    session.lastMessageAt = now;
    session.statsInputTokens = m_cumulativeInputTokens;
    session.statsOutputTokens = m_cumulativeOutputTokens;
    session.statsCachedTokens = m_cachedTokens;
    session.statsReasoningTokens = m_reasoningTokens;
    session.statsContextSize = m_currentContextSize;
    session.setCreditStats(m_lastCreditUsage);
    return session;
}

void ChatViewModel::saveConversation()
{
    // A chat only looked at is not written again (its place in the history
    // stays where its last message put it).
    if (!m_conversationChanged || storableMessages().isEmpty() || !m_services.chatRepository)
        return;
    ChatSession session = currentChatSession();
    m_conversationChanged = false;
    const QPointer<ChatViewModel> self(this);
    auto save = [](QPointer<ChatViewModel> viewModel, std::shared_ptr<ChatRepository> repository,
                   ChatSession stored) -> QCoro::Task<void> {
        std::optional<QString> failure = co_await storeSession(std::move(repository), stored);
        if (!viewModel)
            co_return;
        if (!failure)
            viewModel->listInHistory(std::move(stored));
        else
            viewModel->m_conversationChanged = true; // tried again at the next occasion
        viewModel->noteSaveResult(std::move(failure));
    };
    spawn(save(self, m_services.chatRepository, std::move(session)), QStringLiteral("chat save"));
}

void ChatViewModel::noteSaveResult(std::optional<QString> failure)
{
    const bool wasUnsaved = m_saveFailure.has_value();
    const bool newReason = failure && failure != m_saveFailure;
    m_saveFailure = std::move(failure);
    if (newReason)
        raiseErrorAlert(QStringLiteral("Failed to save chat: ") + *m_saveFailure);
    if (wasUnsaved != m_saveFailure.has_value())
        Q_EMIT conversationUnsavedChanged();
}

QString ChatViewModel::answerCutText(AnswerCut cut)
{
    switch (cut) {
    case AnswerCut::quit: return QStringLiteral("Tandro quit before it ended.");
    case AnswerCut::chatLeft: return QStringLiteral("The chat was left before it ended.");
    case AnswerCut::signOut: return QStringLiteral("You signed out before it ended.");
    }
    return {};
}

void ChatViewModel::cutRunningAnswer(AnswerCut cut)
{
    if (!hasActiveRequest())
        return;
    if (m_streamingMessageId) {
        QList<ChatMessage> messages = m_chatMessages;
        if (markCutAnswer(messages, *m_streamingMessageId, incompleteAnswerMark(answerCutText(cut))))
            setChatMessages(std::move(messages));
    }
    m_streamingMessageId.reset();
    cancelCurrentRequest();
    setIsApplyingChanges(false);
    setIsSendingMessage(false);
    saveConversation();
}

void ChatViewModel::saveConversationOnExit()
{
    // An answer still streaming is cut here; it keeps its mark.
    if (hasActiveRequest() && m_streamingMessageId &&
        markCutAnswer(m_chatMessages, *m_streamingMessageId, incompleteAnswerMark(answerCutText(AnswerCut::quit))))
        m_conversationChanged = true;
    if (!m_conversationChanged || storableMessages().isEmpty() || !m_services.chatRepository)
        return;
    auto save = [](std::shared_ptr<ChatRepository> repository, ChatSession stored) -> QCoro::Task<void> {
        co_await storeSession(std::move(repository), std::move(stored));
    };
    spawn(save(m_services.chatRepository, currentChatSession()), QStringLiteral("chat save on exit"));
}

QCoro::Task<void> ChatViewModel::startNewChat()
{
    const QPointer<ChatViewModel> self(this);
    m_services.analyticsService->chatSessionCreated(m_chatMessages.size());
    // An answer still streaming ends with the chat it belongs to.
    cutRunningAnswer(AnswerCut::chatLeft);
    if (!storableMessages().isEmpty()) {
        ChatSession session = currentChatSession();
        // Saved before anything is reset: a chat the store refused is still on screen.
        auto saving = attempt(saveChatSession(std::move(session)));
        const Attempt<void> saved = co_await std::move(saving);
        if (!self)
            co_return;
        if (saved.failure) {
            chatDebugLine(QStringLiteral("❌ Failed to save chat: ") + *saved.failure);
            m_conversationChanged = true;
            // Asked for by the user: the alert shows even when the reason is the last one's.
            m_saveFailure.reset();
            noteSaveResult(*saved.failure);
            co_return;
        }
    }
    resetConversation();
}

void ChatViewModel::resetConversation()
{
    m_openedSession.reset();
    clearFailedAnswer();
    setChatMessages({});
    setNewMessage({});
    setAppliedChangeSet(std::nullopt);
    setActivePlan(std::nullopt);
    setCurrentContextSize(0);
    setCumulativeInputTokens(0);
    setCumulativeOutputTokens(0);
    setCachedTokens(0);
    setReasoningTokens(0);
    setLastCreditUsage(std::nullopt);
    setIsContextLimitReached(false);
    setExecutedToolCallIds({});
    MarkdownCache::shared().clearCache();
}

QCoro::Task<void> ChatViewModel::saveChatSession(ChatSession session)
{
    const QPointer<ChatViewModel> self(this);
    const std::shared_ptr<ChatRepository> repository = m_services.chatRepository;
    if (!repository)
        throw Error(QStringLiteral("No chat store"));
    co_await repository->saveChatSession(session);
    if (!self)
        co_return;
    // The shown conversation stored as it stands needs no save of its own;
    // one never saved before keeps this id from now on.
    if (session.messages == storableMessages() && (!m_openedSession || m_openedSession->first == session.id)) {
        if (!m_openedSession)
            m_openedSession = std::pair{session.id, session.createdAt};
        m_conversationChanged = false;
        noteSaveResult(std::nullopt);
    }
    listInHistory(std::move(session));
}

void ChatViewModel::listInHistory(ChatSession session)
{
    QList<ChatSession> history = m_chatHistory;
    history.removeIf([&session](const ChatSession &entry) { return entry.id == session.id; });
    // Newest last message first, as the store lists them.
    const auto place = std::find_if(history.begin(), history.end(), [&session](const ChatSession &entry) {
        return entry.lastMessageAt <= session.lastMessageAt;
    });
    history.insert(place, std::move(session));
    setChatHistory(std::move(history));
}

QCoro::Task<void> ChatViewModel::loadChatHistory()
{
    const QPointer<ChatViewModel> self(this);
    const std::shared_ptr<ChatRepository> repository = m_services.chatRepository;
    if (!repository)
        co_return;
    QList<ChatSession> history;
    try {
        history = co_await repository->getChatHistory();
    } catch (const std::exception &e) {
        chatDebugLine(QStringLiteral("❌ Failed to load chat history: ") + tandro::errorMessage(e));
        co_return;
    }
    if (self)
        setChatHistory(std::move(history));
}

void ChatViewModel::loadChatSession(const ChatSession &picked)
{
    // A copy: the entry may be one of chatHistory's, which the save replaces.
    const ChatSession session = picked;
    // The conversation shown so far is kept before another one replaces it;
    // an answer still streaming ends with it.
    cutRunningAnswer(AnswerCut::chatLeft);
    saveConversation();
    // One the store refused stays on screen (the alert says why).
    if (m_saveFailure && m_conversationChanged)
        return;
    m_openedSession = std::pair{session.id, session.createdAt};
    clearFailedAnswer();
    // An answer stored before anything of it arrived (an older failure, a
    // quit while waiting) would be shown waiting for ever: it is left out.
    QList<ChatMessage> messages = session.messages;
    messages.removeIf([](const ChatMessage &message) { return message.showsNothing(); });
    setChatMessages(std::move(messages));
    setNewMessage({});
    setAppliedChangeSet(std::nullopt);
    setCurrentContextSize(session.statsContextSize);
    setCumulativeInputTokens(session.statsInputTokens);
    setCumulativeOutputTokens(session.statsOutputTokens);
    setCachedTokens(session.statsCachedTokens);
    setReasoningTokens(session.statsReasoningTokens);
    setLastCreditUsage(session.restoredCreditUsage());
    // As stored: nothing to save until it goes on.
    m_conversationChanged = false;
}

} // namespace tandro
