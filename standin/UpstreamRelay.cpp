#include "standin/UpstreamRelay.h"

#include "base/CheckedReply.h"
#include "base/RetryAfter.h"
#include "base/ServerReason.h"
#include "base/SseFramer.h"

#include <QDateTime>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

namespace tandro::standin {

namespace {

QString backendStopReason(const QString &finishReason, bool calledTools)
{
    if (finishReason == QLatin1String("tool_calls") || finishReason == QLatin1String("function_call"))
        return QStringLiteral("tool_use");
    if (finishReason == QLatin1String("length"))
        return QStringLiteral("max_tokens");
    // The app tells the user why such an answer ended.
    if (finishReason == QLatin1String("content_filter"))
        return QStringLiteral("content_filter");
    return calledTools ? QStringLiteral("tool_use") : QStringLiteral("end_turn");
}

// The first choice of a chunk (a request for several sends each with its
// index); an empty object when the chunk has none.
QJsonObject firstChoice(const QJsonObject &chunk)
{
    for (const QJsonValue &value : chunk.value("choices").toArray()) {
        const QJsonObject choice = value.toObject();
        if (choice.value("index").toInt(0) == 0)
            return choice;
    }
    return {};
}

// A call's arguments as JSON text: most servers send a string, some the object itself.
QString argumentsText(const QJsonValue &arguments)
{
    if (arguments.isObject())
        return QString::fromUtf8(QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Compact));
    if (arguments.isArray())
        return QString::fromUtf8(QJsonDocument(arguments.toArray()).toJson(QJsonDocument::Compact));
    return arguments.toString();
}

// The readable part of an upstream error body (never a whole page).
QString upstreamErrorText(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue error = object.value("error");
    const QString text = error.isObject() ? error.toObject().value("message").toString() : error.toString();
    return text.isEmpty() ? serverReason(body) : text;
}

// Turns an OpenAI-compatible event stream into the backend's, piece by piece
// as the upstream sends it: content into text blocks, tool-call deltas into
// tool-use blocks. Every way the upstream ends without a finish (an error
// answer, a closed connection, the time limit) ends the stream with an error
// event.
class UpstreamRelay : public std::enable_shared_from_this<UpstreamRelay> {
public:
    UpstreamRelay(std::shared_ptr<test::FakeBodyStream> out, QString model, std::shared_ptr<bool> spoiled)
        : m_out(std::move(out)), m_model(std::move(model)), m_spoiled(std::move(spoiled))
    {
    }

