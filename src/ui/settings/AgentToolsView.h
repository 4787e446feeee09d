// The agent tools page: a switch for each built-in tool and each tool server's tool, written to the store.
#pragma once

#include "agent/MCPToolConversion.h"
#include "agent/ToolRecords.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QAbstractButton;
class QVBoxLayout;

namespace tandro {
class MCPClientService;
class MCPServerRepository;
class ToolSettingsStore;
} // namespace tandro

namespace tandro::ui {

class MCPSearchField;
class MCPSegmentPicker;
class SettingsSwitch;
class TextLabel;

enum class ToolSection { builtin, mcp };
// "Built-in", "MCP".
QString rawValue(ToolSection section);

// Extensions > Tools: switches for each built-in agent tool and each tool a
// connected tool server reports, singly, all at once or per server. Every
// switch writes through the tool settings store, which the chat reads when it
// assembles a request; the page re-reads the store whenever it changes.
class AgentToolsView : public QWidget {
    Q_OBJECT
public:
    // servers: the stored definitions, which say which servers are built in.
    AgentToolsView(std::shared_ptr<ToolSettingsStore> toolSettingsStore, std::shared_ptr<MCPClientService> mcpClientService,
                   std::shared_ptr<MCPServerRepository> servers = nullptr, QWidget *parent = nullptr);

    // The switch identifier of a tool-server tool (server UUID, "-", tool name).
    static QString mcpToolId(const MCPToolWithServer &tool);

    const QList<Tool> &tools() const { return m_tools; }
    void refreshTools();
    QList<Tool> filteredTools() const;
    QList<MCPToolWithServer> filteredMCPTools() const;
    // The passing tool-server tools by server name, names in ascending order.
    QMap<QString, QList<MCPToolWithServer>> mcpToolsByServer() const;
    QString countText() const;
    // "N/M tools" of a group: its switched-on tools over the group's tools.
    QString serverCountText(const QList<MCPToolWithServer> &group) const;
    bool isMCPToolOn(const MCPToolWithServer &tool) const;
    // A built-in server (by its stored flag, never by its name): its tools
    // are always on and cannot be switched.
    bool isBuiltInServer(const QUuid &serverId) const { return m_builtInServerIds.contains(serverId); }
    // Re-reads which servers are built in.
    QCoro::Task<void> loadBuiltInServers();

    ToolSection selectedSection() const { return m_section; }
    void selectSection(ToolSection section);
    MCPSearchField *searchField() const { return m_search; }
    void toggleServer(const QString &serverName);
    bool isExpanded(const QString &serverName) const { return m_expanded.contains(serverName); }

    // For tests: the controls shown now.
    SettingsSwitch *toolSwitch(const QString &id) const { return m_switches.value(id); }
    QAbstractButton *button(const QString &text, const QString &serverName = {}) const;
    QString emptyTitle() const { return m_emptyTitle; }
    QStringList shownGroups() const { return m_groupOrder; }
    QStringList shownToolIds() const { return m_shownIds; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void scheduleRender();
    void watchConnections();
    QWidget *builtInList();
    QWidget *mcpList();
    QWidget *emptyState(const QString &symbol, const QString &title, const QString &line);

    std::shared_ptr<ToolSettingsStore> m_store;
    std::shared_ptr<MCPClientService> m_service;
    std::shared_ptr<MCPServerRepository> m_servers;
    QSet<QUuid> m_builtInServerIds;
    QList<Tool> m_tools;
    ToolSection m_section = ToolSection::builtin;
    QSet<QString> m_expanded;
    bool m_renderQueued = false;
    QList<QMetaObject::Connection> m_stateLinks;

    MCPSearchField *m_search = nullptr;
    MCPSegmentPicker *m_picker = nullptr;
    TextLabel *m_count = nullptr;
    QWidget *m_bulk = nullptr;
    QVBoxLayout *m_list = nullptr;
    QHash<QString, SettingsSwitch *> m_switches;
    QHash<QString, QAbstractButton *> m_buttons;
    QString m_emptyTitle;
    QStringList m_groupOrder;
    QStringList m_shownIds;
};

} // namespace tandro::ui
