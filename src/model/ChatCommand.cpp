// The slash commands' names and the parse of a command at the start of the chat input.
#include "model/ChatCommand.h"

#include "base/CaseNames.h"
#include "base/Text.h"

namespace tandro {

QString ChatCommand::rawValue() const
{
    switch (m_case) {
    case tests: return QStringLiteral("/tests");
    case docs: break;
    }
    return QStringLiteral("/docs");
}

std::optional<ChatCommand> ChatCommand::fromRawValue(QStringView raw)
{
    return caseNamed(allCases(), raw, [](ChatCommand command) { return command.rawValue(); });
}

QList<ChatCommand> ChatCommand::allCases()
{
    return {tests, docs};
}

std::optional<ChatCommand::Parsed> ChatCommand::parse(const QString &input)
{
    const QString trimmed = input.trimmed();
    for (ChatCommand command : allCases()) {
        const QString raw = command.rawValue();
        // Whole user-perceived characters: "/tests" followed by a combining mark
        // is no match.
        const QString head = text::graphemePrefix(trimmed, int(raw.size()));
        if (head.toLower() != raw)
            continue;
        const QString rest = trimmed.mid(head.size()).trimmed();
        return Parsed{command, rest.isEmpty() ? std::nullopt : std::optional<QString>(rest)};
    }
    return std::nullopt;
}

bool ChatCommand::isCommandInput(const QString &input)
{
    qsizetype start = 0;
    while (start < input.size() && input.at(start).isSpace())
        ++start;
    const QStringView rest = QStringView(input).mid(start);
    return rest.startsWith(u'/') && !rest.contains(u' ');
}

} // namespace tandro
