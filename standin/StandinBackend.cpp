#include "standin/StandinBackend.h"

#include "base/RetryAfter.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <vector>

namespace tandro::standin {

namespace {

using test::FakeHttpServer;
using test::FakeResponse;
using test::RecordedRequest;

const QString standinUserId = QStringLiteral("6f1c2a3e-58b4-4c61-9d1e-2f7a0c9b4e15");
const QString standinModelId = QStringLiteral("standin-model");
// The local user's credits: a month's worth that is never spent.
const QString standinMonthlyCredits = QStringLiteral("1000.00");

// Now, as the backend writes dates (no fraction).
QString standinNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// The first day of next month, when the monthly credits renew.
QString standinResetDate()
{
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const QDate next = QDate(today.year(), today.month(), 1).addMonths(1);
    return QDateTime(next, QTime(0, 0), Qt::UTC).toString(Qt::ISODate);
}

QJsonObject standinDetail(const QString &text)
{
    return QJsonObject{{QStringLiteral("detail"), text}};
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray tokenSignature(const QByteArray &secret, QByteArrayView signedPart)
{
    return QMessageAuthenticationCode::hash(signedPart.toByteArray(), secret, QCryptographicHash::Sha256);
}

// Compares in a time that does not tell how much of a guess was right.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

FakeResponse notAuthenticated()
{
    return FakeHttpServer::json(401, standinDetail(QStringLiteral("Not authenticated")));
}

QByteArray bearerToken(const RecordedRequest &request)
{
    const QByteArray authorization = request.header("Authorization");
    return authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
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
        add({{"type", "message_start"},
             {"message", QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                     {"type", "message"},
                                     {"role", "assistant"},
                                     {"content", QJsonArray()},
                                     {"model", model},
                                     {"usage", QJsonObject{{"input_tokens", 0}, {"output_tokens", 0}}}}}});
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

FakeResponse eventStreamResponse(const QByteArray &body)
{
    FakeResponse response = FakeHttpServer::text(200, body, "text/event-stream");
    return response.withHeader("Cache-Control", "no-cache");
}

// Whether the conversation's last message answers a tool call.
bool endsWithToolResult(const QJsonArray &messages)
{
    if (messages.isEmpty())
        return false;
    const QJsonObject last = messages.last().toObject();
    if (last.value("role").toString() == QLatin1String("tool") || last.contains("tool_call_id"))
        return true;
    for (const QJsonValue &item : last.value("content").toArray()) {
        if (item.toObject().value("type").toString() == QLatin1String("tool_result"))
            return true;
    }
    return false;
}

// The scripted answer: first a look at the project's files, then a new file.
QByteArray scriptedAnswer(const QJsonArray &messages, const QString &model)
{
    EventStream stream;
    stream.start(model);
    if (!endsWithToolResult(messages)) {
        stream.text(0, QStringLiteral("This is the local stand-in backend. Let me look for the project's Swift files first."));
        stream.toolUse(1, QStringLiteral("toolu_standin_") + QUuid::createUuid().toString(QUuid::Id128).left(12),
                       QStringLiteral("search_file_names"), QJsonObject{{"query", ".swift"}});
        return stream.finish(QStringLiteral("tool_use"));
    }
    const QString answer = QStringLiteral(
        "I looked at the project. Here is a small helper file:\n\n"
        "```@tandro:create(StandinGreeting.swift)\n"
        "import Foundation\n\n"
        "/// Written by the local stand-in backend.\n"
        "struct StandinGreeting {\n"
        "    static func text(for name: String) -> String {\n"
        "        \"Hello, \\(name)!\"\n"
        "    }\n"
        "}\n"
        "```@tandro:end\n\n"
        "Configure an OpenAI-compatible server (TANDRO_STANDIN_CHAT_URL) for real answers.");
    stream.text(0, answer);
    return stream.finish(QStringLiteral("end_turn"));
}

// The request as an OpenAI-compatible server takes it: the conversation as
// sent (it is already in that form, tool calls and tool results included)
// and what shapes the answer.
QJsonObject upstreamChatBody(const QJsonObject &body, const QString &upstreamModel)
{
    QJsonObject out{{"model", upstreamModel.isEmpty() ? body.value("model").toString() : upstreamModel},
                    {"messages", body.value("messages").toArray()},
                    {"stream", true}};
    for (const char *key : {"tools", "tool_choice", "max_tokens", "temperature"}) {
        const QJsonValue value = body.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isNull())
            out.insert(QLatin1String(key), value);
    }
    // A server that is given an empty tool list may refuse the request.
    if (out.value("tools").toArray().isEmpty()) {
        out.remove("tools");
        out.remove("tool_choice");
    }
    return out;
}

QString backendStopReason(const QString &finishReason, bool calledTools)
{
    if (finishReason == QLatin1String("tool_calls") || finishReason == QLatin1String("function_call"))
        return QStringLiteral("tool_use");
    if (finishReason == QLatin1String("length"))
        return QStringLiteral("max_tokens");
    return calledTools ? QStringLiteral("tool_use") : QStringLiteral("end_turn");
}

// The readable part of an upstream error body.
QString upstreamErrorText(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue error = object.value("error");
    QString text = error.isObject() ? error.toObject().value("message").toString() : error.toString();
    if (text.isEmpty())
        text = object.value("detail").toString();
    if (text.isEmpty())
        text = QString::fromUtf8(body.left(300)).trimmed();
    return text;
}

// Turns an OpenAI-compatible event stream into the backend's, piece by piece
// as the upstream sends it: content into text blocks, tool-call deltas into
// tool-use blocks. Every way the upstream ends without a finish (an error
// answer, a closed connection, the time limit) ends the stream with an error
// event.
class UpstreamRelay : public std::enable_shared_from_this<UpstreamRelay> {
public:
    UpstreamRelay(std::shared_ptr<test::FakeBodyStream> out, QString model)
        : m_out(std::move(out)), m_model(std::move(model))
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
        add({{"type", "message_start"},
             {"message", QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                     {"type", "message"},
                                     {"role", "assistant"},
                                     {"content", QJsonArray()},
                                     {"model", m_model},
                                     {"usage", QJsonObject{{"input_tokens", 0}, {"output_tokens", 0}}}}}});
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
        m_line.append(bytes);
        qsizetype lineFeed;
        bool commented = false;
        while (!m_done && (lineFeed = m_line.indexOf('\n')) >= 0) {
            const QByteArray line = m_line.left(lineFeed).trimmed();
            m_line.remove(0, lineFeed + 1);
            if (line.startsWith("data:"))
                handleData(line.mid(5).trimmed());
            else if (line.startsWith(':'))
                commented = true;
        }
        // The upstream's keep-alive comments keep the app's request alive too.
        if (commented && !m_done)
            m_out->write(": keep-alive\n\n");
    }

