// Tests of the sign-in repository: login and its failures, tokens, logout, current user, Google's address.
#include "store/AuthRepository.h"

#include "support/AuthDoubles.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QTest>

using namespace tandro;

namespace {

// Runs the sign-in repository against doubles that record calls and can be told to fail, then
// checks what it returned or threw and what it left behind in them. Each test builds its own Rig,
// so no state passes between tests or data rows. The shared state is the stored tokens, the
// session's user id and the signed-in flag: login fills the first two, logout empties all three.
// The order of steps shows in the recorded call lists and in values that a later step would have
// cleared.
struct Rig {
    test::AuthBackendDouble backend;
    test::TokenKeeperDouble tokens;
    test::AuthenticationFlagDouble flag;
    test::SessionDouble session;
    test::AppConfigRepositoryDouble appConfig{session};
    test::CopilotSignOutDouble copilot;
    // Stays the last member: it is built from the doubles above and has to be destroyed before
    // them.
    AuthRepositoryImpl repository{backend, tokens, flag, appConfig, session, copilot};

    Rig()
    {
        // Differs from the random backend.user.id below, so a login that recorded the id of the
        // fetched user instead of the one in the token would fail the comparisons with user-7.
        session.userIdInToken = QStringLiteral("user-7");
        backend.user.id = QUuid::createUuid();
        backend.user.email = QStringLiteral("ada@example.com");
        backend.user.is_active = true;
    }
    // Puts the doubles straight into the signed-in state without running login, so the call lists
    // and the notification count are still empty when logout starts.
    void signedIn()
    {
        tokens.store(QStringLiteral("access-0"), QStringLiteral("refresh-0"));
        session.userId = QStringLiteral("user-7");
        flag.value = true;
    }
};

} // namespace

