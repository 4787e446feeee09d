// "Summarize & Start New Chat": the conversation summarised, filed, and continued in a new chat.
#pragma once

#include "base/Async.h"
#include "base/Channel.h"
#include "base/Clock.h"
#include "model/ChatMessage.h"
#include "model/ChatSession.h"
#include "wire/MessagePayload.h"
#include "wire/StreamChunk.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

namespace tandro {
class ChatViewModel;
class ErrorService;
} // namespace tandro

namespace tandro::ui {

// "Summarize & Start New Chat": asks the backend for a summary of the
// conversation (its own fixed model, whatever the picker shows), files the
// finished conversation in the chat store, and continues in a new chat whose
// first message carries the summary.
//
// While it runs, the prompt is the conversation's last message and the chat
// counts as sending. Stop (cancel()) and a new chat end it; a result that
// arrives after the conversation changed is dropped. When the request or the
// save fails, the conversation stays as it was and a notice says why.
class ChatConversationSummary final : public QObject {
    Q_OBJECT
public:
    // Opens the summary stream for the request messages (the backend client's
    // streamCompletion with the summary parameters); dropping the channel
    // aborts the request.
    using StreamOpener = std::function<Channel<StreamChunk>(QList<MessagePayload>)>;

    static constexpr auto summaryModel = "tandro-essence";
    static constexpr double summaryTemperature = 0.3;

    ChatConversationSummary(ChatViewModel &viewModel, StreamOpener openStream, ErrorService *notices,
                            Clock &clock = Clock::system(), QObject *parent = nullptr);

    static QString prompt();
    static QString seedText(const QString &summary);
    // The history entry for a finished conversation; stats come from the view model.
    static ChatSession historyEntry(const ChatViewModel &viewModel, const QList<ChatMessage> &messages, QDateTime now);
    // The stream opener over the backend client's chat completion.
    static StreamOpener backendStream(std::function<Channel<StreamChunk>(QString model, QList<MessagePayload>,
                                                                         double temperature, QString intent)>
                                          streamCompletion);

    void summarize();
    // Stops a running summary: the prompt goes, the conversation stays.
    void cancel();
    bool isRunning() const { return m_promptId.has_value(); }

Q_SIGNALS:
    void finished();

private:
    static QCoro::Task<void> run(QPointer<ChatConversationSummary> self, QList<MessagePayload> request,
                                 std::stop_token stop);
    void removePrompt();
    bool conversationUnchanged() const;
    void end();
    void seed(const QString &summary);
    void fail(const QString &reason);

    ChatViewModel &m_viewModel;
    StreamOpener m_openStream;
    ErrorService *m_notices;
    Clock &m_clock;
    std::optional<QUuid> m_promptId;
    QList<QUuid> m_conversationIds;
    TaskHandle m_task;
};

} // namespace tandro::ui
