// Tests of the analytics service: the events and their properties, login methods, the switch, batches.
#include "base/AppPaths.h"
#include "services/AnalyticsService.h"
#include "base/Async.h"
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include <QJsonArray>

using namespace tandro;

namespace {

// Records what the service hands to the analytics client.
class RecordingAnalyticsClient final : public AnalyticsClientProtocol {
public:
    // Names of the calls in the order they arrive, so a test can compare a whole sequence. Events
    // go to captured instead, so tracking does not disturb those sequences.
    QStringList calls;
    // Empty until setup() runs. The tests read it through ->, so configure() has to come before
    // those checks.
    std::optional<AnalyticsClientConfiguration> configuration;
    QJsonObject superProperties;
    QList<std::pair<QString, QJsonObject>> captured;
    QJsonObject identified;

    void setup(AnalyticsClientConfiguration c) override
    {
        calls << QStringLiteral("setup");
        configuration = c;
    }
    void optIn() override { calls << QStringLiteral("optIn"); }
    void optOut() override { calls << QStringLiteral("optOut"); }
    void registerSuperProperties(QJsonObject p) override
    {
        calls << QStringLiteral("register");
        superProperties = p;
    }
    void capture(QString event, QJsonObject properties) override { captured.append({event, properties}); }
    void identify(QString id, QJsonObject properties) override
    {
        calls << QStringLiteral("identify ") + id;
        identified = properties;
    }
    void flush() override { calls << QStringLiteral("flush"); }
};

// Empties the store before handing it out, so no switch, key or host left by an earlier test
// decides what the service does in the next one.
std::shared_ptr<QSettings> freshPreferences()
{
    std::shared_ptr<QSettings> preferences = appPaths::openPreferences();
    preferences->clear();
    return preferences;
}

void addEventRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("properties");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QJsonObject>("expected");
    // The values are streamed in the order of the columns above. Qt checks their types on the way,
    // but name and expectedName are both QString, so swapping those two would go unnoticed.
    const auto row = [](const char *label, const AnalyticsEvent &event, const char *name, const QJsonObject &expected) {
        QTest::newRow(label) << event.name() << event.properties() << QString::fromLatin1(name) << expected;
    };
    row("launch", AnalyticsEvent::appLaunched(), "app_launched", {});
    row("cold start", AnalyticsEvent::appColdStartCompleted(1234), "app_cold_start_completed", {{"duration_ms", 1234}});
    // The address is replaced as a whole, dotted local part and two-part domain included, while
    // the words around it stay. The login method is sent as its raw name, "apple".
    row("login failed", AnalyticsEvent::loginFailed(QStringLiteral("Bad password for ann.lee@example.co.uk"), LoginMethod::apple),
        "login_failed", {{"error", "Bad password for [email]"}, {"login_method", "apple"}});
    row("command", AnalyticsEvent::chatCommandUsed(QStringLiteral("/tests"), true), "chat_command_used",
        {{"command", "/tests"}, {"has_arguments", true}});
    row("images", AnalyticsEvent::chatImageAttached(2, 300), "chat_image_attached",
        {{"image_count", 2}, {"total_size_kb", 300}});
    row("message", AnalyticsEvent::chatMessageSent(12, false, true, QStringLiteral("m")), "chat_message_sent",
        {{"message_length", 12}, {"has_images", false}, {"has_mentions", true}, {"model_id", "m"}});
    row("screen without previous", AnalyticsEvent::screenViewed(QStringLiteral("chat"), std::nullopt), "screen_viewed",
        {{"screen_name", "chat"}, {"previous_screen", "none"}});
    row("screen with previous", AnalyticsEvent::screenViewed(QStringLiteral("settings"), QStringLiteral("chat")),
        "screen_viewed", {{"screen_name", "settings"}, {"previous_screen", "chat"}});
    row("terminated", AnalyticsEvent::appTerminated(12.5), "app_terminated", {{"session_duration_seconds", 12.5}});
    row("checkpoint", AnalyticsEvent::checkpointCreated(3, false), "checkpoint_created",
        {{"file_count", 3}, {"has_git_commit", false}});
    row("apply", AnalyticsEvent::codeApplyCompleted(1, 10, 4), "code_apply_completed",
        {{"file_count", 1}, {"lines_added", 10}, {"lines_removed", 4}});
    row("error shown", AnalyticsEvent::errorDisplayed(QStringLiteral("auth"), QStringLiteral("x@y.io left")),
        "error_displayed", {{"error_type", "auth"}, {"error_message", "[email] left"}});
    row("onboarding", AnalyticsEvent::onboardingStepCompleted(QStringLiteral("welcome"), 1), "onboarding_step_completed",
        {{"step_name", "welcome"}, {"step_number", 1}});
}

} // namespace

