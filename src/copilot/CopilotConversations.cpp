// Opening conversations and turns, routing the server's progress into their streams, ending them.
#include "copilot/CopilotConversations.h"

#include "base/Json.h"
#include "base/Log.h"
#include "copilot/CopilotConversationRecords.h"
#include "copilot/CopilotErrors.h"
#include "copilot/CopilotResults.h"
#include "copilot/Logging.h"

#include <algorithm>

namespace tandro {

namespace {
const QString copilotConversationLogTag = QStringLiteral("[COPILOT]");
} // namespace

CopilotConversations::CopilotConversations(CopilotLSPClient &client, QObject *parent)
    : QObject(parent), m_client(client)
{
}

CopilotConversations::~CopilotConversations()
{
    // Once this object goes nothing counts progress any more, so calls suspended in
    // progressCaughtUp are released here or they would never resume.
    releaseProgressWaiters(true);
    failAll(std::make_exception_ptr(CopilotLSPError::serverStopped()));
}

// A linear search, because the map is keyed by work-done token while a tool invocation names a
// conversation and a turn. An entry whose turnId is still empty matches no turn, so a request
// cannot be found before its begin report has been dispatched.
const CopilotConversationState *CopilotConversations::find(const QString &conversationId, const QString &turnId) const
{
    for (const CopilotConversationState &state : m_active) {
        if (state.conversationId == conversationId && state.turnId == turnId)
            return &state;
    }
    return nullptr;
}

Channel<CopilotChatChunk> CopilotConversations::open(QString token, QString method, QJsonObject params,
                                                     QSet<QString> tools, CopilotToolInvocation onToolInvocation)
{
    auto [writer, channel] = makeChannel<CopilotChatChunk>();
    // Dropping the stream may happen on any thread; the conversation ends on
    // this one. The watch goes with the entry, which goes before this object;
    // a call queued to a deleted object is dropped.
    CopilotConversations *conversations = this;
    // The callback carries the token rather than an iterator: the entry may end in another way
    // before the queued call runs, and endDropped then finds nothing to do.
    const std::function<void()> onDropped = [conversations, token] {
        const auto end = [conversations, token] { conversations->endDropped(token); };
        QMetaObject::invokeMethod(conversations, end, Qt::QueuedConnection);
    };
    // turnId starts empty and is filled by the begin report. Both find and the timeout check in
    // openConversation rely on that to tell a turn the server has begun from one it has not.
    CopilotConversationState state{token, std::nullopt, writer, std::move(tools), std::move(onToolInvocation), {}};
    // A stop_callback can be neither copied nor moved, so it sits behind a shared_ptr, which keeps
    // the state copyable for QMap. If the reader has already gone, the callback runs during this
    // construction; the queued call still comes after the insert below.
    state.dropWatch = std::make_shared<std::stop_callback<std::function<void()>>>(writer.stopToken(), onDropped);
    // The entry has to be in the map before the request is spawned, since dispatchProgress ignores
    // a token it does not know.
    m_active.insert(token, std::move(state));
    const QString label =
        method == u"conversation/create" ? QStringLiteral("Copilot conversation") : QStringLiteral("Copilot turn");
    spawn(openConversation(QPointer<CopilotConversations>(this), token, method, params, writer.stopToken()), label);
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(channel);
}

// Unlike fail, this sends nothing into the stream, as nobody reads it any more. Erasing the entry
// also removes it from find.
void CopilotConversations::endDropped(const QString &token)
{
    const auto entry = m_active.find(token);
    if (entry == m_active.end())
        return;
    logLine(lcCopilot(), QStringLiteral("⏹️"), copilotConversationLogTag, QStringLiteral("Conversation dropped by its reader: ") + token);
    m_active.erase(entry);
}

void CopilotConversations::updateConversationId(const QString &token, const QString &conversationId)
{
    if (auto entry = m_active.find(token); entry != m_active.end())
        entry->conversationId = conversationId;
}

// An unknown token is ignored, so a request failure that arrives after the conversation has
// already ended or been dropped has no effect.
void CopilotConversations::fail(const QString &token, const std::exception_ptr &error)
{
    const auto entry = m_active.find(token);
    if (entry == m_active.end())
        return;
    if (entry->continuation)
        entry->continuation->fail(error);
    m_active.erase(entry);
}

void CopilotConversations::failAll(const std::exception_ptr &error)
{
    // The map is emptied before the first writer fails. A conversation opened in reaction to a
    // failure then lands in the fresh map and neither disturbs this loop nor is failed by it.
    const auto conversations = std::exchange(m_active, {});
    for (const CopilotConversationState &state : conversations) {
        if (state.continuation) {
            ChannelWriter<CopilotChatChunk> writer = *state.continuation;
            writer.fail(error);
        }
    }
}

std::exception_ptr CopilotConversations::endError() const
{
    return m_serverEndError ? m_serverEndError : std::make_exception_ptr(CopilotLSPError::serverStopped());
}

// Static, with its arguments taken by value: the coroutine may outlive both the call that started
// it and the object, so it keeps its own copies and checks the QPointer again after the wait.
QCoro::Task<void> CopilotConversations::openConversation(QPointer<CopilotConversations> self, QString token,
                                                         QString method, QJsonObject params, std::stop_token readerGone)
{
    if (!self)
        co_return;
    std::exception_ptr failure;
    std::optional<ConversationCreateResponse> response;
    try {
        // The reader leaving cancels the request with the server.
        const QJsonValue result = co_await self->m_client.sendRequest(method, params, readerGone);
        // Decoding stays inside the try, so a response of the wrong shape ends the conversation
        // just as a failed request does.
        response = copilotresult::decode<ConversationCreateResponse>(result, &ConversationCreateResponse::fromJson);
    } catch (...) {
        failure = std::current_exception();
    }
    // The object may have been deleted while the request was waiting; its destructor has then
    // already failed the stream.
    if (!self)
        co_return;
    if (failure) {
        // A long turn may outlast the request's time limit while its progress
        // still arrives; its end then comes from the progress, or from the
        // server going away.
        bool timedOut = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CopilotLSPError &e) {
            timedOut = e.kind() == CopilotLSPErrorKind::timeout;
        } catch (...) {
            // Any other failure ends the conversation below, with its text.
        }
        // A timeout after the begin report leaves the entry open, because turnId is set. A timeout
        // before it, or another failure such as an rpcError at either point, goes to fail.
        const auto entry = self->m_active.constFind(token);
        if (timedOut && entry != self->m_active.constEnd() && entry->turnId)
            co_return;
        self->fail(token, failure);
        co_return;
    }
    // A turn keeps the caller's conversation id until its begin report names one.
    if (method == u"conversation/create" && response->conversationId)
        self->updateConversationId(token, *response->conversationId);
}