    // The media type of the answer, without its parameters, in lower case.
    QByteArray contentType() const
    {
        const QByteArray header = m_reply->rawHeader("Content-Type");
        const qsizetype semicolon = header.indexOf(';');
        return (semicolon < 0 ? header : header.left(semicolon)).trimmed().toLower();
    }

    void handleData(const QByteArray &data)
    {
        if (data == "[DONE]") {
            finish(QString());
            return;
        }
        const QJsonObject chunk = QJsonDocument::fromJson(data).object();
        if (chunk.contains("error")) {
            fail(QStringLiteral("The chat server reported an error: ") + upstreamErrorText(data));
            return;
        }
        const QJsonObject choice = chunk.value("choices").toArray().first().toObject();
        const QJsonObject delta = choice.value("delta").toObject();
        // Servers name the model's reasoning either way; it is relayed as the
        // backend's thinking.
        QString reasoning = delta.value("reasoning_content").toString();
        if (reasoning.isEmpty())
            reasoning = delta.value("reasoning").toString();
        if (!reasoning.isEmpty())
            relayPiece(Open::thinking, QStringLiteral("thinking"), reasoning);
        const QString text = delta.value("content").toString();
        if (!text.isEmpty())
            relayPiece(Open::text, QStringLiteral("text"), text);
        for (const QJsonValue &item : delta.value("tool_calls").toArray())
            toolCallDelta(item.toObject());
        const QString finishReason = choice.value("finish_reason").toString();
        if (!finishReason.isEmpty())
            finish(finishReason);
    }

