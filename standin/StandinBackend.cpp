// The stand-in backend's routes: sign-in and signed tokens, models, credits, scripted or relayed answers.
#include "standin/StandinBackend.h"

#include "standin/UpstreamRelay.h"

#include "base/CheckedReply.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUuid>

#include <cstdio>

#include <algorithm>
#include <optional>
#include <vector>

namespace tandro::standin {

namespace {

using test::FakeHttpServer;
using test::FakeResponse;
using test::RecordedRequest;

// Answers a small HTTP API through m_server: the constructor sets the admission rules and installs
// the routes, and the routes that give account data or model answers go through requireToken.
// Login and refresh sign tokens with m_tokenSecret, and later requests are checked against that
// same secret, so no session is stored. Completions are scripted or relayed, and embeddings are
// relayed when a server is configured. Relayed requests leave through postUpstream and are
// answered later from the event loop. An embeddings exchange that fails below HTTP marks its
// network manager as spoiled, and network() then replaces it.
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
    // Starting from day 1 keeps addMonths away from short months: 31 January becomes 1 January,
    // then 1 February. December rolls over to 1 January of the next year.
    const QDate next = QDate(today.year(), today.month(), 1).addMonths(1);
    return QDateTime(next, QTime(0, 0), Qt::UTC).toString(Qt::ISODate);
}

QJsonObject standinDetail(const QString &text)
{
    return QJsonObject{{QStringLiteral("detail"), text}};
}

// The URL alphabet has no dot and the padding is left out, so a dot can separate the parts of a
// token without being mistaken for their content.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The hash call takes the message first and the key second. Swapped, it would still give 32 bytes,
// but signatures no standard JWT check would accept.
QByteArray tokenSignature(const QByteArray &secret, QByteArrayView signedPart)
{
    return QMessageAuthenticationCode::hash(signedPart.toByteArray(), secret, QCryptographicHash::Sha256);
}

// Compares in a time that does not tell how much of a guess was right.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Each pair of bytes adds its differing bits, and the sum is looked at once, after the last
    // pair. Returning from inside the loop would tell how far a guess matched. The early return on
    // size tells no more than the length, which is 43 characters for any 32-byte signature.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

FakeResponse notAuthenticated()
{
    return FakeHttpServer::json(401, standinDetail(QStringLiteral("Not authenticated")));
}

// A missing header or another scheme gives an empty token. That needs no test of its own in
// requireToken, since verifiedPayload refuses a text without two dots.
QByteArray bearerToken(const RecordedRequest &request)
{
    const QByteArray authorization = request.header("Authorization");
    return authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
}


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
    // A tool's answer is known in two forms: a message of its own with the role "tool" or a
    // tool_call_id, or a "tool_result" block inside the content. Content that is a plain string
    // turns into an empty array below, so the loop finds nothing and the result is false.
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
    // The step of the script is read from the conversation, not remembered here. A conversation
    // ending in a user's message gets the search call; once the client sends the call's result as
    // the last message, the next request gets the file. A further user message starts with the
    // search again.
    if (!endsWithToolResult(messages)) {
        stream.text(0, QStringLiteral("This is the local stand-in backend. Let me look for the project's Swift files first."));
        // The text above is block 0, so the call is block 1. The random 12 hex digits keep the ids
        // of repeated calls in one conversation apart, so that each result can be matched to its
        // call.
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
// An OpenAI-compatible server knows no thinking items: the backend's signed
// reasoning an answer carries is left out of what goes up (an assistant turn
// left with no content keeps its tool calls).
QJsonArray withoutThinking(QJsonArray messages)
{
    for (qsizetype i = 0; i < messages.size(); ++i) {
        QJsonObject message = messages.at(i).toObject();
        // Content given as a plain string has no items to sort out and goes up as it came.
        if (!message.value("content").isArray())
            continue;
        QJsonArray kept;
        for (const QJsonValue item : message.value("content").toArray())
            if (item.toObject().value("type").toString() != u"thinking")
                kept.append(item);
        // Equal counts mean no thinking item was found, so the message needs no rewriting. With
        // content of one thinking and one text item, kept has 1 of 2 and the message is rebuilt.
        if (kept.size() == message.value("content").toArray().size())
            continue;
        if (kept.isEmpty())
            message.remove("content");
        else
            message.insert("content", kept);
        // The message is a copy taken out of the array; without this its changes would be lost.
        messages.replace(i, message);
    }
    return messages;
}

QJsonObject upstreamChatBody(const QJsonObject &body, const QString &upstreamModel)
{
    // A configured model name replaces the one the client sent, which may be the id this backend
    // lists for itself and mean nothing upstream. Streaming is set here whatever the client asked,
    // because relayChat answers with an event stream. Fields of the body not named in this
    // function are not passed on.
    QJsonObject out{{"model", upstreamModel.isEmpty() ? body.value("model").toString() : upstreamModel},
                    {"messages", withoutThinking(body.value("messages").toArray())},
                    {"stream", true}};
    for (const char *key : {"tools", "tool_choice", "max_tokens", "temperature"}) {
        // A missing key reads as undefined and an explicit null as null. Both are left out, so the
        // upstream's own default applies.
        const QJsonValue value = body.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isNull())
            out.insert(QLatin1String(key), value);
    }
    // A server that is given an empty tool list may refuse the request.
    if (out.value("tools").toArray().isEmpty()) {
        // The choice goes together with the list, as it has no meaning without tools. A body with
        // a tool_choice but no tools at all also ends up here, since a missing list reads as an
        // empty array.
        out.remove("tools");
        out.remove("tool_choice");
    }
    return out;
}


// An unset variable and one holding only spaces both come out empty, which the rest of the code
// takes as not configured.
QString settingValue(const char *name)
{
    return qEnvironmentVariable(name).trimmed();
}

} // namespace

