// Making a tool-server row, and reading its arguments, environment and keychain reference.
#include "store/MCPServerEntity.h"

#include "store/EntityJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tandro {

using persistence::column;

// Builds tool-server rows and turns their argument and environment bytes back into Qt containers.
// make encodes both as JSON, and args and envVars decode them again. The environment column has
// two forms, a JSON object of values or a JSON string naming a keychain account;
// envKeychainReference writes the second and envKeychainAccount recognises it. For a reference
// row, envVars gives the real values only once resolvedEnvVars has been filled.
MCPServerEntity MCPServerEntity::make(const std::optional<QUuid> &id, const QString &name, const QString &command,
                                      const QStringList &args, const QMap<QString, QString> &envVars, bool isEnabled,
                                      const std::optional<QString> &galleryId, bool isBuiltIn, const QDateTime &now)
{
    MCPServerEntity e;
    e.id = id.value_or(QUuid::createUuid());
    e.name = name;
    e.command = command;
    e.argsData = entityJson::encodeStringList(args);
    e.envVarsData = entityJson::encodeStringMap(envVars);
    e.isEnabled = isEnabled;
    e.galleryId = galleryId;
    e.isBuiltIn = isBuiltIn;
    e.createdAt = now;
    e.updatedAt = now;
    return e;
}

QStringList MCPServerEntity::args() const
{
    return entityJson::decodeStringList(argsData).value_or(QStringList());
}

QMap<QString, QString> MCPServerEntity::envVars() const
{
    // Must win over the column, since a reference does not decode to a map. A resolved but empty
    // map counts too.
    if (resolvedEnvVars)
        return *resolvedEnvVars;
    return entityJson::decodeStringMap(envVarsData).value_or(QMap<QString, QString>());
}

namespace {
const QString mcpEnvReferencePrefix = QStringLiteral("keychain:");
}

QByteArray MCPServerEntity::envKeychainReference(const QString &account)
{
    // Serialising inside an array leaves quoting and escaping to Qt; cutting the brackets turns
    // ["keychain:a"] into "keychain:a", quotes included.
    return QJsonDocument(QJsonArray{mcpEnvReferencePrefix + account}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

std::optional<QString> MCPServerEntity::envKeychainAccount() const
{
    // A JSON text at the top level: wrap it so that any JSON reader takes it.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + envVarsData + ']');
    // Unparseable bytes and an empty column both give an empty array, and a stored map gives one
    // object, so none of them passes as a reference.
    const QJsonArray array = doc.array();
    if (array.size() != 1 || !array.first().isString())
        return std::nullopt;
    const QString text = array.first().toString();
    // The prefix alone names no account.
    if (!text.startsWith(mcpEnvReferencePrefix) || text.size() == mcpEnvReferencePrefix.size())
        return std::nullopt;
    return text.mid(mcpEnvReferencePrefix.size());
}

const persistence::Table<MCPServerEntity> &MCPServerEntity::table()
{
    using E = MCPServerEntity;
    static const persistence::Table<E> t(
        "MCPServerEntity",
        {column("id", &E::id), column("name", &E::name), column("command", &E::command),
         column("argsData", &E::argsData), column("envVarsData", &E::envVarsData), column("isEnabled", &E::isEnabled),
         column("galleryId", &E::galleryId), column("isBuiltIn", &E::isBuiltIn), column("createdAt", &E::createdAt),
         column("updatedAt", &E::updatedAt)},
        {"id"});
    return t;
}

} // namespace tandro