// ---- progress -------------------------------------------------------------------------------

void CopilotConversations::startProgress()
{
    const QPointer<CopilotConversations> self(this);
    // The lambda only calls the static coroutine and is not one itself, so the coroutine's frame
    // holds its own QPointer and does not depend on the lambda's capture.
    m_progressTask.start([self](std::stop_token stop) { return runProgressLoop(self, std::move(stop)); },
                         QStringLiteral("Copilot progress"));
}

QCoro::Task<void> CopilotConversations::runProgressLoop(QPointer<CopilotConversations> self, std::stop_token stop)
{
    if (!self)
        co_return;
    // A run gives its progress stream out once. A second loop on the same run gets an invalid
    // channel and leaves here, before it can reset the count below.
    Channel<ProgressNotification> progress = self->m_client.takeProgressStream();
    if (!progress.isValid())
        co_return;
    // The count restarts with each run because the client's progressPushed also starts at zero for
    // each run, and progressCaughtUp compares the two.
    self->m_progressDispatched = 0;
    self->m_progressOpen = true;
    // However the loop ends, no tool invocation waits on it any more.
    struct ProgressClosed {
        QPointer<CopilotConversations> conversations;
        ~ProgressClosed()
        {
            if (conversations) {
                // The flag falls before the release, so a later progressCaughtUp returns at once
                // instead of queueing with no loop left to wake it.
                conversations->m_progressOpen = false;
                conversations->releaseProgressWaiters(true);
            }
        }
    } closed{self};
    while (std::optional<ProgressNotification> notification = co_await progress.next(stop)) {
        if (!self)
            co_return;
        self->dispatchProgress(*notification);
        // Counted after the dispatch, so a released waiter sees what the report changed. Reports
        // with an unknown token or an undecodable value count too, since the client counted them
        // when it pushed them; skipping one here would leave waiters behind for good.
        ++self->m_progressDispatched;
        self->releaseProgressWaiters(false);
    }
    // The server's output ended: no conversation of this run can finish any more.
    if (self)
        self->failAll(self->endError());
}

