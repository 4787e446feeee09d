// The tool-server page's configured servers, their connection state and the page's changes to the store.
#pragma once

#include "store/MCPServerEntity.h"
#include "toolserver/MCPGallery.h"
#include "toolserver/MCPRecords.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {
class MCPServerRepository;
}

namespace tandro::ui {

// How a configured tool server's row reads: the state of its connection.
struct MCPServerStatus {
    enum class Kind { error, disconnected, connecting, connected };
    Kind kind = Kind::disconnected;
    // The connection's error text, in the error state.
    QString message;

    static MCPServerStatus disconnected() { return {Kind::disconnected, {}}; }
    static MCPServerStatus connecting() { return {Kind::connecting, {}}; }
    static MCPServerStatus connected() { return {Kind::connected, {}}; }
    static MCPServerStatus error(QString message) { return {Kind::error, std::move(message)}; }
    // ready: connected; connecting and initializing: connecting; the error keeps its text.
    static MCPServerStatus of(const MCPConnectionState &state);

    bool operator==(const MCPServerStatus &) const = default;
};

// One configured server as the tool-server page shows it.
struct MCPServerUIModel {
    QUuid id;
    QString name;
    QString command;
    QStringList args;
    QMap<QString, QString> envVars;
    bool isEnabled = false;
    std::optional<QString> galleryId;
    bool isBuiltIn = false;
    MCPServerStatus status;

    static MCPServerUIModel from(const MCPServerEntity &entity, MCPServerStatus status = {});
    // A record for connecting and restarting, never inserted into the store.
    MCPServerEntity unsavedEntity() const;
};

// The configured tool servers of the tool-server page and the changes the page
// makes to them in the store: load, gallery add, manual add, remove. It never
// starts or stops a server. Operations never throw: a failure sets
// errorMessage ("Failed to … server(s): " and the error's text). Main thread.
class MCPServersViewModel : public QObject {
    Q_OBJECT
public:
    explicit MCPServersViewModel(std::shared_ptr<MCPServerRepository> repository, QObject *parent = nullptr);

    const QList<MCPServerUIModel> &servers() const { return m_servers; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const QSet<QString> &installedGalleryIds() const { return m_installedGalleryIds; }

    QCoro::Task<void> loadServers();
    // Stores the gallery entry's name and pinned command line (built-in only
    // for the editor's own server). Returns the stored server's row, or none
    // when the add failed.
    QCoro::Task<std::optional<MCPServerUIModel>> addGalleryServer(MCPGalleryServer server,
                                                                  QMap<QString, QString> envVars);
    QCoro::Task<std::optional<MCPServerUIModel>> addManualServer(QString name, QString command, QStringList args,
                                                                 QMap<QString, QString> envVars);
    // A built-in server is never removed.
    QCoro::Task<void> removeServer(MCPServerUIModel server);
    void clearError();

    // The page copies connection states in; only the status of a row changes.
    void setStatus(const QUuid &id, const MCPServerStatus &status);

Q_SIGNALS:
    void serversChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    // Stores a server and appends its row (status: not started).
    QCoro::Task<std::optional<MCPServerUIModel>> storeServer(QString name, QString command, QStringList args,
                                                             QMap<QString, QString> envVars,
                                                             std::optional<QString> galleryId, bool isBuiltIn);
    void setLoading(bool loading);
    void setError(std::optional<QString> message);

    std::shared_ptr<MCPServerRepository> m_repository;
    QList<MCPServerUIModel> m_servers;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    QSet<QString> m_installedGalleryIds;
};

} // namespace tandro::ui
