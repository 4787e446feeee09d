// Relays an OpenAI-compatible stream into the backend's events as it comes; one cut short ends in an error.
#include "standin/UpstreamRelay.h"

#include "access/ChatStreamReader.h"
#include "access/OpenAICompatibleClient.h"

#include "base/CheckedReply.h"
#include "base/RetryAfter.h"
#include "base/ServerReason.h"
#include "base/SseFramer.h"

#include <QDateTime>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace tandro::standin {

namespace {

// The readable part of an upstream error body (never a whole page).
QString upstreamErrorText(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue error = object.value("error");
    const QString text = error.isObject() ? error.toObject().value("message").toString() : error.toString();
    return text.isEmpty() ? serverReason(body) : text;
}

// Turns an OpenAI-compatible event stream into the backend's, piece by piece
// as the upstream sends it, read by the app's own ChatStreamReader. Every way the upstream ends without a finish (an error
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
        // A server that ignores "stream" answers one whole completion, read
        // when it is all there.
        if (isWholeCompletion()) {
            if (m_wholeBody.size() + bytes.size() > openai::OpenAICompatibleClient::maxCompletionBytes) {
                fail(QStringLiteral("The chat server's answer is too large"));
                return;
            }
            m_wholeBody.append(bytes);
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

    bool isWholeCompletion() const
    {
        const QByteArray type = contentType();
        return type == "application/json" || type.endsWith("+json");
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
        readWith([&] { return m_reader.readEvent(event); });
    }

    // Relays what the reader made of a part of the answer; a failure to read
    // it fails the answer in the chat server's words.
    template<typename Read>
    void readWith(Read read)
    {
        try {
            for (const StreamChunk &chunk : read())
                add(chunk.toJson());
        } catch (const openai::OpenAIClientError &e) {
            if (e.kind() == openai::OpenAIClientErrorKind::provider)
                fail(QStringLiteral("The chat server reported an error: ") + e.detail());
            else
                fail(QStringLiteral("The chat server sent an event that could not be read: ") + e.detail());
            return;
        }
        if (m_reader.isComplete())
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
            if (!m_done && code == 200 && isWholeCompletion())
                readWith([&] { return m_reader.readCompletion(m_wholeBody); });
            else if (!m_done && code == 200) {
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


    std::shared_ptr<test::FakeBodyStream> m_out;
    QString m_model;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_limit = nullptr;
    std::shared_ptr<bool> m_spoiled;
    SseFramer m_framer;
    openai::ChatStreamReader m_reader;
    QByteArray m_errorBody;
    QByteArray m_wholeBody;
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
