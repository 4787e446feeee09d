// How the tool servers page builds its rows and menus, opens its sheets and keeps focus as statuses change.
#include "ui/settings/MCPServersView.h"

#include "base/Async.h"
#include "toolserver/MCPClientService.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/MCPAddServerSheet.h"
#include "ui/settings/MCPGalleryServerForm.h"
#include "ui/settings/MCPServerLogsSheet.h"
#include "ui/settings/MCPSettingsWidgets.h"

#include <QApplication>
#include <QMenu>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// Shows the tool servers as rows built from the view model and drives the sheets for adding a
// server and reading its log. Showing the page probes the bridge, loads the servers and copies
// live connection states into the view model; model, error, connection and tool changes then
// rebuild the whole page. Rows and menus therefore keep a server's id and look it up again when
// they act. Adding goes from the add sheet, with a delayed form for gallery entries, through the
// view model to a connect on the client service.
constexpr Duration galleryFormDelay = std::chrono::milliseconds(300);

// The first answer of the bridge probe in this process.
std::optional<bool> &cachedBridgeAvailability()
{
    // Empty until a probe has answered, which keeps "not asked yet" apart from an answer of false.
    // Being static, it is shared by all pages of the process.
    static std::optional<bool> answer;
    return answer;
}

FontSpec serversPageFont(TextStyle style, QFont::Weight weight = QFont::Normal)
{
    return textStyle(style, weight, FontDesign::rounded);
}

// Handed to each spawn on this page. It drops both strings, so what the page tells the user about
// errors comes from the view model's error message and the connection states.
void reportServersPageTask(const QString &, const QString &) {}

// Hides a sheet the page holds and lets it go once its own events are done.
template <class Sheet>
void dismissMCPSheet(QPointer<Sheet> &held)
{
    if (!held)
        return;
    // The holder is emptied before the sheet is hidden, so whatever hiding sets off already sees
    // no sheet, and a second dismissal returns at the top.
    Sheet *sheet = held;
    held = nullptr;
    sheet->hide();
    // Dismissals are started by the sheet's own signals. Deleting it directly would destroy the
    // sender while it is still emitting.
    sheet->deleteLater();
}

} // namespace

QString mcpRowStatusText(const MCPServerStatus &status)
{
    switch (status.kind) {
    case MCPServerStatus::Kind::connected:
        return QStringLiteral("Connected");
    case MCPServerStatus::Kind::connecting:
        return QStringLiteral("Connecting...");
    case MCPServerStatus::Kind::disconnected:
        return QStringLiteral("Not started");
    case MCPServerStatus::Kind::error:
        return QStringLiteral("Error: ") + status.message;
    }
    return {};
}

// The dot beside a row uses this. The last return covers a value outside the enumerators with the
// colour of a server that isn't started.
DynamicColor mcpRowStatusColor(const MCPServerStatus &status)
{
    switch (status.kind) {
    case MCPServerStatus::Kind::connected:
        return SystemColors::green;
    case MCPServerStatus::Kind::connecting:
        return SystemColors::orange;
    case MCPServerStatus::Kind::disconnected:
        return SystemColors::secondary;
    case MCPServerStatus::Kind::error:
        return SystemColors::red;
    }
    return SystemColors::secondary;
}

// Built-in wins when a row also has a gallery id. An empty text means the row gets no badge.
QString mcpRowBadge(const MCPServerUIModel &row)
{
    if (row.isBuiltIn)
        return QStringLiteral("Built-in");
    if (row.galleryId)
        return QStringLiteral("Gallery");
    return {};
}

