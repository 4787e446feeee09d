// Tests of the cached app configuration: from the store or the backend, lifetimes, one row per user.
#include "store/AppConfigRepository.h"
#include "store/CheckpointEntities.h"

#include "support/AppConfigDoubles.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QTest>

using namespace tandro;
using persistence::equals;

namespace {

// Everything but the email is the same in each configuration, so comparing two of them shows which
// source an answer came from.
AppConfigResponse configFor(const QString &email)
{
    AppConfigResponse c;
    c.user.id = QStringLiteral("u1");
    c.user.email = email;
    c.credits.monthlyRemaining = QStringLiteral("12.50");
    c.credits.purchasedRemaining = QStringLiteral("0");
    c.credits.totalRemaining = QStringLiteral("12.50");
    c.credits.resetDate = QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC);
    c.models.append({QStringLiteral("m-1"), QStringLiteral("Model One"), std::nullopt});
    return c;
}

// The first is what a test puts into the store beforehand, the second what the backend double
// answers.
const AppConfigResponse storedConfig = configFor(QStringLiteral("stored@example.com"));
const AppConfigResponse freshConfig = configFor(QStringLiteral("fresh@example.com"));

// Queues a change that the next save rejects (a checkpoint linked to a chat
// that does not exist), so every save of the shared context fails.
void breakNextSaves(ModelContext &context)
{
    // The insert only queues the checkpoint; the failure appears when the repository itself saves.
    // The random chatId belongs to no chat, which breaks the link.
    CheckpointEntity broken;
    broken.id = QUuid::createUuid();
    broken.name = QStringLiteral("dangling");
    broken.createdAt = QDateTime::currentDateTimeUtc();
    broken.chatId = QUuid::createUuid();
    context.insert(broken);
}

} // namespace

class TestAppConfigCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void servesFromStoreOrBackend_data()
    {
        QTest::addColumn<qint64>("storedAgeMs");   // -1: no row
        QTest::addColumn<double>("storedMaxAge");  // -1: none
        QTest::addColumn<bool>("storedUndecodable");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("backendDown");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<int>("expectCalls");
        QTest::addColumn<QString>("expect");       // stored, fresh, fetchFailed

        // The rows in pairs fix the limit as inclusive: at 5000 ms the stored row is still served,
        // at 5001 ms the backend is asked. A max-age of 60 behaves the same at 60000 and 60001 ms.
        QTest::newRow("within the 5 s default") << 4000LL << -1.0 << false << false << false << false << 0 << "stored";
        QTest::newRow("age equal to the 5 s default") << 5000LL << -1.0 << false << false << false << false << 0 << "stored";
        QTest::newRow("just past the 5 s default") << 5001LL << -1.0 << false << false << false << false << 1 << "fresh";
        QTest::newRow("age equal to max-age 60") << 60000LL << 60.0 << false << false << false << false << 0 << "stored";
        QTest::newRow("past max-age 60") << 60001LL << 60.0 << false << false << false << false << 1 << "fresh";
        // Even a max-age of 0 serves the row within the same millisecond; one millisecond later it
        // has expired.
        QTest::newRow("max-age 0, age 0") << 0LL << 0.0 << false << false << false << false << 0 << "stored";
        QTest::newRow("max-age 0, age 1 ms") << 1LL << 0.0 << false << false << false << false << 1 << "fresh";
        QTest::newRow("no row") << -1LL << -1.0 << false << false << false << false << 1 << "fresh";
        // The row is young enough at age 0, but its content can't be read, so it counts as
        // missing.
        QTest::newRow("undecodable row") << 0LL << 60.0 << true << false << false << false << 1 << "fresh";
        QTest::newRow("forced with a fresh row") << 0LL << 60.0 << false << true << false << false << 1 << "fresh";
        // The backend is tried once, and on failure the expired row is served instead of an error.
        // The forced row below falls back in the same way.
        QTest::newRow("backend down, row an hour old") << 3600000LL << 60.0 << false << false << true << false << 1 << "stored";
        QTest::newRow("backend down, no row") << -1LL << -1.0 << false << false << true << false << 1 << "fetchFailed";
        QTest::newRow("backend down, undecodable row") << 0LL << -1.0 << true << true << true << false << 1 << "fetchFailed";
        QTest::newRow("forced, backend down, row stored") << 0LL << 60.0 << false << true << true << false << 1 << "stored";
        // A failed save is treated like a failed fetch: the fresh answer is not returned, and the
        // expired row is served. With no row to fall back on, the next case ends in fetchFailed
        // although the backend answered.
        QTest::newRow("save fails, expired row") << 10000LL << -1.0 << false << false << false << true << 1 << "stored";
        QTest::newRow("save fails, no row") << -1LL << -1.0 << false << false << false << true << 1 << "fetchFailed";
    }

    void servesFromStoreOrBackend()
    {
        QFETCH(qint64, storedAgeMs);
        QFETCH(double, storedMaxAge);
        QFETCH(bool, storedUndecodable);
        QFETCH(bool, force);
        QFETCH(bool, backendDown);
        QFETCH(bool, saveFails);
        QFETCH(int, expectCalls);
        QFETCH(QString, expect);

        test::StoreFolderFixture store;
        test::VirtualClock clock;
        test::CurrentUserDouble session;
        session.userId = QStringLiteral("u1");
        test::CountingAppConfigSource backend;
        // The etag and the max-age of 30 differ from those of the stored row, so the checks at the
        // end show that these fields were replaced too.
        backend.answer = {freshConfig, QStringLiteral("\"v2\""), 30.0};
        if (backendDown)
            backend.failure = QStringLiteral("Network unreachable");
        AppConfigSwiftDataRepository repository(store.context(), backend, session, clock);

        if (storedAgeMs >= 0) {
            const std::optional<double> maxAge = storedMaxAge < 0 ? std::nullopt : std::optional<double>(storedMaxAge);
            // The row is stamped with the current virtual time and the clock is moved afterwards,
            // which gives it exactly the age asked for without waiting.
            auto row = AppConfigCacheEntity::make(storedConfig, session.userId, QStringLiteral("\"v1\""), maxAge,
                                                  clock.now());
            // Spoils only the JSON; the key, user and fetch time stay valid, so the row is still
            // found.
            if (storedUndecodable)
                row.configDataJSON = QStringLiteral("{not json");
            store.context().insert(row);
            store.context().save();
            clock.advance(Duration(storedAgeMs));
        }
        // Must come after the row above has been saved, since the queued checkpoint would make
        // that save fail as well.
        if (saveFails)
            breakNextSaves(store.context());

        std::optional<AppConfigResponse> result;
        QString failure;
        // Only AppConfigError is expected, and its kind must be fetchFailed. The message is kept
        // for the checks below.
        try {
            result = test::runSync(repository.getAppConfig(force));
        } catch (const AppConfigError &e) {
            QCOMPARE(e.kind(), AppConfigErrorKind::fetchFailed);
            failure = e.message();
        }
        // Checked for each outcome, because "stored" alone doesn't tell a cache hit (0 calls) from
        // a fallback after a failed attempt (1 call).
        QCOMPARE(backend.calls, expectCalls);

        if (expect == QLatin1String("fetchFailed")) {
            QVERIFY(!result);
            QVERIFY(failure.startsWith(QStringLiteral("Failed to fetch app configuration: ")));
            // Something must follow the prefix, so that the message names a cause.
            QVERIFY(failure.size() > QStringLiteral("Failed to fetch app configuration: ").size());
            return;
        }
        QVERIFY2(result, qPrintable(failure));
        QCOMPARE(*result, expect == QLatin1String("fresh") ? freshConfig : storedConfig);

        if (expect == QLatin1String("fresh")) {
            // The answer replaced (or created) the user's one row.
            const auto rows = store.context().fetch<AppConfigCacheEntity>();
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().id, QStringLiteral("app_config_u1"));
            QCOMPARE(rows.first().userId, std::optional<QString>(QStringLiteral("u1")));
            QCOMPARE(rows.first().configData(), std::optional<AppConfigResponse>(freshConfig));
            QCOMPARE(rows.first().etag, std::optional<QString>(QStringLiteral("\"v2\"")));
            QCOMPARE(rows.first().maxAge, std::optional<double>(30.0));
            // The clock doesn't move during the call, so an equal time shows that the row's age
            // starts again from this fetch.
            QCOMPARE(rows.first().fetchedAt, clock.now());
        }
    }

    void answerWithoutMaxAgeLivesFiveSeconds()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        test::CurrentUserDouble session;
        test::CountingAppConfigSource backend;
        // The answer has neither an etag nor a max-age. The row keeps both empty, and the
        // five-second lifetime is applied when it is read.
        backend.answer = {freshConfig, std::nullopt, std::nullopt};
        AppConfigSwiftDataRepository repository(store.context(), backend, session, clock);

        QCOMPARE(test::runSync(repository.getAppConfig(false)), freshConfig);
        const auto rows = store.context().fetch<AppConfigCacheEntity>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, QStringLiteral("app_config")); // nobody signed in
        QVERIFY(!rows.first().userId);
        QVERIFY(!rows.first().etag);
        QVERIFY(!rows.first().maxAge);

        // At exactly five seconds the row still counts, so the call count stays at 1; the extra
        // millisecond below raises it to 2.
        clock.advance(std::chrono::seconds(5));
        test::runSync(repository.getAppConfig(false));
        QCOMPARE(backend.calls, 1);
        clock.advance(Duration(1));
        test::runSync(repository.getAppConfig(false));
        QCOMPARE(backend.calls, 2);
        QCOMPARE(store.context().fetch<AppConfigCacheEntity>().size(), 1); // updated in place
    }

    void oneRowPerUserAndInvalidationOfTheCurrentOnly()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        test::CurrentUserDouble session;
        test::CountingAppConfigSource backend;
        backend.answer = {freshConfig, std::nullopt, 60.0};
        AppConfigSwiftDataRepository repository(store.context(), backend, session, clock);

        test::runSync(repository.invalidateCache()); // no row: no change, no error

        // The clock stands still and the max-age is 60, so each row stays fresh. Three calls
        // therefore mean that no user was served another's row; the empty user stands for nobody
        // signed in.
        for (const auto &user : {std::optional<QString>(QStringLiteral("a")), std::optional<QString>(QStringLiteral("b")),
                                 std::optional<QString>()}) {
            session.userId = user;
            test::runSync(repository.getAppConfig(false));
        }
        QCOMPARE(backend.calls, 3);
        QStringList keys;
        // Sorted by id, so the list can be compared in a fixed order; "app_config" comes before
        // the keys that extend it.
        for (const auto &row : store.context().fetch<AppConfigCacheEntity>({{}, {{"id"}}, std::nullopt}))
            keys.append(row.id);
        QCOMPARE(keys, QStringList({QStringLiteral("app_config"), QStringLiteral("app_config_a"),
                                    QStringLiteral("app_config_b")}));

        // The user is switched through the session double, and the repository has to follow it:
        // only app_config_b may disappear.
        session.userId = QStringLiteral("b");
        test::runSync(repository.invalidateCache());
        keys.clear();
        for (const auto &row : store.context().fetch<AppConfigCacheEntity>({{}, {{"id"}}, std::nullopt}))
            keys.append(row.id);
        QCOMPARE(keys, QStringList({QStringLiteral("app_config"), QStringLiteral("app_config_a")}));

        // User a's row is still fresh: served without asking the backend.
        session.userId = QStringLiteral("a");
        test::runSync(repository.getAppConfig(false));
        // Still 3 calls, so invalidating b's row left a's usable.
        QCOMPARE(backend.calls, 3);
    }
};

TANDRO_TEST_MAIN(TestAppConfigCache)
#include "tst_app_config_cache.moc"
