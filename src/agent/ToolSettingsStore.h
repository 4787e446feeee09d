// ToolSettingsStore: which built-in tools are on and which tool-server tools are off.
#pragma once

#include "agent/AgentRepositories.h"
#include "wire/ToolDefinition.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tandro {

// Which built-in tools are switched on (one row per tool in the store) and
// which tool-server tools are switched off (a list in the preferences). An
// older release's enabled list in the preferences is moved into the store once.
// Changes show in memory at once; the store writes run afterwards, and a failed
// one brings memory back in line. Main thread only.
class ToolSettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSet<QString> enabledToolIds READ enabledToolIds WRITE setEnabledToolIds NOTIFY enabledToolIdsChanged)
    Q_PROPERTY(QSet<QString> disabledMCPToolIds READ disabledMCPToolIds WRITE setDisabledMCPToolIds NOTIFY
                   disabledMCPToolIdsChanged)

public:
    static const QString enabledToolsKey;      // "enabledTools", only read
    static const QString migrationCompleteKey; // "toolSettingsMigratedToSwiftData"
    static const QString disabledMCPToolsKey;  // "disabledMCPTools"

    // Starts loading and returns at once; until the load ends both sets are empty.
    explicit ToolSettingsStore(std::shared_ptr<ToolSettingsSourceProtocol> repository, QObject *parent = nullptr);

    QSet<QString> enabledToolIds() const { return m_enabledToolIds; }
    QSet<QString> disabledMCPToolIds() const { return m_disabledMCPToolIds; }
    // Direct assignment changes memory only.
    void setEnabledToolIds(QSet<QString> ids);
    void setDisabledMCPToolIds(QSet<QString> ids);

    // The catalogue entries that are switched on, in catalogue order.
    QList<ToolDefinition> enabledTools() const;
    void enableAllTools();
    void disableAllTools();
    // A name outside the catalogue is ignored.
    void setToolEnabled(const QString &toolName, bool enabled);
    bool toolExists(const QString &toolName) const;
    // Whether a built-in tool may run: in the catalogue and switched on.
    bool isToolEnabled(const QString &toolName) const;

    // The identifier of a tool-server tool in the switched-off set: the server's
    // id as upper-case UUID text, "-", the tool's own name. It does not change
    // when the server is renamed.
    static QString mcpToolIdentifier(const QUuid &serverId, const QString &toolName);
    void setMCPToolEnabled(const QString &identifier, bool enabled);
    void enableMCPTools(const QStringList &identifiers);
    void disableMCPTools(const QStringList &identifiers);
    bool isMCPToolEnabled(const QUuid &serverId, const QString &toolName) const;

    // True once the load task has finished.
    bool isLoaded() const { return m_loaded; }

Q_SIGNALS:
    void enabledToolIdsChanged();
    void disabledMCPToolIdsChanged();
    void loaded();

private:
    static QStringList catalogueNames();
    QCoro::Task<void> load();
    QCoro::Task<void> loadFlags();
    QCoro::Task<void> runEnableAll();
    QCoro::Task<void> runDisableAll();
    QCoro::Task<void> runUpdate(QString toolName, bool enabled);
    void writeDisabledMCPTools();

    QSet<QString> m_enabledToolIds;
    QSet<QString> m_disabledMCPToolIds;
    std::shared_ptr<ToolSettingsSourceProtocol> m_repository;
    bool m_loaded = false;
};

} // namespace tandro