// The two addresses decide how the backend works: without chatURL completions are scripted, and
// without embeddingsURL embeddings are answered with 503. Settings not assigned here, such as
// upstreamTimeout and maxRequestBytes, keep the values the object was created with.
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

// Accepts a base with or without "/v1" and trailing slashes: "host", "host/" and "host/v1/" all
// give "host/v1/embeddings" for "embeddings". The slashes must go first, or "host/v1/" would not
// be seen to end in "/v1" and would get it twice.
QString openAIEndpoint(const QString &base, const QString &endpoint)
{
    QString root = base;
    while (root.endsWith(u'/'))
        root.chop(1);
    if (!root.endsWith(QLatin1String("/v1")))
        root += QLatin1String("/v1");
    return root + u'/' + endpoint;
}

namespace {

// Without an identity there is no TLS configuration to hand to the server. With one, clients are
// not asked for a certificate; the routes tell callers apart by their tokens.
std::optional<QSslConfiguration> serverTls(const std::optional<StandinIdentity> &identity)
{
    if (!identity)
        return std::nullopt;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity->certificate);
    configuration.setPrivateKey(identity->key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

// Backends given the same identity share its secret and so accept each other's tokens, also after
// a restart. Without an identity, tokens end with the object that signed them.
QByteArray tokenSecretOf(const std::optional<StandinIdentity> &identity)
{
    if (identity)
        return identity->tokenSecret;
    // A secret of this object alone: no token of another, nor one made up, is taken.
    QByteArray secret(32, Qt::Uninitialized);
    // The 32 bytes are undefined until this call fills them from the operating system's generator,
    // so it must come before any use of the secret.
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    return secret;
}

} // namespace

// Admission is set before the routes are installed. The recorded requests are cleared through a
// queued connection, so this happens from the event loop and not while the signal is still being
// emitted, when the emitting code may be using the request.
StandinBackend::StandinBackend(StandinSettings settings, std::optional<StandinIdentity> identity)
    : m_settings(std::move(settings)), m_tokenSecret(tokenSecretOf(identity)),
      m_certificateSha256(identity ? identity->certificateSha256() : QString()),
      m_server(Clock::system(), nullptr, serverTls(identity))
{
    // This user's processes only, addressed to this computer, bodies bounded.
    m_server.setAdmission({.sameUserOnly = true, .loopbackHostOnly = true, .maxBodyBytes = m_settings.maxRequestBytes});
    // Requests carry passwords and keys: nothing is kept once answered.
    QObject::connect(&m_server, &FakeHttpServer::requestReceived, &m_server, [this] { m_server.clearRequests(); },
                     Qt::QueuedConnection);
    installRoutes();
}

StandinBackend::~StandinBackend() = default;

// Gives the manager for unchecked upstream requests, made at first use and replaced once spoiled.
// Callers should ask again for each request and not keep the reference, because a later call may
// retire the manager and then delete it.
QNetworkAccessManager &StandinBackend::network()
{
    // A manager owns its replies, so deleting it would delete exchanges still under way. A retired
    // one is therefore kept until its last reply is gone.
    std::erase_if(m_retiredNetworks, [](const std::unique_ptr<QNetworkAccessManager> &manager) {
        return manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly).isEmpty();
    });
    // The order of the tests matters: until the first manager is made there is no flag to read.
    if (!m_network || *m_networkSpoiled) {
        if (m_network)
            m_retiredNetworks.push_back(std::move(m_network));
        m_network = std::make_unique<QNetworkAccessManager>();
        // The upstream servers are named explicitly; no system proxy stands between.
        m_network->setProxy(QNetworkProxy::NoProxy);
        // Each manager gets a flag of its own. Replies of a retired manager still hold the old
        // flag, so their late failures do not spoil the new manager.
        m_networkSpoiled = std::make_shared<bool>(false);
    }
    return *m_network;
}

