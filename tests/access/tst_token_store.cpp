// Tests of the token store over the keychain: round trips, failed writes, half-written sessions, migrations.
#include "access/KeychainStore.h"
#include "access/TokenStore.h"
#include "base/Log.h"
#include "support/FakeSecrets.h"
#include "support/KeychainInMemory.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include "support/TestFolder.h"

using namespace tandro;
using Op = InMemoryKeychainService::Operation;

namespace {

// Runs the task to its end and returns the text of its KeychainError. An error of another type is
// not caught here and fails the test; a task that succeeds gives a text that matches no expected
// message.
QString thrownMessage(QCoro::Task<void> task)
{
    try {
        test::runSync(std::move(task));
    } catch (const KeychainError &e) {
        return e.message();
    }
    return QStringLiteral("(nothing thrown)");
}

QString orNone(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("<none>"));
}

} // namespace

class TokenStoreTest : public QObject {
    Q_OBJECT
private:
    // Declared first and therefore destroyed last: m_preferences may still write its file when it
    // goes, and the folder has to exist until then.
    tandro::test::TestFolder m_dir;
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::shared_ptr<InMemoryKeychainService> m_legacy;
    std::shared_ptr<QSettings> m_preferences;

    // The moves from the older places are finished when this returns. Calling it again over the
    // same keychains and preferences plays the part of the next launch.
    std::shared_ptr<KeychainStore> createStore()
    {
        return test::runSync(KeychainStore::create(m_keychain, m_legacy, m_preferences));
    }

private Q_SLOTS:
    // One test installs a log sink of its own; taking it out here keeps later tests from writing
    // into that test's list.
    void cleanup() { setLogSink(nullptr); }

