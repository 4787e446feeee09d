// How the agent tools page builds its tool tiles and switches, per tool, per server and all at once.
#include "ui/settings/AgentToolsView.h"

#include "agent/ToolCatalogue.h"
#include "agent/ToolSettingsStore.h"
#include "base/Async.h"
#include "store/MCPServerRepository.h"
#include "toolserver/MCPClientService.h"
#include "ui/common/Accessible.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/MCPSettingsWidgets.h"

#include <QPainter>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// Draws the agent tools page from two sources: the built-in tool catalogue and the tools reported
// by connected servers. User actions write to the settings store, and store, service and search
// signals ask for a redraw through scheduleRender(), which folds many requests into one queued
// render(). That call rebuilds the list from scratch for the chosen section, so rows keep no state
// of their own; the section, the search text and the expanded server names outlive it in members.
// The built-in tools are also cached with their on/off flag, so refreshTools() must run before a
// redraw that follows a change to them.
FontSpec toolsPageFont(TextStyle style, QFont::Weight weight = QFont::Normal)
{
    return textStyle(style, weight, FontDesign::rounded);
}

// The 36-point tile of a tool: accent when on, subdued when off.
class ToolIconTile : public QWidget {
public:
    // The on state is fixed for the tile's lifetime: there is no setter, so a switched tool gets a
    // new tile when the list is rebuilt.
    ToolIconTile(QString symbol, bool on) : m_symbol(std::move(symbol)), m_on(on)
    {
        setScaledFixedSize(this, {36, 36});
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Colours are resolved with current() on each paint rather than stored, so a repaint after
        // an appearance change picks up the new ones.
        fillRoundedRect(painter, rect(), 8,
                        m_on ? ThemeColors::accent.opacity(0.1).current() : SettingsColors::subtleFill.current());
        paintSymbol(painter, rect(), m_symbol, 14,
                    m_on ? ThemeColors::accent.current() : SystemColors::secondary.opacity(0.6).current());
    }

private:
    QString m_symbol;
    bool m_on;
};

// Handed to each spawn() on this page. It ignores both strings, so nothing about these background
// tasks is shown to the user.
void reportToolsPageTask(const QString &, const QString &) {}

} // namespace

// These strings label the two picker segments. Each value other than builtin gives "MCP".
QString rawValue(ToolSection section)
{
    return section == ToolSection::builtin ? QStringLiteral("Built-in") : QStringLiteral("MCP");
}

