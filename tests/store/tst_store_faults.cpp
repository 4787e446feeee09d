// Tests of store faults: missing repositories, unwritable changes, failed saves taken back, whole tokens.
#include "platform/sqlite/ModelContext.h"
#include "store/AppConfigRepository.h"
#include "store/AutomaticErrorCorrectionSettings.h"
#include "store/CheckpointEntities.h"
#include "store/ConfigCacheEntities.h"
#include "store/MemoryRepository.h"
#include "store/PromptRepository.h"
#include "store/SwiftDataContainer.h"

#include "support/AppConfigDoubles.h"
#include "support/AuthDoubles.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QTest>

#include <sqlite3.h>

using namespace tandro;

namespace {

// A store and a second connection to its file, through which a test changes
// the schema behind the context's back.
class StoreRig : public test::StoreFolderFixture {
public:
    // Opens a connection of its own for each call and closes it before returning, so no lock stays
    // behind for the context. The checks return only from this function: after a failure the test
    // is marked as failed, but its remaining lines still run.
    void execute(const char *sql)
    {
        sqlite3 *db = nullptr;
        const QByteArray path = storeFilePath().toUtf8();
        QCOMPARE(sqlite3_open(path.constData(), &db), SQLITE_OK);
        char *error = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        // The text is copied before SQLite's buffer is freed. sqlite3_free accepts null, which is
        // what a successful call leaves.
        const QByteArray message = error ? QByteArray(error) : QByteArray();
        sqlite3_free(error);
        // Closed before the result is checked, because a failing check returns at once.
        sqlite3_close(db);
        QVERIFY2(rc == SQLITE_OK, message.constData());
    }
};

// Every write of a prompt fails, as a full disk or a broken file would make it.
const char *const refusePrompts = "CREATE TRIGGER refusePrompts BEFORE INSERT ON PromptEntity "
                                  "BEGIN SELECT RAISE(ABORT, 'prompts are refused'); END;";
// Must name the same trigger as the statement above. Once it is gone, a prompt insert still
// waiting in the context would succeed.
const char *const acceptPrompts = "DROP TRIGGER refusePrompts;";

// The configuration request, during which another user signs in.
class UserChangingSource final : public AppConfigSourceProtocol {
public:
    // Keeps a reference to the session, which must outlive this source and be the same one the
    // repository under test uses.
    explicit UserChangingSource(test::CurrentUserDouble &session) : m_session(session) {}
    AppConfigFetchResult answer;
    // Without a value the signed-in user stays as it is.
    std::optional<QString> userAfterFetch;
    QCoro::Task<AppConfigFetchResult> getAppConfig() override
    {
        // The switch happens inside the request, so the repository finds one user before it waits
        // and another when it goes on.
        if (userAfterFetch)
            m_session.userId = userAfterFetch;
        // Answers with a copy, so the prepared answer stays intact for another request.
        AppConfigFetchResult copy = answer;
        co_return copy;
    }

private:
    test::CurrentUserDouble &m_session;
};

} // namespace