    enum class Open { none, text, thinking };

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
        if (found->name.isEmpty())
            found->name = name;
        found->arguments += piece.value("function").toObject().value("arguments").toString();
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
        if (!m_done) {
            read();
            if (m_timedOut)
                fail(QStringLiteral("The chat server did not answer in time"));
            else if (status() >= 300 && status() < 400)
                fail(QStringLiteral("The chat server redirected the request to %1 (not followed)").arg(redirectHost()));
            else if (status() != 200 && status() != 0)
                fail(withRetryAfter(
                    QStringLiteral("The chat server answered HTTP %1: %2").arg(status()).arg(upstreamErrorText(m_errorBody)),
                    m_reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc()));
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
    QByteArray m_line;
    QByteArray m_errorBody;
    Open m_open = Open::none;
    int m_index = 0;
    std::vector<PendingCall> m_calls;
    int m_lastCall = -1;
    bool m_calledTools = false;
    bool m_timedOut = false;
    bool m_done = false;
};

QString settingValue(const char *name)
{
    return qEnvironmentVariable(name).trimmed();
}

} // namespace

StandinSettings StandinSettings::fromEnvironment()
{
    StandinSettings settings;
    settings.chatURL = settingValue(chatURLVariable);
    settings.chatModel = settingValue(chatModelVariable);
    settings.chatKey = settingValue(chatKeyVariable);
    settings.embeddingsURL = settingValue(embeddingsURLVariable);
    settings.embeddingsModel = settingValue(embeddingsModelVariable);
    settings.embeddingsKey = settingValue(embeddingsKeyVariable);
    return settings;
}

QJsonObject standinUser(const QString &email)
{
    return QJsonObject{{"id", standinUserId},
                       {"email", email.isEmpty() ? QStringLiteral("developer@standin.local") : email},
                       {"name", "Local Developer"},
                       {"is_active", true},
                       {"is_verified", true}};
}

QString openAIEndpoint(const QString &base, const QString &endpoint)
{
    QString root = base;
    while (root.endsWith(u'/'))
        root.chop(1);
    if (!root.endsWith(QLatin1String("/v1")))
        root += QLatin1String("/v1");
    return root + u'/' + endpoint;
}

StandinBackend::StandinBackend(StandinSettings settings)
    : m_settings(std::move(settings)), m_network(std::make_unique<QNetworkAccessManager>())
{
    // A fresh secret for every run: no token from an earlier run, nor one
    // made up, is taken.
    m_tokenSecret.resize(32);
    QRandomGenerator::system()->generate(m_tokenSecret.begin(), m_tokenSecret.end());
    // This user's processes only, addressed to this computer, bodies bounded.
    m_server.setAdmission({.sameUserOnly = true, .loopbackHostOnly = true, .maxBodyBytes = m_settings.maxRequestBytes});
    // The upstream servers are named explicitly; no system proxy stands between.
    m_network->setProxy(QNetworkProxy::NoProxy);
    // Requests carry passwords and keys: nothing is kept once answered.
    QObject::connect(&m_server, &FakeHttpServer::requestReceived, &m_server, [this] { m_server.clearRequests(); },
                     Qt::QueuedConnection);
    installRoutes();
}

StandinBackend::~StandinBackend() = default;

QString StandinBackend::token(const QString &kind, const QString &email) const
{
    QJsonObject payload{{QStringLiteral("sub"), standinUserId},
                        {QStringLiteral("type"), kind},
                        {QStringLiteral("exp"), qint64(4102444800)}};
    if (!email.isEmpty())
        payload.insert(QStringLiteral("email"), email);
    const QString signedPart = base64Url(R"({"alg":"HS256","typ":"JWT"})") + u'.' +
                               base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    return signedPart + u'.' + base64Url(tokenSignature(m_tokenSecret, signedPart.toLatin1()));
}

