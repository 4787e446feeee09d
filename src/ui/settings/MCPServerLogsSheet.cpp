#include "ui/settings/MCPServerLogsSheet.h"

#include "toolserver/MCPClientService.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

namespace tandro::ui {

namespace {

constexpr Duration logSheetFrame = std::chrono::milliseconds(16);

FontSpec logSheetFont(TextStyle style, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::rounded)
{
    return textStyle(style, weight, design);
}

struct LogEntryLook {
    const char *symbol;
    DynamicColor symbolColor;
    DynamicColor tint;
    DynamicColor message;
};

LogEntryLook logEntryLook(MCPLogEntry::LogType type)
{
    switch (type) {
    case MCPLogEntry::LogType::info:
        return {"info.circle", SystemColors::secondary, SystemColors::clear, SystemColors::primary};
    case MCPLogEntry::LogType::stderr:
        return {"exclamationmark.triangle", SystemColors::orange, SystemColors::orange.opacity(0.08), ThemeColors::error};
    case MCPLogEntry::LogType::error:
        return {"xmark.circle", ThemeColors::error, ThemeColors::error.opacity(0.08), ThemeColors::error};
    case MCPLogEntry::LogType::success:
        return {"checkmark.circle", ThemeColors::success, ThemeColors::success.opacity(0.08), SystemColors::primary};
    }
    return {"info.circle", SystemColors::secondary, SystemColors::clear, SystemColors::primary};
}

QWidget *logSheetRow(const MCPLogEntry &entry)
{
    const LogEntryLook look = logEntryLook(entry.type);
    auto *row = new RoundedPanel(look.tint, 4);
    auto *layout = hstack(8, padding(6, 3));
    auto *time = new TextLabel(entry.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss")),
                               logSheetFont(TextStyle::caption2, QFont::Normal, FontDesign::monospaced),
                               SettingsColors::tertiaryText);
    time->setFixedWidth(60);
    layout->addWidget(time, 0, Qt::AlignTop);
    auto *symbol = new SymbolView(QString::fromLatin1(look.symbol), 10, look.symbolColor);
    symbol->setFrame(QSize(14, 14));
    layout->addWidget(symbol, 0, Qt::AlignTop);
    // Server output is shown as typed, never read as markup.
    auto *message = new QLabel(entry.message);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setFont(logSheetFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced).font());
    QPalette palette = message->palette();
    palette.setColor(QPalette::WindowText, look.message.current());
    message->setPalette(palette);
    layout->addWidget(message, 1);
    row->setLayout(layout);
    return row;
}

} // namespace

QString mcpLogStatusText(const MCPConnectionState *state)
{
    if (!state)
        return QStringLiteral("Reconnecting...");
    switch (state->kind) {
    case MCPConnectionState::Kind::disconnected:
        return QStringLiteral("Disconnected");
    case MCPConnectionState::Kind::connecting:
        return QStringLiteral("Connecting...");
    case MCPConnectionState::Kind::initializing:
        return QStringLiteral("Initializing...");
    case MCPConnectionState::Kind::ready:
        return QStringLiteral("Connected");
    case MCPConnectionState::Kind::error:
        return QStringLiteral("Error: ") + state->message;
    }
    return {};
}

DynamicColor mcpLogStatusColor(const MCPConnectionState *state)
{
    if (!state)
        return SystemColors::orange;
    switch (state->kind) {
    case MCPConnectionState::Kind::disconnected:
        return SystemColors::secondary;
    case MCPConnectionState::Kind::connecting:
    case MCPConnectionState::Kind::initializing:
        return SystemColors::orange;
    case MCPConnectionState::Kind::ready:
        return ThemeColors::success;
    case MCPConnectionState::Kind::error:
        return ThemeColors::error;
    }
    return SystemColors::secondary;
}

