// How a summary is streamed, the old chat filed once and the new chat started, dropped if the chat moved on.
#include "ui/chat/ChatConversationSummary.h"

#include "base/Attempt.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/Text.h"
#include "chat/ChatViewModel.h"
#include "services/ErrorService.h"
#include "ui/chat/Logging.h"
#include "wire/StreamEvents.h"

namespace tandro::ui {

namespace {

// The summary's text as the stream gives it, up to its end.
QCoro::Task<QString> collectConversationSummary(ChatConversationSummary::StreamOpener openStream,
                                                QList<MessagePayload> request, std::stop_token stop)
{
    // The error thrown here comes back to run() as a failure text, so the user gets a readable
    // notice.
    if (!openStream)
        throw Error(QStringLiteral("The summary service is not available"));
    QString summary;
    Channel<StreamChunk> channel = openStream(std::move(request));
    // An empty result from next() ends the loop as well, so a stream that closes without a stop
    // marker still yields the text received so far.
    while (auto chunk = co_await channel.next(stop)) {
        // An error chunk discards the partial text; a cut-off summary never replaces the
        // conversation.
        if (chunk->error)
            throw Error(chunk->error->message);
        // Text is taken before the stop check, because one chunk can carry both the last words and
        // a stop reason.
        if (chunk->delta && chunk->delta->text)
            summary += *chunk->delta->text;
        if (chunk->type == streamkind::messageStop || (chunk->delta && chunk->delta->stop_reason))
            break;
    }
    co_return summary;
}

} // namespace

ChatConversationSummary::ChatConversationSummary(ChatViewModel &viewModel, StreamOpener openStream,
                                                 ErrorService *notices, Clock &clock, QObject *parent)
    : QObject(parent), m_viewModel(viewModel), m_openStream(std::move(openStream)), m_notices(notices), m_clock(clock)
{
    // A new chat (or a history entry opened) while the summary runs ends it.
    connect(&m_viewModel, &ChatViewModel::chatMessagesChanged, this, [this] {
        // No prompt id means no summary is waiting, so changes to the chat are none of this
        // object's business.
        if (!m_promptId)
            return;
        const auto &messages = m_viewModel.chatMessages();
        // Only the loss of the prompt cancels at once. Other changes, such as an added message,
        // are caught by conversationUnchanged() when the result arrives.
        const bool promptShown = std::any_of(messages.begin(), messages.end(),
                                             [this](const ChatMessage &m) { return m.id == *m_promptId; });
        if (!promptShown)
            cancel();
    });
}

QString ChatConversationSummary::prompt()
{
    return QStringLiteral("Please provide a concise summary of this conversation, highlighting:\n"
                          "- Main topics discussed\n"
                          "- Technical decisions made\n"
                          "- Code changes implemented\n"
                          "- Important context for future conversations\n\n"
                          "Keep the summary objective and clear.");
}

QString ChatConversationSummary::seedText(const QString &summary)
{
    return QStringLiteral("New conversation started! Summary of previous conversation:\n\n") + summary
           + QStringLiteral("\n\nHow can I help you now?");
}

ChatSession ChatConversationSummary::historyEntry(const ChatViewModel &viewModel, const QList<ChatMessage> &messages,
                                                  QDateTime now)
{
    ChatSession session;
    // Filed over the chat's own stored entry (it is saved as it grows), so
    // the history never lists the conversation twice.
    session.id = viewModel.sessions()->storedId().value_or(QUuid::createUuid());
    session.title = QStringLiteral("Chat Session");
    // The title comes from the first content item of the first message, and only if that is text;
    // otherwise the generic title stays. The cut at 50 counts graphemes, so a combined emoji is
    // not split.
    if (!messages.isEmpty() && !messages.first().content.isEmpty()) {
        if (const auto *text = std::get_if<MessageContent::Text>(&messages.first().content.first().value()))
            session.title = text::graphemePrefix(text->text, 50);
    }
    session.messages = messages;
    session.createdAt = messages.isEmpty() ? now : messages.first().timestamp;
    session.lastMessageAt = messages.isEmpty() ? now : messages.last().timestamp;
    session.statsInputTokens = viewModel.cumulativeInputTokens();
    session.statsOutputTokens = viewModel.cumulativeOutputTokens();
    session.statsCachedTokens = viewModel.cachedTokens();
    session.statsReasoningTokens = viewModel.reasoningTokens();
    session.statsContextSize = viewModel.currentContextSize();
    session.setCreditStats(viewModel.lastCreditUsage());
    return session;
}

ChatConversationSummary::StreamOpener ChatConversationSummary::backendStream(
    std::function<Channel<StreamChunk>(QString, QList<MessagePayload>, double, QString)> streamCompletion)
{
    return [streamCompletion = std::move(streamCompletion)](QList<MessagePayload> messages) {
        return streamCompletion(QString::fromLatin1(summaryModel), std::move(messages), summaryTemperature,
                                QStringLiteral("summary"));
    };
}

void ChatConversationSummary::summarize()
{
    // A second call during a running summary is ignored; it would otherwise add another prompt and
    // overwrite the remembered ids.
    if (m_promptId)
        return;
    // With nothing to summarise or file, a new chat starts directly and no request is made.
    if (m_viewModel.chatMessages().isEmpty()) {
        spawn(m_viewModel.startNewChat(), QStringLiteral("new chat"));
        return;
    }
    // From here on, each way out has to reach end(), which clears this flag again.
    m_viewModel.setIsSendingMessage(true);
    QList<MessagePayload> request;
    m_conversationIds.clear();
    // The ids are collected before the prompt is added, so they describe the conversation alone.
    // conversationUnchanged() relies on this when it expects exactly one message more.
    for (const ChatMessage &message : m_viewModel.chatMessages()) {
        request.append(message.toMessagePayload());
        m_conversationIds.append(message.id);
    }
    MessagePayload promptPayload;
    promptPayload.role = QStringLiteral("user");
    promptPayload.content = MessagePayloadContent::string(prompt());
    request.append(promptPayload);

    ChatMessage promptMessage;
    promptMessage.id = QUuid::createUuid();
    promptMessage.content = {MessageContent::text(prompt())};
    promptMessage.isFromUser = true;
    promptMessage.timestamp = m_clock.now();
    // Set before the list is published, so whoever reacts to the change already finds isRunning()
    // true.
    m_promptId = promptMessage.id;
    QList<ChatMessage> messages = m_viewModel.chatMessages();
    messages.append(promptMessage);
    m_viewModel.setChatMessages(std::move(messages));

    // The task may outlive this object, so it gets a guarded pointer instead of a plain this.
    QPointer<ChatConversationSummary> self(this);
    m_task.start([self, request](std::stop_token stop) { return run(self, request, stop); },
                 QStringLiteral("conversation summary"));
}

void ChatConversationSummary::cancel()
{
    if (!m_promptId)
        return;
    // The task is stopped first, so that run() cannot go on to use a result while the prompt and
    // the ids are being cleared.
    m_task.cancel();
    removePrompt();
    end();
}

QCoro::Task<void> ChatConversationSummary::run(QPointer<ChatConversationSummary> self, QList<MessagePayload> request,
                                               std::stop_token stop)
{
    // The function is static and takes its arguments by value, since a coroutine may resume after
    // the caller's variables, or the object itself, are gone.
    auto collecting = attempt(collectConversationSummary(self->m_openStream, std::move(request), stop));
    Attempt<QString> collected;
    try {
        collected = co_await std::move(collecting);
    } catch (const CancelledError &) {
        co_return; // cancel() has tidied up
    }
    const QString summary = collected.value.value_or(QString());
    const std::optional<QString> &failure = collected.failure;
    // The object may have been destroyed or the summary stopped during the wait, so this check
    // comes before any use of self.
    if (!self || stop.stop_requested())
        co_return;
    if (failure) {
        self->fail(*failure);
        co_return;
    }
    if (!self->conversationUnchanged()) {
        // The chat moved on while the summary ran: its result no longer fits.
        self->removePrompt();
        self->end();
        co_return;
    }
    // Has to come after conversationUnchanged(), which counts the prompt, and before
    // historyEntry(), so that the prompt is not filed as part of the conversation.
    self->removePrompt();
    ChatViewModel &viewModel = self->m_viewModel;
    // Without a summary there is nothing to seed the next chat with, so a plain new one is
    // started. self is tested again because this await can outlast the object too.
    if (summary.isEmpty()) {
        co_await viewModel.startNewChat();
        if (self)
            self->end();
        co_return;
    }
    const ChatSession entry = historyEntry(viewModel, viewModel.chatMessages(), self->m_clock.now());
    auto saving = attempt(viewModel.sessions()->saveSession(entry));
    const Attempt<void> saved = co_await std::move(saving);
    if (!self)
        co_return;
    // The old conversation is replaced only after it has been stored. On a failed save it stays on
    // screen and seed() is not reached.
    if (saved.failure) {
        self->fail(QStringLiteral("The conversation could not be saved: ") + *saved.failure);
        co_return;
    }
    self->seed(summary);
    self->end();
}

// Compares ids and their order, not the text. A conversation of 3 messages must now have 4: the
// same three ids, then the prompt. An added, removed or swapped message makes the result stale.
bool ChatConversationSummary::conversationUnchanged() const
{
    const auto &messages = m_viewModel.chatMessages();
    if (messages.size() != m_conversationIds.size() + 1)
        return false;
    for (qsizetype i = 0; i < m_conversationIds.size(); ++i) {
        if (messages.at(i).id != m_conversationIds.at(i))
            return false;
    }
    // An unset m_promptId equals no id, so the answer is then false.
    return messages.last().id == m_promptId;
}

void ChatConversationSummary::removePrompt()
{
    if (!m_promptId)
        return;
    QList<ChatMessage> messages = m_viewModel.chatMessages();
    const QUuid id = *m_promptId;
    const auto removed = messages.removeIf([&id](const ChatMessage &m) { return m.id == id; });
    m_promptId.reset(); // before the change, so the observer above does not cancel
    // If the prompt was already gone, for instance because another chat was opened, the list is
    // left alone and not written back.
    if (removed > 0)
        m_viewModel.setChatMessages(std::move(messages));
}

// The common exit for a completed, cancelled or failed summary. The signal comes last, so its
// receivers find isRunning() false and the sending flag cleared.
void ChatConversationSummary::end()
{
    m_promptId.reset();
    m_conversationIds.clear();
    m_viewModel.setIsSendingMessage(false);
    Q_EMIT finished();
}

void ChatConversationSummary::seed(const QString &summary)
{
    ChatMessage seedMessage;
    seedMessage.id = QUuid::createUuid();
    seedMessage.content = {MessageContent::text(seedText(summary))};
    seedMessage.isFromUser = false;
    seedMessage.timestamp = m_clock.now();
    // A chat of its own: it is later saved under a fresh id, never over the
    // entry of the chat it continues. What is being typed and the context
    // chips stay.
    ChatSession fresh;
    fresh.id = QUuid::createUuid();
    fresh.createdAt = seedMessage.timestamp;
    fresh.lastMessageAt = seedMessage.timestamp;
    fresh.messages = {seedMessage};
    // The draft is read before the new session is loaded and written back afterwards, so it
    // survives whatever loading does to the input text.
    const QString draft = m_viewModel.newMessage();
    m_viewModel.loadChatSession(fresh);
    m_viewModel.setNewMessage(draft);
}

void ChatConversationSummary::fail(const QString &reason)
{
    logLine(lcUiChat(), QStringLiteral("❌"), QStringLiteral("[SUMMARY]"), QStringLiteral("Summary failed: ") + reason);
    // Takes the prompt out before the notice appears, so the user sees the conversation as it was
    // before the summary began.
    removePrompt();
    // The error service is optional; without it the failure is only logged.
    if (m_notices) {
        AppError notice;
        notice.id = QUuid::createUuid();
        notice.severity = AppErrorSeverity::error;
        notice.title = QStringLiteral("Summary Failed");
        notice.message = QStringLiteral("The conversation could not be summarized: ") + reason;
        notice.timestamp = m_clock.now();
        m_notices->showError(std::move(notice));
    }
    end();
}

} // namespace tandro::ui
