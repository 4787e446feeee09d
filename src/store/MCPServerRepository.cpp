// Tool-server rows with their environments moved to and resolved from the keychain.
#include "store/MCPServerRepository.h"

#include "base/Attempt.h"
#include "base/Log.h"
#include "platform/sqlite/ModelContext.h"
#include "store/EntityJson.h"

namespace tandro {

using namespace persistence;

// Keeps each tool server in two places: the row in the database and its environment values in the
// keychain, linked by an account name made from the row id. The reading methods fetch rows and
// pass them through resolved, which fills in the environments and moves values still held in a
// row. addServer writes the keychain before the row, and deleteServer removes the row before the
// keychain item, so a failure between the two steps leaves no row pointing at a missing item.
QString MCPServerSwiftDataRepository::envKeychainAccount(const QUuid &id)
{
    // Reading and deleting take the account from the row's own reference, so this format matters
    // only when values are first stored.
    return QStringLiteral("mcp_server_env_") + id.toString(QUuid::WithoutBraces).toUpper();
}

// Handles the rows one after another and returns the same rows in the same order; the single-row
// callers rely on that when they take the first.
QCoro::Task<QList<MCPServerEntity>> MCPServerSwiftDataRepository::resolved(QList<MCPServerEntity> rows)
{
    for (MCPServerEntity &row : rows) {
        if (const std::optional<QString> account = row.envKeychainAccount()) {
            const QString key = *account;
            const std::optional<QString> stored = co_await m_keychain->retrieve(key);
            // A missing or undecodable item becomes an empty map rather than an unset one, so
            // envVars stops there and does not try to decode the reference.
            row.resolvedEnvVars =
                entityJson::decodeStringMap(stored.value_or(QString()).toUtf8()).value_or(QMap<QString, QString>());
            continue;
        }
        // On a freshly fetched row this decodes the column. Bytes that do not decode read as empty
        // too, and such a row is left as it is.
        const QMap<QString, QString> plain = row.envVars();
        if (plain.isEmpty())
            continue;
        // Written by an older release: move the values into the keychain.
        const QString key = envKeychainAccount(row.id);
        const QString value = QString::fromUtf8(entityJson::encodeStringMap(plain));
        // The keychain has to hold the values before the row gives them up, or a failed store
        // would lose them.
        auto storing = attempt(m_keychain->store(value, key),
                               QStringLiteral("Moving a tool server's environment values into the keychain (they "
                                              "stay in the store and are moved on a later read)"));
        const Attempt<void> stored = co_await std::move(storing);
        if (!stored.succeeded())
            continue;
        // The change is made on a copy; the returned row takes the reference only after the save
        // has gone through.
        MCPServerEntity moved = row;
        moved.envVarsData = MCPServerEntity::envKeychainReference(key);
        // Created after the await and ended with each pass, so the guard covers only the store
        // write.
        ModelContext::OwnChanges own(m_context);
        m_context.update(moved);
        // The values in the clear must not stay readable in the store file.
        m_context.saveErasingReplacedContent();
        row.envVarsData = moved.envVarsData;
        row.resolvedEnvVars = plain;
    }
    co_return rows;
}

QCoro::Task<QList<MCPServerEntity>> MCPServerSwiftDataRepository::getAllServers()
{
    QList<MCPServerEntity> rows = m_context.fetch<MCPServerEntity>({{}, {{"createdAt", SortOrder::forward}}, std::nullopt});
    co_return co_await resolved(std::move(rows));
}

QCoro::Task<QList<MCPServerEntity>> MCPServerSwiftDataRepository::getEnabledServers()
{
    QList<MCPServerEntity> rows = m_context.fetch<MCPServerEntity>(
        {equals("isEnabled", true), {{"createdAt", SortOrder::forward}}, std::nullopt});
    co_return co_await resolved(std::move(rows));
}

// Gives the row as stored, without reading the keychain; deleteServer needs only the reference,
// not the values.
std::optional<MCPServerEntity> MCPServerSwiftDataRepository::findServer(const QUuid &id)
{
    const auto rows = m_context.fetch<MCPServerEntity>({equals("id", id), {}, std::nullopt});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

QCoro::Task<std::optional<MCPServerEntity>> MCPServerSwiftDataRepository::getServer(QUuid id)
{
    std::optional<MCPServerEntity> row = findServer(id);
    if (!row)
        co_return std::nullopt;
    QList<MCPServerEntity> one{*row};
    const QList<MCPServerEntity> rows = co_await resolved(std::move(one));
    co_return rows.first();
}

QCoro::Task<std::optional<MCPServerEntity>> MCPServerSwiftDataRepository::getServerByGalleryId(QString galleryId)
{
    // No sort is given, so when rows share a gallery id, the store's own order decides which one
    // is returned.
    const auto rows = m_context.fetch<MCPServerEntity>({equals("galleryId", galleryId), {}, std::nullopt});
    if (rows.isEmpty())
        co_return std::nullopt;
    QList<MCPServerEntity> one{rows.first()};
    const QList<MCPServerEntity> found = co_await resolved(std::move(one));
    co_return found.first();
}

QCoro::Task<MCPServerEntity> MCPServerSwiftDataRepository::addServer(QString name, QString command, QStringList args,
                                                                     QMap<QString, QString> envVars,
                                                                     std::optional<QString> galleryId, bool isBuiltIn)
{
    MCPServerEntity row = MCPServerEntity::make(std::nullopt, name, command, args, envVars, true, galleryId,
                                                isBuiltIn, m_clock.now());
    // Without variables no keychain item is made; the row keeps its encoded empty map, which
    // resolved later passes over.
    if (!envVars.isEmpty()) {
        // The values go first: a row never refers to an item the keychain refused.
        const QString key = envKeychainAccount(row.id);
        // make has already encoded the map into the row; it is taken from there before the
        // reference overwrites it.
        const QString value = QString::fromUtf8(row.envVarsData);
        co_await m_keychain->store(value, key);
        row.envVarsData = MCPServerEntity::envKeychainReference(key);
        // Lets the caller use the returned row at once, without a keychain read.
        row.resolvedEnvVars = envVars;
    }
    ModelContext::OwnChanges own(m_context);
    m_context.insert(row);
    m_context.save();
    co_return row;
}

QCoro::Task<void> MCPServerSwiftDataRepository::deleteServer(QUuid id)
{
    const auto row = findServer(id);
    if (!row)
        throw MCPServerError::serverNotFound();
    {
        // The inner block ends the guard before the keychain is awaited.
        ModelContext::OwnChanges own(m_context);
        m_context.remove(*row);
        m_context.save();
    }
    // The row is gone already: an item the keychain keeps is only unreachable.
    if (row->envKeychainAccount()) {
        const QString key = *row->envKeychainAccount();
        auto removing = attempt(m_keychain->remove(key),
                                QStringLiteral("Removing a deleted tool server's environment values from the "
                                               "keychain (the item stays there, unreachable)"));
        // The outcome is not examined, because the server already counts as deleted.
        co_await std::move(removing);
    }
}

} // namespace tandro
