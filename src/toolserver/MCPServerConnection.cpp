// Posting a server's state, tools and log entries in order, with its standard error's last lines.
#include "toolserver/MCPServerConnection.h"

#include <QMetaObject>

namespace tandro {

namespace {

// Covers line feed, vertical tab, form feed and carriage return, then next line, line separator
// and paragraph separator. A CR LF pair counts as two breaks; the empty piece between them is
// dropped by the caller.
bool isMCPLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The non-empty lines of the chunks, keeping at most the last `keep` of them.
QStringList lastMCPStderrLines(const QStringList &chunks, qsizetype keep)
{
    // Collected newest first, so the walk can stop once `keep` lines are found and never looks at
    // older chunks.
    QStringList reversed;
    for (auto chunk = chunks.crbegin(); chunk != chunks.crend() && reversed.size() < keep; ++chunk) {
        qsizetype end = chunk->size();
        // Index -1 acts as a break before the first character, so the chunk's first line is
        // collected too. For "a\nbc", `end` starts at 4; the break at 1 gives "bc" and moves `end`
        // to 1, then -1 gives "a".
        for (qsizetype i = chunk->size() - 1; i >= -1 && reversed.size() < keep; --i) {
            if (i >= 0 && !isMCPLineBreak(chunk->at(i)))
                continue;
            if (end - i - 1 > 0)
                reversed.append(chunk->mid(i + 1, end - i - 1));
            end = i;
        }
    }
    return QStringList(reversed.crbegin(), reversed.crend());
}

QString mcpStateLogText(const MCPConnectionState &state)
{
    switch (state.kind) {
    case MCPConnectionState::Kind::disconnected:
        return QStringLiteral("Disconnected");
    case MCPConnectionState::Kind::connecting:
        return QStringLiteral("Connecting...");
    case MCPConnectionState::Kind::initializing:
        return QStringLiteral("Initializing MCP protocol...");
    case MCPConnectionState::Kind::ready:
        return QStringLiteral("Connected and ready");
    case MCPConnectionState::Kind::error:
        return state.message;
    }
    // Reached only by a value outside the enum. With no default case, a compiler can warn when a
    // new kind is not handled above.
    return {};
}

} // namespace

// `m_configuration` is declared before `m_connection`, so the copy is made before the parameter is
// moved from. Reordering the members would break that.
MCPServerConnection::MCPServerConnection(QUuid id, MCPClientConfiguration configuration, MCPConnection::Options options,
                                         QObject *parent)
    : QObject(parent), m_id(id), m_configuration(configuration),
      m_connection(std::make_unique<MCPConnection>(std::move(configuration), std::move(options)))
{
    QObject::connect(m_connection.get(), &MCPConnection::didStart, this,
                     [this] { addLog(MCPLogEntry::LogType::success, QStringLiteral("Process started")); });
    QObject::connect(m_connection.get(), &MCPConnection::didTerminate, this, [this](int exitCode) {
        if (exitCode == 0)
            addLog(MCPLogEntry::LogType::info, QStringLiteral("Process terminated normally"));
        else
            addLog(MCPLogEntry::LogType::error, QStringLiteral("Process terminated with exit code: ") + QString::number(exitCode));
    });
    QObject::connect(m_connection.get(), &MCPConnection::didReceiveStderr, this,
                     [this](const QString &text) { receiveStderr(text); });
    // A server that ends after its handshake is no longer usable: the state
    // says so (posted, so a ready state posted before takes effect first).
    QObject::connect(m_connection.get(), &MCPConnection::didEndUnexpectedly, this, [this](const QString &report) {
        // The state is tested when the work runs, not when the signal arrives, so a server already
        // disconnected or in error by then keeps its state.
        post([this, report] {
            if (m_state.isReady())
                applyState(MCPConnectionState::error(report));
        });
    });
    addLog(MCPLogEntry::LogType::info, QStringLiteral("Server initialized"));
}

MCPServerConnection::~MCPServerConnection() = default;

// Resetting the batch seals it: standard error that arrives later starts a new batch queued behind
// this work, which keeps the log in event order. Qt drops queued calls when their target is
// destroyed, so work may capture `this`.
void MCPServerConnection::post(std::function<void()> work)
{
    m_stderrBatch.reset();
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// Callers leave id and timestamp empty; they are filled in here, so the time is when the entry
// takes effect, shared by the whole list. With 98 entries stored and 5 added, the oldest 3 go. One
// signal covers the whole list.
void MCPServerConnection::appendEntries(QList<MCPLogEntry> entries)
{
    if (entries.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (MCPLogEntry &entry : entries) {
        entry.id = QUuid::createUuid();
        entry.timestamp = now;
    }
    m_logs.append(std::move(entries));
    if (m_logs.size() > maxLogEntries)
        m_logs.remove(0, m_logs.size() - maxLogEntries);
    Q_EMIT logsChanged();
}

void MCPServerConnection::addLog(MCPLogEntry::LogType type, const QString &message)
{
    post([this, type, message] { appendEntries({MCPLogEntry{{}, {}, type, message}}); });
}

void MCPServerConnection::applyState(const MCPConnectionState &state)
{
    post([this, state] {
        // The last error is set before the state, so a slot on stateChanged already sees it. It is
        // not cleared when the state later leaves error.
        if (state.kind == MCPConnectionState::Kind::error && m_lastError != state.message) {
            m_lastError = state.message;
            Q_EMIT lastErrorChanged();
        }
        // Equality includes the message, so a second error with another text also counts as a
        // change.
        if (!(m_state == state)) {
            m_state = state;
            Q_EMIT stateChanged();
        }
        // Logged even when the state was the same as before.
        addLog(state.kind == MCPConnectionState::Kind::ready   ? MCPLogEntry::LogType::success
               : state.kind == MCPConnectionState::Kind::error ? MCPLogEntry::LogType::error
                                                               : MCPLogEntry::LogType::info,
               mcpStateLogText(state));
    });
}

void MCPServerConnection::setServerInfo(const MCPServerInfo &info, const MCPServerCapabilities &capabilities)
{
    post([this, info, capabilities] {
        // Each signal follows its own assignment: a slot on serverInfoChanged still sees the
        // previous capabilities.
        m_serverInfo = info;
        Q_EMIT serverInfoChanged();
        m_capabilities = capabilities;
        Q_EMIT capabilitiesChanged();
        addLog(MCPLogEntry::LogType::info, QStringLiteral("Server: ") + info.name + QStringLiteral(" v") + info.version);
    });
}

void MCPServerConnection::setTools(const QList<MCPTool> &tools)
{
    post([this, tools] {
        m_tools = tools;
        Q_EMIT toolsChanged();
        addLog(MCPLogEntry::LogType::success, QStringLiteral("Loaded %1 tools").arg(tools.size()));
    });
}

// Entries posted before this call are wiped when it runs. The closing line is posted again, so the
// log is empty for a moment and anything queued in between comes ahead of it.
void MCPServerConnection::clearLogs()
{
    post([this] {
        m_logs.clear();
        Q_EMIT logsChanged();
        addLog(MCPLogEntry::LogType::info, QStringLiteral("Logs cleared"));
    });
}

// Leaves state and last error alone; a failed tool list shows only in the log.
void MCPServerConnection::logToolListFailure(const QString &errorText)
{
    addLog(MCPLogEntry::LogType::stderr, QStringLiteral("Could not fetch tools: ") + errorText);
}

void MCPServerConnection::receiveStderr(const QString &text)
{
    // The queued work shares this list, so an appended chunk is picked up without another post.
    if (m_stderrBatch) {
        m_stderrBatch->append(text);
        return;
    }
    auto batch = std::make_shared<QStringList>(QStringList{text});
    post([this, batch] {
        // Chunks that come from now on start a batch of their own.
        if (m_stderrBatch == batch)
            m_stderrBatch.reset();
        QList<MCPLogEntry> entries;
        // Lines beyond the log's ceiling would be trimmed at once, so no entries are made for
        // them. If the chunks hold only line breaks, the list stays empty and no signal is sent.
        for (const QString &line : lastMCPStderrLines(*batch, maxLogEntries))
            entries.append(MCPLogEntry{{}, {}, MCPLogEntry::LogType::stderr, line});
        appendEntries(std::move(entries));
    });
    // Must come after post(), which resets the member; set earlier, the batch would be lost and
    // every chunk would be posted by itself.
    m_stderrBatch = batch;
}

} // namespace tandro
