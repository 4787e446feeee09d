// ChatCommand: the chat input's slash commands "/tests" and "/docs", with their parser.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace tandro {

// The slash commands of the chat input: "/tests" and "/docs". Used like an
// enumeration (ChatCommand::tests, switch over it), with the parser beside it.
class ChatCommand {
public:
    enum Case { tests, docs };

    struct Parsed;

    constexpr ChatCommand(Case value) : m_case(value) {} // NOLINT: implicit on purpose
    constexpr operator Case() const { return m_case; }   // NOLINT

    // "/tests" or "/docs".
    QString rawValue() const;
    // Exact, case-sensitive match of a raw value; any other text gives no value.
    static std::optional<ChatCommand> fromRawValue(QStringView raw);
    // tests, then docs.
    static QList<ChatCommand> allCases();

    // A command at the start of the input (after leading white space), compared
    // case-insensitively as a plain prefix: "/testsuite" is tests with "uite".
    // The rest, trimmed, is the argument (absent when empty).
    static std::optional<Parsed> parse(const QString &input);

    // Whether the input looks like a command being typed: after leading white
    // space it starts with "/" and holds no space character (tabs and line
    // breaks do not count).
    static bool isCommandInput(const QString &input);

private:
    Case m_case;
};

struct ChatCommand::Parsed {
    ChatCommand command;
    std::optional<QString> argument;
    bool operator==(const Parsed &) const = default;
};

inline size_t qHash(ChatCommand command, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(static_cast<ChatCommand::Case>(command)), seed);
}

} // namespace tandro
