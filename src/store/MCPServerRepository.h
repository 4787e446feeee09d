#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "store/MCPServerEntity.h"

#include <qcoro/qcorotask.h>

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

class MCPServerSwiftDataRepository final : public MCPServerRepository {
public:
    explicit MCPServerSwiftDataRepository(ModelContext &modelContext, Clock &clock = Clock::system())
        : m_context(modelContext), m_clock(clock)
    {
    }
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

    ModelContext &m_context;
    Clock &m_clock;
};

} // namespace tandro