// The client service may be null: the page then still lists servers, but without tool counts, logs
// or restarts. Nothing is loaded here; the first rebuild shows what the view model holds before
// the page is shown.
MCPServersView::MCPServersView(const SettingsServices &services, QWidget *parent)
    : QWidget(parent), m_services(services), m_service(services.mcpClientService),
      m_viewModel(new MCPServersViewModel(services.mcpServerRepository, this))
{
    auto *outer = vstack();
    auto *content = new QWidget;
    m_content = vstack(20, padding(0, 4));
    content->setLayout(m_content);
    auto *scroll = mcpScrollArea(content);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);
    setLayout(outer);

    connect(m_viewModel, &MCPServersViewModel::serversChanged, this, [this] { rebuild(); });
    connect(m_viewModel, &MCPServersViewModel::errorMessageChanged, this, [this] { rebuild(); });
    if (m_service)
        connect(m_service.get(), &MCPClientService::connectionsChanged, this, [this] {
            // New connections are linked first so that no change of theirs is missed, then their
            // present states are copied. The explicit rebuild is needed because tool counts are
            // read from the connections and a change in them need not touch the view model.
            rewatchConnections();
            syncServerStatuses();
            rebuild();
        });
    rewatchConnections();
    rebuild();
}

// The timer's callback captures the page and must not outlive it. The sheets are children and
// would be deleted by the base class anyway, but only after the page's members are gone. The log
// sheet refers to the service and the clock and may still cancel a timer on that clock, so it has
// to go while they are held here.
MCPServersView::~MCPServersView()
{
    if (m_galleryTimer)
        m_services.clock->cancel(m_galleryTimer);
    delete m_addSheet;
    delete m_galleryForm;
    delete m_logsSheet;
}

// The first answer is kept for the life of the process. A missing probe gives false without
// storing it, so a later call that has a probe can still ask.
QCoro::Task<bool> MCPServersView::checkMCPBridge(std::function<QCoro::Task<bool>()> probe)
{
    if (cachedBridgeAvailability())
        co_return *cachedBridgeAvailability();
    if (!probe)
        co_return false;
    const bool answer = co_await probe();
    // Two calls can both be waiting for a probe. The first to finish sets the answer and the other
    // returns that one, so callers don't end up with different results.
    if (!cachedBridgeAvailability())
        cachedBridgeAvailability() = answer;
    co_return *cachedBridgeAvailability();
}

void MCPServersView::resetBridgeCache() { cachedBridgeAvailability().reset(); }

// Runs on each show event, so coming back to the page loads the servers again. The cached bridge
// answer is not probed a second time.
void MCPServersView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    spawn(runStart(QPointer<MCPServersView>(this)), QStringLiteral("MCP servers page"), &reportServersPageTask);
}

QCoro::Task<void> MCPServersView::start() { return runStart(QPointer<MCPServersView>(this)); }

// Works through the guarded pointer because the page can be destroyed during either wait; after
// each one it is tested before it is used. The probe is copied out first so that the wait doesn't
// depend on the page.
QCoro::Task<void> MCPServersView::runStart(QPointer<MCPServersView> self)
{
    const std::function<QCoro::Task<bool>()> probe = self->m_services.mcpBridgeProbe;
    const bool available = co_await checkMCPBridge(probe);
    if (!self)
        co_return;
    self->m_bridgeAvailable = available;
    // The add sheet may have been opened while the probe was still running, with the value known
    // until then.
    if (self->m_addSheet)
        self->m_addSheet->setMCPBridgeAvailable(available);
    co_await self->m_viewModel->loadServers();
    if (!self)
        co_return;
    // The loaded rows get their live states before started() is emitted, so a listener finds the
    // statuses already copied.
    self->syncServerStatuses();
    Q_EMIT self->started();
}

void MCPServersView::rewatchConnections()
{
    // All links are dropped and made anew. A connection that stays in the service across a change
    // would otherwise be linked twice and have its signals handled twice.
    for (const QMetaObject::Connection &link : std::as_const(m_connectionLinks))
        disconnect(link);
    m_connectionLinks.clear();
    if (!m_service)
        return;
    for (const auto &connection : m_service->serverConnections()) {
        // A state is copied into the view model, and the page follows the model's signals from
        // there. Tool counts are not in the model but read by buildRow, so a change in the tools
        // below has to rebuild directly.
        m_connectionLinks.append(connect(connection.get(), &MCPServerConnection::stateChanged, this,
                                         [this] { syncServerStatuses(); }));
        m_connectionLinks.append(connect(connection.get(), &MCPServerConnection::toolsChanged, this, [this] { rebuild(); }));
    }
}

