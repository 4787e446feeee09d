#pragma once

#include "base/Clock.h"
#include "ui/settings/MCPServersViewModel.h"
#include "ui/settings/MCPSettingsWidgets.h"

#include <QHash>
#include <QPointer>

class QScrollArea;

namespace tandro {
class MCPClientService;
class MCPServerConnection;
} // namespace tandro

namespace tandro::ui {

// The status line of a server's log: "Reconnecting..." while it has no connection.
QString mcpLogStatusText(const MCPConnectionState *state);
DynamicColor mcpLogStatusColor(const MCPConnectionState *state);

// The live log of one tool server with its connection state; clears the log
// and asks for a restart. Follows the client service: new entries and state
// changes show while it is open, redrawn at most once per frame however fast
// a server writes. Log text is shown as plain text.
class MCPServerLogsSheet : public MCPSheet {
    Q_OBJECT
public:
    MCPServerLogsSheet(MCPServerUIModel server, MCPClientService &service, Clock &clock = Clock::system(),
                       QWidget *parent = nullptr);
    ~MCPServerLogsSheet() override;

    const MCPServerUIModel &server() const { return m_server; }
    QString statusText() const { return m_statusText; }
    bool autoScroll() const { return m_autoScroll; }
    // The messages shown, oldest first; empty while "No logs yet" shows.
    QStringList shownMessages() const;
    bool isFollowingEnd() const;
    QAbstractButton *autoScrollButton() const { return m_autoScrollButton; }
    QAbstractButton *clearButton() const { return m_clear; }
    QAbstractButton *restartButton() const { return m_restart; }
    QAbstractButton *closeButton() const { return m_close; }
    QScrollArea *logScrollArea() const { return m_scroll; }
    // Redraws now instead of on the next frame.
    void refreshNow();
    // How many times the log was redrawn.
    int refreshCount() const { return m_refreshes; }

    void clearLogs();

Q_SIGNALS:
    void restartRequested();
    void dismissed();

protected:
    void reject() override;

private:
    void scheduleRefresh();
    void watchConnection();
    void setAutoScroll(bool on);

    MCPServerUIModel m_server;
    MCPClientService &m_service;
    Clock &m_clock;
    Clock::TimerId m_pending = 0;
    QPointer<MCPServerConnection> m_watched;
    QList<QMetaObject::Connection> m_connectionLinks;
    bool m_autoScroll = true;
    QString m_statusText;
    QUuid m_lastShownId;
    int m_refreshes = 0;

    MCPStatusDot *m_dot = nullptr;
    class TextLabel *m_status = nullptr;
    QWidget *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QPair<QUuid, QWidget *>> m_rowWidgets;
    QHash<QUuid, QString> m_rowMessages;
    SettingsContentButton *m_autoScrollButton = nullptr;
    class SymbolView *m_autoScrollSymbol = nullptr;
    QAbstractButton *m_clear = nullptr;
    QAbstractButton *m_restart = nullptr;
    QAbstractButton *m_close = nullptr;
};

} // namespace tandro::ui