// Sends the body either on a checked connection of its own or through the shared manager. The
// caller gets back in spoiled the flag that belongs to the connection used, and sets it when the
// exchange shows that connection to be unusable.
QNetworkReply *StandinBackend::postUpstream(const QNetworkRequest &request, const QByteArray &body, const QString &what,
                                            std::shared_ptr<bool> &spoiled)
{
    // An upstream on this computer gets the key and the chats only on a
    // connection whose server is the user's own, checked once it is made.
    ServerCheck check{what, socketOwner::AcceptedServers::usersOwn, {}};
    if (needsCheckedConnection(request.url(), check)) {
        // One exchange per connection: nothing it leaves reaches another.
        spoiled = std::make_shared<bool>(false);
        return new CheckedReply(request, "POST", body, std::move(check), m_checkedReplies.get());
    }
    QNetworkReply *reply = network().post(request, body);
    // Taken after network() has run, because that call may have put a new manager and a new flag
    // in place. Read earlier, it could be null or belong to the retired manager.
    spoiled = m_networkSpoiled;
    return reply;
}

// Builds "header.payload.signature", where the signature covers the first two parts exactly as
// encoded, with the dot between them. The kind, "access" or "refresh", is part of the signed
// payload, so it can't be changed afterwards. An empty email is left out and reads back as an
// empty string.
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

// Gives the payload of a token signed with this secret and of the wanted kind, otherwise nothing.
// The signature is checked on the raw text before anything is decoded, so the JSON parser sees
// only what was signed with the secret.
std::optional<QJsonObject> StandinBackend::verifiedPayload(const QByteArray &token, const QString &kind) const
{
    const qsizetype lastDot = token.lastIndexOf('.');
    if (token.count('.') != 2 || lastDot < 0)
        return std::nullopt;
    // Signs again everything before the last dot and compares the encoded forms. The token's own
    // header part has no say in the algorithm: HMAC-SHA256 is used whatever it names.
    const QByteArray expected = base64Url(tokenSignature(m_tokenSecret, QByteArrayView(token).first(lastDot))).toLatin1();
    if (!sameBytes(token.mid(lastDot + 1), expected))
        return std::nullopt;
    const QByteArray payloadText = QByteArray::fromBase64(token.split('.').at(1), QByteArray::Base64UrlEncoding);
    QJsonObject payload = QJsonDocument::fromJson(payloadText).object();
    // Keeps a refresh token from opening the routes and an access token from being used to
    // refresh. A payload that is not a JSON object also stops here, since its type reads as an
    // empty string.
    if (payload.value(QStringLiteral("type")).toString() != kind)
        return std::nullopt;
    return payload;
}

