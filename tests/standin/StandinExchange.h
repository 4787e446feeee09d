// Requests to the stand-in over loopback as this user's clients make them, with its token and certificate.
#pragma once

// Requests to the stand-in over loopback, as a client of this user's makes
// them: signed in with a token the stand-in issued unless told otherwise; to
// one serving HTTPS, only when it shows the certificate trustedCertificate()
// names, as the app takes only the one it is handed.

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
#include <QUrl>

namespace standin_backend_test {

// The SHA-256 (hexadecimal) of the one certificate an HTTPS stand-in is
// taken with; empty: none is.
inline QByteArray &trustedCertificate()
{
    static QByteArray sha256;
    return sha256;
}

// Lets reply on only when the server shows the trusted certificate.
inline void trustOnlyTheStandin(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError> &errors) {
        const QSslCertificate shown = reply->sslConfiguration().peerCertificate();
        if (!trustedCertificate().isEmpty() && shown.digest(QCryptographicHash::Sha256).toHex() == trustedCertificate())
            reply->ignoreSslErrors(errors);
    });
}

struct Answer {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

inline Answer exchange(const QString &method, const QUrl &url, const QJsonObject &body = {}, bool withToken = true,
               QList<QByteArray> *arrivals = nullptr, QByteArray authorization = {});

// "Bearer <access token>" of a sign-in at the stand-in at url.
inline QByteArray signedIn(const QUrl &url, const QString &email = QStringLiteral("developer@standin.local"))
{
    const Answer tokens = exchange("POST", url.resolved(QUrl("/api/v1/auth/login")),
                                   QJsonObject{{"email", email}, {"password", "any"}}, false);
    return "Bearer " + tokens.json().value("access_token").toString().toLatin1();
}

// Sends the request with the access token of a sign-in unless authorization
// names one.
inline Answer exchange(const QString &method, const QUrl &url, const QJsonObject &body, bool withToken,
                QList<QByteArray> *arrivals, QByteArray authorization)
{
    if (withToken && authorization.isEmpty())
        authorization = signedIn(url);
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (withToken)
        request.setRawHeader("Authorization", authorization);
    QNetworkReply *reply = method == QLatin1String("GET")
                               ? network.get(request)
                               : network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    trustOnlyTheStandin(reply);
    QByteArray received;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const QByteArray piece = reply->readAll();
        received += piece;
        if (arrivals)
            arrivals->append(piece);
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    received += reply->readAll();
    Answer out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), received};
    reply->deleteLater();
    return out;
}

inline QJsonObject userMessage(const QString &text)
{
    return QJsonObject{{"role", "user"}, {"content", text}};
}

} // namespace standin_backend_test
