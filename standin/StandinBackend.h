// A local stand-in for the company backend on loopback: its settings, its routes and who it lets in.
#pragma once

#include "standin/FakeHttpServer.h"
#include "standin/StandinIdentity.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A local stand-in for the company backend, so the app's main road can be
// shown on a machine that cannot reach the real one. It listens on loopback
// only and serves this user's processes only (a connection from another
// user's is closed unanswered, FakeServerAdmission), requests addressed to
// this computer and bodies up to maxRequestBytes. Given an identity (what
// the program keeps from one start to the next, StandinIdentity.h), it
// serves HTTPS with its certificate and signs tokens with its secret;
// without one, plain HTTP and a secret of this object's own. A route that
// needs a token answers 401 to any the secret did not sign. It answers:
//   POST /api/v1/auth/login, /register, /refresh, /logout; GET /api/v1/users/me
//       one local user, whatever password is typed (a refresh needs a
//       refresh token of this run);
//   GET /api/v1/ai/models, GET /api/v1/app/config, GET /api/v1/credits/balance
//       one model and a month of credits that are never spent;
//   POST /api/v1/ai/completions
//       streamed from an OpenAI-compatible server when one is configured (the
//       request's tools and limits forwarded, its tool calls streamed back),
//       otherwise a short scripted answer that calls a tool, then changes code;
//   POST /api/v1/ai/embeddings
//       forwarded to an OpenAI-compatible /v1/embeddings; 503 without one;
//   anything else: 501 with a detail naming the route.
namespace tandro::standin {

struct StandinSettings {
    // Base address of an OpenAI-compatible server ("http://127.0.0.1:11434/v1"
    // or without the "/v1"), its model and key, for chat answers.
    QString chatURL;
    QString chatModel;
    QString chatKey;
    // The same for embeddings.
    QString embeddingsURL;
    QString embeddingsModel;
    QString embeddingsKey;
    // Longest wait for an upstream answer.
    std::chrono::milliseconds upstreamTimeout{120000};
    // Longest request body taken; a longer one gets 413 before it is read.
    qint64 maxRequestBytes = 64 * 1024 * 1024;

    // From the environment variables named below.
    static StandinSettings fromEnvironment();
};

inline constexpr auto chatURLVariable = "TANDRO_STANDIN_CHAT_URL";
inline constexpr auto chatModelVariable = "TANDRO_STANDIN_CHAT_MODEL";
inline constexpr auto chatKeyVariable = "TANDRO_STANDIN_CHAT_KEY";
inline constexpr auto embeddingsURLVariable = "TANDRO_STANDIN_EMBEDDINGS_URL";
inline constexpr auto embeddingsModelVariable = "TANDRO_STANDIN_EMBEDDINGS_MODEL";
inline constexpr auto embeddingsKeyVariable = "TANDRO_STANDIN_EMBEDDINGS_KEY";

// The one user the stand-in signs in.
// The local user; with the address the user signed in with, when known.
QJsonObject standinUser(const QString &email);

// The address of the OpenAI-compatible endpoint below base: "<base>/v1/<endpoint>",
// or "<base>/<endpoint>" when base already ends in "/v1".
QString openAIEndpoint(const QString &base, const QString &endpoint);

class StandinBackend {
public:
    explicit StandinBackend(StandinSettings settings, std::optional<StandinIdentity> identity = std::nullopt);
    ~StandinBackend();
    StandinBackend(const StandinBackend &) = delete;
    StandinBackend &operator=(const StandinBackend &) = delete;

    // "https://127.0.0.1:<port>" ("http://" without an identity).
    QString url() const { return m_server.url(); }
    // The SHA-256 of the certificate it serves with (64 hexadecimal digits);
    // empty without an identity.
    QString certificateSha256() const { return m_certificateSha256; }
    test::FakeHttpServer &server() { return m_server; }

    // The answer to one completion request (exposed for tests).
    test::FakeResponse completion(const test::RecordedRequest &request);
    test::FakeResponse embeddings(const test::RecordedRequest &request);

private:
    // A token shaped like the backend's (header.payload.signature), of the
    // kind "access" or "refresh", naming the local user and the address the
    // user signed in with, so the account pages show that address.
    QString token(const QString &kind, const QString &email) const;
    QJsonObject tokens(const QString &email) const;
    // The payload of a token of that kind this run issued; nullopt for any other.
    std::optional<QJsonObject> verifiedPayload(const QByteArray &token, const QString &kind) const;
    // answer(the address signed in with) for a request with an access token
    // of this run; 401 otherwise.
    test::FakeResponse requireToken(const test::RecordedRequest &request,
                                    const std::function<test::FakeResponse(const QString &email)> &answer) const;

    // The one model offered, and the local user's configuration document.
    QJsonObject model() const;
    QJsonObject appConfig(const QString &email) const;

    struct Upstream {
        int status = 0;
        QByteArray body;
        QString error;
        // Why nothing was sent: the server on this computer is not the user's.
        QString refusal;
    };
    // Posts body to the upstream server of request: on a checked connection
    // when it is on this computer (what names it in a refusal), else through
    // the network manager. spoiled is the flag the exchange sets when its
    // connection must not serve another.
    QNetworkReply *postUpstream(const QNetworkRequest &request, const QByteArray &body, const QString &what,
                                std::shared_ptr<bool> &spoiled);
    // Streams the chat from the OpenAI-compatible server as it answers.
    test::FakeResponse relayChat(const QJsonObject &body, const QString &model);
    // Posts body to url and, once the whole answer came (within the
    // timeout), gives pending respond(that answer); a client that leaves
    // first aborts the upstream request.
    void post(const QString &url, const QString &key, const QJsonObject &body,
              std::shared_ptr<test::FakePendingAnswer> pending,
              std::function<test::FakeResponse(const Upstream &)> respond);
    // The backend's embeddings answer to the upstream's.
    static test::FakeResponse embeddingsAnswer(const Upstream &answer, qsizetype textCount, const QString &model);
    void installRoutes();

    StandinSettings m_settings;
    QByteArray m_tokenSecret;
    QString m_certificateSha256;
    test::FakeHttpServer m_server;
    // The manager for the next upstream request. One whose exchange was cut,
    // failed or read an informational head for the answer is retired (kept
    // until its other replies end), so no later request reads its leftovers.
    QNetworkAccessManager &network();

    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<bool> m_networkSpoiled = std::make_shared<bool>(false);
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_retiredNetworks;
    // The replies of checked connections, which go with the backend.
    std::unique_ptr<QObject> m_checkedReplies = std::make_unique<QObject>();
};

} // namespace tandro::standin
