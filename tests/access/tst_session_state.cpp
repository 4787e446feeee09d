// Tests of the session state: the user id read from a token, and signed-in state following the stored token.
#include "access/SessionState.h"
#include "support/KeychainInMemory.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/TokenFixture.h"

#include <QSignalSpy>

using namespace tandro;

namespace {

// "header.<payload as Base64 of the URL alphabet, no padding>.signature"
QString tokenWithPayload(const QByteArray &json)
{
    // Header and signature are the same in each token, so the rows built here differ only in their
    // payload.
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
           QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2ln");
}

void addUserIdRows()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected"); // empty: no id
    // The JSON lists the claims in the reverse of the expected order, so taking the first one
    // written would give "d" and fail.
    QTest::newRow("claim order: user_id first")
        << tokenWithPayload(R"({"id":"d","sub":"c","userId":"b","user_id":"a"})") << "a";
    QTest::newRow("userId before sub") << tokenWithPayload(R"({"sub":"c","userId":"b"})") << "b";
    // A claim counts only if it is a string: 42 is not turned into "42", and the search goes on to
    // sub.
    QTest::newRow("number claim passed over") << tokenWithPayload(R"({"user_id":42,"sub":"c"})") << "c";
    QTest::newRow("id last") << tokenWithPayload(R"({"id":"d"})") << "d";
    QTest::newRow("no usable claim") << tokenWithPayload(R"({"user_id":null,"name":"x"})") << "";
    QTest::newRow("payload is an array") << tokenWithPayload(R"(["a"])") << "";
    QTest::newRow("payload not JSON") << tokenWithPayload("not json") << "";
    // Without a "." there is no second piece to read as the payload.
    QTest::newRow("one piece") << QStringLiteral("eyJzdWIiOiJjIn0") << "";
    // The empty piece before the first "." is dropped.
    QTest::newRow("payload after empty first piece")
        << QStringLiteral(".eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJjIn0") << "c";
    // Payload lengths 16, 15, 18 and 17: remainders 0, 3 (one "="), 2 (two
    // "=") and 1 (three "=", which is no Base64).
    QTest::newRow("remainder 0") << QStringLiteral("h.eyJzdWIiOiJhYiJ9.s") << "ab";
    QTest::newRow("remainder 3") << QStringLiteral("h.eyJzdWIiOiJjIn0.s") << "c";
    QTest::newRow("remainder 2") << QStringLiteral("h.eyJzdWIiOiJhYmMifQ.s") << "abc";
    QTest::newRow("remainder 1 never decodes") << QStringLiteral("h.eyJzdWIiOiJhYmMifQx.s") << "";
    // The groups for :"? and >>~ end in "_" and "-" when encoded, the two characters that differ
    // from standard Base64. A decoder for the standard alphabet would not get this id back.
    QTest::newRow("URL alphabet") << tokenWithPayload(R"({"sub":"?>>~~?"})") << "?>>~~?";
    QTest::newRow("character outside the alphabet") << QStringLiteral("h.eyJzdWIi*iJjIn0.s") << "";
}

} // namespace

