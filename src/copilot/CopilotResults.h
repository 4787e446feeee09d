// Reading the language server's results into records, a result that does not read failing its request.
#pragma once

#include "base/Json.h"
#include "copilot/CopilotErrors.h"

#include <QJsonObject>
#include <QJsonValue>

// Reading the language server's results into records, shared by the Copilot
// service's collaborators.
namespace tandro::copilotresult {

// A result that does not read as the record fails the request like a broken channel.
template <class T, class Reader>
T decode(const QJsonValue &value, Reader reader)
{
    try {
        return reader(value);
    } catch (const json::JsonError &e) {
        throw CopilotLSPError::rpcError(-1, e.message());
    }
}

inline QJsonObject objectOf(const QJsonValue &value)
{
    if (!value.isObject())
        json::fail(QStringLiteral("The result is not an object"));
    return value.toObject();
}

} // namespace tandro::copilotresult