// Calls answer with the email from the token, or gives 401 without calling it. The call is made
// before this method returns, which is why the routes may pass lambdas that hold the request by
// reference.
FakeResponse StandinBackend::requireToken(const RecordedRequest &request,
                                          const std::function<FakeResponse(const QString &email)> &answer) const
{
    const QByteArray token = bearerToken(request);
    const std::optional<QJsonObject> payload = verifiedPayload(token, QStringLiteral("access"));
    if (!payload) {
        // Said on the error output, so a run can tell a request sent without
        // its token from one whose token expired.
        std::fprintf(stderr, "tandro-standin-backend: 401 for %s %s: %s\n", request.method.constData(),
                     qPrintable(request.path()), token.isEmpty() ? "no token" : "a token it did not sign or that expired");
        return notAuthenticated();
    }
    return answer(payload->value(QStringLiteral("email")).toString());
}

// The id stays the same whether answers are scripted or relayed; the shown name tells the two
// apart.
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
    // The email travels inside the signed tokens. This is how the user and config routes know it
    // later, with no account stored on this side.
    m_server.on("POST", QStringLiteral("/api/v1/auth/login"), [this](const RecordedRequest &request) {
        const QString email = request.json().value("email").toString().trimmed();
        if (email.isEmpty())
            return FakeHttpServer::json(400, standinDetail(QStringLiteral("An email address is required")));
        return FakeHttpServer::json(200, tokens(email));
    });
    // Nothing is stored: the answer is the fixed local user with the email and name that were
    // sent. Signing in does not depend on having registered.
    m_server.on("POST", QStringLiteral("/api/v1/auth/register"), [](const RecordedRequest &request) {
        QJsonObject user = standinUser({});
        const QJsonObject body = request.json();
        user.insert("email", body.value("email").toString());
        user.insert("name", body.value("name").toString());
        return FakeHttpServer::json(201, user);
    });
    // The refresh token comes in the body, not in the Authorization header, so this route calls
    // verifiedPayload itself. The new pair carries on the old token's email.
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
    // Any request without a route gets 501 with its method and path, so a client's call to
    // something not offered here shows up by name.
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
    // The default applies when the model is missing or not a string; an empty string is kept as
    // sent.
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
    // The configured model wins, then the client's. If both are empty the field is left out and
    // the upstream chooses.
    QString model = m_settings.embeddingsModel;
    if (model.isEmpty())
        model = body.value("model").toString();
    QJsonObject upstreamBody{{"input", texts}};
    if (!model.isEmpty())
        upstreamBody.insert("model", model);
    const QString endpoint = openAIEndpoint(m_settings.embeddingsURL, QStringLiteral("embeddings"));
    // The response is returned at once with its answer still open; post() fills it through
    // response.pending when the upstream is done. By then this call's frame is gone, so the lambda
    // holds the text count and the model by value.
    FakeResponse response = FakeHttpServer::later();
    const qsizetype textCount = texts.size();
    post(endpoint, m_settings.embeddingsKey, upstreamBody, response.pending,
         [textCount, model](const Upstream &answer) { return embeddingsAnswer(answer, textCount, model); });
    return response;
}

// Turns an upstream exchange into the client's answer. The tests go from the earliest failure to
// the latest: connection refused by the check, no answer, wrong status, wrong content. Each gives
// 502 with its own text, and the body is parsed only after a 200.
test::FakeResponse StandinBackend::embeddingsAnswer(const Upstream &answer, qsizetype textCount, const QString &model)
{
    if (!answer.refusal.isEmpty())
        return FakeHttpServer::json(502, standinDetail(answer.refusal));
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
    // Rows may arrive in any order: indexes 2, 0, 1 are put back to 0, 1, 2. A missing index
    // counts as 0, and as the sort is stable, rows that all lack one keep the order they came in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("index").toInt() < b.value("index").toInt();
    });
    QJsonArray vectors;
    for (const QJsonObject &row : sorted)
        vectors.append(row.value("embedding").toArray());
    // The client pairs vectors with texts by position, so a short or long list must not get
    // through. A body that is not JSON gives no rows and, for 3 texts, is reported here as 0
    // vectors for 3 texts.
    if (vectors.size() != textCount)
        return FakeHttpServer::json(
            502, standinDetail(QStringLiteral("The embeddings server answered %1 vectors for %2 texts")
                                   .arg(vectors.size())
                                   .arg(textCount)));
    QJsonObject out{{"embeddings", vectors}};
    const QString answeredModel = reply.value("model").toString(model);
    if (!answeredModel.isEmpty())
        out.insert("model", answeredModel);
    return FakeHttpServer::json(200, out);
}

