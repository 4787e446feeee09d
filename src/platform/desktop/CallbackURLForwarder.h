// CallbackURLForwarder: hands a callback URL from a second start of the app to the running instance.
#pragma once

#include "base/Clock.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

class QLocalSocket;
class QSocketNotifier;

namespace tandro {

// Hands a URL of the app's scheme from a second start of the app (the desktop
// starts the app with the URL when the browser follows a callback link) to the
// instance that already runs.
//
// The running instance listens on a local socket in the app's private runtime
// folder (runtimeFolder::privateFolder()); the socket admits only its user
// (file mode 0600 in a folder only the user may enter), and each side checks
// the other's user id before anything passes: a callback URL carries tokens.
// One connection carries one URL: its encoded form and a line feed. What
// arrives is never logged.
class CallbackURLForwarder : public QObject {
    Q_OBJECT
public:
    // The longest message taken; a longer one drops the connection.
    static constexpr qsizetype maxMessageBytes = 64 * 1024;
    // The most connections read at once. Further ones wait, unaccepted, in
    // the system's queue until one of these ends.
    static constexpr int maxOpenConnections = 8;
    // How long a connection may stay open without handing over its URL.
    static constexpr int defaultIdleTimeoutMs = 5000;

    // "<private runtime folder>/tandro-<user id>.callback". Throws the
    // runtime folder's Error when the app has no private folder.
    static QString defaultServerName();

    // serverName: the socket's path; empty for defaultServerName(), found
    // when listening starts. The idle limit and the pause after a refused
    // accept run on clock.
    explicit CallbackURLForwarder(QString serverName = {}, QObject *parent = nullptr,
                                  Clock &clock = Clock::system());
    // Closes the connections and removes the socket it made.
    ~CallbackURLForwarder() override;

    // Starts listening. False when another live instance listens on the name
    // (whatever an instance that ended left there is replaced). Throws Error
    // with the reason when the socket's folder is not private or the socket
    // cannot be made.
    bool listen();
    bool isListening() const { return m_listener >= 0; }
    const QString &serverName() const { return m_serverName; }
    // Connections open now (accepted and not yet ended).
    int openConnectionCount() const { return m_openConnections; }
    void setIdleTimeout(int milliseconds) { m_idleTimeoutMs = milliseconds; }

    // From the second process: sends url to the running instance and waits
    // until it is written. False when no instance answers in time. Throws
    // Error, having sent nothing, when the socket's folder is not private or
    // the process listening there runs as another user.
    static bool forward(const QUrl &url, const QString &serverName = {}, int timeoutMs = 3000);

Q_SIGNALS:
    // A well-formed URL from a process of the same user.
    void urlReceived(const QUrl &url);

private:
    void acceptConnections();
    void pauseAccepting(int error);
    void take(int descriptor);
    void readFrom(QLocalSocket *socket);
    void connectionEnded();
    void closeListener();

    Clock &m_clock;
    QString m_serverName;
    int m_listener = -1;
    QSocketNotifier *m_notifier = nullptr;
    // The socket file made, so only that one is removed at the end.
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
    int m_openConnections = 0;
    int m_idleTimeoutMs = defaultIdleTimeoutMs;
    bool m_acceptPaused = false;
    Clock::TimerId m_acceptRetry = 0;
    // Each open connection's idle limit, cancelled when it ends.
    QHash<QLocalSocket *, Clock::TimerId> m_idleLimits;
};

} // namespace tandro
