// Launching the server's process, carrying its standard output and error, and stopping it by ladder.
#include "toolserver/MCPProcessTransport.h"

#include "base/Async.h"
#include "toolserver/MCPLaunch.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

namespace tandro {

namespace {

// Kept of a child's standard error besides what is handed out: a flooding
// server must not make every chunk move megabytes.
constexpr qint64 transportStderrTail = 64 * 1024;

} // namespace

MCPProcessTransport::MCPProcessTransport(MCPClientConfiguration configuration, MCPLogger logger, Options options,
                                         QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)),
      m_secretValues(MCPLaunch::secretValues(m_configuration)), m_logger(std::move(logger)),
      m_options(std::move(options))
{
}

MCPProcessTransport::~MCPProcessTransport()
{
    disconnect();
}

void MCPProcessTransport::connect()
{
    if (m_connected)
        return;
    const QString home = m_options.home.isEmpty() ? QDir::homePath() : m_options.home;
    std::optional<QString> inherited;
    if (m_options.inheritedPath)
        inherited = *m_options.inheritedPath;
    else if (qEnvironmentVariableIsSet("PATH"))
        inherited = qEnvironmentVariable("PATH");
    const QMap<QString, QString> environment = MCPLaunch::environmentChanges(m_configuration, home, inherited);
    const QString program = MCPLaunch::resolveCommand(m_configuration.command, environment.value(QStringLiteral("PATH")));
    if (program.isEmpty())
        throw MCPProcessTransportError::launchFailed(QStringLiteral("No program \"%1\" was found on the search path")
                                                         .arg(m_configuration.command));
    if (m_configuration.workingDirectory && !QFileInfo(*m_configuration.workingDirectory).isDir())
        throw MCPProcessTransportError::launchFailed(
            QStringLiteral("The working folder %1 does not exist").arg(*m_configuration.workingDirectory));

    ProcessSpec spec;
    spec.program = program;
    spec.arguments = m_configuration.args;
    spec.environment = environment;
    spec.workingDirectory = m_configuration.workingDirectory.value_or(QString());
    spec.stopGrace = m_options.stopGrace;
    spec.outputLimit = transportStderrTail;

    auto child = std::make_shared<ChildProcess>();
    QObject::connect(child.get(), &ChildProcess::standardErrorReceived, this,
                     [this](const QByteArray &bytes) { handleStderr(bytes); });
    child->start(spec);
    if (child->hasFinished()) {
        // Only a start failure ends a child before start() returns.
        const QByteArray tail = child->standardErrorTail();
        throw MCPProcessTransportError::launchFailed(tail.isEmpty() ? QStringLiteral("The program did not start")
                                                                     : QString::fromUtf8(tail));
    }

    auto [writer, stream] = makeChannel<QByteArray>();
    m_writer = writer;
    m_stream = std::move(stream);
    m_readerStop = std::stop_source();
    m_child = child;
    m_connected = true;
    m_exitStatus.reset();
    m_exitStderr.clear();
    m_stderrDecoder.resetState();
    m_stderrLine.clear();
    const quint64 generation = ++m_generation;
    spawn(readOutput(QPointer<MCPProcessTransport>(this), child, std::move(writer), generation),
          QStringLiteral("MCPProcessTransport"));
    m_logger.info(QStringLiteral("MCPProcessTransport connected: ") + m_configuration.serverName);
    QMetaObject::invokeMethod(this, [this] { Q_EMIT didStart(); }, Qt::QueuedConnection);
}

QCoro::Task<void> MCPProcessTransport::readOutput(QPointer<MCPProcessTransport> self, std::shared_ptr<ChildProcess> child,
                                                  ChannelWriter<QByteArray> writer, quint64 generation)
{
    const std::stop_token stop = self->m_readerStop.get_token();
    Channel<QByteArray> output = child->takeStandardOutput();
    // A reader that leaves (its client went, or the output could not be read
    // as messages) leaves the server nobody to talk to: it is stopped.
    const std::function<void()> stopChild = [child] { child->requestStop(); };
    std::optional<std::stop_callback<std::function<void()>>> onReaderGone;
    onReaderGone.emplace(writer.stopToken(), stopChild);
    try {
        while (auto chunk = co_await output.next(stop)) {
            if (self && self->m_generation == generation)
                writer.push(*chunk);
        }
    } catch (const CancelledError &) {
        // disconnect(): the child is being stopped; its end is still reported.
    }
    onReaderGone.reset();
    // Drop the rest of the output, so a child that goes on writing is not kept waiting.
    output = Channel<QByteArray>();
    const ProcessResult end = co_await child->waitForFinished();
    // Recorded before the stream fails, so a request that fails with it can
    // already tell how the server ended.
    if (self && self->m_generation == generation) {
        // The last words of a server that ended without a line break.
        self->flushStderr();
        self->m_exitStatus = end.exitStatus == ProcessExitStatus::normal
            ? QStringLiteral("exited with code %1").arg(end.exitCode)
            : QStringLiteral("was ended by signal %1").arg(end.exitCode);
        self->m_exitStderr = end.standardError.isEmpty() ? child->standardErrorTail() : end.standardError;
    }
    writer.fail(MCPProcessTransportError::notConnected());
    if (!self)
        co_return;
    if (self->m_generation == generation) {
        self->m_connected = false;
        self->m_writer.reset();
        self->m_stream.reset();
    }
    const int exitCode = end.exitCode;
    self->m_logger.info(QStringLiteral("Process terminated with exit code: ") + QString::number(exitCode));
    Q_EMIT self->didTerminate(exitCode);
}