// The service and the server repository may be null, and each use of them is guarded; the store is
// used without a check and must be set. The widgets are built first, then the signals are
// connected, and the first render() comes last because it needs the count label, the bulk buttons
// and the list layout.
AgentToolsView::AgentToolsView(std::shared_ptr<ToolSettingsStore> toolSettingsStore,
                               std::shared_ptr<MCPClientService> mcpClientService,
                               std::shared_ptr<MCPServerRepository> servers, QWidget *parent)
    : QWidget(parent), m_store(std::move(toolSettingsStore)), m_service(std::move(mcpClientService)),
      m_servers(std::move(servers))
{
    refreshTools();
    auto *outer = vstack();
    auto *content = new QWidget;
    auto *column = vstack(20, padding(0, 4));
    column->addWidget(new TextLabel(QStringLiteral("Control which tools the AI can use during conversations."),
                                    toolsPageFont(TextStyle::subheadline), SettingsColors::secondaryText));

    auto *warning = new RoundedPanel(SystemColors::orange.opacity(0.08), 10);
    warning->setStroke(SystemColors::orange.opacity(0.15), 1);
    auto *warningRow = hstack(10, padding(12));
    warningRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, SystemColors::orange));
    warningRow->addWidget(new TextLabel(QStringLiteral("Disabling core tools may limit AI capabilities during conversations."),
                                        toolsPageFont(TextStyle::caption), SettingsColors::secondaryText),
                          1);
    warning->setLayout(warningRow);
    column->addWidget(warning);

    // The labels stand in the order of the ToolSection values, since the picker's index is cast
    // straight to that enum: 0 is builtin, 1 is mcp.
    m_picker = new MCPSegmentPicker({rawValue(ToolSection::builtin), rawValue(ToolSection::mcp)}, QStringLiteral("Tools"));
    column->addWidget(m_picker, 0, Qt::AlignLeft);

    auto *card = new RoundedPanel(SettingsColors::surface, 16);
    card->setStroke(SettingsColors::cardBorder, 1);
    auto *cardColumn = vstack();
    auto *countRow = hstack(12, padding(20, 16));
    m_count = new TextLabel({}, toolsPageFont(TextStyle::subheadline), SettingsColors::secondaryText);
    countRow->addWidget(m_count, 1);
    // The two bulk buttons and the dot between them share one widget, so render() can hide them
    // together in the MCP section.
    m_bulk = new QWidget;
    auto *bulkRow = hstack(12);
    auto *enableAll = mcpTextButton(QStringLiteral("Enable All"), toolsPageFont(TextStyle::caption, QFont::Medium), ThemeColors::accentText);
    auto *disableAll =
        mcpTextButton(QStringLiteral("Disable All"), toolsPageFont(TextStyle::caption, QFont::Medium), SettingsColors::secondaryText);
    bulkRow->addWidget(enableAll);
    bulkRow->addWidget(new TextLabel(QStringLiteral("•"), textStyle(TextStyle::caption), SystemColors::tertiaryLabel));
    bulkRow->addWidget(disableAll);
    m_bulk->setLayout(bulkRow);
    countRow->addWidget(m_bulk);
    cardColumn->addLayout(countRow);
    // The rule sits in a holder widget whose layout margins keep it 16 away from both card edges.
    const auto insetRule = [] {
        auto *holder = new QWidget;
        auto *row = hstack(0, QMargins(16, 0, 16, 0));
        row->addWidget(settingsRule(SettingsColors::divider));
        holder->setLayout(row);
        return holder;
    };
    cardColumn->addWidget(insetRule());
    auto *searchRow = hstack(0, padding(16, 12));
    m_search = new MCPSearchField(QStringLiteral("Search tools..."));
    searchRow->addWidget(m_search);
    cardColumn->addLayout(searchRow);
    cardColumn->addWidget(insetRule());
    // Only this layout is emptied and refilled by render(); the count row, the search field and
    // the rules above it stay, so typing in the search field is not interrupted by a redraw.
    m_list = vstack();
    cardColumn->addLayout(m_list);
    card->setLayout(cardColumn);
    column->addWidget(card);
    column->addStretch();
    content->setLayout(column);
    outer->addWidget(mcpScrollArea(content));
    // Widgets added to a layout that has no owner yet get their parent when the layout is set on a
    // widget, so this call puts the scroll area and all it holds under the page.
    setLayout(outer);

    connect(enableAll, &QAbstractButton::clicked, this, [this] {
        m_store->enableAllTools();
        refreshTools();
        scheduleRender();
    });
    connect(disableAll, &QAbstractButton::clicked, this, [this] {
        m_store->disableAllTools();
        refreshTools();
        scheduleRender();
    });
    // These two keys hold no slash, which is how render() tells them from the per-server buttons
    // and keeps them in the map.
    m_buttons.insert(QStringLiteral("Enable All"), enableAll);
    m_buttons.insert(QStringLiteral("Disable All"), disableAll);
    connect(m_picker, &MCPSegmentPicker::currentIndexChanged, this,
            [this](int index) { selectSection(static_cast<ToolSection>(index)); });
    connect(m_search, &MCPSearchField::textChanged, this, [this] { scheduleRender(); });
    // The cached built-in tools carry their enabled flag, so they are re-read before the redraw.
    // The disabled MCP ids below need no such step, as they are read from the store while drawing.
    connect(m_store.get(), &ToolSettingsStore::enabledToolIdsChanged, this, [this] {
        refreshTools();
        scheduleRender();
    });
    connect(m_store.get(), &ToolSettingsStore::disabledMCPToolIdsChanged, this, [this] { scheduleRender(); });
    if (m_service) {
        connect(m_service.get(), &MCPClientService::allToolsChanged, this, [this] { scheduleRender(); });
        // A changed set of connections needs new state links as well as a redraw, and the stored
        // server rows are read again because the set of built-in servers may differ too.
        connect(m_service.get(), &MCPClientService::connectionsChanged, this, [this] {
            watchConnections();
            scheduleRender();
            spawn(loadBuiltInServers(), QStringLiteral("Agent tools page"), &reportToolsPageTask);
        });
    }
    // The signals above report only later changes, so the connections that already exist are
    // linked here once.
    watchConnections();
    // Called directly rather than queued, so the list and the count are filled by the time the
    // constructor returns.
    render();
    spawn(loadBuiltInServers(), QStringLiteral("Agent tools page"), &reportToolsPageTask);
}