    void init()
    {
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_legacy = std::make_shared<InMemoryKeychainService>();
        m_preferences = std::make_shared<QSettings>(m_dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        // The folder lasts for the whole run, so the file still holds the flags and tokens of the
        // previous test. Without the clear, a flag left set would make the next test skip the
        // moves.
        m_preferences->clear();
    }

    void tokensRoundTrip()
    {
        TokenStore tokens(createStore());
        QCOMPARE(test::runSync(tokens.getAccessToken()), std::nullopt);
        QVERIFY(!test::runSync(tokens.hasAccessToken()));

        const QString access = test::fakesecret::accessToken;
        const QString refresh = test::fakesecret::refreshToken;
        test::runSync(tokens.saveTokens(access, refresh));
        QCOMPARE(test::runSync(tokens.getAccessToken()), access);
        QCOMPARE(test::runSync(tokens.getRefreshToken()), refresh);
        QVERIFY(test::runSync(tokens.hasAccessToken()));
        // Checked in the keychain itself, since other launches depend on these key names and on
        // the tokens being stored as UTF-8 text.
        QCOMPARE(m_keychain->rawData(QStringLiteral("access_token")), access.toUtf8());
        QCOMPARE(m_keychain->rawData(QStringLiteral("refresh_token")), refresh.toUtf8());

        test::runSync(tokens.clearTokens());
        QVERIFY(m_keychain->keys().isEmpty());
        QCOMPARE(test::runSync(tokens.getRefreshToken()), std::nullopt);
        // Clearing again: missing items are no error.
        test::runSync(tokens.clearTokens());
    }

    // The start-up check reads the token once: what that read says matches
    // hasAccessToken and getAccessToken asked one after the other.
    void oneReadSaysWhatTwoReadsSaid_data()
    {
        // A null "item" means nothing is stored, and "refused" makes the keyring fail. The last
        // two columns are the expected answers: whether an item is there, and what token it holds.
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("token");
        QTest::newRow("nothing stored") << QByteArray() << false << false << QStringLiteral("<none>");
        QTest::newRow("a token") << QByteArray("A.B.C") << false << true << QStringLiteral("A.B.C");
        // The two bytes are not valid UTF-8. The item exists, so "stored" is true, but no token
        // can be made from it.
        QTest::newRow("an item that is not text") << QByteArray("\xc3\x28", 2) << false << true << QStringLiteral("<none>");
        // The token is there but cannot be reached. That counts as not stored, the same answer
        // hasAccessToken gives.
        QTest::newRow("the keyring refuses") << QByteArray("A.B.C") << true << false << QStringLiteral("<none>");
    }

    void oneReadSaysWhatTwoReadsSaid()
    {
        QFETCH(QByteArray, item);
        QFETCH(bool, refused);
        QFETCH(bool, stored);
        QFETCH(QString, token);
        TokenStore tokens(createStore());
        // The item is placed after the store was created, so that creating it has no part in the
        // result.
        if (!item.isNull())
            m_keychain->setRawData(QStringLiteral("access_token"), item);
        if (refused) {
            // Both operations are refused, because the single read and the two separate questions
            // at the end have to agree under the same failure.
            m_keychain->failOn(Op::retrieve);
            m_keychain->failOn(Op::exists);
        }

        const int before = m_keychain->operationCount();
        const StoredAccessToken read = test::runSync(tokens.readAccessToken());
        // Exactly one keychain operation: whether an item is stored and what it holds must come
        // from the same read.
        QCOMPARE(m_keychain->operationCount(), before + 1);
        QCOMPARE(read.stored, stored);
        QCOMPARE(orNone(read.token), token);
        // knownAccessToken is not awaited. It gives what the last read left behind, so here it has
        // to agree with the token just read.
        QCOMPARE(orNone(tokens.knownAccessToken()), token);

        QCOMPARE(test::runSync(tokens.hasAccessToken()), stored);
        QCOMPARE(orNone(test::runSync(tokens.getAccessToken())), token);
    }

    // The two layers treat errors differently. TokenStore turns each read failure into "no token"
    // or false, while KeychainStore throws, so code that needs the reason has to ask the lower
    // layer.
    void readsNeverThrowButTheKeyStorePassesErrorsOn()
    {
        auto store = createStore();
        TokenStore tokens(store);
        m_keychain->setRawData(QStringLiteral("access_token"), QByteArray("\xc3\x28", 2));
        // The question is only whether an item exists, so an unreadable one still counts, although
        // getAccessToken finds no token in it.
        QVERIFY(test::runSync(tokens.hasAccessToken()));
        QCOMPARE(test::runSync(tokens.getAccessToken()), std::nullopt);
        // The empty continuation drops the value and leaves a Task<void>, the type thrownMessage
        // takes; the error passes through it.
        QCOMPARE(thrownMessage(store->getAccessToken().then([](auto) {})), QStringLiteral("Invalid data format"));

        // Replaces the unreadable item with a good pair, so the failures below come from the
        // refused operations alone.
        test::runSync(tokens.saveTokens(QStringLiteral("A"), QStringLiteral("R")));
        m_keychain->failOn(Op::retrieve);
        m_keychain->failOn(Op::exists);
        QCOMPARE(test::runSync(tokens.getAccessToken()), std::nullopt);
        QCOMPARE(test::runSync(tokens.getRefreshToken()), std::nullopt);
        QVERIFY(!test::runSync(tokens.hasAccessToken()));
        QCOMPARE(thrownMessage(store->getRefreshToken().then([](auto) {})),
                 QStringLiteral("Failed to retrieve token from Keychain"));
    }

    void failedWritesAndDeletesAreReported()
    {
        TokenStore tokens(createStore());
        test::runSync(tokens.saveTokens(QStringLiteral("old-A"), QStringLiteral("old-R")));

        // The refresh write fails after the access write went through.
        m_keychain->failOn(Op::store, QStringLiteral("refresh_token"));
        QCOMPARE(thrownMessage(tokens.saveTokens(QStringLiteral("new-A"), QStringLiteral("new-R"))),
                 QStringLiteral("Failed to store token in Keychain"));
        // The first write is not rolled back: the keychain now holds "new-A" beside "old-R". The
        // next launch has to deal with such a pair.
        QCOMPARE(m_keychain->rawData(QStringLiteral("access_token")), QByteArray("new-A"));
        QCOMPARE(m_keychain->rawData(QStringLiteral("refresh_token")), QByteArray("old-R"));

        // A failed first write stops the second.
        m_keychain->clearFailures();
        // Earlier failures are cleared first, so that only the write of the access token is
        // refused this time.
        m_keychain->failOn(Op::store, QStringLiteral("access_token"));
        // Failed attempts count as well. The mark and the refused access token make two; a third
        // store would mean that the refresh token was tried after the failure.
        const int stores = m_keychain->operationCount(Op::store);
        QCOMPARE(thrownMessage(tokens.saveTokens(QStringLiteral("x"), QStringLiteral("y"))),
                 QStringLiteral("Failed to store token in Keychain"));
        QCOMPARE(m_keychain->operationCount(Op::store), stores + 2); // the pending mark, the access token

        // A sign-out that cannot delete says so and leaves the items.
        m_keychain->clearFailures();
        m_keychain->failOn(Op::remove, QStringLiteral("access_token"));
        QCOMPARE(thrownMessage(tokens.clearTokens()), QStringLiteral("Failed to delete token from Keychain"));
        QVERIFY(m_keychain->rawData(QStringLiteral("access_token")));
        // The refresh token stays as well, although only the deletion of the access token was
        // refused: a failed sign-out leaves the pair whole.
        QVERIFY(m_keychain->rawData(QStringLiteral("refresh_token")));
    }

    // A refresh whose second write failed leaves a new access token beside
    // the old refresh token: the next launch does not trust that pair.
    void aHalfWrittenSessionIsSignedOutAtTheNextLaunch()
    {
        // The sink captures nothing and can reach the list only because it is static. A static
        // list also keeps its contents between calls, hence the clear.
        static QStringList logged;
        logged.clear();
        setLogSink([](const QString &line) { logged << line; });
        {
            // The inner scope is the first launch; the token store is gone at its end, while the
            // keychain stays.
            TokenStore tokens(createStore());
            test::runSync(tokens.saveTokens(QStringLiteral("A1"), QStringLiteral("R1")));
            // A complete save leaves just the two tokens. The pending mark written at its start
            // has to be gone again, or the next launch would discard a good session.
            QCOMPARE(m_keychain->keys(), (QStringList{QStringLiteral("access_token"), QStringLiteral("refresh_token")}));
            m_keychain->failOn(Op::store, QStringLiteral("refresh_token"));
            QCOMPARE(thrownMessage(tokens.saveTokens(QStringLiteral("A2"), QStringLiteral("R2"))),
                     QStringLiteral("Failed to store token in Keychain"));
            // The keychain works again before the relaunch, so the clean-up there is able to
            // delete.
            m_keychain->clearFailures();
        }
        // The failed save reported itself by its error alone; the log line comes only from the
        // next launch, which finds the pair.
        QVERIFY(logged.isEmpty());

        // The keychain holds "A2" beside "R1" at this point. Creating the store finds the pair
        // unfinished, removes it and logs one line.
        TokenStore relaunched(createStore());
        QVERIFY(!test::runSync(relaunched.hasAccessToken()));
        QCOMPARE(test::runSync(relaunched.getAccessToken()), std::nullopt);
        QCOMPARE(test::runSync(relaunched.getRefreshToken()), std::nullopt);
        // No keys at all: the pending mark has to go together with the tokens, or a later launch
        // would find it again.
        QVERIFY(m_keychain->keys().isEmpty());
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(QStringLiteral("not saved together")), qPrintable(logged.first()));

        // Signing in again writes a whole pair, which the next launch keeps.
        test::runSync(relaunched.saveTokens(QStringLiteral("A3"), QStringLiteral("R3")));
        TokenStore again(createStore());
        QCOMPARE(test::runSync(again.getAccessToken()), QStringLiteral("A3"));
        QCOMPARE(test::runSync(again.getRefreshToken()), QStringLiteral("R3"));

        // A half-written pair that cannot even be removed is ignored for the run.
        m_keychain->failOn(Op::store, QStringLiteral("refresh_token"));
        QCOMPARE(thrownMessage(again.saveTokens(QStringLiteral("A4"), QStringLiteral("R4"))),
                 QStringLiteral("Failed to store token in Keychain"));
        m_keychain->clearFailures();
        // Each deletion is refused now, so the pair of "A4" and "R3" cannot be cleaned up when the
        // next store is created.
        m_keychain->failOn(Op::remove);
        TokenStore stuck(createStore());
        QVERIFY(!test::runSync(stuck.hasAccessToken()));
        QCOMPARE(test::runSync(stuck.getAccessToken()), std::nullopt);
        QCOMPARE(test::runSync(stuck.getRefreshToken()), std::nullopt);
        // The item is still there although the reads above found nothing: the store hides the pair
        // instead of relying on its removal.
        QCOMPARE(m_keychain->rawData(QStringLiteral("access_token")), QByteArray("A4"));
    }

