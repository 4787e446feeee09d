// How a tool server's log rows are measured, painted as plain text and followed as new entries arrive.
#include "ui/settings/MCPServerLogsSheet.h"

#include "toolserver/MCPClientService.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

namespace tandro::ui {

namespace {

// Paints the log of one tool server and keeps it current while its sheet is open. Signals from the
// client service or the watched connection schedule a refresh, and a burst shares one timer. The
// refresh reads state and log from the service's current connection, fills the status line and
// hands the entries to the list, which measures and places them as rows. Painting and hit testing
// index the row positions, so new entries or a new width must go through relayout first. Closing
// and restarting are left to listeners of the sheet's signals.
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

// The tint fills the whole row, and info leaves it clear. Standard error and errors also colour
// the message, while success keeps the normal text colour. The return after the switch gives a
// value outside the enumerators the info look.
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

constexpr int logRowTimeWidth = 60;
constexpr int logRowSymbolWidth = 14;
constexpr int logRowSpacing = 8;
constexpr int logListInset = 16;

// The message starts 6 + 60 + 8 + 14 + 8 = 96 px into the row, behind the time and the symbol that
// paintEvent places with the same constants. Measuring and painting both use this rect; if they
// differed, text would wrap in more or fewer lines than its row has room for.
QRect logMessageRect(const QRect &row)
{
    return row.adjusted(6 + logRowTimeWidth + logRowSpacing + logRowSymbolWidth + logRowSpacing, 3, -6, -3);
}

} // namespace

MCPLogListView::MCPLogListView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    repaintOnAppearanceChange(this);
}

// Heights are cached by entry id, which relies on a message staying the same under its id. The
// cache holds one width at a time, so asking for another width empties it.
int MCPLogListView::rowHeight(const MCPLogEntry &entry, int width) const
{
    if (width != m_measuredWidth) {
        m_heights.clear();
        m_measuredWidth = width;
    }
    const auto known = m_heights.constFind(entry.id);
    if (known != m_heights.cend())
        return *known;
    const QFontMetrics metrics(logSheetFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced).font());
    // The 10000 px height leaves room for the wrapped text to be measured; the width alone decides
    // where it breaks.
    const QRect row(0, 0, qMax(1, width - 2 * logListInset), 10000);
    const QRect text = metrics.boundingRect(logMessageRect(row), Qt::TextWordWrap | Qt::TextWrapAnywhere, entry.message);
    // An empty message still gets one line. The 6 px are the 3 px above and below the text in
    // logMessageRect, so text 45 px high makes a row of 51 px.
    const int height = qMax(text.height(), metrics.height()) + 6;
    m_heights.insert(entry.id, height);
    return height;
}

// Two rows of 21 px get the tops 16 and 39, the end mark is 62, and the minimum height is 62 - 2 +
// 16 = 76: the gap after the last row is taken off again. An empty list has the end mark 16 and is
// 32 px high.
void MCPLogListView::relayout()
{
    m_tops.clear();
    int y = logListInset;
    for (const MCPLogEntry &entry : std::as_const(m_entries)) {
        m_tops.append(y);
        y += rowHeight(entry, width()) + 2;
    }
    // This extra element lets paintEvent and mousePressEvent read the top after any row, the last
    // one included.
    m_tops.append(y); // the end of the last row, and its gap
    setMinimumHeight(y - (m_entries.isEmpty() ? 0 : 2) + logListInset);
    updateGeometry();
    update();
}

void MCPLogListView::setEntries(const QList<MCPLogEntry> &entries)
{
    m_entries = entries;
    // Entries pushed out of a log leave their heights behind. With 100 entries the cache is pruned
    // once it holds more than 464, so the copying is spread over many refreshes instead of being
    // done at each one.
    if (m_heights.size() > 4 * entries.size() + 64) {
        // Forget the heights of entries long gone.
        QHash<QUuid, int> kept;
        for (const MCPLogEntry &entry : entries)
            if (m_heights.contains(entry.id))
                kept.insert(entry.id, m_heights.value(entry.id));
        m_heights = kept;
    }
    relayout();
}

int MCPLogListView::rowTop(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].id == id)
            return m_tops.value(i, -1);
    return -1;
}

QSize MCPLogListView::sizeHint() const { return {400, minimumHeight()}; }

// Uses the same cache as relayout. A layout that asks for a width other than the widget's own
// makes the next relayout measure its rows again.
int MCPLogListView::heightForWidth(int width) const
{
    int y = 2 * logListInset;
    for (const MCPLogEntry &entry : m_entries)
        y += rowHeight(entry, width) + 2;
    return y;
}