// Runs as a coroutine and ends without touching the set when there is no repository, which leaves
// no server counted as built in. Until the first read finishes the set is empty as well, so
// built-in servers may be drawn as ordinary ones until the redraw that follows.
QCoro::Task<void> AgentToolsView::loadBuiltInServers()
{
    // The page can be destroyed while the query is suspended. The guarded pointer shows that
    // afterwards, and the local shared pointer keeps the repository alive for the call; after the
    // wait, members are reached only through self.
    QPointer<AgentToolsView> self(this);
    std::shared_ptr<MCPServerRepository> servers = m_servers;
    if (!servers)
        co_return;
    const QList<MCPServerEntity> rows = co_await servers->getAllServers();
    if (!self)
        co_return;
    QSet<QUuid> ids;
    for (const MCPServerEntity &row : rows)
        if (row.isBuiltIn)
            ids.insert(row.id);
    // Redraws only when the set differs, so a repeated read with the same answer does not rebuild
    // the list.
    if (ids != self->m_builtInServerIds) {
        self->m_builtInServerIds = ids;
        self->scheduleRender();
    }
}

// Combines the server's id with the tool name, so two servers that both offer a tool called
// "search" get separate switches.
QString AgentToolsView::mcpToolId(const MCPToolWithServer &tool)
{
    return ToolSettingsStore::mcpToolIdentifier(tool.serverId, tool.tool.name);
}

// Runs on each show of the page, not just the first, and does not wait for the servers; their
// tools reach the list later through the service's signals.
void AgentToolsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_service)
        spawn(m_service->startEnabledServers(), QStringLiteral("Agent tools page"), &reportToolsPageTask);
}

void AgentToolsView::watchConnections()
{
    // Old links go first. A connection that is still in the service's list would otherwise be
    // linked twice and ask for a redraw once per link.
    for (const QMetaObject::Connection &link : std::as_const(m_stateLinks))
        disconnect(link);
    m_stateLinks.clear();
    if (!m_service)
        return;
    for (const auto &connection : m_service->serverConnections())
        m_stateLinks.append(connect(connection.get(), &MCPServerConnection::stateChanged, this, [this] { scheduleRender(); }));
}

// Rebuilds the cache in catalogue order. A tool counts as enabled only if the store both knows its
// name and lists it as enabled.
void AgentToolsView::refreshTools()
{
    m_tools.clear();
    for (const ToolDefinition &definition : ToolCatalogue::builtInTools()) {
        const QString name = definition.function.name;
        m_tools.append(Tool::make(definition, m_store->toolExists(name) && m_store->enabledToolIds().contains(name)));
    }
}

// An empty search passes everything. Otherwise the text may appear in the name or the description
// in any letter case: "FILE" finds a tool named "read_file".
QList<Tool> AgentToolsView::filteredTools() const
{
    const QString search = m_search ? m_search->text() : QString();
    if (search.isEmpty())
        return m_tools;
    QList<Tool> result;
    for (const Tool &tool : m_tools)
        if (tool.name.contains(search, Qt::CaseInsensitive) || tool.description.contains(search, Qt::CaseInsensitive))
            result.append(tool);
    return result;
}

QList<MCPToolWithServer> AgentToolsView::filteredMCPTools() const
{
    const QList<MCPToolWithServer> all = m_service ? m_service->allTools() : QList<MCPToolWithServer>();
    const QString search = m_search ? m_search->text() : QString();
    if (search.isEmpty())
        return all;
    QList<MCPToolWithServer> result;
    for (const MCPToolWithServer &tool : all) {
        // Only the first description line is searched, the same text the row shows, so a match is
        // visible to the user. A tool without a description can match by name alone, and the "No
        // description" placeholder is not searched.
        const QString description = Tool::firstDescriptionLine(tool.tool.description.value_or(QString()));
        if (tool.tool.name.contains(search, Qt::CaseInsensitive) ||
            (tool.tool.description && description.contains(search, Qt::CaseInsensitive)))
            result.append(tool);
    }
    return result;
}

QMap<QString, QList<MCPToolWithServer>> AgentToolsView::mcpToolsByServer() const
{
    QMap<QString, QList<MCPToolWithServer>> groups;
    // Grouping works on the filtered tools, so a server with no match gets no entry, and a group
    // that exists holds at least one tool. Servers that share a name fall into one group.
    for (const MCPToolWithServer &tool : filteredMCPTools())
        groups[tool.serverName].append(tool);
    return groups;
}