void MCPProcessTransport::disconnect()
{
    if (!m_connected)
        return;
    m_connected = false;
    m_readerStop.request_stop();
    if (m_child)
        m_child->requestStop();
    endStream();
    m_logger.info(QStringLiteral("MCPProcessTransport disconnected: ") + m_configuration.serverName);
}

void MCPProcessTransport::endStream()
{
    if (m_writer)
        m_writer->fail(MCPProcessTransportError::notConnected());
    m_writer.reset();
    m_stream.reset();
}

void MCPProcessTransport::send(const QByteArray &bytes)
{
    if (!m_connected || !m_child)
        throw MCPProcessTransportError::notConnected();
    if (!m_child->write(bytes))
        throw Error(QStringLiteral("Could not write to the server's standard input"));
}

Channel<QByteArray> MCPProcessTransport::receive()
{
    if (m_stream) {
        Channel<QByteArray> stream = std::move(*m_stream);
        m_stream.reset();
        return stream;
    }
    auto [writer, stream] = makeChannel<QByteArray>();
    writer.fail(MCPProcessTransportError::notConnected());
    return std::move(stream);
}

QCoro::Task<void> MCPProcessTransport::waitForExit()
{
    const std::shared_ptr<ChildProcess> child = m_child;
    if (child)
        co_await child->waitForFinished();
}

std::optional<MCPProcessTransport::Exit> MCPProcessTransport::lastExit(qsizetype lines) const
{
    if (!m_exitStatus)
        return std::nullopt;
    Exit exit{*m_exitStatus, {}};
    const QStringList all = QString::fromUtf8(m_exitStderr).split(QRegularExpression(QStringLiteral("[\\r\\n]+")),
                                                                   Qt::SkipEmptyParts);
    for (const QString &line : all) {
        if (!line.trimmed().isEmpty())
            exit.lastStderrLines.append(line.trimmed());
    }
    if (exit.lastStderrLines.size() > lines)
        exit.lastStderrLines = exit.lastStderrLines.mid(exit.lastStderrLines.size() - lines);
    return exit;
}

qint64 MCPProcessTransport::processId() const
{
    return m_child ? m_child->processId() : 0;
}

void MCPProcessTransport::handleStderr(const QByteArray &bytes)
{
    const QString text = m_stderrDecoder.decode(bytes);
    if (m_stderrDecoder.hasError()) {
        m_stderrDecoder.resetState();
        return;
    }
    // Whole lines only: a token split between two reads is masked whole.
    m_stderrLine += text;
    qsizetype end = -1;
    for (qsizetype i = m_stderrLine.size() - 1; i >= 0; --i) {
        if (m_stderrLine.at(i) == u'\n' || m_stderrLine.at(i) == u'\r') {
            end = i + 1;
            break;
        }
    }
    // A line without end is let out once it is longer than anyone reads.
    if (end < 0 && m_stderrLine.size() > transportStderrTail)
        end = m_stderrLine.size();
    if (end <= 0)
        return;
    const QString lines = m_stderrLine.left(end);
    m_stderrLine.remove(0, end);
    emitStderr(lines);
}

void MCPProcessTransport::flushStderr()
{
    const QString rest = std::exchange(m_stderrLine, QString());
    emitStderr(rest);
}

void MCPProcessTransport::emitStderr(const QString &text)
{
    // Nothing but line breaks (the "\n" of a "\r\n" that came apart) says nothing.
    if (text.trimmed().isEmpty())
        return;
    // A server that prints what it was given (its arguments, a connection
    // string, a token) is masked as its exit report is, with what its
    // command line hides, before anyone logs or shows it.
    const QString masked = MCPLaunch::maskedText(text, m_secretValues);
    m_logger.warning(QStringLiteral("Stderr: ") + masked.left(MCPLogger::maxLineLength));
    Q_EMIT didReceiveStderr(masked);
}

} // namespace tandro
