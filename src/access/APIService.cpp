// How a backend call is prepared (address, token, headers) and sent, and which backend address is used.
#include "access/APIService.h"

#include "access/APIServiceShared.h"
#include "access/BackendURL.h"
#include "access/Logging.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <QRegularExpression>

#include <algorithm>

namespace tandro {

namespace {

using Shared = APIService::Shared;

// Builds backend requests and picks their route: authenticated calls go through the interceptor,
// the others straight to the session. The coroutines hold the shared state by value, so the
// session, token store and interceptor outlive the APIService while a request is still running.
// The static functions work out the backend address and certificate digest from the environment
// and preferences, and turn failed answers and caching headers into values.
QCoro::Task<HttpRequest> prepareOn(std::shared_ptr<Shared> shared, APIService::Call call)
{
    HttpRequest request;
    request.url = backendURL(shared->baseURL, call.path);
    request.ownListenerFor = backendListenerName();
    request.method = call.method;
    if (!call.contentType.isEmpty())
        request.setHeader("Content-Type", call.contentType);
    else if (call.jsonContentType || call.encodeBody)
        request.setHeader("Content-Type", "application/json");
    for (const auto &[name, value] : call.extraHeaders)
        request.setHeader(name, value);
    if (call.authenticated) {
        const std::optional<QString> token = co_await shared->tokenStore->accessTokenForRequest();
        if (!token)
            throw APIError::unauthorized();
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    }
    // Encoding comes after the token check, so a call that has no token fails without the work of
    // making its body.
    if (call.encodeBody)
        request.body = call.encodeBody();
    co_return request;
}

QCoro::Task<HttpResponse> sendOn(std::shared_ptr<Shared> shared, APIService::Call call, std::stop_token stop)
{
    // Copied out first, because call is moved away in the statement that prepares the request.
    const bool authenticated = call.authenticated;
    const qint64 maxAnswerBytes = call.maxAnswerBytes;
    HttpRequest request = co_await prepareOn(shared, std::move(call));
    if (authenticated)
        co_return co_await shared->interceptor->execute(std::move(request), std::move(stop), maxAnswerBytes);
    HttpResponse response = co_await shared->session->send(std::move(request), std::move(stop), maxAnswerBytes);
    if (response.statusCode == 0)
        throw APIError::unknown();
    co_return response;
}

} // namespace

QString APIService::configuredBaseURL(QSettings &preferences)
{
    // The text is trimmed before the test, so a variable holding only spaces counts as unset and
    // the preference decides.
    if (const QString forThisRun = qEnvironmentVariable(baseURLVariable).trimmed(); !forThisRun.isEmpty())
        return forThisRun;
    const QString value = preferences.value(baseURLPreferenceKey()).toString();
    return value.isEmpty() ? productionBaseURL() : value;
}

std::optional<QByteArray> APIService::configuredCertificate()
{
    // The same test as in configuredBaseURL: a digest counts only when the address came from its
    // variable too, and never applies to an address from the preferences.
    if (qEnvironmentVariable(baseURLVariable).trimmed().isEmpty())
        return std::nullopt;
    QByteArray text = qgetenv(certificateVariable).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    text.replace(':', QByteArray());
    const bool hexadecimal = std::all_of(text.cbegin(), text.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    // fromHex skips characters that are not hexadecimal, so the length alone would let stray ones
    // through; each character is checked as well. 64 digits give the 32 bytes.
    const QByteArray digest = QByteArray::fromHex(text);
    if (!hexadecimal || digest.size() != 32) {
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[API]"),
                QStringLiteral("%1 is not a SHA-256: no server is taken for the backend")
                    .arg(QLatin1String(certificateVariable)));
        // This text is 30 bytes long, so no 32-byte digest can equal it. Returning nullopt would
        // instead mean that no certificate was named, and the run would go on without a pin.
        return QByteArray("no certificate has this digest");
    }
    return digest;
}

void APIService::removeLeftStandinAddress(QSettings &preferences)
{
    const QString noteFile = QFileInfo(preferences.fileName()).dir().filePath(QStringLiteral("standin.ini"));
    if (!QFileInfo::exists(noteFile))
        return;
    const QString noted =
        QSettings(noteFile, QSettings::IniFormat).value(QStringLiteral("managedBackendBaseURL")).toString();
    const QUrl url(noted, QUrl::StrictMode);
    const bool standinAddress = url.isValid() && url.scheme() == QLatin1String("http") && url.path().isEmpty() &&
                                QHostAddress(url.host()).isLoopback();
    // An address changed since the note was written no longer equals it and is left alone.
    if (standinAddress && preferences.value(baseURLPreferenceKey()).toString() == noted) {
        preferences.remove(baseURLPreferenceKey());
        // Kept in the file when it cannot be saved; the next start tries again.
        if (appPaths::savePreferences(preferences))
            return;
    }
    QFile::remove(noteFile);
}

APIService::APIService(QString baseURL, std::shared_ptr<TokenStore> tokenStore, Clock &clock, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->baseURL = std::move(baseURL);
    m_shared->session = std::make_shared<HttpSession>(clock);
    m_shared->tokenStore = std::move(tokenStore);
    // Built last, since it takes the session, token store and address from the fields set above;
    // the tokenStore parameter has already been moved from by now.
    m_shared->interceptor =
        std::make_unique<NetworkInterceptor>(m_shared->session, m_shared->tokenStore, m_shared->baseURL);
}

APIService::~APIService() = default;

const QString &APIService::baseURL() const
{
    return m_shared->baseURL;
}

void APIService::pinCertificate(QByteArray certificateSha256)
{
    // The interceptor was given this same session, so the pin is set for calls on both routes.
    m_shared->session->pinCertificate(QUrl(m_shared->baseURL), std::move(certificateSha256));
}

HttpSession &APIService::session()
{
    return *m_shared->session;
}

TokenStore &APIService::tokenStore()
{
    return *m_shared->tokenStore;
}

NetworkInterceptor &APIService::networkInterceptor()
{
    return *m_shared->interceptor;
}

QCoro::Task<HttpRequest> APIService::prepare(Call call)
{
    return prepareOn(m_shared, std::move(call));
}

QCoro::Task<HttpResponse> APIService::send(Call call, std::stop_token stop)
{
    return sendOn(m_shared, std::move(call), std::move(stop));
}

void APIService::throwStandardFailure(const HttpResponse &response)
{
    if (response.statusCode == 401)
        throw APIError::unauthorized();
    throw APIError::serverError(failureText(response.statusCode, response.body));
}

QString APIService::failureText(int statusCode, const QByteArray &body)
{
    try {
        const APIErrorResponse error = APIErrorResponse::parse(body);
        // Presence decides, not content: an empty "detail" is still returned ahead of "message".
        if (error.detail)
            return *error.detail;
        if (error.message)
            return *error.message;
    } catch (const std::exception &) {
        // Expected: not an error object; the body itself is the text.
    }
    // Bytes that are not valid UTF-8 give nothing here and fall through to the status, so such a
    // body with status 502 reads "HTTP 502".
    if (std::optional<QString> text = text::decodeUtf8Strict(body))
        return *text;
    return QStringLiteral("HTTP ") + QString::number(statusCode);
}

std::optional<double> APIService::cacheMaxAge(const std::optional<QString> &cacheControl)
{
    if (!cacheControl)
        return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    const QStringList pieces = cacheControl->split(u',');
    for (QString piece : pieces) {
        while (!piece.isEmpty() && (piece.front() == u' ' || piece.front() == u'\t'))
            piece.remove(0, 1);
        while (!piece.isEmpty() && (piece.back() == u' ' || piece.back() == u'\t'))
            piece.chop(1);
        if (!piece.startsWith(u"max-age="))
            continue;
        // "public, max-age=60" splits into "public" and " max-age=60"; with the blank trimmed, the
        // 8 characters of "max-age=" are cut off and "60" is left. The first such directive
        // decides: if its number is malformed, later pieces are not tried.
        const QString number = piece.mid(8);
        if (!decimal.match(number).hasMatch())
            return std::nullopt;
        return number.toDouble();
    }
    return std::nullopt;
}

} // namespace tandro
