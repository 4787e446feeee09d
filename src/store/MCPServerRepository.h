// The tool-server definitions: the command lines and environments of the servers the app starts.
#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "platform/keychain/KeychainService.h"
#include "store/MCPServerEntity.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tandro {

class ModelContext;

enum class MCPServerErrorKind { serverNotFound };
class MCPServerError : public KindError<MCPServerError, MCPServerErrorKind> {
public:
    using KindError::KindError;
    static MCPServerError serverNotFound() { return {Kind::serverNotFound, QStringLiteral("MCP Server not found")}; }
};

// The tool-server definitions: command lines and environments of the servers
// the application starts. Environments may hold secrets and are never logged.
class MCPServerRepository {
public:
    virtual ~MCPServerRepository() = default;
    // Oldest first.
    virtual QCoro::Task<QList<MCPServerEntity>> getAllServers() = 0;
    virtual QCoro::Task<QList<MCPServerEntity>> getEnabledServers() = 0;
    virtual QCoro::Task<std::optional<MCPServerEntity>> getServer(QUuid id) = 0;
    virtual QCoro::Task<std::optional<MCPServerEntity>> getServerByGalleryId(QString galleryId) = 0;
    // Enabled; never checks for an existing one with the same name or gallery id.
    virtual QCoro::Task<MCPServerEntity> addServer(QString name, QString command, QStringList args,
                                                   QMap<QString, QString> envVars, std::optional<QString> galleryId,
                                                   bool isBuiltIn) = 0;
    virtual QCoro::Task<void> deleteServer(QUuid id) = 0;
};

// Rows in the store; each server's environment, when it has one, in the
// keychain under envKeychainAccount(id), the row keeping the reference. Rows
// read back carry the environment resolved (MCPServerEntity::resolvedEnvVars).
// A row of an older release that holds its environment in the clear is moved
// to the keychain when it is read; while the keychain refuses, it is used as
// it is.
class MCPServerSwiftDataRepository final : public MCPServerRepository {
public:
    MCPServerSwiftDataRepository(ModelContext &modelContext, std::shared_ptr<KeychainServiceProtocol> keychain,
                                 Clock &clock = Clock::system())
        : m_context(modelContext), m_keychain(std::move(keychain)), m_clock(clock)
    {
    }

    static QString envKeychainAccount(const QUuid &id);

    QCoro::Task<QList<MCPServerEntity>> getAllServers() override;
    QCoro::Task<QList<MCPServerEntity>> getEnabledServers() override;
    QCoro::Task<std::optional<MCPServerEntity>> getServer(QUuid id) override;
    QCoro::Task<std::optional<MCPServerEntity>> getServerByGalleryId(QString galleryId) override;
    QCoro::Task<MCPServerEntity> addServer(QString name, QString command, QStringList args,
                                           QMap<QString, QString> envVars, std::optional<QString> galleryId,
                                           bool isBuiltIn) override;
    QCoro::Task<void> deleteServer(QUuid id) override;

private:
    std::optional<MCPServerEntity> findServer(const QUuid &id);
    // Reads each row's environment from the keychain (moving one kept in the
    // clear there first). A keychain item that cannot be read leaves that
    // server without environment; the failure is thrown.
    QCoro::Task<QList<MCPServerEntity>> resolved(QList<MCPServerEntity> rows);

    ModelContext &m_context;
    std::shared_ptr<KeychainServiceProtocol> m_keychain;
    Clock &m_clock;
};

} // namespace tandro
