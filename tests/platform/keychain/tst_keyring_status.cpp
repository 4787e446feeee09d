// The keyring status behind the window's line about the keyring: a request
// pending past the threshold is "waiting", a refusal stands until a write goes
// through, and answers to some requests leave the others' wait standing.
#include "platform/keychain/KeyringStatus.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>

using namespace tandro;

class KeyringStatusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statesFollowTheRequests()
    {
        test::VirtualClock clock;
        KeyringStatus status(clock);
        QSignalSpy changes(&status, &KeyringStatus::stateChanged);
        using State = KeyringStatus::State;

        // A quick answer never shows a line.
        status.requestStarted();
        status.requestFinished(false);
        clock.advance(KeyringStatus::waitingAfter * 2);
        QCOMPARE(status.state(), State::ready);
        QVERIFY(status.line().isEmpty());
        QCOMPARE(changes.size(), 0);

        // Two requests held by a locked keyring: waiting until both are answered.
        status.requestStarted();
        status.requestStarted();
        clock.advance(KeyringStatus::waitingAfter);
        QCOMPARE(status.state(), State::waiting);
        QVERIFY(status.line().contains(QStringLiteral("Unlock it")));
        status.requestFinished(false);
        QCOMPARE(status.state(), State::waiting);
        status.requestFinished(false);
        QCOMPARE(status.state(), State::ready);

        // A refused write stands through later reads and removals.
        status.requestStarted();
        status.requestFinished(true, false);
        QCOMPARE(status.state(), State::failed);
        QVERIFY(status.line().contains(QStringLiteral("Secret Service")));
        status.requestStarted();
        status.requestFinished(false);
        QCOMPARE(status.state(), State::failed);
        status.requestStarted();
        status.requestFinished(false, true);
        QCOMPARE(status.state(), State::ready);
        QCOMPARE(changes.size(), 4);
    }

    // What a look before any sign-in found: a locked keyring is said until a
    // write goes through or a wait for its prompt ends; none usable stands as
    // a refusal does.
    void aLookBeforeSigningInIsSaid()
    {
        test::VirtualClock clock;
        KeyringStatus status(clock);
        using State = KeyringStatus::State;
        status.keyringFoundLocked();
        QCOMPARE(status.state(), State::locked);
        QVERIFY(status.line().contains(QStringLiteral("locked")));
        status.requestStarted();
        status.requestFinished(false); // a read needs no unlocking
        QCOMPARE(status.state(), State::locked);
        status.requestStarted();
        clock.advance(KeyringStatus::waitingAfter);
        QCOMPARE(status.state(), State::waiting);
        status.requestFinished(false, true);
        QCOMPARE(status.state(), State::ready);

        status.keyringFoundUnusable();
        QCOMPARE(status.state(), State::failed);
        QVERIFY(status.line().contains(QStringLiteral("Secret Service")));
        status.keyringFoundLocked(); // a refusal is not hidden by a later look
        QCOMPARE(status.state(), State::failed);
    }
};

TANDRO_TEST_MAIN(KeyringStatusTest)
#include "tst_keyring_status.moc"