// Goes through the connections, not the rows, so a server without a connection keeps the status
// the view model already has for it.
void MCPServersView::syncServerStatuses()
{
    if (!m_service)
        return;
    for (const auto &connection : m_service->serverConnections())
        m_viewModel->setStatus(connection->id(), MCPServerStatus::of(connection->state()));
}

// No value means there is no service or no connection; zero means a connection that lists no
// tools. buildRow shows a count for neither.
std::optional<qsizetype> MCPServersView::toolCount(const MCPServerUIModel &row) const
{
    if (!m_service)
        return std::nullopt;
    const std::shared_ptr<MCPServerConnection> connection = m_service->serverConnection(row.id);
    if (!connection)
        return std::nullopt;
    return connection->tools().size();
}

// Returns a copy, which stays valid when the view model changes its list. Callers look the server
// up at the moment they act, as it may have been removed since the row or menu was built.
std::optional<MCPServerUIModel> MCPServersView::row(const QUuid &id) const
{
    for (const MCPServerUIModel &server : m_viewModel->servers())
        if (server.id == id)
            return server;
    return std::nullopt;
}

void MCPServersView::rebuild()
{
    // A row with the focus (a status that changed rebuilds the rows) keeps
    // it in its new form; so does the row this window gives the focus back
    // to when it is active again (a sheet just closed, the window manager
    // not yet done activating it).
    if (!m_focusRow) {
        // The window remembers its focus widget while it is inactive, when the application has
        // none. The application's focus widget is the fallback if the window's lies outside this
        // page.
        const QWidget *focus = window()->focusWidget();
        if (!focus || !isAncestorOf(focus))
            focus = QApplication::focusWidget();
        // Focus on something inside a row, such as its menu button, counts as focus on that row,
        // and the new row button receives it.
        for (auto row = m_rowButtons.cbegin(); focus && row != m_rowButtons.cend(); ++row)
            if (row.value() && (row.value() == focus || row.value()->isAncestorOf(focus)))
                m_focusRow = row.key();
    }
    // Has to follow the focus search, which compares with the old buttons. The maps and button
    // pointers are emptied along with the layout so that none of them still stands for a widget of
    // the previous build.
    mcpClearLayout(m_content);
    m_rowButtons.clear();
    m_rowTexts.clear();
    m_emptyAdd = m_headerAdd = m_dismiss = nullptr;

    m_content->addWidget(new TextLabel(
        QStringLiteral("Connect MCP servers to extend AI capabilities with custom tools and integrations."),
        serversPageFont(TextStyle::subheadline), SettingsColors::secondaryText));

    const QList<MCPServerUIModel> &servers = m_viewModel->servers();
    // Kept for isEmptyStateShown, which so describes the page as last built, not the view model as
    // it is now.
    m_emptyShown = servers.isEmpty();
    auto *card = new RoundedPanel(SettingsColors::surface, 16);
    card->setStroke(SettingsColors::cardBorder, 1);
    if (m_emptyShown) {
        auto *column = vstack(20, padding(40));
        auto *circle = new SettingsIconTile(QStringLiteral("puzzlepiece.extension"), ThemeColors::accent, 64, 28);
        setScaledFixedSize(circle, {64, 64});
        column->addWidget(circle, 0, Qt::AlignHCenter);
        auto *texts = vstack(8);
        auto *title = new TextLabel(QStringLiteral("No servers connected"), serversPageFont(TextStyle::headline, QFont::DemiBold),
                                    SettingsColors::primaryText);
        title->setAlignment(Qt::AlignCenter);
        texts->addWidget(title);
        auto *line = new TextLabel(QStringLiteral("Add your first MCP server to extend AI capabilities with custom tools."),
                                   serversPageFont(TextStyle::subheadline), SettingsColors::secondaryText);
        line->setAlignment(Qt::AlignCenter);
        // The width limit makes the sentence wrap into a narrow block, and the stretches on both
        // sides keep that block in the middle of the card.
        line->setMaximumWidth(300);
        auto *lineRow = hstack();
        lineRow->addStretch();
        lineRow->addWidget(line, 1);
        lineRow->addStretch();
        texts->addLayout(lineRow);
        column->addLayout(texts);
        auto *add = mcpFilledButton(QStringLiteral("plus"), 13, QStringLiteral("Add Server"),
                                    serversPageFont(TextStyle::callout, QFont::DemiBold), ThemeColors::textOnAccent,
                                    ThemeColors::accent, 24, 12, 8);
        add->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(add, &QAbstractButton::clicked, this, [this] { showAddSheet(); });
        m_emptyAdd = add;
        column->addWidget(add, 0, Qt::AlignHCenter);
        card->setLayout(column);
    } else {
        auto *column = vstack();
        auto *header = hstack(0, padding(20, 16));
        auto *connected = new TextLabel(QStringLiteral("Connected Servers"), serversPageFont(TextStyle::subheadline),
                                        SettingsColors::secondaryText);
        // Narrow at a large type: it wraps between its words.
        connected->setKeepsWordsWhole(true);
        header->addWidget(connected, 1);
        header->addStretch();
        auto *add = mcpFilledButton(QStringLiteral("plus"), 11, QStringLiteral("Add Server"),
                                    serversPageFont(TextStyle::caption, QFont::DemiBold), ThemeColors::textOnAccent,
                                    ThemeColors::accent, 14, 7, 5);
        add->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(add, &QAbstractButton::clicked, this, [this] { showAddSheet(); });
        m_headerAdd = add;
        header->addWidget(add);
        column->addLayout(header);
        auto *rule = new QWidget;
        auto *ruleRow = hstack(0, QMargins(16, 0, 16, 0));
        ruleRow->addWidget(settingsRule(SettingsColors::divider));
        rule->setLayout(ruleRow);
        column->addWidget(rule);
        for (qsizetype i = 0; i < servers.size(); ++i) {
            column->addWidget(buildRow(servers[i]));
            // Rules go between rows and not after the last one: three rows get two rules.
            if (i + 1 < servers.size())
                column->addWidget(settingsRule(SettingsColors::divider, 56));
        }
        card->setLayout(column);
    }
    m_content->addWidget(card);

    auto *trust = hstack(8, QMargins(4, 0, 4, 0));
    trust->addWidget(new SymbolView(QStringLiteral("checkmark.shield"), 12, SettingsColors::secondaryText));
    trust->addWidget(new TextLabel(QStringLiteral("Only connect to servers you trust. They can execute commands on your system."),
                                   serversPageFont(TextStyle::caption), SettingsColors::secondaryText),
                     1);
    m_content->addLayout(trust);

    // Cleared on each rebuild, so the text is empty again once the view model has no error.
    m_bannerText.clear();
    if (const std::optional<QString> &message = m_viewModel->errorMessage()) {
        m_bannerText = *message;
        auto *banner = new RoundedPanel(SettingsColors::error.opacity(0.08), 8);
        auto *row = hstack(8, padding(12));
        row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, SettingsColors::error));
        row->addWidget(new TextLabel(*message, serversPageFont(TextStyle::caption), SettingsColors::secondaryText), 1);
        auto *dismiss = mcpTextButton(QStringLiteral("Dismiss"), serversPageFont(TextStyle::caption, QFont::Medium),
                                      SettingsColors::error);
        connect(dismiss, &QAbstractButton::clicked, this, [this] {
            // Clearing the error makes the view model signal a change, and the rebuild that
            // follows removes this very button. The queued call lets the click finish first.
            QMetaObject::invokeMethod(this, [this] { m_viewModel->clearError(); }, Qt::QueuedConnection);
        });
        m_dismiss = dismiss;
        row->addWidget(dismiss);
        banner->setLayout(row);
        m_content->addWidget(banner);
    }
    m_content->addStretch();
    // The new buttons are in the map by now, so the row that had the focus, or one that was asked
    // for earlier, can be found.
    if (m_focusRow)
        focusServerRow(*m_focusRow);
}