    // Each row fills the two older places, then names the pair the new store must hold and the
    // keys that may remain in the older keychain.
    void migrations_data()
    {
        QTest::addColumn<QStringList>("preferenceTokens"); // access, refresh ("" = missing)
        QTest::addColumn<QStringList>("legacyTokens");
        QTest::addColumn<bool>("flagsAlreadySet");
        QTest::addColumn<QStringList>("expectedTokens");
        QTest::addColumn<QStringList>("expectedLegacyKeys");

        // The two are not interchangeable: "none" is a pair of missing tokens and is read by
        // index, while "empty" is a list without any keys.
        const QStringList none{QString(), QString()};
        const QStringList empty;
        QTest::newRow("nothing anywhere") << none << none << false << none << empty;
        QTest::newRow("both in preferences") << QStringList{"pA", "pR"} << none << false << QStringList{"pA", "pR"}
                                             << empty;
        // A single token is not a session, so it is not carried over. It is still removed from the
        // preferences, as the check at the end of the test shows.
        QTest::newRow("preferences: access only") << QStringList{"pA", ""} << none << false << none << empty;
        QTest::newRow("preferences: refresh only") << QStringList{"", "pR"} << none << false << none << empty;
        QTest::newRow("both in older keychain") << none << QStringList{"vA", "vR"} << false << QStringList{"vA", "vR"}
                                                << empty;
        // Half a pair in the older keychain is not carried over either but, unlike one in the
        // preferences, it stays where it was.
        QTest::newRow("older keychain: access only")
            << none << QStringList{"vA", ""} << false << none << QStringList{"access_token"};
        // Both places are emptied, and the pair from the older keychain is the one that remains.
        QTest::newRow("both places: older keychain wins")
            << QStringList{"pA", "pR"} << QStringList{"vA", "vR"} << false << QStringList{"vA", "vR"} << empty;
        // Flags that are already set stop both moves, so the tokens stay in the older places and
        // the new store is empty.
        QTest::newRow("flags set: nothing touched")
            << QStringList{"pA", "pR"} << QStringList{"vA", "vR"} << true << none
            << QStringList{"access_token", "refresh_token"};
    }

