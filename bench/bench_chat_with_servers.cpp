// The time to a usable chat with twenty tool servers against none: the
// application's window over a registry of its own and the stand-in backend,
// signed in and with a remembered project, started as the application starts
// it (the session check, then the tool servers), until the chat shows and
// takes input. The servers are the tests' small tool server, each its own
// process. Launches with and without servers alternate in one run. Counter
// `ratio`: the median time with servers over the median without; the goal is
// at most 1.2. Counter `servers_ready_ms`: the median time until all twenty
// answered, which may come after the chat is usable; `longest_stall_ms`, the
// median of the longest time the event loop was held while they started.
#include "access/APIService.h"
#include "access/TokenStore.h"
#include "app/AppDelegate.h"
#include "app/AuthenticationView.h"
#include "app/DependencyContainer.h"
#include "app/LaunchedDelegate.h"
#include "app/RegistryFixture.h"
#include "app/RootView.h"
#include "standin/StandinBackend.h"
#include "store/MCPServerRepository.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "toolserver/MCPClientService.h"
#include "toolserver/MCPServerConnection.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/XcodeWelcomeView.h"
#include "ui/common/AuthFormWidgets.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <vector>

using namespace tandro;

namespace {

constexpr int serverCount = 20;
#ifdef TANDRO_FAKE_MCP_SERVER
constexpr char fakeServer[] = TANDRO_FAKE_MCP_SERVER;
#else
constexpr char fakeServer[] = "";
#endif

// The application's window over a registry of its own, started as the
// application starts it once its first frame is painted.
struct LaunchedApp {
    test::RegistryFixture fixture;
    std::unique_ptr<DependencyContainer> container;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<RootView> root;

    LaunchedApp(const QString &backendURL, const std::optional<std::pair<QString, QString>> &tokens,
                const std::function<void(ServiceRegistry &)> &beforeStart = {})
    {
        ServiceRegistry &registry = *fixture.registry;
        registry.apiService().registerBuilder([backendURL](ServiceRegistry &r) {
            return std::make_shared<APIService>(backendURL, r.tokenStore().resolve());
        });
        if (tokens)
            test::runSync(registry.tokenStore().resolve()->saveTokens(tokens->first, tokens->second));
        test::LaunchedDelegate launched = test::launchDelegate(registry);
        container = std::move(launched.container);
        delegate = std::move(launched.delegate);
        if (beforeStart)
            beforeStart(registry);
        root = std::make_unique<RootView>(*container, *delegate, launched.options);
        root->resize(440, 820);
        root->show();
    }
    ~LaunchedApp()
    {
        root.reset();
        delegate->applicationWillTerminate();
        test::spinUntil([] { return false; }, 200); // the servers' ends
    }

