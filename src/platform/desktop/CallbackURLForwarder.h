#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QLocalServer;
class QLocalSocket;

namespace tandro {

// Hands a URL of the app's scheme from a second start of the app (the desktop
// starts the app with the URL when the browser follows a callback link) to the
// instance that already runs.
//
// The running instance listens on a local socket in the user's private
// runtime folder; the socket admits only its user (file mode 0600), and the
// peer's user id is checked on each connection as well. One connection
// carries one URL: its encoded form and a line feed. What arrives is never
// logged: a callback URL carries tokens.
class CallbackURLForwarder : public QObject {
    Q_OBJECT
public:
    // The longest message taken; a longer one drops the connection.
    static constexpr qsizetype maxMessageBytes = 64 * 1024;

    // "<runtime folder>/tandro-<user id>.callback".
    static QString defaultServerName();

    explicit CallbackURLForwarder(QString serverName = defaultServerName(), QObject *parent = nullptr);
    ~CallbackURLForwarder() override;

    // Starts listening. False when another live instance listens on the name
    // (a socket left behind by an instance that ended is replaced) or the
    // socket cannot be made.
    bool listen();
    bool isListening() const;
    const QString &serverName() const { return m_serverName; }

    // From the second process: sends url to the running instance and waits
    // until it is written. False when no instance answers in time.
    static bool forward(const QUrl &url, const QString &serverName = defaultServerName(), int timeoutMs = 3000);

Q_SIGNALS:
    // A well-formed URL from a process of the same user.
    void urlReceived(const QUrl &url);

private:
    void acceptConnections();
    void readFrom(QLocalSocket *socket);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
};

} // namespace tandro
