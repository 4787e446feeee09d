// The tool servers page: configured servers with status and tool count, their menu, the add and log sheets.
#pragma once

#include "base/Clock.h"
#include "ui/common/Theme.h"
#include "ui/models/MCPServersViewModel.h"
#include "ui/settings/SettingsServices.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QMenu;
class QVBoxLayout;

namespace tandro {
class MCPClientService;
}

namespace tandro::ui {

class AddServerSheet;
class GalleryServerConfigWizard;
class MCPServerLogsSheet;
class TextLabel;

// Row texts and colours of a status: "Connected", "Connecting...", "Not
// started", "Error: " and the message.
QString mcpRowStatusText(const MCPServerStatus &status);
DynamicColor mcpRowStatusColor(const MCPServerStatus &status);
// The badge of a row: "Built-in", "Gallery" or nothing.
QString mcpRowBadge(const MCPServerUIModel &row);

// Extensions > MCP Servers: the configured tool servers with their status and
// tool count, the row menu (View Logs, Restart, Remove), the add-server sheet,
// the gallery form and the log sheet. Connecting, restarting and stopping go
// through the client service; the rows' statuses follow every state change
// of a connection.
class MCPServersView : public QWidget {
    Q_OBJECT
public:
    explicit MCPServersView(const SettingsServices &services, QWidget *parent = nullptr);
    ~MCPServersView() override;

    MCPServersViewModel &viewModel() const { return *m_viewModel; }
    bool isMCPBridgeAvailable() const { return m_bridgeAvailable; }

    // The bridge answer of this process: probed once, then kept.
    static QCoro::Task<bool> checkMCPBridge(std::function<QCoro::Task<bool>()> probe);
    // For tests: forget the kept answer.
    static void resetBridgeCache();

    void syncServerStatuses();
    std::optional<qsizetype> toolCount(const MCPServerUIModel &row) const;

    // Runs the start task now (the page runs it each time it is shown).
    QCoro::Task<void> start();

    // What the page's controls do.
    void showAddSheet();
    void openLogs(const QUuid &id);
    void restartServer(const QUuid &id);
    void removeServer(const QUuid &id);

    // For tests.
    bool isEmptyStateShown() const;
    QString rowText(const QUuid &id) const;
    QString bannerText() const;
    QAbstractButton *emptyAddButton() const { return m_emptyAdd; }
    QAbstractButton *headerAddButton() const { return m_headerAdd; }
    QAbstractButton *rowButton(const QUuid &id) const;
    QAbstractButton *dismissButton() const { return m_dismiss; }
    // The row's menu, built as it opens; its actions in order.
    QMenu *rowMenu(const QUuid &id);
    AddServerSheet *addSheet() const;
    GalleryServerConfigWizard *galleryForm() const;
    MCPServerLogsSheet *logsSheet() const;

Q_SIGNALS:
    // After each start task.
    void started();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void focusServerRow(const QUuid &id);
    void rebuild();
    void rewatchConnections();
    QWidget *buildRow(const MCPServerUIModel &row);
    void closeAddSheet();
    void selectGalleryServer(MCPGalleryServer server);
    void closeGalleryForm();
    void closeLogs();
    std::optional<MCPServerUIModel> row(const QUuid &id) const;
    static QCoro::Task<void> runStart(QPointer<MCPServersView> self);
    // Connects the server an add stored, once the add has finished.
    static QCoro::Task<void> connectWhenAdded(QPointer<MCPServersView> self,
                                              QCoro::Task<std::optional<MCPServerUIModel>> add);

    SettingsServices m_services;
    std::shared_ptr<MCPClientService> m_service;
    MCPServersViewModel *m_viewModel;
    bool m_bridgeAvailable = false;
    Clock::TimerId m_galleryTimer = 0;
    QList<QMetaObject::Connection> m_connectionLinks;

    QVBoxLayout *m_content = nullptr;
    QWidget *m_body = nullptr;
    QAbstractButton *m_emptyAdd = nullptr;
    QAbstractButton *m_headerAdd = nullptr;
    QAbstractButton *m_dismiss = nullptr;
    QString m_bannerText;
    bool m_emptyShown = false;
    QHash<QUuid, QAbstractButton *> m_rowButtons;
    // The server just added: its row takes the focus once it is built.
    std::optional<QUuid> m_focusRow;
    QHash<QUuid, QString> m_rowTexts;
    QPointer<QMenu> m_menu;
    QPointer<AddServerSheet> m_addSheet;
    QPointer<GalleryServerConfigWizard> m_galleryForm;
    QPointer<MCPServerLogsSheet> m_logsSheet;
};

} // namespace tandro::ui