// A new width wraps the messages anew. The minimum height that relayout sets can bring another
// resize, but at an unchanged width the cached heights give the same minimum and it settles.
void MCPLogListView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void MCPLogListView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QFont timeFont = logSheetFont(TextStyle::caption2, QFont::Normal, FontDesign::monospaced).font();
    const QFont messageFont = logSheetFont(TextStyle::caption, QFont::Normal, FontDesign::monospaced).font();
    const QRect visible = event->rect();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const MCPLogEntry &entry = m_entries[i];
        // The next top less the 2 px gap gives the height back: tops 16 and 39 make a row of 21
        // px.
        const QRect row(logListInset, m_tops[i], width() - 2 * logListInset, m_tops.value(i + 1) - m_tops[i] - 2);
        // Rows outside the area to repaint are skipped before any text is laid out, which is the
        // costly part.
        if (row.bottom() < visible.top() || row.top() > visible.bottom())
            continue;
        const LogEntryLook look = logEntryLook(entry.type);
        fillRoundedRect(painter, row, 4, look.tint.current());
        if (entry.id == m_selected)
            fillRoundedRect(painter, row, 4, ThemeColors::accent.opacity(0.15).current());
        painter.setFont(timeFont);
        painter.setPen(SettingsColors::tertiaryText.current());
        // The time and the symbol take the line height of the message font, so they stay level
        // with the first line of a message that wraps.
        const QRect time(row.left() + 6, row.top() + 3, logRowTimeWidth, QFontMetrics(messageFont).height());
        painter.drawText(time, Qt::AlignLeft | Qt::AlignVCenter,
                         entry.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
        // QRect::right() is the last pixel inside the rect, hence the + 1. The symbol then starts
        // 74 px into the row and ends 8 px before the message.
        const QRect symbol(time.right() + 1 + logRowSpacing, time.top(), logRowSymbolWidth, time.height());
        paintSymbol(painter, symbol, QString::fromLatin1(look.symbol), 10, look.symbolColor.current());
        painter.setFont(messageFont);
        painter.setPen(look.message.current());
        // Server output is drawn as the text it is, never read as markup.
        painter.drawText(logMessageRect(row), Qt::TextWordWrap | Qt::TextWrapAnywhere, entry.message);
    }
}

void MCPLogListView::selectRow(int index)
{
    // The selection is kept as an entry id, not an index, so it stays on its message when older
    // entries drop out. An index out of range stores a null id and clears the selection.
    m_selected = index >= 0 && index < m_entries.size() ? m_entries[index].id : QUuid();
    update();
}

// Empty when nothing is selected, when the selected entry has left the log, or when its message is
// empty. The callers treat the three alike and offer nothing to copy.
QString MCPLogListView::selectedMessage() const
{
    for (const MCPLogEntry &entry : m_entries)
        if (entry.id == m_selected)
            return entry.message;
    return {};
}

void MCPLogListView::mousePressEvent(QMouseEvent *event)
{
    const int y = event->position().toPoint().y();
    int index = -1;
    // The 2 px gap below a row counts as part of it. A press above the first row or below the last
    // leaves the index at -1 and clears the selection. The button isn't checked, so a right press
    // selects as well.
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (y >= m_tops[i] && y < m_tops[i + 1])
            index = int(i);
    selectRow(index);
    QWidget::mousePressEvent(event);
}

void MCPLogListView::contextMenuEvent(QContextMenuEvent *event)
{
    if (selectedMessage().isEmpty())
        return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy"), this, [this] { QGuiApplication::clipboard()->setText(selectedMessage()); });
    menu.exec(event->globalPos());
}

void MCPLogListView::keyPressEvent(QKeyEvent *event)
{
    // With nothing to copy the key goes on to the base class, so a parent widget can still handle
    // it.
    if (event->matches(QKeySequence::Copy) && !selectedMessage().isEmpty()) {
        QGuiApplication::clipboard()->setText(selectedMessage());
        return;
    }
    QWidget::keyPressEvent(event);
}

// A null state stands for a server that has no connection in the service at the moment, which is
// not the same as a connection that reports itself disconnected.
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

// Orange covers whatever is still on its way, a missing connection included, and so matches the
// "Reconnecting..." text.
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
    // The parameter has been moved from in the initializer list, so from here on the name is read
    // from the member.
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

    // The empty note and the scroll area share the same place in the column with the same stretch;
    // refreshNow shows one and hides the other.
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

    m_list = new MCPLogListView;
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
                                    logSheetFont(TextStyle::caption, QFont::Medium), ThemeColors::textOnAccent, ThemeColors::accent,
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
    // The service may have replaced the connection object, so the new one is watched at once and
    // not a frame later. The redraw itself can wait for the timer.
    connect(&m_service, &MCPClientService::connectionsChanged, this, [this] {
        watchConnection();
        scheduleRefresh();
    });
    watchConnection();
    // Comes last because it writes to the widgets made above. It also sets the first status text
    // and decides between the list and the empty note.
    refreshNow();
}

// The timer's callback captures this sheet, so it must not fire once the sheet is gone.
MCPServerLogsSheet::~MCPServerLogsSheet()
{
    if (m_pending)
        m_clock.cancel(m_pending);
}