    void migrations()
    {
        QFETCH(QStringList, preferenceTokens);
        QFETCH(QStringList, legacyTokens);
        QFETCH(bool, flagsAlreadySet);
        QFETCH(QStringList, expectedTokens);
        QFETCH(QStringList, expectedLegacyKeys);

        // An empty entry leaves the key unset, so that a missing token is really missing and not
        // stored as an empty text.
        if (!preferenceTokens[0].isEmpty())
            m_preferences->setValue(QStringLiteral("pcfyom_lrhrnc_yjddu"), preferenceTokens[0]);
        if (!preferenceTokens[1].isEmpty())
            m_preferences->setValue(QStringLiteral("tandro_refresh_token"), preferenceTokens[1]);
        if (!legacyTokens[0].isEmpty())
            m_legacy->setRawData(QStringLiteral("access_token"), legacyTokens[0].toUtf8());
        if (!legacyTokens[1].isEmpty())
            m_legacy->setRawData(QStringLiteral("refresh_token"), legacyTokens[1].toUtf8());
        if (flagsAlreadySet) {
            // The first flag stands for the move out of the preferences, the second for the move
            // out of the older keychain. Each move is skipped once its flag is set.
            m_preferences->setValue(QStringLiteral("tokensMigratedToKeychain"), true);
            m_preferences->setValue(QStringLiteral("tokensMigratedToValet"), true);
        }
        // Taken after the items are in place and before the store is created, so the difference is
        // what the moves themselves did.
        const int legacyOperations = m_legacy->operationCount();

        TokenStore tokens(createStore());

        QCOMPARE(orNone(test::runSync(tokens.getAccessToken())),
                 expectedTokens[0].isEmpty() ? QStringLiteral("<none>") : expectedTokens[0]);
        QCOMPARE(orNone(test::runSync(tokens.getRefreshToken())),
                 expectedTokens[1].isEmpty() ? QStringLiteral("<none>") : expectedTokens[1]);
        QCOMPARE(m_legacy->keys(), expectedLegacyKeys);
        // Both flags end up set in each row, even where nothing was found or only half a pair, so
        // the search is not repeated at later launches.
        QVERIFY(m_preferences->value(QStringLiteral("tokensMigratedToKeychain")).toBool());
        QVERIFY(m_preferences->value(QStringLiteral("tokensMigratedToValet")).toBool());
        if (flagsAlreadySet) {
            QCOMPARE(m_legacy->operationCount(), legacyOperations);
            QVERIFY(m_preferences->contains(QStringLiteral("pcfyom_lrhrnc_yjddu")));
        } else {
            // No token is left in the preferences file once the first move ran.
            QSettings onDisk(m_preferences->fileName(), QSettings::IniFormat);
            QVERIFY(!onDisk.contains(QStringLiteral("pcfyom_lrhrnc_yjddu")));
            QVERIFY(!onDisk.contains(QStringLiteral("tandro_refresh_token")));
            QVERIFY(onDisk.value(QStringLiteral("tokensMigratedToKeychain")).toBool());
        }

        // A second construction touches neither older place.
        const int before = m_legacy->operationCount();
        // The result is not needed: creating the store is what would start the moves again.
        createStore();
        QCOMPARE(m_legacy->operationCount(), before);
    }

