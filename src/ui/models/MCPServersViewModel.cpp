// How the tool-server page loads, adds and removes configured servers and reads their connection state.
#include "ui/models/MCPServersViewModel.h"

#include "base/Error.h"
#include "store/MCPServerRepository.h"

#include <QPointer>

namespace tandro::ui {

// Keeps the tool-server page's rows in memory in step with the store. Loading replaces the whole
// list, while an add or a removal changes one row after the store has confirmed it, and each such
// change ends in serversChanged. Failures are caught here and turned into the error text the page
// shows. The two public add calls share one storing routine, which differs only in what they pass
// to it. Connection states come from outside through setStatus and are not read from the store.
MCPServerStatus MCPServerStatus::of(const MCPConnectionState &state)
{
    switch (state.kind) {
    case MCPConnectionState::Kind::ready:
        return connected();
    case MCPConnectionState::Kind::connecting:
    case MCPConnectionState::Kind::initializing:
        return connecting();
    case MCPConnectionState::Kind::disconnected:
        return disconnected();
    case MCPConnectionState::Kind::error:
        return error(state.message);
    }
    // Gives a value outside the enumerators above a defined result; such a row reads as
    // disconnected.
    return disconnected();
}

// Callers that pass no status get the default, disconnected, so a row built straight from the
// store starts that way until setStatus is called for it.
MCPServerUIModel MCPServerUIModel::from(const MCPServerEntity &entity, MCPServerStatus status)
{
    return {entity.id,        entity.name,      entity.command,   entity.args(), entity.envVars(),
            entity.isEnabled, entity.galleryId, entity.isBuiltIn, std::move(status)};
}

// The environment goes into resolvedEnvVars, and make gets an empty map in its place, so the
// values travel in the record's memory field only.
MCPServerEntity MCPServerUIModel::unsavedEntity() const
{
    MCPServerEntity entity = MCPServerEntity::make(id, name, command, args, {}, isEnabled, galleryId, isBuiltIn);
    entity.resolvedEnvVars = envVars;
    return entity;
}

MCPServersViewModel::MCPServersViewModel(std::shared_ptr<MCPServerRepository> repository, QObject *parent)
    : QObject(parent), m_repository(std::move(repository))
{
}

void MCPServersViewModel::setLoading(bool loading)
{
    // Repeating the current value emits nothing, so listeners hear of real transitions only.
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void MCPServersViewModel::setError(std::optional<QString> message)
{
    // There is no comparison with the old text here: clearing an error that is already absent
    // still emits the signal.
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void MCPServersViewModel::clearError() { setError(std::nullopt); }

void MCPServersViewModel::setStatus(const QUuid &id, const MCPServerStatus &status)
{
    // An id without a row is ignored, and an equal status returns early, so polling the same state
    // does not redraw the page.
    for (MCPServerUIModel &row : m_servers) {
        if (row.id == id) {
            if (row.status == status)
                return;
            row.status = status;
            Q_EMIT serversChanged();
            return;
        }
    }
}

QCoro::Task<void> MCPServersViewModel::loadServers()
{
    // The page can be closed while the store works. This pointer turns null when the view model is
    // destroyed, so it is tested after the wait before a member is touched.
    QPointer<MCPServersViewModel> self(this);
    setLoading(true);
    setError(std::nullopt);
    // The coroutine's own reference keeps the repository alive during the wait even if the view
    // model goes.
    std::shared_ptr<MCPServerRepository> repository = m_repository;
    if (!repository) {
        setLoading(false);
        co_return;
    }
    try {
        const QList<MCPServerEntity> entities = co_await repository->getAllServers();
        if (!self)
            co_return;
        // Clearing waits until the read has succeeded, so a failed load leaves the previous rows
        // and gallery ids in place. The rebuilt rows all start as disconnected, so their states
        // have to be copied in again.
        m_servers.clear();
        m_installedGalleryIds.clear();
        for (const MCPServerEntity &entity : entities) {
            m_servers.append(MCPServerUIModel::from(entity));
            if (entity.galleryId)
                m_installedGalleryIds.insert(*entity.galleryId);
        }
        Q_EMIT serversChanged();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        setError(QStringLiteral("Failed to load servers: ") + tandro::errorMessage(e));
    }
    // Reached after success and after failure alike, so the loading state ends either way.
    setLoading(false);
}

QCoro::Task<std::optional<MCPServerUIModel>> MCPServersViewModel::addGalleryServer(MCPGalleryServer server,
                                                                                   QMap<QString, QString> envVars)
{
    // Only the environment comes from the caller; name, command line and gallery id are the
    // entry's.
    const MCPGalleryEntry entry = mcpGalleryEntry(server);
    co_return co_await storeServer(entry.displayName, entry.command, entry.args, envVars, entry.id,
                                   server == MCPGalleryServer::xcode);
}

QCoro::Task<std::optional<MCPServerUIModel>> MCPServersViewModel::addManualServer(QString name, QString command,
                                                                                  QStringList args,
                                                                                  QMap<QString, QString> envVars)
{
    // Without a gallery id, the add leaves installedGalleryIds as it was.
    co_return co_await storeServer(name, command, args, envVars, std::nullopt, false);
}

QCoro::Task<std::optional<MCPServerUIModel>> MCPServersViewModel::storeServer(QString name, QString command,
                                                                              QStringList args,
                                                                              QMap<QString, QString> envVars,
                                                                              std::optional<QString> galleryId,
                                                                              bool isBuiltIn)
{
    QPointer<MCPServersViewModel> self(this);
    std::shared_ptr<MCPServerRepository> repository = m_repository;
    try {
        const MCPServerEntity stored = co_await repository->addServer(name, command, args, envVars, galleryId, isBuiltIn);
        if (!self)
            co_return std::nullopt;
        // The row is built from what the store returned, not from the arguments, so it carries the
        // stored id that later status and remove calls look up.
        MCPServerUIModel row = MCPServerUIModel::from(stored);
        m_servers.append(row);
        if (galleryId)
            m_installedGalleryIds.insert(*galleryId);
        Q_EMIT serversChanged();
        co_return row;
    } catch (const std::exception &e) {
        if (self)
            setError(QStringLiteral("Failed to add server: ") + tandro::errorMessage(e));
    }
    co_return std::nullopt;
}

QCoro::Task<void> MCPServersViewModel::removeServer(MCPServerUIModel server)
{
    // Returns before the store is called and sets no error.
    if (server.isBuiltIn)
        co_return;
    QPointer<MCPServersViewModel> self(this);
    std::shared_ptr<MCPServerRepository> repository = m_repository;
    try {
        co_await repository->deleteServer(server.id);
        if (!self)
            co_return;
        // Runs only after the store's delete succeeded; when that throws, the row and its gallery
        // id stay.
        m_servers.removeIf([&](const MCPServerUIModel &row) { return row.id == server.id; });
        if (server.galleryId)
            m_installedGalleryIds.remove(*server.galleryId);
        Q_EMIT serversChanged();
    } catch (const std::exception &e) {
        if (self)
            setError(QStringLiteral("Failed to remove server: ") + tandro::errorMessage(e));
    }
}

} // namespace tandro::ui