    void start(QNetworkReply *reply, std::chrono::milliseconds timeout)
    {
        m_reply = reply;
        std::weak_ptr<UpstreamRelay> weak = weak_from_this();
        // The relay lives as long as the reply does.
        auto self = shared_from_this();
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [self] { self->read(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [self] { self->finished(); });
        m_out->clientGone = [weak] {
            if (auto relay = weak.lock(); relay && relay->m_reply)
                relay->m_reply->abort();
        };
        m_limit = new QTimer(reply);
        m_limit->setSingleShot(true);
        QObject::connect(m_limit, &QTimer::timeout, reply, [self] {
            self->m_timedOut = true;
            self->m_reply->abort();
        });
        m_limit->start(timeout);
        add(messageStartEvent(m_model));
    }

private:
    int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    void add(const QJsonObject &event)
    {
        m_out->write("data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n");
    }

    void read()
    {
        if (m_done)
            return;
        if (m_limit)
            m_limit->start(); // the limit bounds a silence, not a long answer
        const QByteArray bytes = m_reply->readAll();
        if (status() != 200) {
            m_errorBody.append(bytes.left(64 * 1024 - m_errorBody.size()));
            return;
        }
        // A 200 that is not an event stream (a captive portal's page) is
        // not the chat server's answer.
        if (const QByteArray type = contentType(); !type.isEmpty() && type != "text/event-stream") {
            fail(QStringLiteral("The chat server did not answer with an event stream (%1)").arg(QString::fromLatin1(type)));
            return;
        }
        QList<SseEvent> events;
        try {
            events = m_framer.feed(bytes);
        } catch (const SseError &) {
            fail(QStringLiteral("The chat server sent an event that is too large"));
            return;
        }
        for (const SseEvent &event : std::as_const(events)) {
            if (m_done)
                return;
            handleEvent(event);
        }
        // Anything the upstream sends, its keep-alive comments included,
        // keeps the app's request alive too.
        if (events.isEmpty() && !bytes.isEmpty() && !m_done)
            m_out->write(": keep-alive\n\n");
    }

    // The media type of the answer, without its parameters, in lower case.
    QByteArray contentType() const
    {
        const QByteArray header = m_reply->rawHeader("Content-Type");
        const qsizetype semicolon = header.indexOf(';');
        return (semicolon < 0 ? header : header.left(semicolon)).trimmed().toLower();
    }

    void handleEvent(const SseEvent &event)
    {
        const QString data = event.data.trimmed();
        if (data == u"[DONE]") {
            finish(QString());
            return;
        }
        if (data.isEmpty())
            return;
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
        if (document.isNull()) {
            // A plain-text error event says what went wrong in its own words.
            if (event.event == u"error")
                fail(QStringLiteral("The chat server reported an error: ") + data.left(300));
            else
                fail(QStringLiteral("The chat server sent an event that could not be read: ") + parseError.errorString());
            return;
        }
        if (!document.isObject()) {
            fail(QStringLiteral("The chat server sent an event that could not be read: not a JSON object"));
            return;
        }
        const QJsonObject chunk = document.object();
        // Some servers send "error": null beside every normal piece.
        if ((chunk.contains("error") && !chunk.value("error").isNull()) || event.event == u"error") {
            fail(QStringLiteral("The chat server reported an error: ") + upstreamErrorText(data.toUtf8()));
            return;
        }
        const QJsonObject choice = firstChoice(chunk);
        const QJsonObject delta = choice.value("delta").toObject();
        // Servers name the model's reasoning either way; it is relayed as the
        // backend's thinking.
        QString reasoning = delta.value("reasoning_content").toString();
        if (reasoning.isEmpty())
            reasoning = delta.value("reasoning").toString();
        if (!reasoning.isEmpty())
            relayPiece(Open::thinking, QStringLiteral("thinking"), reasoning);
        const QString text = contentText(delta.value("content"));
        if (!text.isEmpty())
            relayPiece(Open::text, QStringLiteral("text"), text);
        // A refusal is the model's answer to show.
        const QString refusal = delta.value("refusal").toString();
        if (!refusal.isEmpty())
            relayPiece(Open::text, QStringLiteral("text"), refusal);
        for (const QJsonValue &item : delta.value("tool_calls").toArray())
            toolCallDelta(item.toObject());
        const QString finishReason = choice.value("finish_reason").toString();
        if (!finishReason.isEmpty())
            finish(finishReason);
    }

    enum class Open { none, text, thinking };

    // A delta's content: a string, or an array of parts whose text parts
    // are joined.
    static QString contentText(const QJsonValue &content)
    {
        if (!content.isArray())
            return content.toString();
        QString text;
        for (const QJsonValue &part : content.toArray()) {
            const QJsonObject object = part.toObject();
            if (object.value("type").toString() == u"text")
                text += object.value("text").toString();
        }
        return text;
    }

    // One piece of text or thinking, in a block of its kind (opened when the
    // block before was another).
    void relayPiece(Open kind, const QString &type, const QString &piece)
    {
        if (m_open != kind) {
            closeBlock();
            m_open = kind;
            add({{"type", "content_block_start"}, {"index", m_index}, {"content_block", QJsonObject{{"type", type}, {type, ""}}}});
        }
        add({{"type", "content_block_delta"},
             {"index", m_index},
             {"delta", QJsonObject{{"type", type + QStringLiteral("_delta")}, {type, piece}}}});
    }

    // OpenAI-compatible servers send a call in pieces: the first names it
    // (id, name), the rest add to its arguments. Pieces of parallel calls
    // may interleave, so each piece joins its call by index whenever it has
    // one (two calls may share an id), by id only where a server leaves the
    // index out; a piece with neither continues the call before it. The calls
    // are relayed whole when the answer ends.
    void toolCallDelta(const QJsonObject &piece)
    {
        const QJsonValue indexValue = piece.value("index");
        const std::optional<int> index = indexValue.isDouble() ? std::optional<int>(indexValue.toInt()) : std::nullopt;
        const QString id = piece.value("id").toString();
        const QString name = piece.value("function").toObject().value("name").toString();
        auto found = m_calls.end();
        if (index) {
            const auto latest = std::find_if(m_calls.rbegin(), m_calls.rend(),
                                             [&](const PendingCall &call) { return call.index == index; });
            // A server that numbers every call 0 starts the next one with
            // another id and a name.
            const bool startsAnother = latest != m_calls.rend() && !id.isEmpty() && !name.isEmpty() &&
                                       !latest->id.isEmpty() && latest->id != id;
            if (latest != m_calls.rend() && !startsAnother)
                found = std::prev(latest.base());
        } else if (!id.isEmpty()) {
            const auto latest = std::find_if(m_calls.rbegin(), m_calls.rend(),
                                             [&](const PendingCall &call) { return !call.index && call.id == id; });
            if (latest != m_calls.rend())
                found = std::prev(latest.base());
        }
        // A piece with neither (or with an index after a first piece that
        // had none) continues the call before it.
        if (found == m_calls.end() && id.isEmpty() && m_lastCall >= 0 && (!index || !m_calls[m_lastCall].index))
            found = m_calls.begin() + m_lastCall;
        if (found == m_calls.end()) {
            m_calls.push_back(PendingCall{index, QString(), QString(), QString()});
            found = m_calls.end() - 1;
        }
        m_lastCall = static_cast<int>(found - m_calls.begin());
        if (!found->index)
            found->index = index;
        if (found->id.isEmpty())
            found->id = id;
        // A name may come in pieces, or be repeated whole with every piece.
        if (name != found->name)
            found->name += name;
        found->arguments += argumentsText(piece.value("function").toObject().value("arguments"));
    }

    void relayToolCalls()
    {
        QSet<QString> relayed;
        for (const PendingCall &call : m_calls) {
            if (call.name.isEmpty())
                continue; // nothing could run it
            // Each call's result is matched to it by id: a call whose id an
            // earlier one took gets one of its own.
            const QString id = call.id.isEmpty() || relayed.contains(call.id)
                                   ? QStringLiteral("call_") + QUuid::createUuid().toString(QUuid::Id128).left(16)
                                   : call.id;
            relayed.insert(id);
            add({{"type", "content_block_start"},
                 {"index", m_index},
                 {"content_block", QJsonObject{{"type", "tool_use"}, {"id", id}, {"name", call.name}, {"input", QJsonObject()}}}});
            if (!call.arguments.isEmpty())
                add({{"type", "content_block_delta"},
                     {"index", m_index},
                     {"delta", QJsonObject{{"type", "input_json_delta"}, {"partial_json", call.arguments}}}});
            add({{"type", "content_block_stop"}, {"index", m_index}});
            ++m_index;
            m_calledTools = true;
        }
        m_calls.clear();
    }

    void closeBlock()
    {
        if (m_open == Open::none)
            return;
        add({{"type", "content_block_stop"}, {"index", m_index}});
        ++m_index;
        m_open = Open::none;
    }

    void finish(const QString &finishReason)
    {
        if (m_done)
            return;
        closeBlock();
        relayToolCalls();
        add({{"type", "message_delta"},
             {"delta", QJsonObject{{"stop_reason", backendStopReason(finishReason, m_calledTools)}}},
             {"usage", QJsonObject{{"output_tokens", 0}}}});
        add({{"type", "message_stop"}});
        end();
    }

    void fail(const QString &message)
    {
        if (m_done)
            return;
        add({{"type", "error"}, {"error", QJsonObject{{"type", "upstream_error"}, {"message", message}}}});
        end();
    }

    void end()
    {
        m_done = true;
        m_out->finish();
        if (m_limit)
            m_limit->stop();
        if (m_reply && !m_reply->isFinished())
            m_reply->abort();
    }

    void finished()
    {
        // A connection that ended without a whole answer (an informational
        // head the network layer took for the answer, a cut, the time limit)
        // may still hold bytes of this exchange: no later request uses it.
        const int code = status();
        const QNetworkReply::NetworkError error = m_reply->error();
        if (code < 200 || m_timedOut || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied))
            *m_spoiled = true;
        if (!m_done) {
            read();
            if (!m_done && code == 200) {
                // A last event without its blank line.
                for (const SseEvent &event : m_framer.finish()) {
                    if (!m_done)
                        handleEvent(event);
                }
            }
        }
        if (!m_done) {
            if (m_timedOut)
                fail(QStringLiteral("The chat server did not answer in time"));
            else if (code >= 100 && code < 200)
                fail(QStringLiteral("The chat server sent an informational answer (HTTP %1) where its answer belonged")
                         .arg(code));
            else if (status() >= 300 && status() < 400)
                fail(QStringLiteral("The chat server redirected the request to %1 (not followed)").arg(redirectHost()));
            else if (status() != 200 && status() != 0) {
                QString text = QStringLiteral("The chat server answered HTTP %1").arg(status());
                if (const QString reason = upstreamErrorText(m_errorBody); !reason.isEmpty())
                    text += QStringLiteral(": ") + reason;
                fail(withRetryAfter(text, m_reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc()));
            } else if (const auto *checked = qobject_cast<CheckedReply *>(m_reply); checked && checked->refusal())
                fail(*checked->refusal());
            else if (status() == 0)
                fail(QStringLiteral("The chat server did not answer: ") + m_reply->errorString());
            else
                fail(QStringLiteral("The chat server closed the connection before the answer was complete"));
        }
        m_out->clientGone = {};
        m_reply->deleteLater();
    }