// Each test builds its own store or doubles as local variables, so the tests share no state and
// can run alone.
class TestStoreFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sharedSettingsWithoutARepositoryFailClearly()
    {
        // Nothing in this program installs the resolver.
        QVERIFY_THROWS_EXCEPTION(Error, AutomaticErrorCorrectionSettings::shared());
        // The check above shows that an Error is thrown but does not hand it over, so the call is
        // repeated to read its message.
        try {
            AutomaticErrorCorrectionSettings::shared();
        } catch (const Error &e) {
            QVERIFY2(e.message().contains(u"settings repository"), qPrintable(e.message()));
        }
    }

    // Such a row has to be refused on insert. If it were queued, each later save of the context
    // would meet it again and fail.
    void aChangeThatCanNeverBeWrittenIsRefusedWhenQueued()
    {
        StoreRig rig;
        CheckpointEntity row;
        row.id = QUuid::createUuid();
        row.name = QStringLiteral("broken");
        // createdAt left invalid: it has no stored form and the column takes no NULL.
        try {
            rig.context().insert(row);
            QFAIL("an invalid time was queued");
        } catch (const StoreError &e) {
            // The message names the column at fault, so the caller can tell which value to
            // correct.
            QCOMPARE(e.message(), QStringLiteral("The change cannot be stored: createdAt is not a valid time"));
        }
        // An update goes through the same refusal, and after both attempts the queue is still
        // empty.
        QVERIFY_THROWS_EXCEPTION(StoreError, rig.context().update(row));
        QVERIFY(!rig.context().hasChanges());

        // An optional time may be absent; a valid row is queued as ever.
        row.createdAt = QDateTime::currentDateTimeUtc();
        rig.context().insert(row);
        rig.context().save();
        QCOMPARE(rig.context().fetch<CheckpointEntity>().size(), 1);
    }

    // Two repositories work on one context, so an insert left behind by one would be part of the
    // other's next save. The test checks this twice: while prompts are refused and after they are
    // accepted again.
    void aRepositoryWhoseSaveFailsTakesItsChangesBack()
    {
        StoreRig rig;
        test::CurrentUserDouble session;
        PromptSwiftDataRepository prompts(rig.context(), session);
        MemorySwiftDataRepository memories(rig.context(), session);
        rig.execute(refusePrompts);

        // The insert is queued and the trigger aborts it during the save; the repository passes
        // the error on and has to empty the queue itself.
        QVERIFY_THROWS_EXCEPTION(StoreError, test::runSync(prompts.createPrompt(
                                                 QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("General"),
                                                 std::nullopt, true)));
        QVERIFY(!rig.context().hasChanges());

        // The failed write blocks nobody else's save…
        test::runSync(memories.createMemory(QStringLiteral("t"), QStringLiteral("m"), {}, QStringLiteral("/p")));
        QCOMPARE(test::runSync(memories.getMemories(QStringLiteral("/p"))).size(), 1);

        // …and is not written by a later one either.
        rig.execute(acceptPrompts);
        // This save runs with the trigger gone. A forgotten prompt insert would now be written
        // unnoticed, and the empty list below shows that there was none.
        test::runSync(memories.createMemory(QStringLiteral("t2"), QStringLiteral("m2"), {}, QStringLiteral("/p")));
        QVERIFY(test::runSync(prompts.getGlobalPrompts()).isEmpty());
    }

    // Each row makes one step of the sign-in fail. Where removing the tokens fails as well, the
    // second message is appended to the first, so the original cause stays in front.
    void signInKeepsBothTokensOrNeither_data()
    {
        QTest::addColumn<bool>("failRefreshWrite");
        QTest::addColumn<bool>("failUserFetch");
        QTest::addColumn<bool>("failClear");
        QTest::addColumn<QString>("expected");
        const QString storeFailed = QStringLiteral("Failed to store token in Keychain");
        // Starts with a space because it follows directly after another message.
        const QString left = QStringLiteral(" The stored sign-in could not be removed: Failed to delete token from Keychain");
        QTest::newRow("refresh token not written") << true << false << false << storeFailed;
        QTest::newRow("refresh token not written, clear fails too") << true << false << true << storeFailed + left;
        QTest::newRow("user fetch fails, clear fails too") << false << true << true << "HTTP 500 on me" + left;
    }
    // Runs a login that has to fail and checks that it leaves no half-finished sign-in: no user,
    // no notification and, where removal works, no token.
    void signInKeepsBothTokensOrNeither()
    {
        QFETCH(bool, failRefreshWrite);
        QFETCH(bool, failUserFetch);
        QFETCH(bool, failClear);
        QFETCH(QString, expected);
        test::AuthBackendDouble backend;
        test::TokenKeeperDouble tokens;
        test::AuthenticationFlagDouble flag;
        test::SessionDouble session;
        session.userIdInToken = QStringLiteral("user-7");
        test::AppConfigRepositoryDouble appConfig{session};
        test::CopilotSignOutDouble copilot;
        // The repository is declared after the doubles it is given, so it is destroyed before
        // them.
        AuthRepositoryImpl repository{backend, tokens, flag, appConfig, session, copilot};
        tokens.failRefreshWrite = failRefreshWrite;
        tokens.failClear = failClear;
        if (failUserFetch)
            backend.failing = {QStringLiteral("me")};

        // Stays empty if the login succeeds. Each row expects some text, so an unexpected success
        // fails the comparison below.
        QString error;
        try {
            test::runSync(repository.login(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
        } catch (const Error &e) {
            error = e.message();
        }
        QCOMPARE(error, expected);
        // When the removal itself is made to fail, tokens may remain, and the message says so;
        // only the other case promises that both are gone.
        if (!failClear) {
            QCOMPARE(tokens.accessToken, std::nullopt);
            QCOMPARE(tokens.refreshToken, std::nullopt);
        }
        QCOMPARE(session.userId, std::nullopt);
        // The user may be requested only in the row that makes this request fail. When the refresh
        // token cannot be written, the login must stop before it.
        QVERIFY(!backend.calls.contains(QStringLiteral("me")) || failUserFetch);
        QCOMPARE(flag.notifications, 0);
    }

    // The expected key is app_config_ followed by the id of the user who asked, so user-a gives
    // app_config_user-a. If the user changes during the request, no row is expected, neither for
    // user-a nor for user-b.
    void theConfigurationIsCachedUnderTheUserWhoAsked_data()
    {
        QTest::addColumn<QString>("userAfterFetch"); // empty: nobody else signs in
        QTest::addColumn<QStringList>("cachedKeys");
        QTest::newRow("the same user") << QString() << QStringList{"app_config_user-a"};
        QTest::newRow("another user signed in meanwhile") << "user-b" << QStringList{};
    }
    void theConfigurationIsCachedUnderTheUserWhoAsked()
    {
        QFETCH(QString, userAfterFetch);
        QFETCH(QStringList, cachedKeys);
        StoreRig rig;
        test::VirtualClock clock;
        test::CurrentUserDouble session;
        session.userId = QStringLiteral("user-a");
        // Gets the same session as the repository below; otherwise its change of user would go
        // unnoticed there.
        UserChangingSource source(session);
        source.answer.config.user.email = QStringLiteral("a@example.com");
        if (!userAfterFetch.isEmpty())
            source.userAfterFetch = userAfterFetch;
        AppConfigSwiftDataRepository repository(rig.context(), source, session, clock);

        const AppConfigResponse answer = test::runSync(repository.getAppConfig(true));
        // The caller gets the answer in both rows; a change of user only keeps it out of the
        // cache.
        QCOMPARE(answer.user.email, QStringLiteral("a@example.com"));
        QStringList keys;
        for (const AppConfigCacheEntity &row : rig.context().fetch<AppConfigCacheEntity>())
            keys.append(row.id);
        // Compares the complete list of keys, so a row stored under the wrong user fails as much
        // as a missing one.
        QCOMPARE(keys, cachedKeys);
    }
};

TANDRO_TEST_MAIN(TestStoreFaults)
#include "tst_store_faults.moc"
