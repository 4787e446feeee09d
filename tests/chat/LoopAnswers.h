// The backend's scripted streamed answers for the chat's request tests, and readers of what came back.
#pragma once

// The backend's streamed answers for the chat's request tests, and what the
// tests read back: the tool rows of an answer and the assistant turns of a
// request.

#include "agent/tools/ToolServerClientAndSwitches.h"
#include "base/OneShot.h"
#include "model/ChatMessage.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro::test {

inline const QString completionsPath = QStringLiteral("/api/v1/ai/completions");

inline QByteArray loopSseEvent(const QJsonObject &event)
{
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

struct ScriptedCall {
    QString id;
    QString name;
    QString arguments;
};

// The backend's streamed answer: text (when any), the tool calls, and a usage
// record of the given figures (none when input is -2; input -1 leaves it out).
inline QByteArray loopAnswer(const QString &text, const QList<ScriptedCall> &calls = {}, qint64 input = -2,
                             qint64 output = 0, std::optional<qint64> cached = {},
                             std::optional<qint64> reasoning = {})
{
    QByteArray body = loopSseEvent(
        {{"type", "message_start"},
         {"message", QJsonObject{{"id", "m"}, {"type", "message"}, {"role", "assistant"}, {"content", QJsonArray()},
                                 {"model", "x"}, {"usage", QJsonObject{{"output_tokens", 0}}}}}});
    int index = 0;
    if (!text.isEmpty()) {
        body += loopSseEvent(
            {{"type", "content_block_start"}, {"index", index}, {"content_block", QJsonObject{{"type", "text"}}}});
        body += loopSseEvent({{"type", "content_block_delta"},
                              {"index", index},
                              {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}});
        body += loopSseEvent({{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    for (const ScriptedCall &call : calls) {
        body += loopSseEvent(
            {{"type", "content_block_start"},
             {"index", index},
             {"content_block", QJsonObject{{"type", "tool_use"}, {"id", call.id}, {"name", call.name}}}});
        body += loopSseEvent({{"type", "content_block_delta"},
                              {"index", index},
                              {"delta", QJsonObject{{"type", "input_json_delta"}, {"partial_json", call.arguments}}}});
        body += loopSseEvent({{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    QJsonObject delta{{"type", "message_delta"},
                      {"delta", QJsonObject{{"stop_reason", calls.isEmpty() ? "end_turn" : "tool_use"}}}};
    if (input != -2) {
        QJsonObject usage{{"output_tokens", output}};
        if (input >= 0)
            usage["input_tokens"] = input;
        if (cached)
            usage["cached_tokens"] = *cached;
        if (reasoning)
            usage["reasoning_tokens"] = *reasoning;
        delta["usage"] = usage;
    }
    body += loopSseEvent(delta);
    body += loopSseEvent({{"type", "message_stop"}});
    return body;
}

// The answer with a thinking block in front of its content, signed when a
// signature is given (in two pieces, as the backend may send it).
inline QByteArray withThinking(const QByteArray &answer, const QString &thinking,
                               const std::optional<QString> &signature = {})
{
    QByteArray block = loopSseEvent({{"type", "content_block_start"},
                                     {"index", 0},
                                     {"content_block", QJsonObject{{"type", "thinking"}, {"thinking", ""}}}});
    block += loopSseEvent({{"type", "content_block_delta"},
                           {"index", 0},
                           {"delta", QJsonObject{{"type", "thinking_delta"}, {"thinking", thinking}}}});
    if (signature) {
        const qsizetype half = signature->size() / 2;
        for (const QString &piece : {signature->left(half), signature->mid(half)})
            block += loopSseEvent({{"type", "content_block_delta"},
                                   {"index", 0},
                                   {"delta", QJsonObject{{"type", "signature_delta"}, {"signature", piece}}}});
    }
    block += loopSseEvent({{"type", "content_block_stop"}, {"index", 0}});
    const qsizetype afterStart = answer.indexOf("\n\n") + 2; // the message_start event
    return answer.left(afterStart) + block + answer.mid(afterStart);
}

// An answer of one call of an unknown tool, its arguments numbered n.
inline QByteArray toolRoundAnswer(int n, const QString &text = {})
{
    return loopAnswer(text, {{QStringLiteral("call-%1").arg(n), QStringLiteral("list_nothing"),
                              QStringLiteral("{\"n\":%1}").arg(n)}});
}

inline QByteArray planProposal()
{
    return loopAnswer({}, {{QStringLiteral("p1"), QStringLiteral("create_plan"),
                            QStringLiteral("{\"title\":\"Refactor\",\"steps\":[{\"title\":\"Read\"},"
                                           "{\"title\":\"Write\",\"detail\":\"carefully\"}]}")}});
}

// The answer with the given stop reason in place of the one loopAnswer wrote.
inline QByteArray withStopReason(QByteArray answer, const QByteArray &reason)
{
    for (const QByteArray &written : {QByteArrayLiteral("\"tool_use\""), QByteArrayLiteral("\"end_turn\"")})
        answer.replace("\"stop_reason\":" + written, "\"stop_reason\":\"" + reason + "\"");
    return answer;
}

// An answer that stalls for a while after the first piece before the text
// marker: its request can be stopped in between.
inline QList<QByteArray> stalledAt(const QByteArray &answer, const QByteArray &marker)
{
    const qsizetype cut = answer.indexOf(marker);
    return {answer.left(cut), answer.mid(cut)};
}

// The parts of an answer that show tool runs, by call id.
inline QMap<QString, CommandExecution> toolRuns(const QList<MessageContent> &parts)
{
    QMap<QString, CommandExecution> runs;
    for (const MessageContent &part : parts)
        if (const auto *run = part.as<CommandExecution>(); run && run->toolCallId)
            runs.insert(*run->toolCallId, *run);
    return runs;
}

// No request may carry an assistant turn with neither content nor tool calls.
inline bool hasEmptyAssistantTurn(const QJsonArray &messages)
{
    for (const QJsonValue &value : messages) {
        const QJsonObject message = value.toObject();
        if (message.value("role").toString() != QLatin1String("assistant"))
            continue;
        const QJsonValue content = message.value("content");
        const bool hasContent = (content.isString() && !content.toString().isEmpty()) ||
                                (content.isArray() && !content.toArray().isEmpty());
        if (!hasContent && message.value("tool_calls").toArray().isEmpty())
            return true;
    }
    return false;
}

// A tool server whose one tool never answers: a call ends only when stopped.
class SilentToolServers final : public ToolServerClientProtocol {
public:
    const QUuid serverId = QUuid::createUuid();
    int calls = 0;
    int stopped = 0;
    QList<ToolServerConnection> connections() const override
    {
        return {ToolServerConnection{serverId, QStringLiteral("Slow"), ToolServerState::ready, {}}};
    }
    QList<MCPToolWithServer> allTools() const override
    {
        return {MCPToolWithServer{{QStringLiteral("wait"), std::nullopt, {QStringLiteral("object"), {}, {}}},
                                  serverId, QStringLiteral("Slow")}};
    }
    QCoro::Task<ToolServerAnswer> callTool(QUuid, QString, QJsonObject, std::stop_token stop) override
    {
        ++calls;
        OneShot<int> never;
        auto waiting = never.wait(stop);
        try {
            co_await std::move(waiting);
        } catch (...) {
            ++stopped;
            throw;
        }
        co_return ToolServerAnswer{};
    }
};

} // namespace tandro::test