    // A read of the keychain begun before a sign-out and finished after it
    // returns what it read to its caller, but never writes the old token back
    // into what the session state reads; a read begun after the sign-out does.
    void aReadBegunBeforeSignOutLeavesTheSessionSignedOut_data()
    {
        // The number selects the branch in the read helper below, so the three ways of reading the
        // token go through the same steps.
        QTest::addColumn<int>("reader");
        QTest::newRow("getAccessToken") << 0;
        QTest::newRow("accessTokenForRequest") << 1;
        QTest::newRow("readAccessToken") << 2;
    }

    void aReadBegunBeforeSignOutLeavesTheSessionSignedOut()
    {
        QFETCH(int, reader);
        TokenStore tokens(createStore());
        const QString access = test::fakesecret::accessToken;
        test::runSync(tokens.saveTokens(access, test::fakesecret::refreshToken));

        // The helper gets pointers as parameters and captures nothing. Parameters are copied into
        // the coroutine's frame, while captures live in the lambda object, which may be gone
        // before the coroutine resumes.
        auto read = [](TokenStore *t, int kind, std::optional<QString> *out, bool *done) -> QCoro::Task<void> {
            if (kind == 0)
                *out = co_await t->getAccessToken();
            else if (kind == 1)
                *out = co_await t->accessTokenForRequest();
            else
                *out = (co_await t->readAccessToken()).token;
            *done = true;
        };
        auto signOut = [](TokenStore *t, bool *done) -> QCoro::Task<void> {
            co_await t->clearTokens();
            *done = true;
        };
        // Both wait behind a locked keyring; the read, asked first, reads the
        // old token before the sign-out removes it.
        m_keychain->lock();
        // These results are declared before the tasks that write to them, so they are still valid
        // whenever a task finishes.
        std::optional<QString> seen;
        bool readDone = false;
        bool signedOut = false;
        auto pendingRead = read(&tokens, reader, &seen, &readDone);
        auto pendingSignOut = signOut(&tokens, &signedOut);
        // The save above made the token known. It is forgotten as soon as the sign-out begins,
        // while the keyring is still locked and the item still stored.
        QCOMPARE(tokens.knownAccessToken(), std::nullopt);
        m_keychain->unlock();
        QVERIFY(test::spinUntil([&] { return readDone && signedOut; }, 5000));
        // The caller still gets the token, because its read reached the keychain before the
        // deletion.
        QCOMPARE(orNone(seen), access);
        QVERIFY(m_keychain->keys().isEmpty());
        // The late result must not become known again. Otherwise the session would look signed in
        // with an empty keychain.
        QCOMPARE(orNone(tokens.knownAccessToken()), QStringLiteral("<none>"));

        // A save after the sign-out is known again, and a read after it too.
        test::runSync(tokens.saveTokens(access, test::fakesecret::refreshToken));
        QCOMPARE(orNone(tokens.knownAccessToken()), access);
        // With no sign-out in between, the same reader leaves the token known, so the rule above
        // does not block ordinary reads.
        test::runSync(read(&tokens, reader, &seen, &readDone));
        QCOMPARE(orNone(tokens.knownAccessToken()), access);
    }