test::FakeResponse StandinBackend::relayChat(const QJsonObject &body, const QString &model)
{
    const QUrl endpoint(openAIEndpoint(m_settings.chatURL, QStringLiteral("chat/completions")));
    QNetworkRequest request{endpoint};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    // Redirects are not followed, so the key and the conversation go to the configured address and
    // not to one the upstream names.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_settings.chatKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_settings.chatKey.toUtf8());
    std::shared_ptr<bool> spoiled;
    QNetworkReply *reply =
        postUpstream(request, QJsonDocument(upstreamChatBody(body, m_settings.chatModel)).toJson(QJsonDocument::Compact),
                     QStringLiteral("The chat server"), spoiled);
    // The stream is returned while it is still empty; relayUpstream is given the reply and the
    // stream to carry the answer over as it arrives.
    FakeResponse response = FakeHttpServer::liveSse();
    relayUpstream(response.stream, model, reply, m_settings.upstreamTimeout, std::move(spoiled));
    return response;
}

// Sends one JSON request and returns without waiting. When the exchange ends, respond turns its
// outcome into the answer given to pending, unless the client has left by then.
void StandinBackend::post(const QString &url, const QString &key, const QJsonObject &body,
                          std::shared_ptr<test::FakePendingAnswer> pending,
                          std::function<test::FakeResponse(const Upstream &)> respond)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    // No loop waits here: the server goes on serving, and the answer is
    // given when the upstream's comes. Everything the wait needs is held by
    // the reply's own connections, none by a caller's frame.
    std::shared_ptr<bool> spoiled;
    QNetworkReply *reply = postUpstream(request, QJsonDocument(body).toJson(QJsonDocument::Compact),
                                        QStringLiteral("The embeddings server"), spoiled);
    // As a child of the reply, the timer is deleted with it and can't fire on a reply that no
    // longer exists.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    // Tells an abort by the timer from other aborts, which leave the same error on the reply. It
    // is shared because two lambdas use it after this method has returned.
    const auto timedOut = std::make_shared<bool>(false);
    QObject::connect(limit, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        // The flag is set before this line because abort() can emit finished() before it returns,
        // and that handler reads the flag.
        reply->abort();
    });
    // A client that leaves ends this request's upstream wait, and only it.
    const QPointer<QNetworkReply> watched(reply);
    pending->clientGone = [watched] {
        if (watched && !watched->isFinished())
            watched->abort();
    };
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, pending, respond, spoiled, timedOut] {
        Upstream out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = reply->error();
        // Errors below ContentAccessDenied belong to the connection or a proxy. A refused
        // connection, a timeout or an abort therefore spoils the manager, while a 404 does not: an
        // HTTP answer came, so the connection works.
        if (out.status < 200 || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied))
            *spoiled = true;
        // A refusal by the server check goes before the general error text. The error is filled in
        // only when no status arrived; an HTTP error such as 404 keeps its number in status, and
        // respond reports that.
        const auto *checked = qobject_cast<const CheckedReply *>(reply);
        if (checked && checked->refusal())
            out.refusal = *checked->refusal();
        else if (error != QNetworkReply::NoError && out.status == 0)
            out.error = *timedOut ? QStringLiteral("no answer in time") : reply->errorString();
        out.body = reply->readAll();
        pending->clientGone = {};
        // Never deleted inside its own signal.
        reply->deleteLater();
        if (!pending->isClientGone())
            pending->answer(respond(out));
    });
    // The limit covers the exchange as a whole, body included, since nothing restarts the timer
    // when data comes in.
    limit->start(m_settings.upstreamTimeout);
}

} // namespace tandro::standin