MCPServerLogsSheet::MCPServerLogsSheet(MCPServerUIModel server, MCPClientService &service, Clock &clock, QWidget *parent)
    : MCPSheet(QSize(600, 500), parent), m_server(std::move(server)), m_service(service), m_clock(clock)
{
    setWindowTitle(m_server.name);
    auto *column = vstack();
    auto *header = hstack(12, padding(20));
    m_dot = new MCPStatusDot(10);
    header->addWidget(m_dot);
    auto *name = new TextLabel(m_server.name, logSheetFont(TextStyle::title3, QFont::DemiBold), SettingsColors::primaryText);
    name->setWordWrap(false);
    header->addWidget(name);
    m_status = new TextLabel({}, logSheetFont(TextStyle::caption), SystemColors::orange);
    m_status->setMaxLines(1);
    header->addWidget(m_status, 1);
    auto *close = mcpSymbolButton(QStringLiteral("xmark.circle.fill"), 20, SettingsColors::secondaryText);
    close->setAccessibleName(QStringLiteral("Close"));
    m_close = close;
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(settingsRule(SettingsColors::divider));

    m_empty = new QWidget;
    auto *emptyColumn = vstack(12);
    emptyColumn->addStretch();
    emptyColumn->addWidget(new SymbolView(QStringLiteral("doc.text"), 32, SystemColors::tertiaryLabel), 0, Qt::AlignHCenter);
    auto *none = new TextLabel(QStringLiteral("No logs yet"), logSheetFont(TextStyle::callout), SettingsColors::secondaryText);
    none->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(none);
    emptyColumn->addStretch();
    m_empty->setLayout(emptyColumn);
    column->addWidget(m_empty, 1);

    m_list = new QWidget;
    m_rows = vstack(2, padding(16));
    m_rows->addStretch();
    m_list->setLayout(m_rows);
    m_scroll = mcpScrollArea(m_list);
    column->addWidget(m_scroll, 1);
    column->addWidget(settingsRule(SettingsColors::divider));

    auto *footer = hstack(12, padding(16));
    m_autoScrollButton = new SettingsContentButton;
    auto *toggleRow = hstack(4);
    m_autoScrollSymbol = new SymbolView(QStringLiteral("checkmark.square.fill"), 12, ThemeColors::accent);
    toggleRow->addWidget(m_autoScrollSymbol);
    toggleRow->addWidget(new TextLabel(QStringLiteral("Auto-scroll"), logSheetFont(TextStyle::caption), SystemColors::primary));
    m_autoScrollButton->setLayout(toggleRow);
    m_autoScrollButton->setAccessibleName(QStringLiteral("Auto-scroll"));
    m_autoScrollButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    footer->addWidget(m_autoScrollButton);
    footer->addStretch();
    auto *clear = mcpTextButton(QStringLiteral("Clear"), logSheetFont(TextStyle::caption, QFont::Medium), SettingsColors::secondaryText);
    m_clear = clear;
    footer->addWidget(clear);
    auto *restart = mcpFilledButton(QStringLiteral("arrow.clockwise"), 11, QStringLiteral("Restart"),
                                    logSheetFont(TextStyle::caption, QFont::Medium), DynamicColor(Qt::white), ThemeColors::accent,
                                    12, 6, 4);
    restart->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_restart = restart;
    footer->addWidget(restart);
    column->addLayout(footer);
    setLayout(column);

    connect(close, &QAbstractButton::clicked, this, &MCPServerLogsSheet::dismissed);
    connect(clear, &QAbstractButton::clicked, this, [this] { clearLogs(); });
    connect(restart, &QAbstractButton::clicked, this, &MCPServerLogsSheet::restartRequested);
    connect(m_autoScrollButton, &QAbstractButton::clicked, this, [this] { setAutoScroll(!m_autoScroll); });
    connect(&m_service, &MCPClientService::connectionsChanged, this, [this] {
        watchConnection();
        scheduleRefresh();
    });
    watchConnection();
    refreshNow();
}

MCPServerLogsSheet::~MCPServerLogsSheet()
{
    if (m_pending)
        m_clock.cancel(m_pending);
}

void MCPServerLogsSheet::reject() { Q_EMIT dismissed(); }

