// MCPLogger: the labelled log of one tool server's connection; secrets and arguments never reach it.
#pragma once

#include <QString>

namespace tandro {

// The labelled log of one tool server's connection ("MCPConnection.<name>"):
// debug for every message, info for start, stop, handshake and process end,
// warning for the server's standard-error text. Info and warning lines go to
// logLine; debug lines are composed only while a sink that asked for them is
// installed.
// Environment values and tool arguments never reach it.
class MCPLogger {
public:
    enum class Level { debug, info, warning };
    using Sink = void (*)(Level level, const QString &label, const QString &text);

    // A flooding server must not flood the application's own log: one line
    // keeps at most this much of its text.
    static constexpr qsizetype maxLineLength = 2000;

    explicit MCPLogger(QString label = QStringLiteral("MCPProcessTransport")) : m_label(std::move(label)) {}

    const QString &label() const { return m_label; }
    bool isDebugEnabled() const;
    void debug(const QString &text) const { write(Level::debug, text); }
    void info(const QString &text) const { write(Level::info, text); }
    void warning(const QString &text) const { write(Level::warning, text); }

    // Replaces where every logger writes; nullptr restores the default.
    static void setSink(Sink sink, bool withDebug = false);

private:
    void write(Level level, const QString &text) const;
    QString m_label;
};

} // namespace tandro
