// The agent loop's test bench: a minimal chat, fake tool servers, a slow merge and the fake backend's route.
#pragma once

// The agent loop's test bench: a chat as small as the loop lets it be, fake
// tool servers, a slow merge, and the provider route to the fake backend.

#include "chat/ChatAgentLoop.h"

#include "agent/StoreAdapters.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/ToolSettingsStore.h"
#include "agent/tools/ToolExecutor.h"
#include "agent/tools/ToolServerClientAndSwitches.h"
#include "apply/MorphLLMProcessor.h"
#include "chat/ChatChanges.h"
#include "chat/ChatTranscriptProtocol.h"
#include "chat/LoopAnswers.h"
#include "store/ToolSettingsRepository.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>

namespace chat_agent_loop_test {

using namespace tandro;
using namespace tandro::test;
using namespace std::chrono_literals;

// The chat a request runs for, as small as the loop lets it be: a transcript
// the answer streams into, the code blocks handed on (and merged by a real
// ChatChanges when asked), and everything else the loop reports written down.
class LoopChat final : public ChatAgentLoop::Host, public ChatTranscriptProtocol {
public:
    enum class Blocks { counted, merged };

    LoopChat(ChatServices services, const QString &project, Blocks blocks = Blocks::counted)
        : loop(services, *this), m_services(services), m_project(project)
    {
        if (blocks == Blocks::merged)
            changes = std::make_unique<ChatChanges>(
                services, [project] { return std::optional<QString>(project); }, *this);
    }

    ChatAgentLoop loop;
    std::unique_ptr<ChatChanges> changes;
    QList<ChatMessage> transcript;
    QStringList failures;
    QStringList planCalls;
    // The stream handler's token figures at the end of each round.
    QList<std::optional<Usage>> roundUsage;
    QList<int> handedOn;
    int updates = 0;
    int ended = 0;

    // Sends the transcript with one more question, as a new request in place
    // of the running one; the answer's id.
    QUuid send(const QString &text)
    {
        ChatMessage question;
        question.id = QUuid::createUuid();
        question.isFromUser = true;
        question.content = {MessageContent::text(text)};
        transcript.append(question);
        QList<MessagePayload> messages;
        for (const ChatMessage &message : std::as_const(transcript))
            if (MessagePayload payload = message.toMessagePayload(); ChatMessage::isSendable(payload))
                messages.append(std::move(payload));
        ChatMessage answer;
        answer.id = QUuid::createUuid();
        answer.content = {MessageContent::text(QString())};
        transcript.append(answer);
        const std::shared_ptr<ToolExecutor> executor = loop.makeToolExecutor(m_project, loop.buildMCPToolNames());
        const QUuid id = answer.id;
        loop.start([this, messages, id, executor](std::stop_token stop) {
            return loop.run(messages, id, executor, false, std::move(stop));
        }, QStringLiteral("request"));
        return id;
    }

    bool waitUntilDone()
    {
        const bool done = spinUntil([this] { return !loop.isRunning(); }, 15000);
        ChatFixture::settle();
        return done;
    }

    const ChatMessage *find(const QUuid &id) const
    {
        const auto found = std::find_if(transcript.cbegin(), transcript.cend(),
                                        [&id](const ChatMessage &m) { return m.id == id; });
        return found == transcript.cend() ? nullptr : &*found;
    }
    QList<MessageContent> parts(const QUuid &id) const
    {
        const ChatMessage *message = find(id);
        return message ? message->content : QList<MessageContent>{};
    }

