// System-wide key grabs: a key combination that reaches this process whatever has the focus.
#pragma once

#include "base/Publisher.h"

#include <QKeyCombination>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

// System-wide key grabs: a key combination that reaches this process whichever
// application has the keyboard focus. Only some desktop sessions allow it.
namespace tandro::keygrab {

class KeyGrabberProtocol {
public:
    virtual ~KeyGrabberProtocol() = default;

    // Takes keys for name, replacing what name held. False when the keys
    // cannot be taken: no key of this keyboard makes them, or another program
    // holds them. A failed grab leaves nothing grabbed under name.
    virtual bool grab(const QString &name, QKeyCombination keys) = 0;
    // Gives back what name holds; nothing when it holds nothing.
    virtual void release(const QString &name) = 0;

    // The name of a grabbed combination each time it is pressed (key down;
    // the keyboard's auto-repeat does not press it again), on the main thread.
    Publisher<QString> pressed;
};

// Whether the session lets a program grab keys for the whole desktop: an X11
// session. A Wayland session does not (its X11 compatibility server only sees
// the X11 programs), so there the shortcuts stay in the application.
bool sessionAllowsKeyGrabs(const QProcessEnvironment &environment);

// The grabber of this desktop session, or null when the session has none or
// its display cannot be reached.
std::unique_ptr<KeyGrabberProtocol> makeSessionKeyGrabber(
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace tandro::keygrab