// Each test builds its own keychain in memory, so no token or set failure carries over. The
// create() calls are asynchronous, and runSync() waits for them.
class SessionStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void userIdFromToken_data() { addUserIdRows(); }
    void userIdFromToken()
    {
        QFETCH(QString, token);
        QFETCH(QString, expected);
        const std::optional<QString> id = userIdFromAccessToken(token);
        // An empty expected value stands for no id at all. In that case an id that was found
        // anyway is printed with the failure.
        if (expected.isEmpty())
            QVERIFY2(!id, qPrintable(id.value_or(QString())));
        else
            QCOMPARE(id, std::optional<QString>(expected));
    }

    void authenticationFollowsTheStoredToken()
    {
        auto keychain = std::make_shared<InMemoryKeychainService>();
        auto signedOut = test::runSync(AuthenticationState::create(test::tokenStoreInMemory(keychain)));
        QVERIFY(!signedOut->isAuthenticated());

        // Puts tokens into the same keychain that was empty a moment ago. The new state object
        // below is what reads them.
        auto tokens = test::tokenStoreInMemory(keychain, QStringLiteral("garbage"), QStringLiteral("r"));
        auto state = test::runSync(AuthenticationState::create(tokens));
        QVERIFY(state->isAuthenticated()); // presence only: the token is not read

        // The spy is attached after create(), so it counts only changes made through the setter.
        // Setting true over true gives no signal.
        QSignalSpy changed(state.get(), &AuthenticationState::isAuthenticatedChanged);
        state->setIsAuthenticated(true);
        QCOMPARE(changed.count(), 0);
        state->setIsAuthenticated(false);
        QCOMPARE(changed.count(), 1);

        // The tokens are still stored, but the check for them now fails. create() must then report
        // signed out and not throw.
        keychain->failOn(InMemoryKeychainService::Operation::exists);
        QVERIFY(!test::runSync(AuthenticationState::create(tokens))->isAuthenticated());
    }

    void sessionFollowsSignInAndOut()
    {
        // Follows one user through sign-in and sign-out, with a running count of the signals: one
        // for the id appearing, one for it going away, none for calls that change nothing.
        auto keychain = std::make_shared<InMemoryKeychainService>();
        auto tokens = test::tokenStoreInMemory(keychain);
        auto session = test::runSync(UserSessionManager::create(tokens));
        QVERIFY(!session->currentUserId());
        QSignalSpy changed(session.get(), &UserSessionManager::currentUserIdChanged);

        session->clearSession(); // nothing to clear
        QCOMPARE(changed.count(), 0);

        // A sign-in stores the tokens; the id is lower case whatever the claim's case.
        test::runSync(tokens->saveTokens(tokenWithPayload(R"({"sub":"ABCD-Ef"})"), QStringLiteral("r")));
        // The session is told to read the token again after each save or clear in this test; the
        // id is checked only after that call.
        session->refreshFromToken();
        QCOMPARE(session->currentUserId(), std::optional<QString>(QStringLiteral("abcd-ef")));
        QCOMPARE(changed.count(), 1);
        session->refreshFromToken(); // unchanged token
        QCOMPARE(changed.count(), 1);
        // The spelling is folded before the comparison: "ABCD-EF" becomes "abcd-ef", which equals
        // the current id, so no signal is sent.
        session->setCurrentUserId(QStringLiteral("ABCD-EF")); // the same user, other spelling
        QCOMPARE(changed.count(), 1);

        test::runSync(tokens->clearTokens());
        session->refreshFromToken();
        QVERIFY(!session->currentUserId());
        QCOMPARE(changed.count(), 2);

        // A new process starts from the stored token.
        test::runSync(tokens->saveTokens(tokenWithPayload(R"({"user_id":"u1"})"), QStringLiteral("r")));
        // A second token store over the same keychain stands for the restart, so the id has to
        // come from what was stored and not from the first store's memory.
        auto restarted = test::runSync(UserSessionManager::create(test::tokenStoreInMemory(keychain)));
        QCOMPARE(restarted->currentUserId(), std::optional<QString>(QStringLiteral("u1")));
        restarted->clearSession();
        QVERIFY(!restarted->currentUserId());
    }

    void unreadableTokenGivesNoUser()
    {
        auto keychain = std::make_shared<InMemoryKeychainService>();
        // The stored token has a usable claim, so a missing user can come only from the failed
        // read. The failure is set after the token has been stored.
        auto tokens = test::tokenStoreInMemory(keychain, tokenWithPayload(R"({"sub":"x"})"), QStringLiteral("r"));
        keychain->failOn(InMemoryKeychainService::Operation::retrieve);
        // A fresh token store is used so that nothing the first one may hold in memory can answer
        // for the keychain.
        auto session = test::runSync(UserSessionManager::create(test::tokenStoreInMemory(keychain)));
        QVERIFY(!session->currentUserId());
    }
};

TANDRO_TEST_MAIN(SessionStateTest)
#include "tst_session_state.moc"