    AIService requestModel() const override
    {
        return chatModel(QStringLiteral("tandro-large"), QStringLiteral("Large"), QStringLiteral("Tandro"));
    }
    bool requestThinking() const override { return false; }
    void showAnswer(const QUuid &messageId, const QList<MessageContent> &shown) override
    {
        ++updates;
        for (ChatMessage &message : transcript)
            if (message.id == messageId)
                message.content = shown;
    }
    bool failAnswer(const QString &errorText, const QUuid &messageId) override
    {
        failures.append(errorText);
        const ChatMessage *message = find(messageId);
        if (!message || !message->showsNothing())
            return false;
        transcript.removeAt(message - transcript.constData());
        return true;
    }
    void roundFinished() override
    {
        roundUsage.append(m_services.streamingResponseHandler->lastUsage());
    }
    QCoro::Task<QString> answerPlanTool(ToolCall call, std::shared_ptr<ChatAgentLoop::RequestState> state,
                                        std::stop_token) override
    {
        planCalls.append(call.function.name);
        const QString answer = QStringLiteral("plan answered");
        state->executedToolCalls.append(std::move(call));
        state->toolResults.append(answer);
        co_return answer;
    }
    QCoro::Task<void> mergeQueuedBlocks(QList<QueuedCodeBlock> blocks, QUuid messageId,
                                        std::stop_token stop) override
    {
        handedOn.append(int(blocks.size()));
        if (changes)
            co_await changes->processQueuedBlocks(std::move(blocks), messageId, std::move(stop));
    }
    void requestEnded() override { ++ended; }

    const QList<ChatMessage> &messages() const override { return transcript; }
    void setMessages(QList<ChatMessage> messages) override { transcript = std::move(messages); }

private:
    ChatServices m_services;
    QString m_project;
};

class FakeToolServers final : public ToolServerClientProtocol {
public:
    QList<MCPToolWithServer> tools;
    QList<ToolServerConnection> connections() const override { return {}; }
    QList<MCPToolWithServer> allTools() const override { return tools; }
    QCoro::Task<ToolServerAnswer> callTool(QUuid, QString, QJsonObject, std::stop_token) override
    {
        co_return ToolServerAnswer{};
    }
};

// A merge that answers a second after it was asked, stopped or not, as a late
// answer from the merge service would.
class SlowMerger final : public CodeBlockMergerProtocol {
public:
    explicit SlowMerger(VirtualClock &clock) : m_clock(clock) {}
    int mergesStarted = 0;
    int mergesAnswered = 0;

    QCoro::Task<ChangeSet> merge(CodeApplicationCommand command, QString, QString, std::stop_token) override
    {
        ++mergesStarted;
        co_await m_clock.sleep(1s);
        ++mergesAnswered;
        co_return ChatFixture::createdChangeSet(command);
    }

private:
    VirtualClock &m_clock;
};

inline QString shellArguments(const QString &command)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"shell", command}}).toJson(QJsonDocument::Compact));
}


class AgentLoopFixture : public ProviderRoutingFixture {
protected:
    ChatFixture m_chat;
    TestFolder m_project;

    // The services a request runs with: the real provider route to the fake
    // backend and a stream handler of its own; the editor shows the project.
    ChatServices requestServices()
    {
        CodeContext context;
        context.projectPath = m_project.path();
        m_chat.observer->context = context;
        ChatServices s = m_chat.services();
        s.providerAPIService = std::shared_ptr<ProviderAPIService>(m_service.get(), [](ProviderAPIService *) {});
        s.streamingResponseHandler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        return s;
    }

    void serve(const QList<FakeResponse> &answers)
    {
        m_server->on("POST", completionsPath, FakeHttpServer::sequence(answers));
    }

    QList<QJsonObject> completionBodies() const
    {
        QList<QJsonObject> bodies;
        for (const auto &r : m_server->requests("POST", completionsPath))
            bodies.append(r.json());
        return bodies;
    }
    // What each tool call of the first round was answered with, by call id.
    QMap<QString, QString> toldInTheSecondRequest() const
    {
        QMap<QString, QString> told;
        for (const QJsonValue &value : completionBodies().at(1).value("messages").toArray())
            if (value.toObject().value("role").toString() == QLatin1String("tool"))
                told.insert(value.toObject().value("tool_call_id").toString(),
                            value.toObject().value("content").toString());
        return told;
    }

    // The names of the tools a request of the chat offers.
    QStringList offeredTools(LoopChat &chat)
    {
        chat.send(QStringLiteral("Which tools?"));
        if (!chat.waitUntilDone())
            return {QStringLiteral("(the request did not end)")};
        QStringList names;
        for (const QJsonValue &tool : completionBodies().last().value("tools").toArray())
            names.append(tool.toObject().value("function").toObject().value("name").toString());
        return names;
    }

    qsizetype requestCount() const { return m_server->requests("POST", completionsPath).size(); }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_project.filePath(name)).absolutePath()));
        QFile file(m_project.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

};

} // namespace chat_agent_loop_test
