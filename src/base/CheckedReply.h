// A reply whose connection is proven (pinned certificate or socket owner) before a byte is sent on it.
#pragma once

#include "base/SocketOwner.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

class QSslError;
class QTcpSocket;
class QTimer;

// A request whose connection is proven before anything is sent on it. A port
// of this computer is anyone's to take once the server that had it stops,
// and a check made before connecting can be overtaken: the network layer
// connects later, and connects again on its own. So such a request runs on a
// connection of its own, which this process makes and checks: the server's
// certificate against the one pinned for it, or the user owning the socket
// at its other end (base/SocketOwner.h), before a byte of the request goes
// out. It is then sent and answered there (HTTP/1.1, one exchange, the
// connection closed after it), and nowhere else.
namespace tandro {

// What a request's server must prove.
struct ServerCheck {
    // What the address is, as a refusal names it ("The backend"). Empty:
    // no check of the server's user.
    QString what;
    // Whose server on this computer may take the request.
    socketOwner::AcceptedServers accepted = socketOwner::AcceptedServers::usersOwn;
    // The SHA-256 of the certificate the server must show (of its DER form).
    // When set, the connection is TLS and the certificate alone decides,
    // wherever the server runs. Empty: no pin.
    QByteArray certificateSha256;

    bool isPinned() const { return !certificateSha256.isEmpty(); }
};

// Whether a request to url with that check runs on a checked connection: a
// pinned one, or one to this computer's loopback whose server's user is
// checked (other hosts are no one's on this computer to take).
bool needsCheckedConnection(const QUrl &url, const ServerCheck &check);

// The reply of a request on a checked connection. It reads like the network
// layer's own: the head (status, reason, headers) when it arrives
// (metaDataChanged), the body as it comes (readyRead), then finished. An
// informational head (100, 103) is passed over; a redirect is the answer,
// never followed. A refused server, a connection that cannot be made and one
// lost before the answer's end finish with an error; refusal() then tells a
// refused server apart, with its reason, and nothing of the request was sent.
class CheckedReply final : public QNetworkReply {
    Q_OBJECT
public:
    // The largest head taken.
    static constexpr qsizetype maxHeadBytes = 1024 * 1024;

    // Starts at once. The request's URL is http or https (https when
    // pinned); its raw headers go out as they are, but for the framing ones
    // (Host, Content-Length, Connection, Transfer-Encoding, Expect), which
    // the reply writes itself.
    CheckedReply(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                 ServerCheck check, QObject *parent = nullptr);
    ~CheckedReply() override;

    // Why nothing was sent: the server is not the user's (or the system's,
    // when that is accepted), the kernel cannot tell whose it is, or its
    // certificate is not the pinned one. nullopt otherwise.
    const std::optional<QString> &refusal() const { return m_refusal; }

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void connected();
    void checkServer(int attempt);
    void encrypted();
    void sslErrors(const QList<QSslError> &errors);
    void sendRequest();
    void readAnswer();
    bool readHead();
    void readBody();
    bool readChunks();
    void socketEnded();
    void socketFailed();
    void refuse(const QString &reason);
    void fail(NetworkError code, const QString &text);
    void complete();
    void end();
    QString where() const;
    QString pinRefusal(const QString &why) const;
    bool certificateIsPinned() const;

    enum class Framing { none, length, chunked, untilClose };

    ServerCheck m_check;
    QByteArray m_method;
    QByteArray m_requestBody;
    QTcpSocket *m_socket = nullptr;
    std::optional<QString> m_refusal;
    QByteArray m_input;
    QByteArray m_body;
    qsizetype m_bodyRead = 0;
    qint64 m_requestBytes = 0;
    qint64 m_sentBytes = 0;
    qint64 m_remaining = 0;
    Framing m_framing = Framing::none;
    bool m_connected = false;
    bool m_encrypted = false;
    bool m_sent = false;
    bool m_headRead = false;
    bool m_ended = false;
};

} // namespace tandro
