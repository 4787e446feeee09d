// Reading the tools' loosely typed arguments: texts, lists of texts and positive numbers.
#include "agent/tools/ToolErrors.h"
#include "agent/tools/ToolStrategy.h"

#include "base/Json.h"

#include <QJsonArray>

#include <limits>

namespace tandro::args {

// Leaves the lookup to optionalText, so an absent key and a value of another type end in the same
// missingParameter error. An empty string counts as present and is returned.
QString requiredText(const ToolArguments &arguments, const QString &key)
{
    if (auto text = optionalText(arguments, key))
        return *text;
    throw ToolExecutorError::missingParameter(key);
}

std::optional<QString> optionalText(const ToolArguments &arguments, const QString &key)
{
    const QJsonValue value = arguments.value(key);
    // Nothing is converted: null, or a number such as 5, gives no value just as an absent key
    // does.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QStringList requiredTextList(const ToolArguments &arguments, const QString &key)
{
    const QJsonValue value = arguments.value(key);
    if (!value.isArray())
        throw ToolExecutorError::missingParameter(key);
    QStringList out;
    // One item that is not a string fails the whole list, while an empty array gives an empty
    // list.
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            throw ToolExecutorError::missingParameter(key);
        out.append(item.toString());
    }
    return out;
}

int positiveInt(const ToolArguments &arguments, const QString &key, int fallback)
{
    const auto number = json::as<qint64>(arguments.value(key));
    if (!number || *number < 1)
        return fallback;
    // Values beyond int are clamped before the cast: 3000000000 becomes 2147483647.
    return static_cast<int>(std::min<qint64>(*number, std::numeric_limits<int>::max()));
}

} // namespace tandro::args