// The tests work at three depths: event objects alone, the service with a recording client, and
// the service with the real HTTP client posting to a local fake server.
class AnalyticsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void events_data() { addEventRows(); }
    void events()
    {
        QFETCH(QString, name);
        QFETCH(QJsonObject, properties);
        QFETCH(QString, expectedName);
        QFETCH(QJsonObject, expected);
        QCOMPARE(name, expectedName);
        QCOMPARE(properties, expected);
    }

    void loginMethods()
    {
        QCOMPARE(loginMethodFromRaw(QStringLiteral("google")), std::optional(LoginMethod::google));
        QVERIFY(!loginMethodFromRaw(QStringLiteral("Google")));
    }

    // Follows one service through on, off and on again, so later counts build on earlier steps. A
    // second service then starts with the switch stored as off.
    void switchAndConfiguration()
    {
        auto preferences = freshPreferences();
        auto client = std::make_shared<RecordingAnalyticsClient>();
        AnalyticsService service(preferences, client);
        // The store was just emptied, so this value was put there by the service's constructor.
        QCOMPARE(preferences->value(AnalyticsService::analyticsEnabledKey), QVariant(true)); // on until turned off

        preferences->setValue(AnalyticsConfiguration::apiKeyName, QString());
        // Set just around configure(), which reads it, and removed before the checks, since the
        // environment belongs to the whole process and noKeyNothingSent() depends on there being
        // no key.
        qputenv("TANDRO_ANALYTICS_API_KEY", "key-from-environment");
        service.configure();
        qunsetenv("TANDRO_ANALYTICS_API_KEY");
        QCOMPARE(client->configuration->apiKey, QStringLiteral("key-from-environment"));
        QCOMPARE(client->configuration->host, AnalyticsConfiguration::defaultHost);
        QCOMPARE(client->configuration->flushAt, 20);
        QVERIFY(client->configuration->captureApplicationLifecycleEvents);
        QVERIFY(!client->configuration->captureScreenViews);
        QVERIFY(!client->calls.contains(QStringLiteral("optOut")));
        QCOMPARE(client->superProperties, (QJsonObject{{"platform", AnalyticsService::platformName()}}));
        QCOMPARE(AnalyticsService::platformName(), QStringLiteral("Linux"));

        service.track(AnalyticsEvent::appLaunched());
        QCOMPARE(client->captured.size(), 1);

        // Turning off is passed on to the client as optOut. The service also holds back track()
        // and identify() itself; the recorder would note whatever reached it.
        service.setAnalyticsEnabled(false);
        service.track(AnalyticsEvent::appLaunched());
        service.identify(QStringLiteral("U"), {});
        QCOMPARE(client->captured.size(), 1);
        service.flush(); // flushes whatever the switch says
        // Looking at the last two entries also proves that identify() was held back: "identify U"
        // would otherwise stand between optOut and flush.
        QCOMPARE(client->calls.mid(client->calls.size() - 2), (QStringList{"optOut", "flush"}));

        service.setAnalyticsEnabled(true);
        service.track(AnalyticsEvent::appLaunched());
        QCOMPARE(client->captured.size(), 2);
        // The service's own platform wins over a caller's: "spoofed" goes in and "Linux" comes
        // out, while login_method passes unchanged.
        service.identify(QStringLiteral("U"), {{"login_method", "email"}, {"platform", "spoofed"}});
        QCOMPARE(client->identified, (QJsonObject{{"login_method", "email"}, {"platform", "Linux"}}));

        // Off at launch: still set up, then opted out.
        auto second = std::make_shared<RecordingAnalyticsClient>();
        // Stored before the service is built, so the constructor must leave an existing false
        // alone; writing its default over it would lose the user's choice.
        preferences->setValue(AnalyticsService::analyticsEnabledKey, false);
        AnalyticsService offAtLaunch(preferences, second);
        offAtLaunch.configure();
        QCOMPARE(second->calls, (QStringList{"setup", "optOut", "register"}));
    }

    void noKeyNothingSent()
    {
        auto preferences = freshPreferences();
        test::FakeHttpServer server;
        preferences->setValue(AnalyticsConfiguration::hostName, server.url());
        auto client = std::make_shared<HttpAnalyticsClient>(preferences);
        AnalyticsService service(preferences, client);
        service.configure();
        service.track(AnalyticsEvent::appLaunched());
        service.flush();
        // An empty queue could also mean that flush() had taken the event out for sending; the two
        // checks below rule that out.
        QCOMPARE(client->queuedCount(), 0);
        // No delivery was started, and none reached the server.
        QVERIFY(!runningSpawnedTasks().contains(QStringLiteral("analytics batch")));
        // A request still on its way would not be listed yet, which is why the running tasks are
        // looked at first.
        QVERIFY(server.requests().isEmpty());
    }

    void deliversBatches()
    {
        auto preferences = freshPreferences();
        test::FakeHttpServer server;
        server.on("POST", QStringLiteral("/batch"), test::FakeHttpServer::json(200, QJsonObject{{"status", 1}}));
        preferences->setValue(AnalyticsConfiguration::apiKeyName, QStringLiteral("project-key"));
        preferences->setValue(AnalyticsConfiguration::hostName, server.url());
        auto client = std::make_shared<HttpAnalyticsClient>(preferences);
        AnalyticsService service(preferences, client);
        service.configure();

        service.track(AnalyticsEvent::chatCommandUsed(QStringLiteral("/docs"), false));
        service.identify(QStringLiteral("user-1"), {{"login_method", "google"}});
        service.flush();
        QVERIFY(server.waitForRequests(1));
        const QJsonObject body = server.requests().first().json();
        QCOMPARE(body[u"api_key"].toString(), QStringLiteral("project-key"));
        const QJsonArray batch = body[u"batch"].toArray();
        // track() and identify() share one queue, so both travel in one request, in the order they
        // were called.
        QCOMPARE(batch.size(), 2);
        QCOMPARE(batch[0][u"event"].toString(), QStringLiteral("chat_command_used"));
        // The event supplies command and has_arguments; platform is the super property registered
        // by configure(), added on the way to the server.
        QCOMPARE(batch[0][u"properties"].toObject(),
                 (QJsonObject{{"command", "/docs"}, {"has_arguments", false}, {"platform", "Linux"}}));
        QCOMPARE(batch[1][u"distinct_id"].toString(), QStringLiteral("user-1"));

        // Twenty queued events go without a flush.
        for (int i = 0; i < 20; ++i)
            service.track(AnalyticsEvent::featureDiscovered(QString::number(i)));
        // Twenty is the flushAt value checked in switchAndConfiguration(). The first two entries
        // have left the queue, so the twentieth new event starts the second request.
        QVERIFY(server.waitForRequests(2));
        QCOMPARE(server.requests().at(1).json()[u"batch"].toArray().size(), 20);

        // Opted out: nothing queued, nothing sent.
        service.setAnalyticsEnabled(false);
        // Goes past the service and its switch, to show that the client itself refuses events once
        // it was opted out.
        client->capture(QStringLiteral("direct"), {});
        QCOMPARE(client->queuedCount(), 0);
    }
};

TANDRO_TEST_MAIN(AnalyticsTest)
#include "tst_analytics.moc"
