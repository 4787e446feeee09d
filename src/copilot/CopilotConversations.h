// CopilotConversations: the open conversations and turns, their streams and their tool-invocation ids.
#pragma once

#include "access/CopilotServiceProtocol.h"
#include "base/Async.h"
#include "base/Channel.h"
#include "base/OneShot.h"
#include "copilot/CopilotLSPClient.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

// The open Copilot conversations and turns: the request that opens each, the
// stream its reader takes, the server's progress reports that fill it, and
// the ids that tie a tool invocation to one of them. Main thread.
namespace tandro {

// One open request (a new conversation or a turn), keyed by its work-done token.
struct CopilotConversationState {
    // The token until the server names the conversation.
    QString conversationId;
    std::optional<QString> turnId;
    std::optional<ChannelWriter<CopilotChatChunk>> continuation;
    // The tools registered for the request that opened it.
    QSet<QString> tools;
    // The tool callback of the request that opened it: the server's tool
    // invocations for this conversation run here and nowhere else.
    CopilotToolInvocation onToolInvocation;
    // Ends the conversation when its reader drops the stream.
    std::shared_ptr<void> dropWatch;
};

class CopilotConversations : public QObject {
    Q_OBJECT
public:
    // client must outlive this object.
    explicit CopilotConversations(CopilotLSPClient &client, QObject *parent = nullptr);
    ~CopilotConversations() override;

    const QMap<QString, CopilotConversationState> &active() const { return m_active; }
    // The open request whose conversation and turn are both these, or null.
    const CopilotConversationState *find(const QString &conversationId, const QString &turnId) const;

    // Sends the request (`method` with `params`, whose work-done token is
    // `token`) and gives the stream of its progress. The request's tool
    // invocations may run `tools`, through `onToolInvocation`. Dropping the
    // stream cancels the request and ends the conversation here.
    Channel<CopilotChatChunk> open(QString token, QString method, QJsonObject params, QSet<QString> tools,
                                   CopilotToolInvocation onToolInvocation);

    // Reads the progress of the server that just started until its output
    // ends (then every open conversation fails with endError()) or
    // stopProgress().
    void startProgress();
    void stopProgress() { m_progressTask.cancel(); }
    void dispatchProgress(const ProgressNotification &notification);

    // Why the conversations of a server that exited on its own end; null for
    // a server that was stopped.
    void setServerEndError(std::exception_ptr error) { m_serverEndError = std::move(error); }
    std::exception_ptr endError() const;
    void failAll(const std::exception_ptr &error);

    // Resumes once `count` progress notifications of this run have been
    // dispatched, or no more will be: a tool invocation read after its turn's
    // begin report is decided once that report has been taken in.
    static QCoro::Task<void> progressCaughtUp(QPointer<CopilotConversations> self, qint64 count);

private:
    static QCoro::Task<void> runProgressLoop(QPointer<CopilotConversations> self, std::stop_token stop);
    static QCoro::Task<void> openConversation(QPointer<CopilotConversations> self, QString token, QString method,
                                              QJsonObject params, std::stop_token readerGone);
    // The reader of the conversation's stream is gone: the conversation ends
    // here, and no later tool invocation of it runs.
    void endDropped(const QString &token);
    void updateConversationId(const QString &token, const QString &conversationId);
    void fail(const QString &token, const std::exception_ptr &error);
    void releaseProgressWaiters(bool all);

    CopilotLSPClient &m_client;
    QMap<QString, CopilotConversationState> m_active;
    std::exception_ptr m_serverEndError;
    TaskHandle m_progressTask;
    // Progress notifications of this run dispatched so far, and the tool
    // invocations waiting for a count to be reached.
    qint64 m_progressDispatched = 0;
    bool m_progressOpen = false;
    std::vector<std::pair<qint64, OneShot<>>> m_progressWaiters;
};

} // namespace tandro