    // What the application does once its first frame is painted
    // (TandroApp::startAfterFirstFrame): the session check, then the tool
    // servers once it has shown its screen.
    void startAfterFirstFrame()
    {
        root->start();
        root->startToolServersWhenShown();
    }
    ui::ChatView *chat() const { return root->findChild<ui::ChatView *>(); }
    bool chatUsable() const
    {
        const ui::ChatView *view = chat();
        return view && view->isVisible() && view->isShowingChat();
    }
};

// Signs in through the window and chooses the project, so that the next
// launches start signed in with the project remembered; gives the tokens.
std::optional<std::pair<QString, QString>> signInOnce(const QString &backendURL, const QString &project)
{
    LaunchedApp app(backendURL, std::nullopt);
    app.startAfterFirstFrame();
    if (!test::spinUntil([&] { return app.root->authenticationView() != nullptr; }, 10000))
        return std::nullopt;
    AuthenticationView *view = app.root->authenticationView();
    QTest::keyClicks(view->emailField()->entry(), QStringLiteral("new@example.com"));
    QTest::keyClicks(view->passwordField()->entry(), QStringLiteral("anything"));
    QTest::mouseClick(view->submitButton(), Qt::LeftButton);
    if (!test::spinUntil([&] { return app.chat() != nullptr; }, 10000))
        return std::nullopt;
    ui::XcodeWelcomeView *welcome = app.chat()->welcomeView();
    if (!test::spinUntil([&] { return welcome->isVisible(); }, 10000))
        return std::nullopt;
    welcome->setProjectChooser([project](QWidget *, std::function<void(std::optional<QString>)> done) { done(project); });
    QTest::mouseClick(welcome->selectProjectButton(), Qt::LeftButton);
    if (!test::spinUntil([&] { return app.chatUsable(); }, 10000))
        return std::nullopt;
    TokenStore &store = *app.fixture.registry->tokenStore().resolve();
    return std::pair{*test::runSync(store.getAccessToken()), *test::runSync(store.getRefreshToken())};
}

struct Launch {
    double usableMs = 0;
    double serversReadyMs = 0;
    double longestStallMs = 0;
};

// One launch: from the window's creation to a usable chat, with `servers`
// tool servers stored and enabled (removed again afterwards).
std::optional<Launch> launch(const QString &backendURL, const std::pair<QString, QString> &tokens, int servers)
{
    QElapsedTimer timer;
    std::vector<QUuid> added;
    bool serversDone = false;
    std::optional<LaunchedApp> app;
    app.emplace(backendURL, tokens, [&](ServiceRegistry &registry) {
        MCPClientService *client = registry.mcpClientService().resolve().get();
        QObject::connect(client, &MCPClientService::isStartingChanged, client, [client, &serversDone] {
            if (!client->isStarting())
                serversDone = true;
        });
        auto repository = registry.mcpServerRepository().resolve();
        for (int i = 0; i < servers; ++i)
            added.push_back(test::runSync(repository->addServer(QStringLiteral("bench server %1").arg(i),
                                                                QString::fromUtf8(fakeServer), {}, {},
                                                                std::nullopt, false))
                                .id);
        timer.start(); // the window is made after this
    });
    // The first frame, then what follows it.
    QCoreApplication::processEvents();
    app->startAfterFirstFrame();
    std::optional<Launch> result;
    if (test::spinUntil([&] { return app->chatUsable(); }, 20000)) {
        Launch figures;
        figures.usableMs = double(timer.nsecsElapsed()) / 1e6;
        // The longest the event loop was held while the servers started: the
        // gap between two turns of a timer that asks for every turn.
        QElapsedTimer sinceTurn;
        sinceTurn.start();
        double longestStall = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, double(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
        });
        heartbeat.start(0);
        auto client = app->fixture.registry->mcpClientService().resolve();
        const auto allReady = [&] {
            const auto &connections = client->serverConnections();
            return serversDone && std::count_if(connections.cbegin(), connections.cend(), [](const auto &c) {
                       return c->state().isReady();
                   }) >= servers;
        };
        if (test::spinUntil(allReady, 20000)) {
            figures.serversReadyMs = double(timer.nsecsElapsed()) / 1e6;
            figures.longestStallMs = longestStall;
            result = figures;
        }
    }
    auto repository = app->fixture.registry->mcpServerRepository().resolve();
    for (const QUuid &id : added)
        test::runSync(repository->deleteServer(id));
    app.reset();
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_UsableChatWithToolServers(benchmark::State &state)
{
#ifndef TANDRO_FAKE_MCP_SERVER
    state.SkipWithError("built without the tests' tool server");
    return;
#endif
    standin::StandinBackend backend({});
    QTemporaryDir project;
    const std::optional<std::pair<QString, QString>> tokens = signInOnce(backend.url(), project.path());
    if (!tokens) {
        state.SkipWithError("could not sign in and choose the project");
        return;
    }
    // One launch of each to warm the caches.
    launch(backend.url(), *tokens, 0);
    launch(backend.url(), *tokens, serverCount);
    std::vector<double> without;
    std::vector<double> with;
    std::vector<double> ready;
    std::vector<double> stalls;
    for (auto _ : state) {
        const std::optional<Launch> bare = launch(backend.url(), *tokens, 0);
        const std::optional<Launch> served = launch(backend.url(), *tokens, serverCount);
        if (!bare || !served) {
            state.SkipWithError("the chat never became usable, or the servers never all answered");
            return;
        }
        without.push_back(bare->usableMs);
        with.push_back(served->usableMs);
        ready.push_back(served->serversReadyMs);
        stalls.push_back(served->longestStallMs);
        state.SetIterationTime(served->usableMs / 1000);
    }
    state.counters["none_ms"] = median(without);
    state.counters["servers_ms"] = median(with);
    state.counters["servers_ready_ms"] = median(ready);
    state.counters["longest_stall_ms"] = median(stalls);
    state.counters["ratio"] = median(with) / median(without);
}
BENCHMARK(BM_UsableChatWithToolServers)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    tandro::test::isolateEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