QCoro::Task<void> CopilotConversations::progressCaughtUp(QPointer<CopilotConversations> self, qint64 count)
{
    // With two notifications dispatched, a count of 2 passes straight through, while a count of 3
    // waits until the next one has been dispatched.
    if (!self || !self->m_progressOpen || self->m_progressDispatched >= count)
        co_return;
    OneShot<> reached;
    self->m_progressWaiters.emplace_back(count, reached);
    // Nothing after this wait touches self, as the destructor releases waiters too and the object
    // may be gone on resuming.
    co_await reached.wait();
}

void CopilotConversations::releaseProgressWaiters(bool all)
{
    auto &waiters = m_progressWaiters;
    // Both passes below use this one test, so the waiters removed are those that were set. With
    // five dispatched, waiters for 4 and 5 go and one for 7 stays.
    const auto reached = [this, all](const std::pair<qint64, OneShot<>> &waiter) {
        return all || waiter.first <= m_progressDispatched;
    };
    for (auto &waiter : waiters) {
        if (reached(waiter))
            waiter.second.set();
    }
    waiters.erase(std::remove_if(waiters.begin(), waiters.end(), reached), waiters.end());
}

void CopilotConversations::dispatchProgress(const ProgressNotification &notification)
{
    // Progress can still arrive for a conversation that was dropped or has failed; it is ignored
    // here.
    const auto entry = m_active.find(notification.token);
    if (entry == m_active.end())
        return;
    const std::optional<QString> kind = json::as<QString>(notification.value.value(QStringLiteral("kind")));
    if (!kind)
        return;
    const auto yield = [&entry](CopilotChatChunk chunk) {
        if (entry->continuation)
            entry->continuation->push(std::move(chunk));
    };
    try {
        if (*kind == u"begin") {
            // Decoded in full before the entry is changed, so a malformed begin report leaves the
            // ids as they were.
            const ConversationProgressBegin begin = ConversationProgressBegin::fromJson(notification.value);
            entry->conversationId = begin.conversationId;
            entry->turnId = begin.turnId;
            CopilotChatChunk chunk;
            chunk.type = CopilotChatChunk::Type::begin;
            chunk.conversationId = begin.conversationId;
            chunk.turnId = begin.turnId;
            yield(std::move(chunk));
        } else if (*kind == u"report") {
            const ConversationProgressReport report = ConversationProgressReport::fromJson(notification.value);
            QStringList replies;
            // The top-level reply wins, and the agent rounds are read only when it is missing or
            // empty. An empty reply with rounds "a", "" and "b" gives two content chunks, "a" and
            // "b".
            if (report.reply && !report.reply->isEmpty()) {
                replies.append(*report.reply);
            } else if (report.editAgentRounds) {
                for (const EditAgentRound &round : *report.editAgentRounds) {
                    if (round.reply && !round.reply->isEmpty())
                        replies.append(*round.reply);
                }
            }
            for (const QString &reply : replies) {
                CopilotChatChunk chunk;
                chunk.type = CopilotChatChunk::Type::content;
                chunk.conversationId = entry->conversationId;
                chunk.content = reply;
                yield(std::move(chunk));
            }
        } else if (*kind == u"end") {
            const ConversationProgressEnd end = ConversationProgressEnd::fromJson(notification.value);
            if (end.error) {
                // fail erases the entry, so the iterator is invalid afterwards and the return must
                // follow directly.
                fail(notification.token, std::make_exception_ptr(CopilotServiceError::conversationFailed(
                                             end.error->message.value_or(QStringLiteral("Unknown error")))));
                return;
            }
            CopilotChatChunk chunk;
            chunk.type = CopilotChatChunk::Type::end;
            chunk.conversationId = entry->conversationId;
            if (end.followUp)
                chunk.followUp = end.followUp->toJson();
            chunk.title = end.title;
            yield(std::move(chunk));
            if (entry->continuation)
                entry->continuation->finish();
            // Erased last, since the chunk and the finish above still go through the entry. From
            // here on find no longer returns this turn.
            m_active.erase(entry);
        }
    } catch (const json::JsonError &e) {
        // Only this report is lost: the entry stays, and later reports for the token are still
        // dispatched.
        logLine(lcCopilot(), QStringLiteral("❌"), copilotConversationLogTag,
                QStringLiteral("Failed to decode %1 progress, report skipped: %2").arg(*kind, e.message()));
    }
}

} // namespace tandro
