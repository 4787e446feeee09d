// Tests of the tool-server pages with real server processes: add to remove, focus kept on rebuilt rows, logs.
#include "../common/Screenshot.h"
#include "agent/StoreAdapters.h"
#include "agent/ToolSettingsStore.h"
#include "agent/tools/ToolErrors.h"
#include "agent/tools/ToolExecutor.h"
#include "base/AppPaths.h"
#include "store/MCPServerRepository.h"
#include "store/ToolSettingsRepository.h"
#include "support/KeychainInMemory.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "toolserver/MCPClientService.h"
#include "toolserver/MCPLogger.h"
#include "ui/settings/AgentToolsView.h"
#include "ui/settings/MCPAddServerSheet.h"
#include "ui/settings/MCPGalleryServerForm.h"
#include "ui/settings/MCPServerLogsSheet.h"
#include "ui/settings/MCPServersView.h"
#include "ui/settings/SettingsWidgets.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QScrollArea>
#include <QTest>

#include <ctime>

#include <csignal>

namespace mcp_server_pages_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// The path comes from the build as a macro that must be a plain string literal, since
// QStringLiteral needs one. The tests rely on this program offering exactly seven tools, among
// them echo.
const QString fakeServer = QStringLiteral(TANDRO_FAKE_MCP_SERVER);

// Signal 0 delivers nothing and only asks whether the process can be signalled. The guard on the
// pid matters because kill treats 0 and negative values as process groups, so 0 for "no process"
// would otherwise look alive. An exited child still counts as alive until it is reaped.
bool pagesProcessAlive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

// QVERIFY returns from this helper alone: a null button marks the test as failed, but the calling
// test goes on with its next line.
void clickOn(QAbstractButton *button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// The switched-off tool-server tools live in the preferences, which outlive a test.
bool forgetSwitchedOffTools()
{
    // Returns true only so that the removal can run as a member initialiser of ToolServerWorld.
    appPaths::openPreferences()->remove(ToolSettingsStore::disabledMCPToolsKey);
    return true;
}

// The real store, keychain stand-in, tool settings and tool-server client.
struct ToolServerWorld {
    // Must stay the first member. Members are initialised in the order they are declared, so the
    // stored key is gone before toolSettings below is created and starts to load. The value itself
    // is not read.
    bool clean = forgetSwitchedOffTools();
    // Declared ahead of the repository, the tool rows and the service, which are all built on its
    // context. Destruction runs in reverse, so the store goes after them.
    test::StoreFolderFixture store;
    std::shared_ptr<MCPServerRepository> repository{
        std::make_shared<MCPServerSwiftDataRepository>(store.context(), std::make_shared<InMemoryKeychainService>())};
    ToolSettingsSwiftDataRepository toolRows{store.context()};
    std::shared_ptr<ToolSettingsStore> toolSettings{
        std::make_shared<ToolSettingsStore>(std::make_shared<ToolSettingsRepositoryAdapter>(toolRows))};
    // Counts bridge probes from the service and from the pages alike, since both are handed the
    // same probe(). The first test uses it to show that the answer is cached.
    int probes = 0;
    std::shared_ptr<MCPClientService> service;

    ToolServerWorld()
    {
        MCPClientService::Options options;
        // Stopping and restarting are kept to fractions of a second, well inside the 5 and 10
        // second limits that the tests poll with.
        options.connection.transport.stopGrace = std::chrono::milliseconds(200);
        options.restartDelay = std::chrono::milliseconds(50);
        // The probe captures this, as does the one in services(), so a world must stay where it
        // was built and outlive its service and pages. The tests declare the world first for that
        // reason.
        service = std::make_shared<MCPClientService>(*repository, [this] { return probe(); },
                                                     MCPClientService::savingTo(store.context()), options);
        // The settings finish loading through the event loop. Waiting here means that a test
        // starts from the loaded switches and not from a state that changes under it.
        test::spinUntil([this] { return toolSettings->isLoaded(); }, 5000);
    }
    // The destructor body runs before any member is destroyed, so the servers are shut down while
    // the repository and the store still exist.
    ~ToolServerWorld() { test::runSync(service->shutdown()); }

    // Stands in for the check of the editor's bridge and reports it as absent, which the add sheet
    // shows as "Unavailable".
    QCoro::Task<bool> probe()
    {
        ++probes;
        co_return false;
    }

    SettingsServices services()
    {
        SettingsServices s;
        s.toolSettingsStore = toolSettings;
        s.mcpServerRepository = repository;
        s.mcpClientService = service;
        s.mcpBridgeProbe = [this] { return probe(); };
        return s;
    }

    // Gives 0 when the server has no connection. That value also differs from any earlier pid, so
    // a test waiting for a new process must check for a value above 0 as well.
    qint64 pid(const QUuid &id) const
    {
        const auto connection = service->serverConnection(id);
        return connection ? connection->connection().processId() : 0;
    }
};

// Adds a server through the add sheet's manual form, as a user does.
QUuid addByHand(MCPServersView &page, const QString &name, const QString &command, const QString &args = {})
{
    // Gives a null id when the sheet does not open or the list stays empty. Otherwise it gives the
    // id of the last row, so it relies on a new server being appended to the end of the list.
    page.showAddSheet();
    AddServerSheet *sheet = page.addSheet();
    if (!sheet)
        return {};
    // The sheet opens on the gallery tab, so the manual form has to be chosen before its fields
    // can be typed into.
    sheet->selectTab(AddServerTab::manual);
    QTest::keyClicks(sheet->serverNameField(), name);
    QTest::keyClicks(sheet->commandField(), command);
    QTest::keyClicks(sheet->argumentsField(), args);
    clickOn(sheet->addServerButton());
    // The sheet closing is the sign that the entry was accepted. Connecting goes on afterwards, so
    // callers poll the row's text for the status.
    test::spinUntil([&] { return !page.addSheet(); }, 2000);
    return page.viewModel().servers().isEmpty() ? QUuid() : page.viewModel().servers().last().id;
}

} // namespace