// Does not call the base class: the sheet reports the wish to close and its owner hides and
// deletes it, the same way as for the close button.
void MCPServerLogsSheet::reject() { Q_EMIT dismissed(); }

void MCPServerLogsSheet::watchConnection()
{
    const std::shared_ptr<MCPServerConnection> connection = m_service.serverConnection(m_server.id);
    // The watched pointer is a QPointer, which turns null when the connection is destroyed. A new
    // connection that happens to get the same address is therefore not mistaken for the old one.
    if (connection.get() == m_watched.data() && connection)
        return;
    // Without this, a replaced connection that is still alive would go on scheduling refreshes for
    // a log no longer shown.
    for (const QMetaObject::Connection &link : std::as_const(m_connectionLinks))
        disconnect(link);
    m_connectionLinks.clear();
    m_watched = connection.get();
    if (!connection)
        return;
    m_connectionLinks.append(connect(connection.get(), &MCPServerConnection::logsChanged, this, [this] { scheduleRefresh(); }));
    m_connectionLinks.append(connect(connection.get(), &MCPServerConnection::stateChanged, this, [this] { scheduleRefresh(); }));
}

// The first change starts a 16 ms timer and later ones find it pending, so 500 entries written
// within that time cost one redraw. A pending id of 0 means no timer is running.
void MCPServerLogsSheet::scheduleRefresh()
{
    if (m_pending)
        return;
    m_pending = m_clock.callAfter(logSheetFrame, [this] {
        // Reset before the refresh, which would otherwise try to cancel the timer that is just
        // firing.
        m_pending = 0;
        refreshNow();
    });
}

// Switching it on does not move the list by itself; the next new entry does.
void MCPServerLogsSheet::setAutoScroll(bool on)
{
    m_autoScroll = on;
    m_autoScrollSymbol->setSymbol(on ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"));
    m_autoScrollSymbol->setColor(on ? ThemeColors::accent : SystemColors::secondary);
}

void MCPServerLogsSheet::clearLogs()
{
    // This clears the log held by the connection, not the list. The rows disappear with the next
    // refresh, and without a connection nothing happens.
    if (const std::shared_ptr<MCPServerConnection> connection = m_service.serverConnection(m_server.id))
        connection->clearLogs();
}

QStringList MCPServerLogsSheet::shownMessages() const
{
    QStringList messages;
    // isVisibleTo asks whether the note would show if the sheet did, so the answer is also right
    // before the sheet is opened.
    if (m_empty->isVisibleTo(this))
        return messages;
    for (const MCPLogEntry &entry : m_list->entries())
        messages.append(entry.message);
    return messages;
}

// Also true when all rows fit, as value and maximum are then both the same end of the range.
bool MCPServerLogsSheet::isFollowingEnd() const
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    return bar->value() == bar->maximum();
}

void MCPServerLogsSheet::refreshNow()
{
    // A direct call takes over a redraw already scheduled, so the same change isn't drawn twice.
    if (m_pending) {
        m_clock.cancel(m_pending);
        m_pending = 0;
    }
    ++m_refreshes;
    watchConnection();
    // The local shared pointer keeps the connection alive, and with it the state that the raw
    // pointer below refers to.
    const std::shared_ptr<MCPServerConnection> connection = m_service.serverConnection(m_server.id);
    const MCPConnectionState *state = connection ? &connection->state() : nullptr;
    m_statusText = mcpLogStatusText(state);
    m_status->setText(m_statusText);
    m_status->setColor(mcpLogStatusColor(state));
    m_dot->setColor(mcpLogStatusColor(state));

    // Without a connection the sheet shows the empty note beside "Reconnecting...".
    const QList<MCPLogEntry> logs = connection ? connection->logs() : QList<MCPLogEntry>();
    m_list->setEntries(logs);
    const bool empty = logs.isEmpty();
    m_empty->setVisible(empty);
    m_scroll->setVisible(!empty);
    // Follows the newest entry by its id, so it keeps following when the log
    // is full and each new entry pushes the oldest out.
    const QUuid lastId = empty ? QUuid() : logs.last().id;
    // A refresh caused by a state change alone leaves the last id as it was, so a reader who has
    // scrolled up is not pulled back to the end.
    if (!empty && lastId != m_lastShownId && m_autoScroll) {
        m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
        // The scroll bar's range grows only after the new list height has been laid out. The first
        // jump can therefore stop short, and the queued one reaches the real end.
        QMetaObject::invokeMethod(this, [bar = QPointer<QScrollBar>(m_scroll->verticalScrollBar())] {
            if (bar)
                bar->setValue(bar->maximum());
        }, Qt::QueuedConnection);
    }
    // Stored with auto-scroll off too, so switching it on later waits for an entry that is really
    // new.
    m_lastShownId = lastId;
}

} // namespace tandro::ui