    // Where a redirect points: its host (and port), never more of it.
    QString redirectHost() const
    {
        const QUrl target = m_reply->url().resolved(QUrl::fromEncoded(m_reply->rawHeader("Location").trimmed()));
        if (target.host().isEmpty())
            return QStringLiteral("an unnamed address");
        return target.port() < 0 ? target.host() : target.host() + u':' + QString::number(target.port());
    }


    struct PendingCall {
        std::optional<int> index;
        QString id;
        QString name;
        QString arguments;
    };

    std::shared_ptr<test::FakeBodyStream> m_out;
    QString m_model;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_limit = nullptr;
    std::shared_ptr<bool> m_spoiled;
    SseFramer m_framer;
    QByteArray m_errorBody;
    Open m_open = Open::none;
    int m_index = 0;
    std::vector<PendingCall> m_calls;
    int m_lastCall = -1;
    bool m_calledTools = false;
    bool m_timedOut = false;
    bool m_done = false;
};

} // namespace

void relayUpstream(std::shared_ptr<test::FakeBodyStream> out, QString model, QNetworkReply *reply,
                   std::chrono::milliseconds timeout, std::shared_ptr<bool> spoiled)
{
    std::make_shared<UpstreamRelay>(std::move(out), std::move(model), std::move(spoiled))->start(reply, timeout);
}

} // namespace tandro::standin
