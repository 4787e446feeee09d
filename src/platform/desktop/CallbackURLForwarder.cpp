// The private local socket: listening, checking the peer's user, sending and taking one URL per link.
#include "platform/desktop/CallbackURLForwarder.h"

#include "base/Error.h"
#include "base/Log.h"
#include "base/RuntimeFolder.h"
#include "platform/desktop/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tandro {

namespace {

// How long accepting rests after the system refused a connection (out of descriptors).
constexpr int acceptRetryMs = 1000;
// The system's queue of connections not yet accepted.
constexpr int listenBacklog = 16;

void warn(const QString &text)
{
    logLine(lcPlatformDesktop(), QStringLiteral("⚠️"), QStringLiteral("[APP]"), text);
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether the process at the other end of the connection runs as our user:
// for an accepted connection the one who connected, for a connection made
// the one who listens.
bool peerIsThisUser(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (descriptor < 0 ||
        ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

// Only a socket in a private folder is used: anyone who can enter the folder
// could put a listener of their own at the name first.
void checkSocketFolder(const QString &serverName)
{
    runtimeFolder::checkPrivate(QFileInfo(serverName).absolutePath());
}

} // namespace

QString CallbackURLForwarder::defaultServerName()
{
    return runtimeFolder::privateFolder() + QStringLiteral("/tandro-") + QString::number(::geteuid()) +
           QStringLiteral(".callback");
}

CallbackURLForwarder::CallbackURLForwarder(QString serverName, QObject *parent, Clock &clock)
    : QObject(parent), m_clock(clock), m_serverName(std::move(serverName))
{
}

CallbackURLForwarder::~CallbackURLForwarder()
{
    if (m_acceptPaused)
        m_clock.cancel(m_acceptRetry);
    for (const Clock::TimerId id : std::as_const(m_idleLimits))
        m_clock.cancel(id);
    m_idleLimits.clear();
    closeListener();
}

void CallbackURLForwarder::closeListener()
{
    if (m_listener < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_listener);
    m_listener = -1;
    // Only the socket this instance made: a later instance may have replaced it.
    const QByteArray path = QFile::encodeName(m_serverName);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        static_cast<quint64>(info.st_dev) == m_socketDevice && static_cast<quint64>(info.st_ino) == m_socketInode)
        ::unlink(path.constData());
}

bool CallbackURLForwarder::listen()
{
    if (isListening())
        return true;
    if (m_serverName.isEmpty())
        m_serverName = defaultServerName();
    checkSocketFolder(m_serverName);
    // Someone answers on the name: another instance runs. (Listening would
    // silently take the name over from it.)
    {
        QLocalSocket probe;
        probe.connectToServer(m_serverName);
        if (probe.waitForConnected(500)) {
            probe.abort();
            return false;
        }
    }
    const QByteArray path = QFile::encodeName(m_serverName);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.size()) >= sizeof(address.sun_path))
        throw Error(QStringLiteral("The callback socket's path is too long: ") + m_serverName);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));

    // Whatever is left at the name belongs to an instance that ended.
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        throw Error(QStringLiteral("The old callback socket cannot be removed: ") + systemErrorText(errno));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        throw Error(QStringLiteral("The callback socket cannot be made: ") + systemErrorText(errno));
    struct stat info {};
    // The folder admits no one else, so the socket is never reachable before it is made 0600.
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
        ::chmod(path.constData(), 0600) != 0 || ::lstat(path.constData(), &info) != 0 ||
        ::listen(listener, listenBacklog) != 0) {
        const int error = errno;
        ::close(listener);
        throw Error(QStringLiteral("The callback socket cannot be made: ") + systemErrorText(error));
    }
    m_listener = listener;
    m_socketDevice = static_cast<quint64>(info.st_dev);
    m_socketInode = static_cast<quint64>(info.st_ino);
    m_acceptPaused = false;
    m_notifier = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
    return true;
}

void CallbackURLForwarder::acceptConnections()
{
    while (m_listener >= 0 && !m_acceptPaused && m_openConnections < maxOpenConnections) {
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            take(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            pauseAccepting(errno);
        break;
    }
    // At the cap the rest wait in the system's queue; the notifier would only call again and again.
    if (m_notifier)
        m_notifier->setEnabled(!m_acceptPaused && m_openConnections < maxOpenConnections);
}

void CallbackURLForwarder::pauseAccepting(int error)
{
    // Out of descriptors, typically: the connection stays queued. Listening
    // goes on; accepting rests a moment rather than spin on it.
    warn(QStringLiteral("The sign-in callback socket cannot take a connection now (%1); trying again shortly")
             .arg(systemErrorText(error)));
    m_acceptPaused = true;
    m_acceptRetry = m_clock.callAfter(Duration(acceptRetryMs), [this] {
        m_acceptPaused = false;
        acceptConnections();
    });
}

void CallbackURLForwarder::take(int descriptor)
{
    if (!peerIsThisUser(descriptor)) {
        ::close(descriptor);
        return;
    }
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    ++m_openConnections;
    // A connection that says nothing in time gives its place up.
    m_idleLimits.insert(socket, m_clock.callAfter(Duration(m_idleTimeoutMs), [this, socket] {
                            m_idleLimits.remove(socket);
                            socket->abort();
                            socket->deleteLater();
                        }));
    connect(socket, &QObject::destroyed, this, [this, socket] {
        if (const auto limit = m_idleLimits.constFind(socket); limit != m_idleLimits.cend()) {
            m_clock.cancel(*limit);
            m_idleLimits.erase(limit);
        }
        connectionEnded();
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    readFrom(socket);
}

void CallbackURLForwarder::connectionEnded()
{
    --m_openConnections;
    // A place is free: queued connections come in again.
    if (m_notifier && !m_acceptPaused)
        QTimer::singleShot(0, this, [this] { acceptConnections(); });
}

void CallbackURLForwarder::readFrom(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxMessageBytes) {
            socket->abort();
            socket->deleteLater();
        } else if (socket->state() != QLocalSocket::ConnectedState) {
            socket->deleteLater(); // ended without a whole line
        }
        return;
    }
    QByteArray line = socket->readLine(maxMessageBytes + 1);
    // One URL per connection: nothing more is read (its end is still counted).
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->abort();
    socket->deleteLater();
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
    const QString name = serverName.isEmpty() ? defaultServerName() : serverName;
    checkSocketFolder(name);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Whoever listens gets the URL's tokens: it must be this user's app.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        throw Error(QStringLiteral("The process listening on the callback socket %1 runs as another user").arg(name));
    }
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