class TestAuthRepository : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loginStoresTokensSetsTheUserAndDropsTheCachedConfiguration()
    {
        Rig rig;
        const UserRead user = test::runSync(rig.repository.login(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
        QCOMPARE(user, rig.backend.user);
        QCOMPARE(rig.backend.calls, QStringList({QStringLiteral("login ada@example.com pw"), QStringLiteral("me")}));
        QCOMPARE(rig.tokens.accessToken, std::optional<QString>(QStringLiteral("access-1")));
        QCOMPARE(rig.tokens.refreshToken, std::optional<QString>(QStringLiteral("refresh-1")));
        QCOMPARE(rig.session.userId, std::optional<QString>(QStringLiteral("user-7")));
        // The row of the user that the new token names is the one dropped.
        QCOMPARE(rig.appConfig.invalidatedFor, QList<std::optional<QString>>({QStringLiteral("user-7")}));
        QCOMPARE(rig.flag.notifications, 0); // the flag is the caller's to set
    }

    // The column failing names the backend call that answers with an error and is empty for none.
    // The column failInvalidation breaks the configuration cache instead, which a login has to
    // survive, hence the one row with succeeds set.
    void loginFailures_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("failInvalidation");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("wrong credentials") << "login" << false << false;
        QTest::newRow("user fetch fails after the tokens were stored") << "me" << false << false;
        QTest::newRow("dropping the cached configuration fails") << "" << true << true;
    }

    void loginFailures()
    {
        QFETCH(QString, failing);
        QFETCH(bool, failInvalidation);
        QFETCH(bool, succeeds);
        Rig rig;
        if (!failing.isEmpty())
            rig.backend.failing = {failing};
        rig.appConfig.failInvalidation = failInvalidation;

        QString error;
        try {
            test::runSync(rig.repository.login(QStringLiteral("ada@example.com"), QStringLiteral("pw")));
        } catch (const test::DoubleError &e) {
            error = e.message();
        }
        if (succeeds) {
            QVERIFY(error.isEmpty());
            QVERIFY(rig.tokens.accessToken);
            // The login counts as done although the old cached row could not be dropped: tokens
            // and user id have to be set as usual.
            QCOMPARE(rig.session.userId, std::optional<QString>(QStringLiteral("user-7")));
            return;
        }
        // The backend's error, unchanged; no half-signed-in state is left.
        QCOMPARE(error, QStringLiteral("HTTP 500 on ") + failing);
        // In the "me" row the tokens had already been stored when the error came, so these checks
        // prove that login takes them out again; in the "login" row they were never there.
        QVERIFY(!rig.tokens.accessToken);
        QVERIFY(!rig.tokens.refreshToken);
        QVERIFY(!rig.session.userId);
    }

    void tokenStoreFailuresAreReported()
    {
        {
            // Tokens that cannot be stored fail the sign-in before the user is asked for.
            Rig rig;
            rig.tokens.failSave = true;
            QVERIFY_THROWS_EXCEPTION(test::DoubleError,
                                     test::runSync(rig.repository.login(QStringLiteral("ada@example.com"),
                                                                        QStringLiteral("pw"))));
            QCOMPARE(rig.backend.calls, QStringList({QStringLiteral("login ada@example.com pw")}));
            QVERIFY(!rig.session.userId);
        }
        {
            // A sign-out that cannot clear the tokens says so, after doing the rest.
            Rig rig;
            rig.signedIn();
            rig.tokens.failClear = true;
            QString error;
            try {
                test::runSync(rig.repository.logout());
            } catch (const test::DoubleError &e) {
                error = e.message();
            }
            QCOMPARE(error, QStringLiteral("Failed to delete token from Keychain"));
            // A logout that threw at once on the failed clear would leave the user id, the flag
            // and the language server as they were, so all three are checked after the error.
            QCOMPARE(rig.copilot.calls, QStringList({QStringLiteral("signOut"), QStringLiteral("stop")}));
            QVERIFY(!rig.session.userId);
            QCOMPARE(rig.flag.value, false);
        }
    }

    // Four switches, then the expected backend calls. An unreachable backend still gets a "logout"
    // entry, as the double records the attempt; the list is empty only without a refresh token,
    // when there is nothing to revoke.
    void logoutScenarios_data()
    {
        QTest::addColumn<bool>("hasRefreshToken");
        QTest::addColumn<bool>("backendDown");
        QTest::addColumn<bool>("failInvalidation");
        QTest::addColumn<bool>("failCopilotSignOut");
        QTest::addColumn<QStringList>("expectBackendCalls");
        QTest::newRow("signed in") << true << false << false << false << QStringList{"logout"};
        QTest::newRow("no refresh token stored") << false << false << false << false << QStringList{};
        QTest::newRow("backend unreachable") << true << true << false << false << QStringList{"logout"};
        QTest::newRow("cache invalidation fails") << true << false << true << false << QStringList{"logout"};
        QTest::newRow("Copilot sign-out fails") << true << false << false << true << QStringList{"logout"};
    }

    void logoutScenarios()
    {
        QFETCH(bool, hasRefreshToken);
        QFETCH(bool, backendDown);
        QFETCH(bool, failInvalidation);
        QFETCH(bool, failCopilotSignOut);
        QFETCH(QStringList, expectBackendCalls);
        Rig rig;
        rig.signedIn();
        if (!hasRefreshToken)
            rig.tokens.refreshToken.reset();
        if (backendDown)
            rig.backend.failing = {QStringLiteral("logout")};
        rig.appConfig.failInvalidation = failInvalidation;
        rig.copilot.failSignOut = failCopilotSignOut;

        test::runSync(rig.repository.logout()); // the backend, cache and Copilot failures stay inside

        QCOMPARE(rig.backend.calls, expectBackendCalls);
        if (hasRefreshToken) // revoked while it was still stored
            QCOMPARE(rig.backend.refreshTokenSentOnLogout, std::optional<QString>(QStringLiteral("refresh-0")));
        QVERIFY(!rig.tokens.accessToken);
        QVERIFY(!rig.tokens.refreshToken);
        // The row of the user still recorded at that moment.
        QCOMPARE(rig.appConfig.invalidatedFor, QList<std::optional<QString>>({QStringLiteral("user-7")}));
        // The language server is stopped even when its sign-out failed.
        QCOMPARE(rig.copilot.calls, QStringList({QStringLiteral("signOut"), QStringLiteral("stop")}));
        QVERIFY(!rig.session.userId);
        QCOMPARE(rig.flag.value, false);
        // One notification for the one change from true to false, whatever failed on the way.
        QCOMPARE(rig.flag.notifications, 1);
    }

    // The Rig is used as built, without tokens or a user. With no refresh token there is nothing
    // to send, and with the flag not changing there is nothing to announce.
    void logoutWhenSignedOutNotifiesNobody()
    {
        Rig rig;
        test::runSync(rig.repository.logout());
        QCOMPARE(rig.flag.notifications, 0);
        QVERIFY(rig.backend.calls.isEmpty());
    }

    void currentUserPassesTheBackendErrorOn()
    {
        Rig rig;
        QCOMPARE(test::runSync(rig.repository.getCurrentUser()), rig.backend.user);
        rig.backend.failing = {QStringLiteral("me")};
        QVERIFY_THROWS_EXCEPTION(test::DoubleError, test::runSync(rig.repository.getCurrentUser()));
    }

    // The column text is what the backend hands out, accepted whether the repository may return
    // it. The accepted row has a query with an encoded space, so the address has to come back with
    // its query intact.
    void googleSignInAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://accounts.example.com/o/oauth2/auth?client_id=x&scope=openid%20email" << true;
        QTest::newRow("plain http") << "http://accounts.example.com/o/oauth2/auth" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "tandro://callback" << false;
        QTest::newRow("not an address") << "http://exa mple.com/%%" << false;
        QTest::newRow("https without host") << "https:///path" << false;
        QTest::newRow("empty") << "" << false;
    }

    void googleSignInAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        Rig rig;
        rig.backend.googleURL = text;
        try {
            const QUrl url = test::runSync(rig.repository.getGoogleAuthURL(QStringLiteral("s1")));
            QCOMPARE(rig.backend.googleState, QStringLiteral("s1"));
            // Reached only when an address was returned, so a row marked as not accepted fails
            // here instead of passing unnoticed; the catch block holds the opposite check for an
            // address refused by mistake.
            QVERIFY(accepted);
            QCOMPARE(url, QUrl(text));
        } catch (const AuthError &e) {
            QVERIFY(!accepted);
            QCOMPARE(e.kind(), AuthErrorKind::serverError);
            QCOMPARE(e.message(), QStringLiteral("Invalid Google auth URL"));
        }
        // Checked after either outcome: the repository judges the address it was given, so one
        // request is made even when the result is refused.
        QCOMPARE(rig.backend.calls, QStringList({QStringLiteral("google")}));
    }

    void googleSignInAddressPassesTheBackendErrorOn()
    {
        Rig rig;
        rig.backend.failing = {QStringLiteral("google")};
        // The double's own exception type has to come through; turning it into an AuthError would
        // present a failed request as an invalid address.
        QVERIFY_THROWS_EXCEPTION(test::DoubleError, test::runSync(rig.repository.getGoogleAuthURL(QStringLiteral("s"))));
    }
};

TANDRO_TEST_MAIN(TestAuthRepository)
#include "tst_auth_repository.moc"