// The store keeps the MCP tools that are off, not those that are on, so a tool it has not seen
// before starts switched on. The built-in test comes first and overrides a stored disabled id.
bool AgentToolsView::isMCPToolOn(const MCPToolWithServer &tool) const
{
    return isBuiltInServer(tool.serverId) || !m_store->disabledMCPToolIds().contains(mcpToolId(tool));
}

QString AgentToolsView::countText() const
{
    if (m_section == ToolSection::builtin)
        return QString::number(m_store->enabledToolIds().size()) + QStringLiteral(" of ") +
               QString::number(ToolCatalogue::builtInTools().size()) + QStringLiteral(" tools enabled");
    // Counts all reported tools whatever the search says. With 8 tools on ordinary servers and 3
    // of their ids disabled, the text is "5 of 8 tools enabled".
    const QList<MCPToolWithServer> all = m_service ? m_service->allTools() : QList<MCPToolWithServer>();
    qsizetype on = 0;
    for (const MCPToolWithServer &tool : all)
        on += isMCPToolOn(tool) ? 1 : 0;
    return QString::number(on) + QStringLiteral(" of ") + QString::number(all.size()) + QStringLiteral(" tools enabled");
}

QString AgentToolsView::serverCountText(const QList<MCPToolWithServer> &group) const
{
    // Works on the group it is given, which the search may have narrowed. For 5 listed tools with
    // 2 ids in the disabled set, the result is "3/5 tools".
    qsizetype on = 0;
    for (const MCPToolWithServer &tool : group)
        on += m_store->disabledMCPToolIds().contains(mcpToolId(tool)) ? 0 : 1;
    return QString::number(on) + QStringLiteral("/") + QString::number(group.size()) + QStringLiteral(" tools");
}

void AgentToolsView::selectSection(ToolSection section)
{
    // The section is stored before the picker is moved. If the picker announces the move, its
    // handler comes back here with the same section, and the second redraw request folds into the
    // first.
    m_section = section;
    m_picker->setCurrentIndex(static_cast<int>(section));
    scheduleRender();
}

void AgentToolsView::toggleServer(const QString &serverName)
{
    // remove() returns false when the name was not in the set, so one call both closes an open
    // group and detects a closed one. Because names are kept instead of widgets, a group stays
    // open across redraws.
    if (!m_expanded.remove(serverName))
        m_expanded.insert(serverName);
    scheduleRender();
}

QAbstractButton *AgentToolsView::button(const QString &text, const QString &serverName) const
{
    // Per-server buttons are stored as "name/text": "Enable" for a server called "Files" is looked
    // up as "Files/Enable". A key that is not in the map gives a null pointer.
    return m_buttons.value(serverName.isEmpty() ? text : serverName + QStringLiteral("/") + text);
}

// Queued because requests come from the signals of controls that the rebuild replaces: render()
// runs from the event loop, after the handler has returned. While one call is pending, further
// requests do nothing, so "Enable All" leads to one rebuild even if the store also signals the
// change.
void AgentToolsView::scheduleRender()
{
    if (m_renderQueued)
        return;
    m_renderQueued = true;
    QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
}

void AgentToolsView::render()
{
    // Cleared before the work starts, so a request made during the rebuild queues another one
    // instead of being lost.
    m_renderQueued = false;
    m_count->setText(countText());
    m_bulk->setVisible(m_section == ToolSection::builtin);
    mcpClearLayout(m_list);
    // The lookup members describe the controls on screen, so they are emptied together with the
    // list and before builtInList() or mcpList() fills them again. Skipping this would leave
    // entries for controls that are no longer shown.
    m_switches.clear();
    for (auto it = m_buttons.begin(); it != m_buttons.end();)
        it = it.key().contains(QLatin1Char('/')) ? m_buttons.erase(it) : std::next(it);
    m_emptyTitle.clear();
    m_groupOrder.clear();
    m_shownIds.clear();
    m_list->addWidget(m_section == ToolSection::builtin ? builtInList() : mcpList());
}

QWidget *AgentToolsView::emptyState(const QString &symbol, const QString &title, const QString &line)
{
    // Recorded for emptyTitle(); render() clears it on each pass, so it is non-empty only while an
    // empty state is shown.
    m_emptyTitle = title;
    auto *state = new QWidget;
    auto *column = vstack(12, padding(0, 40));
    column->addWidget(new SymbolView(symbol, 32, SystemColors::tertiaryLabel), 0, Qt::AlignHCenter);
    auto *texts = vstack(4);
    auto *titleLabel = new TextLabel(title, toolsPageFont(TextStyle::callout, QFont::Medium), SettingsColors::secondaryText);
    titleLabel->setAlignment(Qt::AlignCenter);
    texts->addWidget(titleLabel);
    auto *lineLabel = new TextLabel(line, toolsPageFont(TextStyle::caption), SettingsColors::tertiaryText);
    lineLabel->setAlignment(Qt::AlignCenter);
    texts->addWidget(lineLabel);
    column->addLayout(texts);
    state->setLayout(column);
    return state;
}

