// The live log sheet of one tool server: painted rows cheap under a flood, clearing and restarting.
#pragma once

#include "base/Clock.h"
#include "ui/models/MCPServersViewModel.h"
#include "toolserver/MCPServerConnection.h"
#include "ui/settings/MCPSettingsWidgets.h"

#include <QHash>
#include <QPointer>

class QScrollArea;

namespace tandro {
class MCPClientService;
class MCPServerConnection;
} // namespace tandro

namespace tandro::ui {

// The rows of a log, painted: time, type symbol and the message wrapped,
// tinted by type. Only the rows in view are drawn, and a row's height is
// measured once per width, so a server that floods its log costs little.
// A pressed row is selected; Copy (the shortcut or the context menu) puts its
// message on the clipboard.
class MCPLogListView : public QWidget {
    Q_OBJECT
public:
    explicit MCPLogListView(QWidget *parent = nullptr);
    void setEntries(const QList<MCPLogEntry> &entries);
    const QList<MCPLogEntry> &entries() const { return m_entries; }
    // The top of the row of an entry, or -1.
    int rowTop(const QUuid &id) const;
    QString selectedMessage() const;
    void selectRow(int index);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int rowHeight(const MCPLogEntry &entry, int width) const;
    void relayout();

    QList<MCPLogEntry> m_entries;
    QList<int> m_tops; // per row, plus the total height at the end
    mutable QHash<QUuid, int> m_heights;
    mutable int m_measuredWidth = -1;
    QUuid m_selected;
};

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
    MCPLogListView *m_list = nullptr;
    SettingsContentButton *m_autoScrollButton = nullptr;
    class SymbolView *m_autoScrollSymbol = nullptr;
    QAbstractButton *m_clear = nullptr;
    QAbstractButton *m_restart = nullptr;
    QAbstractButton *m_close = nullptr;
};

} // namespace tandro::ui
