// Following keychain requests to tell a waiting, locked, refusing or missing keyring, and its line.
#include "platform/keychain/KeyringStatus.h"

namespace tandro {

// Counts overlapping keychain requests and turns their duration and outcome into one state, from
// which the line to show is picked. The first pending request arms a timer that reports waiting;
// the end of the last one disarms it. Changes go through setState, which signals only when the
// state differs.
KeyringStatus::KeyringStatus(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

KeyringStatus::~KeyringStatus()
{
    // The timer's callback captures this, so it must not outlive the object.
    cancelTimer();
}

void KeyringStatus::cancelTimer()
{
    if (m_waitTimer != 0)
        m_clock.cancel(m_waitTimer);
    m_waitTimer = 0;
}

KeyringStatus &KeyringStatus::shared()
{
    // Never destroyed: keychain answers may still arrive while the process ends.
    static auto *status = new KeyringStatus;
    return *status;
}

QString KeyringStatus::line() const
{
    switch (m_state) {
    case State::ready:
        break;
    case State::waiting:
        return QStringLiteral("Waiting for the keyring: Tandro keeps your sign-in there. "
                              "Unlock it (or create one) in the prompt it opened.");
    case State::locked:
        return QStringLiteral("The keyring is locked: signing in asks to unlock it. Where no prompt can appear "
                              "(a session without a desktop), unlock it before starting Tandro.");
    case State::partMissing:
        return QStringLiteral("A part of Tandro is missing: its keyring client could not be loaded, so your sign-in "
                              "cannot be kept. Reinstall Tandro, then try again.");
    case State::failed:
        return QStringLiteral("The keyring could not be used. Tandro keeps your sign-in in a Secret Service "
                              "keyring such as GNOME Keyring: start or unlock one, then try again.");
    }
    return {};
}

void KeyringStatus::requestStarted()
{
    // Overlapping requests share one timer: with starts at 0 and 500 ms, waiting is set at 800 ms
    // if either is still pending.
    if (m_pending++ > 0)
        return;
    m_waitTimer = m_clock.callAfter(waitingAfter, [this] {
        // The timer has fired; a later cancelTimer must not cancel its spent id.
        m_waitTimer = 0;
        if (m_pending > 0)
            setState(State::waiting);
    });
}

void KeyringStatus::requestFinished(bool failed, bool wrote)
{
    if (m_pending > 0)
        --m_pending;
    // Left running, this timer could report waiting too early for the next request.
    if (m_pending == 0)
        cancelTimer();
    // A missing client also makes requests fail, so a failure keeps partMissing and its more exact
    // line.
    if (failed && m_state != State::partMissing)
        setState(State::failed);
    else if (wrote || (m_pending == 0 && m_state == State::waiting))
        setState(State::ready);
    // A request answered while others still wait leaves "waiting" standing.
}

void KeyringStatus::keyringFoundLocked()
{
    if (m_state == State::ready)
        setState(State::locked);
}

void KeyringStatus::keyringFoundUnusable()
{
    if (m_state != State::waiting && m_state != State::partMissing)
        setState(State::failed);
}

void KeyringStatus::clientMissing()
{
    setState(State::partMissing);
}

void KeyringStatus::setState(State state)
{
    if (state == m_state)
        return;
    // Stored before the signal, so directly connected slots read the new state.
    m_state = state;
    Q_EMIT stateChanged();
}

} // namespace tandro
