// KeyringStatus: how the desktop's keyring is doing, for the line the window shows while it waits.
#pragma once

#include "base/Clock.h"

#include <QObject>
#include <QString>

#include <chrono>

namespace tandro {

// How the desktop's keyring is doing, for the line the window shows while it
// waits on it. A locked keyring holds every request until the user unlocks it
// in the prompt the keyring opens itself; without a usable keyring every
// request fails. Both look like a hang or an unexplained error unless said.
class KeyringStatus final : public QObject {
    Q_OBJECT
public:
    enum class State {
        ready,   // nothing pending for long, the last request went through
        waiting, // a request has been pending longer than waitingAfter
        failed,  // the last request was refused by the keyring (or there is none)
        locked,  // looked at before any request: the keyring is locked
        partMissing, // Tandro's own keyring client (its loadable module) could not be loaded
    };

    // A request still pending after this long is probably waiting for the user.
    static constexpr auto waitingAfter = std::chrono::milliseconds(800);

    explicit KeyringStatus(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~KeyringStatus() override;

    // The process's keyring status, which the real keychain service reports to.
    static KeyringStatus &shared();

    State state() const { return m_state; }
    int pendingRequests() const { return m_pending; }
    // What the window says in this state; empty when ready.
    QString line() const;

    // A keychain request began / ended. failed is true when the keyring
    // refused it (a missing item is no failure); wrote when it stored an item.
    // A refusal stands until a write goes through: reads and removals also
    // succeed on a keyring that cannot keep anything.
    void requestStarted();
    void requestFinished(bool failed, bool wrote = false);
    // What a look at the keyring before any sign-in found (inspectKeyring):
    // a locked keyring, or none usable (failed). A later request's outcome
    // replaces it as above.
    void keyringFoundLocked();
    void keyringFoundUnusable();
    // Tandro's keyring client could not be loaded: no keyring can help, so
    // this stands until a request goes through.
    void clientMissing();

Q_SIGNALS:
    void stateChanged();

private:
    void setState(State state);

    State m_state = State::ready;
    int m_pending = 0;
    void cancelTimer();

    Clock &m_clock;
    Clock::TimerId m_waitTimer = 0;
};

} // namespace tandro
