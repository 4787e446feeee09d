#include "platform/desktop/CallbackURLForwarder.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace tandro {

namespace {

// Whether the process at the other end of the connection runs as our user.
bool peerIsThisUser(QLocalSocket *socket)
{
#ifdef Q_OS_LINUX
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    const int descriptor = static_cast<int>(socket->socketDescriptor());
    if (descriptor < 0 || getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
#else
    // The socket's file mode admits only this user.
    Q_UNUSED(socket);
    return true;
#endif
}

QString userIdText()
{
#ifdef Q_OS_UNIX
    return QString::number(geteuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

} // namespace

QString CallbackURLForwarder::defaultServerName()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/tandro-") + userIdText() + QStringLiteral(".callback");
}

CallbackURLForwarder::CallbackURLForwarder(QString serverName, QObject *parent)
    : QObject(parent), m_serverName(std::move(serverName))
{
}

CallbackURLForwarder::~CallbackURLForwarder() = default;

bool CallbackURLForwarder::listen()
{
    if (isListening())
        return true;
    // Someone answers on the name: another instance runs. (Listening would
    // silently take the name over from it.)
    QLocalSocket probe;
    probe.connectToServer(m_serverName);
    if (probe.waitForConnected(500)) {
        probe.disconnectFromServer();
        return false;
    }
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, [this] { acceptConnections(); });
    }
    // Whatever is left at the name belongs to an instance that ended.
    QLocalServer::removeServer(m_serverName);
    return m_server->listen(m_serverName);
}

bool CallbackURLForwarder::isListening() const
{
    return m_server && m_server->isListening();
}

void CallbackURLForwarder::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        readFrom(socket);
    }
}

void CallbackURLForwarder::readFrom(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxMessageBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    QByteArray line = socket->readLine(maxMessageBytes + 1);
    socket->disconnect(this);
    socket->disconnectFromServer();
    if (!line.endsWith('\n'))
        return; // longer than a message may be
    line.chop(1);
    const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        Q_EMIT urlReceived(url);
}

bool CallbackURLForwarder::forward(const QUrl &url, const QString &serverName, int timeoutMs)
{
    const QByteArray message = url.toEncoded() + '\n';
    if (!url.isValid() || message.size() > maxMessageBytes)
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

} // namespace tandro
