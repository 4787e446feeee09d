// The shown conversation as a whole: a new chat (the shown one is saved
// first), opening a saved one, and cutting short an answer still streaming
// when the chat is left. Storing it is ChatSessions' part.
#include "chat/ChatViewModel.h"

#include "apply/FileCheckpointService.h"
#include "apply/MarkdownCache.h"
#include "base/Async.h"
#include "base/Attempt.h"
#include "chat/ChatLog.h"

#include <QPointer>

#include <algorithm>

namespace tandro {

namespace {

// Whether the message shows anything: a part other than empty text.
bool messageShowsSomething(const ChatMessage &message)
{
    return std::any_of(message.content.cbegin(), message.content.cend(), [](const MessageContent &part) {
        return part.kind() != MessageContent::Kind::text || !QStringView(part.get<MessageContent::Text>().text).trimmed().isEmpty();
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

QString ChatViewModel::generateChatTitle() const
{
    return ChatSessions::titleOf(m_chatMessages);
}

QList<ChatMessage> ChatViewModel::storableMessages() const
{
    QList<ChatMessage> messages = m_changes->withStates(m_chatMessages);
    // Nor an answer of which nothing has arrived (yet): stored, it would
    // wait for ever once opened again.
    messages.removeIf(
        [](const ChatMessage &message) { return isNewProjectPrompt(message) || message.showsNothing(); });
    return messages;
}

ChatSession ChatViewModel::conversationContent() const
{
    ChatSession session;
    session.title = generateChatTitle();
    session.messages = storableMessages();
    if (answerStreams()) {
        markCutAnswer(session.messages, *m_streamingMessageId, incompleteAnswerMark(answerCutText(AnswerCut::quit)));
        session.answerInProgress = true;
    }
    session.statsInputTokens = m_cumulativeInputTokens;
    session.statsOutputTokens = m_cumulativeOutputTokens;
    session.statsCachedTokens = m_cachedTokens;
    session.statsReasoningTokens = m_reasoningTokens;
    session.statsContextSize = m_currentContextSize;
    session.setCreditStats(m_lastCreditUsage);
    return session;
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

bool ChatViewModel::cancelRunningToolRows(QList<ChatMessage> &messages)
{
    bool changed = false;
    for (ChatMessage &message : messages) {
        for (MessageContent &part : message.content) {
            const auto *row = part.as<CommandExecution>();
            if (!row || row->status != CommandExecution::Status::running)
                continue;
            CommandExecution cancelled = *row;
            cancelled.status = CommandExecution::Status::cancelled;
            part = MessageContent::commandExecution(std::move(cancelled));
            changed = true;
        }
    }
    return changed;
}

void ChatViewModel::endRunningToolRows()
{
    // Shown and saved before the request's own end: the saving that the
    // busy flag's end starts must not keep them running.
    if (!hasActiveRequest())
        return;
    QList<ChatMessage> messages = m_chatMessages;
    if (cancelRunningToolRows(messages))
        setChatMessages(std::move(messages));
}

void ChatViewModel::cutRunningAnswer(AnswerCut cut)
{
    if (!hasActiveRequest())
        return;
    if (m_streamingMessageId) {
        QList<ChatMessage> messages = m_chatMessages;
        const bool cancelledRows = cancelRunningToolRows(messages);
        if (markCutAnswer(messages, *m_streamingMessageId, incompleteAnswerMark(answerCutText(cut))) || cancelledRows)
            setChatMessages(std::move(messages));
    }
    m_streamingMessageId.reset();
    cancelCurrentRequest();
    m_changes->setIsApplying(false);
    setIsSendingMessage(false);
    saveConversation();
}

void ChatViewModel::saveConversationOnExit()
{
    // An answer still streaming is cut here; it keeps its mark.
    if (hasActiveRequest() && m_streamingMessageId) {
        const bool cancelledRows = cancelRunningToolRows(m_chatMessages);
        if (markCutAnswer(m_chatMessages, *m_streamingMessageId, incompleteAnswerMark(answerCutText(AnswerCut::quit))) ||
            cancelledRows)
            m_sessions->markChanged();
    }
    // Marked now: the save below stores it as it stands, not marked again.
    m_streamingMessageId.reset();
    m_sessions->saveOnExit();
}

QCoro::Task<void> ChatViewModel::startNewChat()
{
    const QPointer<ChatViewModel> self(this);
    m_services.analyticsService->chatSessionCreated(m_chatMessages.size());
    // An answer still streaming ends with the chat it belongs to.
    cutRunningAnswer(AnswerCut::chatLeft);
    // A chat only looked at (opened from the history, or saved, and unchanged
    // since) is not written again: its date and place in the history stay.
    const std::optional<QUuid> storedId = m_sessions->storedId();
    const QList<ChatSummary> &history = m_sessions->history();
    const bool storedAsItStands =
        !m_sessions->hasUnsavedChanges() && storedId &&
        std::any_of(history.cbegin(), history.cend(), [&storedId](const ChatSummary &entry) { return entry.id == *storedId; });
    if (!storedAsItStands && !storableMessages().isEmpty()) {
        ChatSession session = m_sessions->currentSession();
        // Saved before anything is reset: a chat the store refused is still on screen.
        auto saving = attempt(m_sessions->saveSession(std::move(session)));
        const Attempt<void> saved = co_await std::move(saving);
        if (!self)
            co_return;
        if (saved.failure) {
            // Asked for by the user: the alert shows even when the reason is the last one's.
            m_sessions->noteRequestedSaveFailed(*saved.failure);
            co_return;
        }
    }
    resetConversation();
}

void ChatViewModel::resetUsageFigures()
{
    setCurrentContextSize(0);
    setCumulativeInputTokens(0);
    setCumulativeOutputTokens(0);
    setCachedTokens(0);
    setReasoningTokens(0);
    setLastCreditUsage(std::nullopt);
    setIsContextLimitReached(false);
}

void ChatViewModel::resetConversation()
{
    m_sessions->forget();
    clearFailedAnswer();
    setChatMessages({});
    setNewMessage({});
    m_plans->setActivePlan(std::nullopt);
    resetUsageFigures();
    MarkdownCache::shared().clearCache();
}

QCoro::Task<void> ChatViewModel::openStoredChat(QUuid id)
{
    const QPointer<ChatViewModel> self(this);
    auto reading = attempt(m_sessions->openStored(id));
    Attempt<std::optional<ChatSession>> read = co_await std::move(reading);
    if (!self)
        co_return;
    if (read.failure) {
        chatDebugLine(QStringLiteral("❌ Failed to open chat: ") + *read.failure);
        raiseErrorAlert(QStringLiteral("Failed to open chat: ") + *read.failure);
        co_return;
    }
    if (read.value && *read.value)
        loadChatSession(**read.value);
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
    if (m_sessions->saveFailure() && m_sessions->hasUnsavedChanges())
        return;
    m_sessions->open(session.id, session.createdAt);
    clearFailedAnswer();
    // An answer stored before anything of it arrived (an older failure, a
    // quit while waiting) would be shown waiting for ever: it is left out.
    QList<ChatMessage> messages = session.messages;
    messages.removeIf([](const ChatMessage &message) { return message.showsNothing(); });
    cancelRunningToolRows(messages);
    // Each change set as it was left: undone, or applied (with Undo while
    // its snapshot is there); one stored without a state (an older chat) is
    // applied when it has a snapshot.
    spawn(m_changes->takeStoredStates(messages), QStringLiteral("applied changes of a chat"));
    setChatMessages(std::move(messages));
    setNewMessage({});
    setCurrentContextSize(session.statsContextSize);
    setCumulativeInputTokens(session.statsInputTokens);
    setCumulativeOutputTokens(session.statsOutputTokens);
    setCachedTokens(session.statsCachedTokens);
    setReasoningTokens(session.statsReasoningTokens);
    setLastCreditUsage(session.restoredCreditUsage());
    // As stored: nothing to save until it goes on.
    m_sessions->markUnchanged();
}

} // namespace tandro