// Each test that needs servers builds its own ToolServerWorld, so stores and processes are not
// shared between tests. Server work arrives through the event loop, which is why results are
// polled with spinUntil and a time limit and not checked straight after the action. QtTest runs
// the private slots in the order they are declared, with init() before each test.
class MCPServerPagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The sink takes every message and drops it, which keeps the log lines of the server
        // processes out of the test output for the whole run.
        MCPLogger::setSink([](MCPLogger::Level, const QString &, const QString &) {});
    }

    // The bridge answer is cached for the whole process, not per page. Without this reset, an
    // earlier test's answer would be reused and the probe count in the first test would depend on
    // the order of the tests.
    void init() { MCPServersView::resetBridgeCache(); }

    void pageRunsRealServersFromAddToRemove()
    {
        ToolServerWorld world;
        MCPServersView page(world.services());
        page.resize(640, 600);
        // The spy has to exist before show(), because the page may start during that call. The
        // check below accepts a signal that has already come, since wait() only notices a new one.
        QSignalSpy started(&page, &MCPServersView::started);
        page.show();
        QVERIFY(!started.isEmpty() || started.wait(5000));
        QVERIFY(page.isEmptyStateShown());
        // An empty page offers its add button in the middle only. The header button appears once
        // there is a server, as checked further down.
        QVERIFY(!page.headerAddButton());
        clickOn(page.emptyAddButton());
        QVERIFY(page.addSheet());
        QCOMPARE(page.addSheet()->selectedTab(), AddServerTab::gallery);
        QCOMPARE(page.addSheet()->builtInBadgeText(), QStringLiteral("Unavailable"));
        QVERIFY(page.addSheet()->isRequirementsNoteShown());
        clickOn(page.addSheet()->closeButton());
        QVERIFY(!page.addSheet());

        // Added by hand: Connecting, then Connected with its tools.
        QStringList seen;
        // Records the status texts at every change. "Connecting..." can come and go between two
        // polls of spinUntil, so polling the row could miss it.
        connect(&page.viewModel(), &MCPServersViewModel::serversChanged, &page, [&] {
            for (const MCPServerUIModel &row : page.viewModel().servers())
                seen.append(mcpRowStatusText(row.status));
        });
        const QUuid id = addByHand(page, QStringLiteral("fake"), fakeServer);
        QVERIFY(!id.isNull());
        QVERIFY(test::spinUntil([&] { return page.rowText(id) == QStringLiteral("fake Connected • 7 tools"); }, 10000));
        QVERIFY(seen.contains(QStringLiteral("Connecting...")));
        QVERIFY(!page.isEmptyStateShown() && page.headerAddButton());

        // The menu of a row added by hand ends with Remove; no badge.
        QMenu *menu = page.rowMenu(id);
        QStringList actions;
        for (QAction *action : menu->actions())
            actions.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        // The order matters as well as the content: the removal below triggers the last action of
        // this menu.
        QCOMPARE(actions, (QStringList{"View Logs", "Restart", "-", "Remove"}));

        // Restart: a new process, connected again.
        const qint64 first = world.pid(id);
        page.restartServer(id);
        // During the restart there may be no process, and pid() is then 0, which already differs
        // from the first pid. Only a different pid above 0 proves that a new process runs.
        QVERIFY(test::spinUntil([&] { return world.pid(id) != first && world.pid(id) > 0; }, 10000));
        QVERIFY(test::spinUntil([&] { return page.rowText(id).contains(QStringLiteral("Connected")); }, 10000));
        // A new pid does not show that the old process ended, so its exit is checked on its own.
        QVERIFY(test::spinUntil([&] { return !pagesProcessAlive(first); }, 5000));

        // A server that exits at once.
        const QUuid broken = addByHand(page, QStringLiteral("gone"), QStringLiteral("/bin/false"));
        // Only the start of the text is compared, because the reason after "Error: " is left open
        // here.
        QVERIFY(test::spinUntil([&] { return page.rowText(broken).startsWith(QStringLiteral("gone Error: ")); }, 10000));

        // Remove: stopped, then deleted.
        const qint64 running = world.pid(id);
        QVERIFY(pagesProcessAlive(running));
        page.rowMenu(id)->actions().last()->trigger();
        QVERIFY(test::spinUntil([&] { return !pagesProcessAlive(running); }, 5000));
        // The one row left is the broken server "gone". The store is asked as well, so that a row
        // missing from the view but still saved would be caught.
        QVERIFY(test::spinUntil([&] { return page.viewModel().servers().size() == 1; }, 2000));
        QCOMPARE(test::runSync(world.repository->getAllServers()).size(), 1);

        // A second page of the process asks the bridge no more.
        MCPServersView again(world.services());
        // start() is run to its end directly, without showing the page. The count stays at 1
        // although the service and two pages all hold the probe.
        test::runSync(again.start());
        QCOMPARE(world.probes, 1);
    }

    // The rows are built anew when a status changes: the row the user is on
    // keeps the focus.
    void aFocusedRowKeepsTheFocusWhenRebuilt()
    {
        ToolServerWorld world;
        MCPServersView page(world.services());
        test::runSync(page.start());
        const QUuid id = addByHand(page, QStringLiteral("fake"), fakeServer);
        QVERIFY(test::spinUntil([&] { return page.rowText(id).contains(QStringLiteral("Connected")); }, 10000));
        page.show();
        page.activateWindow();
        // hasFocus() is true only in the active window, so the test has to wait for activation
        // before it can check the focus.
        QVERIFY(QTest::qWaitForWindowActive(&page));
        // The focus is set again at every poll and not just once, because a late status change may
        // rebuild the row and replace the button between two polls.
        QVERIFY2(test::spinUntil([&] {
                     page.rowButton(id)->setFocus();
                     return page.rowButton(id)->hasFocus();
                 }, 5000),
                 qPrintable(QStringLiteral("visible %1, policy %2").arg(page.rowButton(id)->isVisible()).arg(int(page.rowButton(id)->focusPolicy()))));
        // A QPointer turns null when its widget is deleted. This is how the wait below tells a
        // rebuilt row from the old button that simply never lost the focus.
        const QPointer<QAbstractButton> before = page.rowButton(id);
        page.restartServer(id);
        const bool ok = test::spinUntil([&] { return !before && page.rowButton(id) && page.rowButton(id)->hasFocus(); }, 10000);
        QVERIFY2(ok, qPrintable(QStringLiteral("rebuilt %1, focus %2").arg(!before).arg(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() + QStringLiteral(" ") + QApplication::focusWidget()->accessibleName() : QStringLiteral("none"))));
    }

    // A sheet over the page has just closed and the window manager has not
    // activated the page again: its row, the focus it gets back, survives a
    // rebuild (a new server's status coming in).
    void aRowGivenTheFocusInAnInactiveWindowKeepsItWhenRebuilt()
    {
        ToolServerWorld world;
        MCPServersView page(world.services());
        test::runSync(page.start());
        const QUuid id = addByHand(page, QStringLiteral("fake"), fakeServer);
        QVERIFY(test::spinUntil([&] { return page.rowText(id).contains(QStringLiteral("Connected")); }, 10000));
        page.show();
        // A second window takes the activation away from the page, which puts the page in the
        // state it has just after a sheet closes.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        page.rowButton(id)->setFocus(Qt::OtherFocusReason);
        // In an inactive window setFocus() only sets which child will get the focus, and
        // hasFocus() stays false. The test therefore compares the page's focusWidget() until the
        // page is activated again.
        QCOMPARE(page.focusWidget(), page.rowButton(id));
        const QPointer<QAbstractButton> before = page.rowButton(id);
        page.restartServer(id);
        QVERIFY(test::spinUntil([&] { return !before && page.rowButton(id) && page.focusWidget() == page.rowButton(id); },
                                10000));
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        // Activating the window hands the real focus to the remembered child, which must now be
        // the rebuilt button.
        QVERIFY(test::spinUntil([&] { return page.rowButton(id)->hasFocus(); }, 5000));
    }

    void logSheetFollowsClearsAndRestarts()
    {
        ToolServerWorld world;
        MCPServersView page(world.services());
        test::runSync(page.start());
        const QUuid id = addByHand(page, QStringLiteral("fake"), fakeServer);
        QVERIFY(test::spinUntil([&] { return page.rowText(id).contains(QStringLiteral("Connected")); }, 10000));
        page.show();

        clickOn(page.rowButton(id)); // the row opens its log
        MCPServerLogsSheet *sheet = page.logsSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->statusText(), QStringLiteral("Connected"));
        // There is no refreshNow() here, so this also shows that the open sheet picks up entries
        // by itself.
        QVERIFY(test::spinUntil([&] { return sheet->shownMessages().contains(QStringLiteral("Loaded 7 tools")); }, 2000));

        clickOn(sheet->clearButton());
        // Clearing leaves one entry that says so, not an empty log. Refreshing at each poll saves
        // waiting for the sheet's own redraw.
        QVERIFY(test::spinUntil([&] {
            sheet->refreshNow();
            return sheet->shownMessages() == QStringList{QStringLiteral("Logs cleared")};
        }, 2000));

        QStringList states;
        // Collects the status at each change, since "Reconnecting..." may last too short a time
        // for the polling below. The sheet is the context object, so the connection ends when the
        // sheet is destroyed.
        connect(world.service.get(), &MCPClientService::connectionsChanged, sheet, [&] {
            sheet->refreshNow();
            states.append(sheet->statusText());
        });
        clickOn(sheet->restartButton());
        QVERIFY(test::spinUntil([&] {
            sheet->refreshNow();
            // Right after the click the status can still be the old "Connected". Asking for at
            // least one recorded change keeps the wait from ending before the restart has begun.
            return sheet->statusText() == QStringLiteral("Connected") && !states.isEmpty();
        }, 10000));
        QVERIFY(states.contains(QStringLiteral("Reconnecting...")));
        QCOMPARE(page.logsSheet(), sheet); // still open

        // Two clicks bring the switch back to where it was, so the check after them also shows
        // that following the end is on from the start.
        clickOn(sheet->autoScrollButton());
        clickOn(sheet->autoScrollButton());
        QVERIFY(sheet->autoScroll());
        clickOn(sheet->closeButton());
        QVERIFY(!page.logsSheet());
    }

    // A server that floods its log: the sheet redraws once per frame, keeps
    // at most the newest entries and keeps following the end at the cap.
    void floodingServerLeavesTheLogSheetResponsive()
    {
        ToolServerWorld world;
        MCPServersView page(world.services());
        test::runSync(page.start());
        const QUuid id = addByHand(page, QStringLiteral("flood"), fakeServer, QStringLiteral("--flood"));
        QVERIFY(test::spinUntil([&] { return page.rowText(id).contains(QStringLiteral("Connected")); }, 10000));
        page.openLogs(id);
        MCPServerLogsSheet *sheet = page.logsSheet();
        sheet->resize(600, 500);
        sheet->show();
        // The measurement starts only when the log is full. From then on each new entry pushes out
        // an old one, which is the state the sheet has to cope with.
        QVERIFY(test::spinUntil([&] {
            const auto connection = world.service->serverConnection(id);
            return connection && connection->logs().size() == MCPServerConnection::maxLogEntries;
        }, 10000));
        const int before = sheet->refreshCount();
        QElapsedTimer timer;
        timer.start();
        int longestTurn = 0;
        // A turn's cost is the main thread's own processor time: a machine
        // busy with other work stretches the wall clock, not the work.
        const auto threadMs = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            // Whole seconds and nanoseconds are joined into milliseconds: 1 s and 250,000,000 ns
            // give 1000 + 250 = 1250.
            return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
        };
        // The loop runs for one second of wall time, while each turn is measured in processor
        // time. A turn that only waits for the system therefore adds almost nothing to
        // longestTurn.
        while (timer.elapsed() < 1000) {
            const qint64 turnStart = threadMs();
            QCoreApplication::processEvents();
            longestTurn = qMax(longestTurn, int(threadMs() - turnStart));
        }
        const int redraws = sheet->refreshCount() - before;
        // At least one redraw shows that the sheet is live. At most 80 in about a second means one
        // every 12.5 ms on average, so redraws must be bundled and not made per entry.
        QVERIFY2(redraws > 0 && redraws <= 80, qPrintable(QString::number(redraws)));
        QVERIFY2(longestTurn < 500, qPrintable(QString::number(longestTurn)));
        sheet->refreshNow();
        QVERIFY(sheet->shownMessages().size() <= MCPServerConnection::maxLogEntries);
        // Lets events posted by the refresh be handled before the scroll position is checked.
        QCoreApplication::processEvents();
        QVERIFY(sheet->isFollowingEnd());
    }

    void galleryPathAddsThenConnectsTheStoredServer()
    {
        ToolServerWorld world;
        // The services hold a plain pointer to this clock, so it is declared before the page and
        // outlives it.
        test::VirtualClock clock;
        SettingsServices services = world.services();
        services.clock = &clock;
        MCPServersView page(services);
        test::runSync(page.start());
        page.show();
        page.showAddSheet();
        QVERIFY(page.addSheet()->installButton(MCPGalleryServer::swiftLens));
        clickOn(page.addSheet()->installButton(MCPGalleryServer::swiftLens));
        QVERIFY(test::spinUntil([&] { return !page.addSheet(); }, 1000));
        // The form does not open together with the closing of the sheet but after a delay on the
        // clock. With virtual time this check can't race, because the delay ends only at the
        // advance() below.
        QVERIFY(!page.galleryForm());
        clock.advance(std::chrono::milliseconds(300));
        GalleryServerConfigWizard *form = page.galleryForm();
        QVERIFY(form);
        QCOMPARE(form->title(), QStringLiteral("Setup SwiftLens"));
        QVERIFY(form->isValid());
        QCOMPARE(form->commandLine(), QStringLiteral("uvx swiftlens@0.2.14"));
        clickOn(form->connectButton());
        QVERIFY(test::spinUntil([&] { return !page.galleryForm(); }, 1000));
        QCOMPARE(page.viewModel().servers().size(), 1);
        const MCPServerUIModel row = page.viewModel().servers().first();
        QCOMPARE(mcpRowBadge(row), QStringLiteral("Gallery"));
        // Connected by its id: the stored row's connection exists.
        QVERIFY(test::spinUntil([&] { return world.service->serverConnection(row.id) != nullptr; }, 5000));
        page.showAddSheet();
        QVERIFY(!page.addSheet()->installButton(MCPGalleryServer::swiftLens)); // installed now
    }

    // Add a server, switch one of its tools off on the tools page: the next
    // request neither offers it nor lets the executor run it.
    void switchedOffToolIsNeitherOfferedNorRun()
    {
        ToolServerWorld world;
        MCPServersView page(world.services());
        test::runSync(page.start());
        const QUuid id = addByHand(page, QStringLiteral("fake"), fakeServer);
        QVERIFY(test::spinUntil([&] { return world.service->allTools().size() == 7; }, 10000));

        AgentToolsView tools(world.toolSettings, world.service);
        tools.show();
        tools.selectSection(ToolSection::mcp);
        // One short wait runs the event loop, so that updates the page has queued are done before
        // its texts are read. The other qWait(1) calls serve the same end.
        QTest::qWait(1);
        QCOMPARE(tools.countText(), QStringLiteral("7 of 7 tools enabled"));
        clickOn(tools.button(QStringLiteral("header"), QStringLiteral("fake")));
        QVERIFY(test::spinUntil([&] { return tools.isExpanded(QStringLiteral("fake")) && !tools.shownToolIds().isEmpty(); }, 1000));
        // The identifier is built from the server's id and the tool's name, so the same tool on
        // another server has its own switch.
        const QString echoId = ToolSettingsStore::mcpToolIdentifier(id, QStringLiteral("echo"));
        SettingsSwitch *echo = tools.toolSwitch(echoId);
        QVERIFY(echo && echo->isChecked());
        echo->click(); // the switch may lie below the page's fold

        QVERIFY(world.toolSettings->disabledMCPToolIds().contains(echoId));
        QVERIFY(test::spinUntil([&] { return tools.countText() == QStringLiteral("6 of 7 tools enabled"); }, 1000));

        // Builds the offer from the same set of disabled ids that the page has just changed: seven
        // tools less echo leaves six.
        const MCPToolNames offered = MCPToolNames::build(world.service->allTools(), world.toolSettings->disabledMCPToolIds());
        QCOMPARE(offered.definitions().size(), 6);
        for (const auto &entry : offered.entries())
            QVERIFY(entry.toolName != QStringLiteral("echo"));

        ToolContext context;
        context.toolServers = world.service;
        context.mcpToolNames = offered;
        context.toolSwitches = std::make_shared<ToolSettingsSwitches>(*world.toolSettings);
        // The registry is empty, so the executor has no built-in tool that could answer the call
        // in place of the server's.
        ToolExecutor executor(std::make_unique<ToolRegistry>(), context);
        ToolCall call;
        call.id = QStringLiteral("c1");
        // The call uses the name echo would be offered under, made of mcp, the server's name and
        // the tool's name. It tests the executor by itself, as though the tool were asked for in
        // spite of not being offered.
        call.function = {QStringLiteral("mcp_fake_echo"), QStringLiteral("{}")};
        try {
            test::runSync(executor.execute(call));
            QFAIL("a switched-off tool ran");
        } catch (const ToolExecutorError &e) {
            // The kind is compared because another error, such as one for an unknown tool, would
            // not show that the switch was what stopped the call.
            QCOMPARE(e.kind(), ToolExecutorErrorKind::toolDisabled);
        }
    }

    void toolsPageCountsSearchesAndGroups()
    {
        ToolServerWorld world;
        AgentToolsView page(world.toolSettings, world.service);
        page.show();
        QCOMPARE(page.countText(), QStringLiteral("11 of 11 tools enabled"));
        clickOn(page.button(QStringLiteral("Disable All")));
        QTest::qWait(1);
        QCOMPARE(page.countText(), QStringLiteral("0 of 11 tools enabled"));
        // Checks the page's data and the widgets separately, as either one could be left behind by
        // the change.
        for (const Tool &tool : page.tools())
            QVERIFY(!tool.isEnabled && !page.toolSwitch(tool.id)->isChecked());
        clickOn(page.button(QStringLiteral("Enable All")));
        QTest::qWait(1);
        QCOMPARE(page.countText(), QStringLiteral("11 of 11 tools enabled"));

        page.searchField()->setText(QStringLiteral("file_tree")); // the id is not searched
        QTest::qWait(1);
        QCOMPARE(page.emptyTitle(), QStringLiteral("No tools found"));
        // The count covers the whole section and ignores the search, so it stays at 11 while no
        // tool is shown.
        QCOMPARE(page.countText(), QStringLiteral("11 of 11 tools enabled"));
        QVERIFY(page.searchField()->clearButton()->isVisibleTo(&page));
        clickOn(page.searchField()->clearButton());
        QTest::qWait(1);
        QCOMPARE(page.shownToolIds().size(), 11);
        page.selectSection(ToolSection::mcp);
        QTest::qWait(1);
        QCOMPARE(page.emptyTitle(), QStringLiteral("No MCP tools available"));

        // Two servers, groups sorted by name; a search narrows a group and
        // its Disable acts on the matching tools alone.
        for (const QString &name : {QStringLiteral("zeta"), QStringLiteral("Alpha")}) {
            const MCPServerEntity server = test::runSync(world.repository->addServer(name, fakeServer, {}, {}, std::nullopt, false));
            test::runSync(world.service->connect(server));
        }
        // Two copies of the same server give 2 × 7 = 14 tools.
        QVERIFY(test::spinUntil([&] { return world.service->allTools().size() == 14; }, 10000));
        QTest::qWait(1);
        QCOMPARE(page.shownGroups(), (QStringList{"Alpha", "zeta"}));
        page.searchField()->setText(QStringLiteral("xcodew"));
        QTest::qWait(1);
        const auto groups = page.mcpToolsByServer();
        QCOMPARE(groups.value(QStringLiteral("Alpha")).size(), 1);
        clickOn(page.button(QStringLiteral("Disable"), QStringLiteral("Alpha")));
        QCOMPARE(world.toolSettings->disabledMCPToolIds().size(), 1);
        QTest::qWait(1);
        // The group's count follows the search: its one matching tool is now off, hence 0/1. The
        // count for the section still takes in both servers, so it reads 14 − 1 = 13.
        QCOMPARE(page.serverCountText(page.mcpToolsByServer().value(QStringLiteral("Alpha"))), QStringLiteral("0/1 tools"));
        QCOMPARE(page.countText(), QStringLiteral("13 of 14 tools enabled"));
        QVERIFY(!page.isExpanded(QStringLiteral("Alpha")));
        // Two toggles must cancel out while a search is active, so that the group ends up closed
        // as it began.
        page.toggleServer(QStringLiteral("Alpha"));
        page.toggleServer(QStringLiteral("Alpha"));
        QVERIFY(!page.isExpanded(QStringLiteral("Alpha")));
        page.selectSection(ToolSection::builtin);
        QCOMPARE(page.searchField()->text(), QStringLiteral("xcodew")); // kept across sections
    }

    // Built in by the stored flag: a server merely named like the editor's own
    // gets ordinary switches; a flagged one keeps its tools on.
    void builtInServerIsDecidedByItsStoredFlag()
    {
        ToolServerWorld world;
        const MCPServerEntity named =
            test::runSync(world.repository->addServer(QStringLiteral("Xcode Native"), fakeServer, {}, {}, std::nullopt, false));
        // The last argument is the stored built-in flag. It is the only difference that should
        // matter here, since the other server carries the name that could mislead.
        const MCPServerEntity flagged =
            test::runSync(world.repository->addServer(QStringLiteral("Bridge"), fakeServer, {}, {}, std::nullopt, true));
        test::runSync(world.service->connect(named));
        test::runSync(world.service->connect(flagged));
        QVERIFY(test::spinUntil([&] { return world.service->allTools().size() == 14; }, 10000));
        // Both echo tools are put in the disabled set, so any difference between their switches
        // must come from the flag.
        world.toolSettings->disableMCPTools({ToolSettingsStore::mcpToolIdentifier(flagged.id, QStringLiteral("echo")),
                                             ToolSettingsStore::mcpToolIdentifier(named.id, QStringLiteral("echo"))});

        AgentToolsView page(world.toolSettings, world.service, world.repository);
        page.selectSection(ToolSection::mcp);
        // The page learns the flags from the repository it is given, and it is polled because they
        // may arrive after the page is built.
        QVERIFY(test::spinUntil([&] { return page.isBuiltInServer(flagged.id); }, 2000));
        QVERIFY(!page.isBuiltInServer(named.id));
        page.toggleServer(QStringLiteral("Bridge"));
        page.toggleServer(QStringLiteral("Xcode Native"));
        QTest::qWait(1);
        // Only the echo of the ordinary server counts as off. The flagged server's echo counts as
        // on although its id is in the disabled set; if the flag were ignored, the count would be
        // 12.
        QCOMPARE(page.countText(), QStringLiteral("13 of 14 tools enabled"));
        SettingsSwitch *locked = page.toolSwitch(ToolSettingsStore::mcpToolIdentifier(flagged.id, QStringLiteral("echo")));
        // A locked switch is shown as on and can't be operated, and its group has no Disable
        // button either.
        QVERIFY(locked && locked->isChecked() && !locked->isEnabled());
        QVERIFY(!page.button(QStringLiteral("Disable"), QStringLiteral("Bridge")));
        SettingsSwitch *open = page.toolSwitch(ToolSettingsStore::mcpToolIdentifier(named.id, QStringLiteral("echo")));
        QVERIFY(open && !open->isChecked() && open->isEnabled());
        QVERIFY(page.button(QStringLiteral("Disable"), QStringLiteral("Xcode Native")));
    }

    void screenshots()
    {
        ToolServerWorld world;
        MCPServersView page(world.services());
        page.resize(640, 620);
        test::runSync(page.start());
        const QUuid id = addByHand(page, QStringLiteral("fake"), fakeServer);
        QVERIFY(test::spinUntil([&] { return page.rowText(id).contains(QStringLiteral("Connected")); }, 10000));
        test::runSync(page.viewModel().addGalleryServer(MCPGalleryServer::xcodeBuild, {}));
        test::runSync(page.viewModel().addManualServer(QStringLiteral("gone"), QStringLiteral("/bin/false"), {}, {}));
        // Relies on "gone" having been added last. Its error row belongs in the picture, so the
        // page is saved only after the error has appeared.
        page.restartServer(page.viewModel().servers().last().id);
        QVERIFY(test::spinUntil([&] { return page.rowText(page.viewModel().servers().last().id).contains("Error"); }, 10000));
        QVERIFY(!test::saveScreenshots(&page, QStringLiteral("mcp-servers-page")).isEmpty());

        // With default services the page has no repository and no client, and it must still be
        // able to show itself.
        MCPServersView empty(SettingsServices{});
        empty.resize(640, 420);
        empty.show();
        QTest::qWait(1);
        test::saveScreenshots(&empty, QStringLiteral("mcp-servers-empty"));

        AddServerSheet sheet({QStringLiteral("xcodebuild")}, false);
        test::saveScreenshots(&sheet, QStringLiteral("mcp-add-gallery"));
        sheet.selectTab(AddServerTab::builtIn);
        test::saveScreenshots(&sheet, QStringLiteral("mcp-add-builtin"));
        sheet.selectTab(AddServerTab::manual);
        QTest::keyClicks(sheet.serverNameField(), QStringLiteral("github"));
        QTest::keyClicks(sheet.commandField(), QStringLiteral("npx"));
        QCOMPARE(sheet.argumentsPreviewText(), QStringLiteral("No arguments"));
        // The two spaces are deliberate: a run of spaces separates arguments once, so the preview
        // counts two and not an empty third. The angle quotes mark where each argument begins and
        // ends.
        QTest::keyClicks(sheet.argumentsField(), QStringLiteral("-y  @modelcontextprotocol/server-github"));
        QCOMPARE(sheet.argumentsPreviewText(),
                 u"2 arguments: \u2039-y\u203A \u2039@modelcontextprotocol/server-github\u203A"_qs);
        QTest::keyClicks(sheet.envKeyField(), QStringLiteral("GITHUB_TOKEN"));
        QTest::keyClicks(sheet.envValueField(), QStringLiteral("ghp_0123456789abcdefghij"));
        clickOn(sheet.addEnvButton());
        // The value typed above has 24 characters but is shown as 12 bullets, so the row gives
        // away neither the text nor its length.
        QCOMPARE(sheet.envRowTexts(), QStringList{QStringLiteral("GITHUB_TOKEN = ") + QString(12, QChar(0x2022))});
        QCOMPARE(sheet.envHeaderText(), QStringLiteral("1"));
        test::saveScreenshots(&sheet, QStringLiteral("mcp-add-manual"));

        GalleryServerConfigWizard form(MCPGalleryServer::xcodeBuild);
        test::saveScreenshots(&form, QStringLiteral("mcp-gallery-form"));
        // The exact command is in sight at the form's own size, outside the scrolled part.
        TextLabel *command = nullptr;
        // The label is found by its text, so the test does not need an accessor for it. It must
        // show exactly what commandLine() returns, without shortening.
        for (TextLabel *label : form.findChildren<TextLabel *>())
            if (label->text() == form.commandLine())
                command = label;
        QVERIFY(command);
        QVERIFY(command->isVisible());
        // Walks from the label up through all its parents. A scroll area anywhere on the way would
        // mean that the command could be scrolled out of view.
        for (QWidget *w = command; w; w = w->parentWidget())
            QVERIFY(!qobject_cast<QScrollArea *>(w));
        // Maps the label's corner into the form's coordinates and asks for the whole rectangle to
        // fit, so a command that is partly cut off fails too.
        QVERIFY(form.rect().contains(QRect(command->mapTo(&form, QPoint()), command->size())));

        page.openLogs(id);
        test::saveScreenshots(page.logsSheet(), QStringLiteral("mcp-log-sheet"));

        AgentToolsView tools(world.toolSettings, world.service, world.repository);
        tools.resize(640, 900);
        tools.show();
        QTest::qWait(1);
        test::saveScreenshots(&tools, QStringLiteral("agent-tools-builtin"));
        tools.selectSection(ToolSection::mcp);
        tools.toggleServer(QStringLiteral("fake"));
        QTest::qWait(1);
        // The first picture uses a taller window for the built-in list. The size is reduced only
        // after the server's group has been expanded and laid out.
        tools.resize(640, 700);
        test::saveScreenshots(&tools, QStringLiteral("agent-tools-mcp"));
    }
};

} // namespace mcp_server_pages_test

// The include after this line is needed because a class with Q_OBJECT is declared in a source
// file: its generated meta-object code has to be compiled as part of this same file.
TANDRO_TEST_GUI_MAIN(mcp_server_pages_test::MCPServerPagesTest)
#include "tst_mcp_server_pages.moc"
