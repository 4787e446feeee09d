// MCPProcessTransport: runs one tool server as a child and carries bytes over its standard streams.
#pragma once

#include "base/Channel.h"
#include "base/Error.h"
#include "base/Process.h"
#include "toolserver/MCPLogger.h"
#include "toolserver/MCPRecords.h"

#include <QObject>
#include <QStringDecoder>

#include <memory>
#include <stop_token>

namespace tandro {

enum class MCPProcessTransportErrorKind { launchFailed, notConnected };
class MCPProcessTransportError : public KindError<MCPProcessTransportError, MCPProcessTransportErrorKind> {
public:
    using KindError::KindError;
    static MCPProcessTransportError launchFailed(const QString &reason)
    {
        return {Kind::launchFailed, QStringLiteral("Failed to launch process: ") + reason};
    }
    static MCPProcessTransportError notConnected()
    {
        return {Kind::notConnected, QStringLiteral("Transport is not connected")};
    }
};

struct MCPProcessTransportOptions {
    // The user's home folder for the search path; empty: this user's.
    QString home;
    // The PATH inherited by the child; absent: this process's.
    std::optional<std::optional<QString>> inheritedPath;
    // The stopping ladder's wait between closing input, SIGTERM and SIGKILL.
    Duration stopGrace = std::chrono::seconds(2);
};

// Runs one tool server as a child process and carries bytes over its standard
// input and output (the messages in them are the protocol client's business:
// MCPLineFraming). Lives on the main thread; process start, end and
// standard-error text are signalled. Standard error goes out in whole lines,
// masked with MCPLaunch::maskedText, before it is logged or signalled.
class MCPProcessTransport : public QObject {
    Q_OBJECT
public:
    using Options = MCPProcessTransportOptions;

    explicit MCPProcessTransport(MCPClientConfiguration configuration, MCPLogger logger = MCPLogger(),
                                 Options options = {}, QObject *parent = nullptr);
    ~MCPProcessTransport() override;

    const MCPLogger &logger() const { return m_logger; }
    bool isConnected() const { return m_connected; }
    const MCPClientConfiguration &configuration() const { return m_configuration; }

    // Launches the child (nothing when already connected). Throws launchFailed
    // when the command resolves to no program or the program does not start.
    void connect();
    // Begins stopping the child (close its input, SIGTERM, SIGKILL) and ends
    // the message stream with notConnected. Nothing when not connected.
    void disconnect();
    // Writes bytes to the child's standard input. Throws notConnected.
    void send(const QByteArray &bytes);
    // The child's standard output on the current connection, as it arrives;
    // can be taken once per connect. Otherwise a stream that ends at once
    // with notConnected. Dropping it stops the child.
    Channel<QByteArray> receive();

    // Waits until the child of the last connect has ended (at once without one).
    QCoro::Task<void> waitForExit();
    // How the child of the last connect ended ("exited with code 1", "was
    // ended by signal 9") and the non-empty lines at the end of its standard
    // error, at most `lines` of them; nothing while it runs or before a connect.
    struct Exit {
        QString status;
        QStringList lastStderrLines;
    };
    std::optional<Exit> lastExit(qsizetype lines = 3) const;
    qint64 processId() const;

Q_SIGNALS:
    void didStart();
    void didTerminate(int exitCode);
    void didReceiveStderr(const QString &text);

private:
    static QCoro::Task<void> readOutput(QPointer<MCPProcessTransport> self, std::shared_ptr<ChildProcess> child,
                                        ChannelWriter<QByteArray> writer, quint64 generation);
    void handleStderr(const QByteArray &bytes);
    void flushStderr();
    void emitStderr(const QString &text);
    void endStream();

    MCPClientConfiguration m_configuration;
    // What its standard error is masked with (MCPLaunch::secretValues).
    QStringList m_secretValues;
    MCPLogger m_logger;
    Options m_options;
    std::shared_ptr<ChildProcess> m_child;
    std::optional<ChannelWriter<QByteArray>> m_writer;
    std::optional<Channel<QByteArray>> m_stream;
    std::stop_source m_readerStop;
    QStringDecoder m_stderrDecoder{QStringDecoder::Utf8};
    // The standard error after its last line break, until the line ends.
    QString m_stderrLine;
    std::optional<QString> m_exitStatus;
    QByteArray m_exitStderr;
    quint64 m_generation = 0;
    bool m_connected = false;
};

} // namespace tandro