QWidget *AgentToolsView::builtInList()
{
    const QList<Tool> tools = filteredTools();
    if (tools.isEmpty())
        return emptyState(QStringLiteral("wrench.and.screwdriver"), QStringLiteral("No tools found"),
                          QStringLiteral("Try a different search term"));
    auto *list = new QWidget;
    auto *column = vstack();
    for (qsizetype i = 0; i < tools.size(); ++i) {
        const Tool &tool = tools[i];
        auto *row = hstack(14, padding(16, 12));
        row->addWidget(new ToolIconTile(tool.icon, tool.isEnabled));
        auto *texts = vstack(2);
        texts->addWidget(new TextLabel(tool.name, toolsPageFont(TextStyle::callout, QFont::Medium), SettingsColors::primaryText));
        auto *description = new TextLabel(tool.description, toolsPageFont(TextStyle::caption), SettingsColors::tertiaryText);
        description->setMaxLines(1);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        auto *toggle = new SettingsSwitch(ThemeColors::accent);
        toggle->setAccessibleName(tool.name);
        // The state is set before the handler is connected, so building a row does not write back
        // to the store.
        toggle->setChecked(m_store->toolExists(tool.id) && m_store->enabledToolIds().contains(tool.id));
        // The id is copied for the handler, since the tool belongs to a list that is gone when
        // this function returns.
        const QString id = tool.id;
        connect(toggle, &QAbstractButton::toggled, this, [this, id](bool on) {
            m_store->setToolEnabled(id, on);
            refreshTools();
            scheduleRender();
        });
        m_switches.insert(id, toggle);
        m_shownIds.append(id);
        row->addWidget(toggle);
        column->addLayout(row);
        // Rules go between rows only: three tools get two rules, and one tool gets none.
        if (i + 1 < tools.size())
            column->addWidget(settingsRule(SettingsColors::divider, 56));
    }
    list->setLayout(column);
    return list;
}

