// X11KeyGrabber: system-wide key grabs on an X11 display through a connection of its own.
#pragma once

#include "platform/keygrab/KeyGrabber.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <memory>

struct xcb_connection_t;
class QSocketNotifier;

namespace tandro::keygrab {

// Grabs keys on the root window of an X11 display through a connection of its
// own, so it works whatever Qt draws with. Each combination is grabbed four
// times, with and without NumLock and CapsLock, since the server compares the
// lock modifiers too.
class X11KeyGrabber final : public KeyGrabberProtocol {
public:
    // Null when the display cannot be opened. An empty display name means $DISPLAY.
    static std::unique_ptr<X11KeyGrabber> open(const QByteArray &displayName = {});
    ~X11KeyGrabber() override;

    bool grab(const QString &name, QKeyCombination keys) override;
    void release(const QString &name) override;

    // The X11 keysym a Qt key stands for; 0 when there is none.
    static quint32 keysymForKey(Qt::Key key);

private:
    struct Grab {
        quint8 keycode = 0;
        quint16 modifiers = 0;
        QKeyCombination keys;
    };

    X11KeyGrabber(xcb_connection_t *connection, quint32 root);
    void readKeyboardMapping();
    quint8 keycodeForKeysym(quint32 keysym) const;
    QList<quint16> lockVariants(quint16 modifiers) const;
    bool grabVariants(const Grab &grab);
    void ungrabVariants(const Grab &grab);
    void readEvents();

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint8 m_minKeycode = 0;
    int m_keysymsPerKeycode = 0;
    QList<quint32> m_keysyms; // per keycode from m_minKeycode, m_keysymsPerKeycode each
    quint16 m_numLockMask = 0;
    QHash<QString, Grab> m_grabs;
    // The last key release, to tell the keyboard's auto-repeat (a release and
    // a press of one key at one time) from a new press.
    quint8 m_releasedKeycode = 0;
    quint32 m_releaseTime = 0;
};

} // namespace tandro::keygrab
