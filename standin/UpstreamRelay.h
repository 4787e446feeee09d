// The backend's chat event stream, and the relay that writes an OpenAI-compatible server's answer into it.
#pragma once

// The backend's chat event stream, and the relay that writes an
// OpenAI-compatible server's answer into it as it streams.

#include "standin/FakeHttpServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>

class QNetworkReply;

namespace tandro::standin {

// The event that opens an answer of the model's.
inline QJsonObject messageStartEvent(const QString &model)
{
    return QJsonObject{{"type", "message_start"},
                       {"message", QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                               {"type", "message"},
                                               {"role", "assistant"},
                                               {"content", QJsonArray()},
                                               {"model", model},
                                               {"usage", QJsonObject{{"input_tokens", 0}, {"output_tokens", 0}}}}}};
}

// The backend's event stream, one "data:" line per event.
class EventStream {
public:
    void add(const QJsonObject &event)
    {
        m_body += "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
    }
    void start(const QString &model)
    {
        add(messageStartEvent(model));
    }
    void text(int index, const QString &text)
    {
        add({{"type", "content_block_start"}, {"index", index}, {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
        // A few pieces, so the app shows the answer as it streams.
        constexpr qsizetype pieceLength = 24;
        for (qsizetype at = 0; at < text.size(); at += pieceLength)
            add({{"type", "content_block_delta"},
                 {"index", index},
                 {"delta", QJsonObject{{"type", "text_delta"}, {"text", text.mid(at, pieceLength)}}}});
        add({{"type", "content_block_stop"}, {"index", index}});
    }
    void toolUse(int index, const QString &id, const QString &name, const QJsonObject &input)
    {
        add({{"type", "content_block_start"},
             {"index", index},
             {"content_block", QJsonObject{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", QJsonObject()}}}});
        add({{"type", "content_block_delta"},
             {"index", index},
             {"delta", QJsonObject{{"type", "input_json_delta"},
                                   {"partial_json", QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact))}}}});
        add({{"type", "content_block_stop"}, {"index", index}});
    }
    QByteArray finish(const QString &stopReason)
    {
        add({{"type", "message_delta"},
             {"delta", QJsonObject{{"stop_reason", stopReason}}},
             {"usage", QJsonObject{{"output_tokens", 0}}}});
        add({{"type", "message_stop"}});
        return m_body;
    }

private:
    QByteArray m_body;
};

// Writes the upstream's answer on reply into out as the backend's events,
// piece by piece as it arrives, within timeout; the relay lives as long as
// the reply does, and a client that goes away aborts it. The upstream's
// stream is read by the app's own event-stream rules; an event that cannot be
// read fails the answer. spoiled is set when the exchange ended in a way its
// connection must not be used again.
void relayUpstream(std::shared_ptr<test::FakeBodyStream> out, QString model, QNetworkReply *reply,
                   std::chrono::milliseconds timeout, std::shared_ptr<bool> spoiled);

} // namespace tandro::standin