void MCPServerLogsSheet::watchConnection()
{
    const std::shared_ptr<MCPServerConnection> connection = m_service.serverConnection(m_server.id);
    if (connection.get() == m_watched.data() && connection)
        return;
    for (const QMetaObject::Connection &link : std::as_const(m_connectionLinks))
        disconnect(link);
    m_connectionLinks.clear();
    m_watched = connection.get();
    if (!connection)
        return;
    m_connectionLinks.append(connect(connection.get(), &MCPServerConnection::logsChanged, this, [this] { scheduleRefresh(); }));
    m_connectionLinks.append(connect(connection.get(), &MCPServerConnection::stateChanged, this, [this] { scheduleRefresh(); }));
}

void MCPServerLogsSheet::scheduleRefresh()
{
    if (m_pending)
        return;
    m_pending = m_clock.callAfter(logSheetFrame, [this] {
        m_pending = 0;
        refreshNow();
    });
}

void MCPServerLogsSheet::setAutoScroll(bool on)
{
    m_autoScroll = on;
    m_autoScrollSymbol->setSymbol(on ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"));
    m_autoScrollSymbol->setColor(on ? ThemeColors::accent : SystemColors::secondary);
}

void MCPServerLogsSheet::clearLogs()
{
    if (const std::shared_ptr<MCPServerConnection> connection = m_service.serverConnection(m_server.id))
        connection->clearLogs();
}

QStringList MCPServerLogsSheet::shownMessages() const
{
    QStringList messages;
    if (m_empty->isVisibleTo(this))
        return messages;
    for (const auto &[id, row] : m_rowWidgets)
        messages.append(m_rowMessages.value(id));
    return messages;
}

bool MCPServerLogsSheet::isFollowingEnd() const
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    return bar->value() == bar->maximum();
}

void MCPServerLogsSheet::refreshNow()
{
    if (m_pending) {
        m_clock.cancel(m_pending);
        m_pending = 0;
    }
    ++m_refreshes;
    watchConnection();
    const std::shared_ptr<MCPServerConnection> connection = m_service.serverConnection(m_server.id);
    const MCPConnectionState *state = connection ? &connection->state() : nullptr;
    m_statusText = mcpLogStatusText(state);
    m_status->setText(m_statusText);
    m_status->setColor(mcpLogStatusColor(state));
    m_dot->setColor(mcpLogStatusColor(state));

    const QList<MCPLogEntry> logs = connection ? connection->logs() : QList<MCPLogEntry>();
    // Keep the rows of entries still in the log; drop the others; append the new.
    QSet<QUuid> ids;
    for (const MCPLogEntry &entry : logs)
        ids.insert(entry.id);
    for (qsizetype i = m_rowWidgets.size() - 1; i >= 0; --i) {
        if (!ids.contains(m_rowWidgets[i].first)) {
            m_rowMessages.remove(m_rowWidgets[i].first);
            delete m_rowWidgets[i].second;
            m_rowWidgets.removeAt(i);
        }
    }
    QSet<QUuid> shown;
    for (const auto &[id, row] : std::as_const(m_rowWidgets))
        shown.insert(id);
    for (const MCPLogEntry &entry : logs) {
        if (shown.contains(entry.id))
            continue;
        QWidget *row = logSheetRow(entry);
        m_rows->insertWidget(m_rows->count() - 1, row);
        m_rowWidgets.append({entry.id, row});
        m_rowMessages.insert(entry.id, entry.message);
    }
    const bool empty = logs.isEmpty();
    m_empty->setVisible(empty);
    m_scroll->setVisible(!empty);
    // Follows the newest entry by its id, so it keeps following when the log
    // is full and each new entry pushes the oldest out.
    const QUuid lastId = empty ? QUuid() : logs.last().id;
    if (!empty && lastId != m_lastShownId && m_autoScroll) {
        m_list->adjustSize();
        if (QLayout *layout = m_list->layout())
            layout->activate();
        m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
        QMetaObject::invokeMethod(this, [bar = QPointer<QScrollBar>(m_scroll->verticalScrollBar())] {
            if (bar)
                bar->setValue(bar->maximum());
        }, Qt::QueuedConnection);
    }
    m_lastShownId = lastId;
}

} // namespace tandro::ui