// Works whether or not the row exists yet. Without a button the id stays in m_focusRow, and the
// rebuild that creates the row calls this again. A newer request replaces one still waiting.
void MCPServersView::focusServerRow(const QUuid &id)
{
    m_focusRow = id;
    QAbstractButton *button = m_rowButtons.value(id);
    if (!button)
        return; // when the rows are built
    // The request counts as met here, before the queued call, so a later rebuild goes by the real
    // focus again.
    m_focusRow.reset();
    // Once the new rows show; the row as it is then (the rows may have been
    // built anew meanwhile).
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (QAbstractButton *row = m_rowButtons.value(id))
                row->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

// Registers the new button and its text under the server's id, so it has to run after rebuild has
// emptied both maps. The texts inside are read once; a new status or tool count shows through
// another rebuild.
QWidget *MCPServersView::buildRow(const MCPServerUIModel &server)
{
    auto *button = new SettingsContentButton;
    button->setAccessibleName(server.name);
    auto *layout = hstack(14, padding(16, 14));
    auto *dot = new MCPStatusDot(8, mcpRowStatusColor(server.status));
    layout->addSpacing(8);
    layout->addWidget(dot);
    auto *texts = vstack(2);
    auto *nameRow = hstack(8);
    auto *name = new TextLabel(server.name, serversPageFont(TextStyle::callout, QFont::Medium), SettingsColors::primaryText);
    name->setWordWrap(false);
    nameRow->addWidget(name);
    const QString badge = mcpRowBadge(server);
    if (server.isBuiltIn)
        nameRow->addWidget(mcpBadge(badge, mcpIndigo, mcpIndigo.opacity(0.12), 6, 2));
    else if (!badge.isEmpty())
        nameRow->addWidget(mcpBadge(badge, ThemeColors::accent, ThemeColors::accent.opacity(0.12), 6, 2));
    nameRow->addStretch();
    texts->addLayout(nameRow);
    auto *statusRow = hstack(6);
    // Collects what the row shows, for the accessible description and for rowText. A connected
    // server with 3 tools gives "Connected • 3 tools".
    QString text = mcpRowStatusText(server.status);
    auto *status = new TextLabel(text, serversPageFont(TextStyle::caption), SettingsColors::tertiaryText);
    status->setMaxLines(1);
    statusRow->addWidget(status);
    const std::optional<qsizetype> tools = toolCount(server);
    if (tools && *tools >= 1) {
        const QString count = QString::number(*tools) + QStringLiteral(" tools");
        statusRow->addWidget(new TextLabel(QStringLiteral("•"), textStyle(TextStyle::caption), SystemColors::tertiaryLabel));
        statusRow->addWidget(new TextLabel(count, serversPageFont(TextStyle::caption), SettingsColors::tertiaryText));
        text += QStringLiteral(" • ") + count;
    }
    statusRow->addStretch();
    texts->addLayout(statusRow);
    layout->addLayout(texts, 1);
    auto *menuButton = mcpSymbolButton(QStringLiteral("ellipsis"), 14, SettingsColors::secondaryText);
    setScaledFixedSize(menuButton, {28, 28});
    menuButton->setAccessibleName(QStringLiteral("Actions for ") + server.name);
    // The handlers below keep the id and not the server, whose reference points to the view
    // model's list and may not last as long as the row.
    const QUuid id = server.id;
    connect(menuButton, &QAbstractButton::clicked, this, [this, id, menuButton] {
        // popup returns at once, unlike exec, so no call on the stack belongs to this row if a
        // rebuild removes it while the menu is open. The menu's parent is the page, so the menu
        // itself doesn't go with the row.
        if (QMenu *menu = rowMenu(id))
            menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    });
    layout->addWidget(menuButton);
    button->setLayout(layout);
    connect(button, &QAbstractButton::clicked, this, [this, id] { openLogs(id); });
    button->setAccessibleDescription(text);
    m_rowButtons.insert(id, button);
    // Name, badge and status are joined with single spaces, and a row without a badge gets no
    // double space: "Files Gallery Connected • 3 tools" or "Files Not started".
    m_rowTexts.insert(id, server.name + QStringLiteral(" ") + (badge.isEmpty() ? QString() : badge + QStringLiteral(" ")) + text);
    return button;
}

// Null when the server has gone. Each action passes the id on, and the method it calls looks the
// server up again, so a choice made after the server was removed does nothing.
QMenu *MCPServersView::rowMenu(const QUuid &id)
{
    const std::optional<MCPServerUIModel> server = row(id);
    if (!server)
        return nullptr;
    // One menu exists at a time, and an earlier one still there is deleted before the new one
    // takes its place.
    delete m_menu;
    m_menu = new QMenu(this);
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    m_menu->addAction(QStringLiteral("View Logs"), this, [this, id] { openLogs(id); });
    m_menu->addAction(QStringLiteral("Restart"), this, [this, id] { restartServer(id); });
    // Built-in servers get no Remove; removeServer checks the same again for callers that don't
    // come through the menu.
    if (!server->isBuiltIn) {
        m_menu->addSeparator();
        m_menu->addAction(QStringLiteral("Remove"), this, [this, id] { removeServer(id); });
    }
    return m_menu;
}

bool MCPServersView::isEmptyStateShown() const { return m_emptyShown; }
// Empty for a server that had no row at the last rebuild; rowButton gives null in the same case.
QString MCPServersView::rowText(const QUuid &id) const { return m_rowTexts.value(id); }
QString MCPServersView::bannerText() const { return m_bannerText; }
QAbstractButton *MCPServersView::rowButton(const QUuid &id) const { return m_rowButtons.value(id); }

// ---- sheets ----------------------------------------------------------------

AddServerSheet *MCPServersView::addSheet() const { return m_addSheet; }
// Null from the moment the form is dismissed, although the form itself lives on until its deferred
// deletion.
GalleryServerConfigWizard *MCPServersView::galleryForm() const { return m_galleryForm; }
MCPServerLogsSheet *MCPServersView::logsSheet() const { return m_logsSheet; }

void MCPServersView::showAddSheet()
{
    // An add sheet that is already open stays as it is, with whatever has been typed into it.
    if (m_addSheet)
        return;
    QSet<QString> installed;
    for (const MCPServerUIModel &server : m_viewModel->servers())
        if (server.galleryId)
            installed.insert(*server.galleryId);
    // The availability is what is known so far; runStart passes the answer on if it arrives while
    // the sheet is open.
    m_addSheet = new AddServerSheet(installed, m_bridgeAvailable, this);
    AddServerSheet *sheet = m_addSheet;
    // The sheet is the context of this link, so the link ends with it. The handler uses the
    // captured pointer because m_addSheet is already null while a dismissed sheet waits to be
    // deleted.
    connect(m_viewModel, &MCPServersViewModel::serversChanged, sheet, [this, sheet] {
        QSet<QString> ids;
        for (const MCPServerUIModel &server : m_viewModel->servers())
            if (server.galleryId)
                ids.insert(*server.galleryId);
        sheet->setInstalledServerIds(ids);
    });
    connect(m_addSheet, &AddServerSheet::cancelled, this, [this] { closeAddSheet(); });
    connect(m_addSheet, &AddServerSheet::galleryServerSelected, this,
            [this](MCPGalleryServer server) { selectGalleryServer(server); });
    connect(m_addSheet, &AddServerSheet::manualServerAdded, this,
            [this](const QString &name, const QString &command, const QStringList &args, const QMap<QString, QString> &env) {
                // The add goes on after the sheet has closed, so its result shows on the page and
                // not in the sheet. The task holds the page by a guarded pointer, as the page may
                // be closed before the add is done.
                spawn(connectWhenAdded(QPointer<MCPServersView>(this), m_viewModel->addManualServer(name, command, args, env)),
                      QStringLiteral("MCP manual add"), &reportServersPageTask);
                closeAddSheet();
            });
    m_addSheet->open();
}

void MCPServersView::closeAddSheet()
{
    dismissMCPSheet(m_addSheet);
}

// The entry is taken by value and copied into the callback, because the sheet that offered it is
// dismissed first. Choosing again within the 300 ms cancels the earlier timer, so one form opens,
// for the last choice.
void MCPServersView::selectGalleryServer(MCPGalleryServer server)
{
    closeAddSheet();
    if (m_galleryTimer)
        m_services.clock->cancel(m_galleryTimer);
    // The add sheet has gone by the time the form opens.
    m_galleryTimer = m_services.clock->callAfter(galleryFormDelay, [this, server] {
        // The timer has fired, so its id is cleared before anything else; the destructor and the
        // next choice would otherwise cancel an id that is spent.
        m_galleryTimer = 0;
        // A form still open from an earlier choice is dismissed before its pointer is overwritten,
        // or nothing here could close it any more.
        closeGalleryForm();
        m_galleryForm = new GalleryServerConfigWizard(server, this);
        connect(m_galleryForm, &GalleryServerConfigWizard::cancelled, this, [this] { closeGalleryForm(); });
        // The form hands over just the values, so the entry they belong to is the copy captured
        // here.
        connect(m_galleryForm, &GalleryServerConfigWizard::added, this, [this, server](const QMap<QString, QString> &env) {
            spawn(connectWhenAdded(QPointer<MCPServersView>(this), m_viewModel->addGalleryServer(server, env)),
                  QStringLiteral("MCP gallery add"), &reportServersPageTask);
            closeGalleryForm();
        });
        m_galleryForm->open();
    });
}

void MCPServersView::closeGalleryForm()
{
    dismissMCPSheet(m_galleryForm);
}

void MCPServersView::openLogs(const QUuid &id)
{
    const std::optional<MCPServerUIModel> server = row(id);
    if (!server || !m_service)
        return;
    // One log sheet is shown at a time, and the old one must be let go while m_logsSheet still
    // points to it.
    closeLogs();
    m_logsSheet = new MCPServerLogsSheet(*server, *m_service, *m_services.clock, this);
    connect(m_logsSheet, &MCPServerLogsSheet::dismissed, this, [this] { closeLogs(); });
    // Restarts by id, so the server's data is read from the view model at that time and not from
    // the copy the sheet was opened with.
    connect(m_logsSheet, &MCPServerLogsSheet::restartRequested, this, [this, id] { restartServer(id); });
    m_logsSheet->open();
}

void MCPServersView::closeLogs()
{
    dismissMCPSheet(m_logsSheet);
}

// ---- tasks -----------------------------------------------------------------

void MCPServersView::restartServer(const QUuid &id)
{
    const std::optional<MCPServerUIModel> server = row(id);
    if (!server || !m_service)
        return;
    // The service receives an entity made from the current row; the outcome comes back through its
    // connection signals.
    spawn(m_service->restart(server->unsavedEntity()), QStringLiteral("MCP restart"), &reportServersPageTask);
}

void MCPServersView::removeServer(const QUuid &id)
{
    const std::optional<MCPServerUIModel> server = row(id);
    if (!server || server->isBuiltIn)
        return;
    // Stopped first: a removal that then fails leaves the row with its server stopped.
    if (m_service)
        m_service->stop(id);
    spawn(m_viewModel->removeServer(*server), QStringLiteral("MCP remove"), &reportServersPageTask);
}

// Takes an add that has been started and waits for it, then moves the focus to the new row and
// connects its server. An add that yields no server ends here without connecting anything.
QCoro::Task<void> MCPServersView::connectWhenAdded(QPointer<MCPServersView> self,
                                                   QCoro::Task<std::optional<MCPServerUIModel>> add)
{
    // Taken before the wait. The shared pointer keeps the service alive while it connects, even if
    // the page is closed in the meantime.
    std::shared_ptr<MCPClientService> service = self ? self->m_service : nullptr;
    const std::optional<MCPServerUIModel> added = co_await std::move(add);
    // The server this add stored, not an older one of the same name and command.
    if (!self || !added || !service)
        co_return;
    // The user's work goes on with the new server: its row has the focus.
    self->focusServerRow(added->id);
    // Comes after the focus request, since connecting changes states and rebuilds the rows. A
    // request still waiting for its row is then met by the rebuild that creates it.
    co_await service->connect(added->unsavedEntity());
}

} // namespace tandro::ui