    // The application's store is handed out before the keychain is touched;
    // the moves run once, on first use, and every operation waits for them
    // (here behind a locked keyring).
    void aDeferredStoreMovesTokensOnceOnFirstUse()
    {
        // A whole pair waits in the older keychain, so the first use has a real move to make.
        m_legacy->setRawData(QStringLiteral("access_token"), "A");
        m_legacy->setRawData(QStringLiteral("refresh_token"), "R");
        m_keychain->lock();
        auto store = KeychainStore::deferred(m_keychain, m_legacy, m_preferences);
        TokenStore tokens(store);
        // Neither creating the deferred store nor wrapping it in a TokenStore may use a keychain;
        // the lock above would show up as a wait at start-up.
        QCOMPARE(m_keychain->operationCount() + m_legacy->operationCount(), 0);

        std::optional<QString> access;
        std::optional<bool> has;
        auto read = [](TokenStore *t, std::optional<QString> *out) -> QCoro::Task<void> {
            *out = co_await t->getAccessToken();
        };
        auto check = [](TokenStore *t, std::optional<bool> *out) -> QCoro::Task<void> {
            *out = co_await t->hasAccessToken();
        };
        // Two different operations are started before the move can finish. Both have to wait for
        // the same one and not start a second.
        auto first = read(&tokens, &access);
        auto second = check(&tokens, &has);
        // Lets waiting work run once, so that an operation that did not wait for the move would
        // have its chance to finish too early.
        QCoreApplication::processEvents();
        QVERIFY(!access && !has);
        m_keychain->unlock();
        // Both are optionals, so this waits for the answers to arrive, whatever they say; the
        // value of "has" is checked separately below.
        QVERIFY(test::spinUntil([&] { return access && has; }, 5000));
        QCOMPARE(*access, QStringLiteral("A"));
        QVERIFY(*has);
        QVERIFY(m_legacy->keys().isEmpty());
        // One move: the pending mark and the two tokens, written once.
        QCOMPARE(m_keychain->operationCount(Op::store), 3);
        QVERIFY(m_preferences->value(QStringLiteral("tokensMigratedToValet")).toBool());
    }

    // An older item that cannot be read at one start (a locked keyring, a
    // refused module) is carried over at a later one; a session saved in
    // between is newer and stays.
    void anUnreadableOlderItemIsTriedAgainNextLaunch_data()
    {
        QTest::addColumn<QString>("failingKey"); // "" = every key
        // When set, a new pair is saved between the two launches, which decides whose tokens the
        // second launch must show.
        QTest::addColumn<bool>("signInBetween");
        QTest::newRow("access unreadable") << QStringLiteral("access_token") << false;
        QTest::newRow("refresh unreadable") << QStringLiteral("refresh_token") << false;
        QTest::newRow("keyring refuses all") << QString() << false;
        QTest::newRow("signed in meanwhile") << QString() << true;
    }