QWidget *AgentToolsView::mcpList()
{
    const QMap<QString, QList<MCPToolWithServer>> groups = mcpToolsByServer();
    if (groups.isEmpty())
        return emptyState(QStringLiteral("puzzlepiece.extension"), QStringLiteral("No MCP tools available"),
                          QStringLiteral("Connect MCP servers to see their tools"));
    auto *list = new QWidget;
    auto *column = vstack();
    qsizetype index = 0;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it, ++index) {
        const QString serverName = it.key();
        const QList<MCPToolWithServer> &group = it.value();
        // A group counts as built in only if all its tools come from built-in servers. When an
        // ordinary server shares the name, the group keeps its buttons and switches.
        const bool builtIn = std::all_of(group.cbegin(), group.cend(),
                                         [this](const MCPToolWithServer &tool) { return isBuiltInServer(tool.serverId); });
        const bool expanded = m_expanded.contains(serverName);
        m_groupOrder.append(serverName);

        DynamicColor dotColor = SystemColors::secondary;
        if (m_service) {
            // The first connection with the group's name decides the dot: accent when ready, red
            // on error. Other states, or no matching connection, keep the secondary colour.
            for (const auto &connection : m_service->serverConnections()) {
                if (connection->configuration().serverName != serverName)
                    continue;
                if (connection->state().kind == MCPConnectionState::Kind::ready)
                    dotColor = ThemeColors::accent;
                else if (connection->state().kind == MCPConnectionState::Kind::error)
                    dotColor = SystemColors::red;
                break;
            }
        }
        auto *header = new SettingsContentButton;
        header->setAccessibleName(serverName);
        setAccessibleExpanded(header, expanded);
        auto *headerRow = hstack(12, padding(16, 14));
        auto *chevron = new SymbolView(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 11,
                                       SettingsColors::tertiaryText);
        chevron->setFrame(QSize(12, 12));
        headerRow->addWidget(chevron);
        headerRow->addWidget(new MCPStatusDot(8, dotColor));
        auto *name = new TextLabel(serverName, toolsPageFont(TextStyle::callout, QFont::Medium), SettingsColors::primaryText);
        name->setWordWrap(false);
        headerRow->addWidget(name);
        if (builtIn)
            headerRow->addWidget(mcpBadge(QStringLiteral("Built-in"), mcpIndigo, mcpIndigo.opacity(0.12), 6, 2));
        headerRow->addWidget(new TextLabel(serverCountText(group), toolsPageFont(TextStyle::caption), SettingsColors::tertiaryText));
        headerRow->addStretch();
        // The ids are collected from the filtered group and copied into both handlers, so the
        // buttons act on the listed tools only. If the search leaves 2 of a server's 5 tools,
        // "Enable" passes those 2.
        QStringList ids;
        for (const MCPToolWithServer &tool : group)
            ids.append(mcpToolId(tool));
        if (!builtIn) {
            auto *enable = mcpTextButton(QStringLiteral("Enable"), toolsPageFont(TextStyle::caption2, QFont::Medium), ThemeColors::accentText);
            auto *disable = mcpTextButton(QStringLiteral("Disable"), toolsPageFont(TextStyle::caption2, QFont::Medium),
                                          SettingsColors::secondaryText);
            // No redraw is requested here: the store's disabledMCPToolIdsChanged signal does that,
            // for the single switches below as well.
            connect(enable, &QAbstractButton::clicked, this, [this, ids] { m_store->enableMCPTools(ids); });
            connect(disable, &QAbstractButton::clicked, this, [this, ids] { m_store->disableMCPTools(ids); });
            m_buttons.insert(serverName + QStringLiteral("/Enable"), enable);
            m_buttons.insert(serverName + QStringLiteral("/Disable"), disable);
            auto *pair = hstack(8);
            pair->addWidget(enable);
            pair->addWidget(new TextLabel(QStringLiteral("•"), textStyle(TextStyle::caption2), SystemColors::tertiaryLabel));
            pair->addWidget(disable);
            headerRow->addLayout(pair);
        }
        header->setLayout(headerRow);
        connect(header, &QAbstractButton::clicked, this, [this, serverName] { toggleServer(serverName); });
        m_buttons.insert(serverName + QStringLiteral("/header"), header);
        column->addWidget(header);

        // Rows exist only for open groups, so the tools of a closed server have no entry among the
        // switches or the shown ids.
        if (expanded) {
            auto *tools = new RoundedPanel(SystemColors::primary.opacity(0.02), 0);
            auto *toolsColumn = vstack(0, QMargins(16, 0, 0, 0));
            for (qsizetype i = 0; i < group.size(); ++i) {
                const MCPToolWithServer &tool = group[i];
                const bool on = isMCPToolOn(tool);
                auto *row = hstack(14, padding(16, 12));
                row->addWidget(new ToolIconTile(QStringLiteral("puzzlepiece.extension.fill"), on));
                auto *texts = vstack(2);
                texts->addWidget(new TextLabel(tool.tool.name, toolsPageFont(TextStyle::callout, QFont::Medium),
                                               on ? SystemColors::primary : SystemColors::secondary));
                const QString description = tool.tool.description
                                                ? Tool::firstDescriptionLine(*tool.tool.description)
                                                : QStringLiteral("No description");
                auto *line = new TextLabel(description, toolsPageFont(TextStyle::caption), SettingsColors::tertiaryText);
                line->setMaxLines(1);
                texts->addWidget(line);
                row->addLayout(texts, 1);
                auto *toggle = new SettingsSwitch(ThemeColors::accent);
                toggle->setAccessibleName(tool.tool.name);
                toggle->setChecked(on);
                toggle->setEnabled(!builtIn);
                const QString id = mcpToolId(tool);
                // Switches of a built-in group are disabled and also left unconnected, so nothing
                // done to them reaches the store. For the others, the connection again follows
                // setChecked(), so drawing the row writes nothing.
                if (!builtIn)
                    connect(toggle, &QAbstractButton::toggled, this, [this, id](bool value) { m_store->setMCPToolEnabled(id, value); });
                m_switches.insert(id, toggle);
                m_shownIds.append(id);
                row->addWidget(toggle);
                toolsColumn->addLayout(row);
                if (i + 1 < group.size())
                    toolsColumn->addWidget(settingsRule(SettingsColors::divider, 72));
            }
            tools->setLayout(toolsColumn);
            column->addWidget(tools);
        }
        if (index + 1 < groups.size())
            column->addWidget(settingsRule(SettingsColors::divider));
    }
    list->setLayout(column);
    return list;
}

} // namespace tandro::ui