QJsonObject StandinBackend::tokens(const QString &email) const
{
    return QJsonObject{{QStringLiteral("access_token"), token(QStringLiteral("access"), email)},
                       {QStringLiteral("refresh_token"), token(QStringLiteral("refresh"), email)},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")}};
}

std::optional<QJsonObject> StandinBackend::verifiedPayload(const QByteArray &token, const QString &kind) const
{
    const qsizetype lastDot = token.lastIndexOf('.');
    if (token.count('.') != 2 || lastDot < 0)
        return std::nullopt;
    const QByteArray expected = base64Url(tokenSignature(m_tokenSecret, QByteArrayView(token).first(lastDot))).toLatin1();
    if (!sameBytes(token.mid(lastDot + 1), expected))
        return std::nullopt;
    const QByteArray payloadText = QByteArray::fromBase64(token.split('.').at(1), QByteArray::Base64UrlEncoding);
    QJsonObject payload = QJsonDocument::fromJson(payloadText).object();
    if (payload.value(QStringLiteral("type")).toString() != kind)
        return std::nullopt;
    return payload;
}

FakeResponse StandinBackend::requireToken(const RecordedRequest &request,
                                          const std::function<FakeResponse(const QString &email)> &answer) const
{
    const std::optional<QJsonObject> payload = verifiedPayload(bearerToken(request), QStringLiteral("access"));
    if (!payload)
        return notAuthenticated();
    return answer(payload->value(QStringLiteral("email")).toString());
}

QJsonObject StandinBackend::model() const
{
    const QString name = m_settings.chatURL.isEmpty() ? QStringLiteral("Stand-in (scripted)")
                                                      : QStringLiteral("Stand-in → ") + m_settings.chatModel;
    return QJsonObject{{"id", standinModelId}, {"name", name}, {"description", "Answers from the local stand-in backend"}};
}

QJsonObject StandinBackend::appConfig(const QString &email) const
{
    const QJsonObject credits{{"monthly_remaining", standinMonthlyCredits},
                              {"purchased_remaining", "0.00"},
                              {"total_remaining", standinMonthlyCredits},
                              {"reset_date", standinResetDate()}};
    return QJsonObject{{"user", standinUser(email)}, {"credits", credits}, {"models", QJsonArray{model()}}};
}

void StandinBackend::installRoutes()
{
    m_server.on("POST", QStringLiteral("/api/v1/auth/login"), [this](const RecordedRequest &request) {
        const QString email = request.json().value("email").toString().trimmed();
        if (email.isEmpty())
            return FakeHttpServer::json(400, standinDetail(QStringLiteral("An email address is required")));
        return FakeHttpServer::json(200, tokens(email));
    });
    m_server.on("POST", QStringLiteral("/api/v1/auth/register"), [](const RecordedRequest &request) {
        QJsonObject user = standinUser({});
        const QJsonObject body = request.json();
        user.insert("email", body.value("email").toString());
        user.insert("name", body.value("name").toString());
        return FakeHttpServer::json(201, user);
    });
    m_server.on("POST", QStringLiteral("/api/v1/auth/refresh"), [this](const RecordedRequest &request) {
        const std::optional<QJsonObject> payload =
            verifiedPayload(request.json().value("refresh_token").toString().toLatin1(), QStringLiteral("refresh"));
        if (!payload)
            return notAuthenticated();
        return FakeHttpServer::json(200, tokens(payload->value(QStringLiteral("email")).toString()));
    });
    m_server.on("POST", QStringLiteral("/api/v1/auth/logout"),
                FakeHttpServer::json(200, QJsonObject{{"message", "Signed out"}}));
    m_server.on("GET", QStringLiteral("/api/v1/users/me"), [this](const RecordedRequest &request) {
        return requireToken(request, [](const QString &email) { return FakeHttpServer::json(200, standinUser(email)); });
    });
    m_server.on("GET", QStringLiteral("/api/v1/ai/models"), [this](const RecordedRequest &request) {
        return requireToken(request, [this](const QString &) {
            return FakeHttpServer::json(200, QJsonObject{{"models", QJsonArray{model()}}, {"total_count", 1}});
        });
    });
    m_server.on("GET", QStringLiteral("/api/v1/app/config"), [this](const RecordedRequest &request) {
        return requireToken(request, [this](const QString &email) { return FakeHttpServer::json(200, appConfig(email)); });
    });
    m_server.on("GET", QStringLiteral("/api/v1/credits/balance"), [this](const RecordedRequest &request) {
        return requireToken(request, [](const QString &) {
            const QJsonObject balance{{"total_remaining", standinMonthlyCredits},
                                      {"monthly_remaining", standinMonthlyCredits},
                                      {"purchased_remaining", "0.00"},
                                      {"last_updated", standinNow()}};
            return FakeHttpServer::json(200, balance);
        });
    });
    m_server.on("POST", QStringLiteral("/api/v1/ai/completions"), [this](const RecordedRequest &request) {
        return requireToken(request, [this, &request](const QString &) { return completion(request); });
    });
    m_server.on("POST", QStringLiteral("/api/v1/ai/embeddings"), [this](const RecordedRequest &request) {
        return requireToken(request, [this, &request](const QString &) { return embeddings(request); });
    });
    m_server.setFallback([](const RecordedRequest &request) {
        return FakeHttpServer::json(
            501, standinDetail(QStringLiteral("The local stand-in backend does not offer %1 %2")
                                   .arg(QString::fromLatin1(request.method), request.path())));
    });
}

test::FakeResponse StandinBackend::completion(const test::RecordedRequest &request)
{
    const QJsonObject body = request.json();
    const QJsonArray messages = body.value("messages").toArray();
    const QString model = body.value("model").toString(standinModelId);
    if (m_settings.chatURL.isEmpty())
        return eventStreamResponse(scriptedAnswer(messages, model));

    return relayChat(body, model);
}

test::FakeResponse StandinBackend::embeddings(const test::RecordedRequest &request)
{
    if (m_settings.embeddingsURL.isEmpty())
        return FakeHttpServer::json(
            503, standinDetail(QStringLiteral("Embeddings are not configured: set %1 to the address of an "
                                              "OpenAI-compatible server (and %2 to its model)")
                                   .arg(QLatin1String(embeddingsURLVariable), QLatin1String(embeddingsModelVariable))));
    const QJsonObject body = request.json();
    const QJsonArray texts = body.value("texts").toArray();
    QString model = m_settings.embeddingsModel;
    if (model.isEmpty())
        model = body.value("model").toString();
    QJsonObject upstreamBody{{"input", texts}};
    if (!model.isEmpty())
        upstreamBody.insert("model", model);
    const Upstream answer =
        post(openAIEndpoint(m_settings.embeddingsURL, QStringLiteral("embeddings")), m_settings.embeddingsKey, upstreamBody);
    if (!answer.error.isEmpty())
        return FakeHttpServer::json(
            502, standinDetail(QStringLiteral("The embeddings server did not answer: ") + answer.error));
    if (answer.status != 200)
        return FakeHttpServer::json(
            502, standinDetail(QStringLiteral("The embeddings server answered HTTP %1").arg(answer.status)));
    const QJsonObject reply = QJsonDocument::fromJson(answer.body).object();
    // OpenAI's answer lists {"index", "embedding"}; ours is the vectors in the texts' order.
    QJsonArray rows = reply.value("data").toArray();
    std::vector<QJsonObject> sorted;
    for (const QJsonValue &row : rows)
        sorted.push_back(row.toObject());
    std::stable_sort(sorted.begin(), sorted.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("index").toInt() < b.value("index").toInt();
    });
    QJsonArray vectors;
    for (const QJsonObject &row : sorted)
        vectors.append(row.value("embedding").toArray());
    if (vectors.size() != texts.size())
        return FakeHttpServer::json(
            502, standinDetail(QStringLiteral("The embeddings server answered %1 vectors for %2 texts")
                                   .arg(vectors.size())
                                   .arg(texts.size())));
    QJsonObject out{{"embeddings", vectors}};
    const QString answeredModel = reply.value("model").toString(model);
    if (!answeredModel.isEmpty())
        out.insert("model", answeredModel);
    return FakeHttpServer::json(200, out);
}

test::FakeResponse StandinBackend::relayChat(const QJsonObject &body, const QString &model)
{
    QNetworkRequest request{QUrl(openAIEndpoint(m_settings.chatURL, QStringLiteral("chat/completions")))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_settings.chatKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_settings.chatKey.toUtf8());
    QNetworkReply *reply = m_network->post(
        request, QJsonDocument(upstreamChatBody(body, m_settings.chatModel)).toJson(QJsonDocument::Compact));
    FakeResponse response = FakeHttpServer::liveSse();
    std::make_shared<UpstreamRelay>(response.stream, model)->start(reply, m_settings.upstreamTimeout);
    return response;
}

StandinBackend::Upstream StandinBackend::post(const QString &url, const QString &key, const QJsonObject &body)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    QNetworkReply *reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // A nested loop: requests that arrive meanwhile are served inside it.
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(m_settings.upstreamTimeout);
    loop.exec();
    Upstream out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && out.status == 0)
        out.error = limit.isActive() ? reply->errorString() : QStringLiteral("no answer in time");
    out.body = reply->readAll();
    reply->deleteLater();
    return out;
}

} // namespace tandro::standin