    void anUnreadableOlderItemIsTriedAgainNextLaunch()
    {
        QFETCH(QString, failingKey);
        QFETCH(bool, signInBetween);
        m_legacy->setRawData(QStringLiteral("access_token"), "vA");
        m_legacy->setRawData(QStringLiteral("refresh_token"), "vR");
        // Only reads of the older keychain fail. The new keychain works, so a missing token below
        // comes from the move and not from the store.
        m_legacy->failOn(Op::retrieve, failingKey);

        {
            // The first launch. One unreadable item is enough to put off the whole move: the flag
            // stays unset and both older items remain, even the one that could be read.
            TokenStore tokens(createStore());
            QVERIFY(!m_preferences->value(QStringLiteral("tokensMigratedToValet")).toBool());
            QCOMPARE(m_legacy->keys().size(), 2);
            QCOMPARE(test::runSync(tokens.getAccessToken()), std::nullopt);
            if (signInBetween) {
                test::runSync(tokens.saveTokens(QStringLiteral("nA"), QStringLiteral("nR")));
                // Saving a session sets the flag by itself. If it stayed unset, the next launch
                // would move "vA" and "vR" over the newer "nA" and "nR".
                QVERIFY(m_preferences->value(QStringLiteral("tokensMigratedToValet")).toBool());
            }
        }

        // The second launch, with the older keychain readable again.
        m_legacy->clearFailures();
        TokenStore tokens(createStore());
        QCOMPARE(test::runSync(tokens.getAccessToken()), signInBetween ? QStringLiteral("nA") : QStringLiteral("vA"));
        QCOMPARE(test::runSync(tokens.getRefreshToken()), signInBetween ? QStringLiteral("nR") : QStringLiteral("vR"));
        QVERIFY(m_preferences->value(QStringLiteral("tokensMigratedToValet")).toBool());
        // After a completed move the older keychain is empty. After a sign-in in between, the move
        // is skipped altogether, so the two older items are still there.
        QCOMPARE(m_legacy->keys().size(), signInBetween ? 2 : 0);
    }

    void aMoveThatCannotWriteIsRetriedNextLaunch()
    {
        m_preferences->setValue(QStringLiteral("pcfyom_lrhrnc_yjddu"), QStringLiteral("pA"));
        m_preferences->setValue(QStringLiteral("tandro_refresh_token"), QStringLiteral("pR"));
        m_legacy->setRawData(QStringLiteral("access_token"), "vA");
        m_legacy->setRawData(QStringLiteral("refresh_token"), "vR");
        // With no key named, each write to the new keychain fails, while both older places can
        // still be read.
        m_keychain->failOn(Op::store);

        // A failed move must not stop the start: the store is created without an error, and the
        // checks below look at what it left behind.
        createStore();
        QCOMPARE(m_preferences->value(QStringLiteral("pcfyom_lrhrnc_yjddu")).toString(), QStringLiteral("pA"));
        // A flag set here would lose the session, because the next launch would skip the move
        // although nothing had been written.
        QVERIFY(!m_preferences->value(QStringLiteral("tokensMigratedToKeychain")).toBool());
        QVERIFY(!m_preferences->value(QStringLiteral("tokensMigratedToValet")).toBool());
        // The older items may be removed only after the new keychain has taken the tokens; until
        // then they are the only copy.
        QCOMPARE(m_legacy->keys().size(), 2);

        m_keychain->clearFailures();
        TokenStore tokens(createStore());
        // Both moves are made up for at this launch, and the outcome is the same as if the first
        // attempt had worked: the older keychain's pair wins and both older places are emptied.
        QCOMPARE(test::runSync(tokens.getAccessToken()), QStringLiteral("vA"));
        QCOMPARE(test::runSync(tokens.getRefreshToken()), QStringLiteral("vR"));
        QVERIFY(!m_preferences->contains(QStringLiteral("pcfyom_lrhrnc_yjddu")));
        QVERIFY(m_legacy->keys().isEmpty());
    }
};

TANDRO_TEST_MAIN(TokenStoreTest)
#include "tst_token_store.moc"
