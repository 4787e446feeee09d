// APIService: the one client of the company backend, building each request in one frame and mapping answers.
#pragma once

#include "access/HttpSession.h"
#include "access/NetworkInterceptor.h"
#include "access/TokenStore.h"
#include "base/Channel.h"
#include "base/Clock.h"
#include "wire/APIError.h"
#include "wire/AppConfigResponse.h"
#include "wire/MessagePayload.h"
#include "wire/StreamChunk.h"
#include "wire/ToolDefinition.h"

#include <QObject>
#include <QSettings>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tandro {

// The one client of the company backend (paths under /api/v1). It builds each
// request in one frame (URL, method, headers, token, body), sends it on its
// session or through the interceptor that renews the token, and maps answers.
// Main thread only; it keeps no per-request state, so any number of requests
// may run at once.
class APIService : public QObject {
    Q_OBJECT
public:
    // The production backend, used when the preferences name none.
    static QString productionBaseURL() { return QStringLiteral("https://api.tandro.app"); }
    // Preferences key of the backend address (scheme and host, no trailing "/").
    static QString baseURLPreferenceKey() { return QStringLiteral("backendBaseURL"); }
    // The environment variable naming the backend address for this run
    // (scripts/run names the local stand-in backend there); it comes before
    // the preference.
    static constexpr const char *baseURLVariable = "TANDRO_BACKEND_URL";
    // The largest chat request sent to the backend, in bytes; the body is
    // encoded off the main thread and a larger one is refused unsent. The
    // backend (and the local stand-in) take 64 MiB.
    static constexpr qint64 maxCompletionRequestBytes = 64'000'000;
    // The backend address: the variable, else the preference, else production.
    static QString configuredBaseURL(QSettings &preferences);
    // The environment variable naming, beside baseURLVariable, the SHA-256 of
    // the certificate the backend of this run shows (64 hexadecimal digits,
    // colons between pairs allowed): scripts/run names the local stand-in's
    // there. Read only with baseURLVariable, never from the preferences.
    static constexpr const char *certificateVariable = "TANDRO_BACKEND_CERTIFICATE_SHA256";
    // The certificate's SHA-256 from the variables; nullopt when none is
    // named. A value that is no SHA-256 is said in the log and pins a
    // certificate no server has.
    static std::optional<QByteArray> configuredCertificate();
    // Removes from the preferences an address that the local stand-in
    // backend of an earlier version left there: it wrote its own loopback
    // address into them and took it out only when it ended normally, noting
    // it in "standin.ini" beside them. Only that address goes (a user's own
    // stays, also on loopback), and so does the note.
    static void removeLeftStandinAddress(QSettings &preferences);

    APIService(QString baseURL, std::shared_ptr<TokenStore> tokenStore, Clock &clock = Clock::system(),
               QObject *parent = nullptr);
    ~APIService() override;

    const QString &baseURL() const;
    // Requests to the base URL go on only once the server showed the
    // certificate of that SHA-256 (HttpSession::pinCertificate).
    void pinCertificate(QByteArray certificateSha256);
    HttpSession &session();
    TokenStore &tokenStore();
    NetworkInterceptor &networkInterceptor();

    // One request as a request's operation describes it.
    struct Call {
        QByteArray method = "GET";
        // Appended to the base URL, query included ("/api/v1/ai/models?x=1").
        QString path;
        // Read the access token and send "Authorization: Bearer …" through the
        // interceptor; otherwise sent on the session without any token.
        bool authenticated = false;
        // Makes the body; absent for a request without one. Called after the
        // token has been read; what it throws fails the request unchanged.
        std::function<QByteArray()> encodeBody;
        // "Content-Type: application/json"; set for every request with a body
        // unless contentType names another type.
        bool jsonContentType = false;
        QByteArray contentType;
        HttpHeaders extraHeaders;
        // The longest answer read; past it the request fails with
        // TransportError::tooLarge. Every backend answer read whole is JSON.
        qint64 maxAnswerBytes = HttpSession::maxJsonAnswerBytes;
    };

    // The frame: URL (APIError::invalidURL; InsecureBackendError for plain
    // http to another computer), request object, content type, token
    // (APIError::unauthorized when none is stored, nothing sent), body.
    QCoro::Task<HttpRequest> prepare(Call call);
    // The frame, then the send; transport failures are thrown unchanged, an
    // answer that is not HTTP gives APIError::unknown.
    QCoro::Task<HttpResponse> send(Call call, std::stop_token stop = {});

    // The standard answer mapping: 200 decodes the body with parse (a failure
    // is APIError::decodingError), 401 is APIError::unauthorized, any other
    // status APIError::serverError with failureText().
    template <class Parse>
    static auto decodeStandardAnswer(const HttpResponse &response, Parse parse) -> decltype(parse(QByteArray()))
    {
        if (response.statusCode == 200) {
            try {
                return parse(response.body);
            } catch (...) {
                throw APIError::decodingError(std::current_exception());
            }
        }
        throwStandardFailure(response);
    }
    // 401: unauthorized; otherwise serverError with failureText().
    [[noreturn]] static void throwStandardFailure(const HttpResponse &response);
    // The backend's error text: "detail", else "message" of an error body,
    // else the whole body as UTF-8 (empty for none), else "HTTP <status>".
    static QString failureText(int statusCode, const QByteArray &body);

    // A streamed chat completion: POST /api/v1/ai/completions with a
    // CompletionRequest whose stream member is true (absent arguments are left
    // out). Returns the stream at once; the request runs on its own and every
    // failure ends the stream with an error: RequestTooLargeError (not sent)
    // for a body larger than maxCompletionRequestBytes, APIError::invalidURL,
    // InsecureBackendError, APIError::unauthorized (no token; a 401 whose one
    // shared renewal or retry fails), the encoder's error, the transport error
    // of the first send or of reading the body, APIError::unknown,
    // APIError::serverError "HTTP <status>" for other statuses (the body is not
    // read) or with an error event's message, SseError::eventTooLarge for an
    // endless line. See CompletionStreamReader for how the body is read.
    // Dropping the channel aborts the request at once.
    Channel<StreamChunk> streamCompletion(QString model, QList<MessagePayload> messages,
                                          std::optional<qint64> maxTokens = std::nullopt,
                                          std::optional<double> temperature = std::nullopt,
                                          std::optional<QList<ToolDefinition>> tools = std::nullopt,
                                          std::optional<QString> toolChoice = std::nullopt,
                                          std::optional<QString> intent = std::nullopt,
                                          std::optional<bool> thinkingMode = std::nullopt);

    // The app configuration with its caching headers.
    struct AppConfigWithHeaders {
        AppConfigResponse config;
        std::optional<QString> etag;
        std::optional<double> maxAge;
    };
    // The max-age directive of a Cache-Control value, in seconds.
    static std::optional<double> cacheMaxAge(const std::optional<QString> &cacheControl);

    // What the requests in flight share with the client.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace tandro
