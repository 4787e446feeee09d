// Grabbing keys on the X11 root window: keysyms, lock-modifier variants and reading the key events.
#include "platform/keygrab/X11KeyGrabber.h"

#include "base/Log.h"
#include "platform/keygrab/Logging.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

namespace tandro::keygrab {

namespace {

// Turns named key combinations into passive grabs on the X11 root window and reports each fresh
// press by its name. A Qt key becomes a keysym, then a keycode through a cached copy of the
// server's keyboard mapping, and is grabbed once per lock-modifier variant. The socket notifier
// drives the reading of events, which matches keycode and modifiers against the stored grabs and
// publishes the names. The cached mapping and NumLock mask underlie both grabbing and ungrabbing,
// so old grabs must be given back before the mapping is read again.
constexpr quint32 keysymNumLock = 0xff7f;
// The eight real modifier bits. An event's state also carries pointer button bits, which would
// otherwise spoil the comparison with a grab's modifiers.
constexpr quint16 x11ModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                    XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

struct SpecialKeysym {
    Qt::Key key;
    quint32 keysym;
};

constexpr SpecialKeysym specialKeysyms[] = {
    {Qt::Key_Escape, 0xff1b}, {Qt::Key_Tab, 0xff09},      {Qt::Key_Backspace, 0xff08}, {Qt::Key_Return, 0xff0d},
    {Qt::Key_Enter, 0xff8d},  {Qt::Key_Insert, 0xff63},   {Qt::Key_Delete, 0xffff},    {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},  {Qt::Key_Home, 0xff50},     {Qt::Key_End, 0xff57},       {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},     {Qt::Key_Right, 0xff53},    {Qt::Key_Down, 0xff54},      {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56},
};

// Modifiers without a case here, such as the keypad flag, are dropped. Ctrl+Alt gives 0x04 | 0x08
// = 0x0c.
quint16 x11Modifiers(Qt::KeyboardModifiers modifiers)
{
    quint16 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

} // namespace

// DISPLAY is looked at last because a Wayland session usually sets it too, for its X11
// compatibility server: with WAYLAND_DISPLAY and DISPLAY both set the answer is false.
bool sessionAllowsKeyGrabs(const QProcessEnvironment &environment)
{
    if (environment.value(QStringLiteral("XDG_SESSION_TYPE")).compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return false;
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return false;
    return !environment.value(QStringLiteral("DISPLAY")).isEmpty();
}

std::unique_ptr<KeyGrabberProtocol> makeSessionKeyGrabber(const QProcessEnvironment &environment)
{
    if (!sessionAllowsKeyGrabs(environment))
        return nullptr;
    return X11KeyGrabber::open(environment.value(QStringLiteral("DISPLAY")).toLocal8Bit());
}

std::unique_ptr<X11KeyGrabber> X11KeyGrabber::open(const QByteArray &displayName)
{
    int screenNumber = 0;
    xcb_connection_t *connection =
        xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    // xcb reports a failed connect through an error state on an object that still has to be
    // disconnected, hence the release on this path.
    if (!connection || xcb_connection_has_error(connection)) {
        logLine(lcPlatformKeygrab(), QStringLiteral("⚠️"), QStringLiteral("[SHORTCUTS]"),
                QStringLiteral("The X11 display cannot be opened; shortcuts work inside the application only"));
        if (connection)
            xcb_disconnect(connection);
        return nullptr;
    }
    // The display name may pick a screen: ":0.1" sets screenNumber to 1, and the loop steps once
    // to that screen's root. Running out of screens leaves rem at 0.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11KeyGrabber>(new X11KeyGrabber(connection, screens.data->root));
}

X11KeyGrabber::X11KeyGrabber(xcb_connection_t *connection, quint32 root) : m_connection(connection), m_root(root)
{
    // The mapping has to be there before the first grab, which looks up its keycode in it.
    readKeyboardMapping();
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readEvents(); });
}

X11KeyGrabber::~X11KeyGrabber()
{
    // The notifier goes first: it watches the descriptor that xcb_disconnect closes, and it is the
    // context of the queued readEvents calls, which are dropped with it.
    m_notifier.reset();
    for (const Grab &grab : std::as_const(m_grabs))
        ungrabVariants(grab);
    xcb_flush(m_connection);
    xcb_disconnect(m_connection);
}

// Letters are tested before the Latin-1 range that contains them, since Qt names them by their
// capitals: Key_C, 0x43, becomes 0x63. Other Latin-1 keys have equal Qt and keysym values, and
// function keys are consecutive, so F5 is 0xffbe + 4 = 0xffc2.
quint32 X11KeyGrabber::keysymForKey(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return quint32(key) - Qt::Key_A + 'a'; // the unshifted keysym of a letter key
    if (key >= Qt::Key_Space && key <= Qt::Key_ydiaeresis)
        return quint32(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbe + (quint32(key) - Qt::Key_F1);
    for (const SpecialKeysym &special : specialKeysyms) {
        if (special.key == key)
            return special.keysym;
    }
    return 0;
}

void X11KeyGrabber::readKeyboardMapping()
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    m_minKeycode = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    // Cleared up front, so that without a reply every keycode lookup answers 0 and grabs fail
    // instead of using a stale layout.
    m_keysyms.clear();
    m_keysymsPerKeycode = 0;
    if (xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, quint8(count)), nullptr)) {
        m_keysymsPerKeycode = reply->keysyms_per_keycode;
        const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(reply);
        const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
        m_keysyms.reserve(length);
        for (int i = 0; i < length; ++i)
            m_keysyms.append(keysyms[i]);
        std::free(reply);
    }
    m_numLockMask = 0;
    // Needs the keysyms filled in above.
    const quint8 numLock = keycodeForKeysym(keysymNumLock);
    if (xcb_get_modifier_mapping_reply_t *reply =
            xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr)) {
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        // The reply has one row of keycodes per modifier, in the order of the mask bits: NumLock
        // in row 4 gives 1 << 4 = 0x10, which is Mod2. Unused slots hold 0, so a numLock of 0 must
        // not be compared with them.
        for (int modifier = 0; modifier < 8 && numLock; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                if (keycodes[modifier * perModifier + i] == numLock)
                    m_numLockMask = quint16(1u << modifier);
            }
        }
        std::free(reply);
    }
}

quint8 X11KeyGrabber::keycodeForKeysym(quint32 keysym) const
{
    if (!keysym || m_keysymsPerKeycode <= 0)
        return 0;
    // The unshifted column first, so "." finds the period key and not a key
    // where it is the shifted symbol.
    for (int column = 0; column < qMin(m_keysymsPerKeycode, 2); ++column) {
        // Steps through one column, a keycode at a time. With a minimum keycode of 8 and 7 keysyms
        // each, index 210 is keycode 8 + 210 / 7 = 38.
        for (qsizetype index = column; index < m_keysyms.size(); index += m_keysymsPerKeycode) {
            if (m_keysyms[index] == keysym)
                return quint8(m_minKeycode + index / m_keysymsPerKeycode);
        }
    }
    return 0;
}

// Two variants when no modifier carries NumLock, otherwise four. Grabbing and ungrabbing must see
// the same m_numLockMask, or some variants stay grabbed.
QList<quint16> X11KeyGrabber::lockVariants(quint16 modifiers) const
{
    QList<quint16> variants{modifiers, quint16(modifiers | XCB_MOD_MASK_LOCK)};
    if (m_numLockMask) {
        variants.append(quint16(modifiers | m_numLockMask));
        variants.append(quint16(modifiers | m_numLockMask | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

bool X11KeyGrabber::grabVariants(const Grab &grab)
{
    // All requests are sent before any answer is awaited, which saves a round trip per variant.
    QList<xcb_void_cookie_t> cookies;
    for (const quint16 variant : lockVariants(grab.modifiers))
        cookies.append(xcb_grab_key_checked(m_connection, 1, m_root, variant, grab.keycode, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC));
    bool grabbed = true;
    for (const xcb_void_cookie_t &cookie : std::as_const(cookies)) {
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            grabbed = false;
            std::free(error);
        }
    }
    // Some variants may have succeeded; they are given back so that a combination is held whole or
    // not at all.
    if (!grabbed)
        ungrabVariants(grab);
    // Waiting for the answers may have queued events the socket no longer announces.
    QMetaObject::invokeMethod(m_notifier.get(), [this] { readEvents(); }, Qt::QueuedConnection);
    return grabbed;
}

void X11KeyGrabber::ungrabVariants(const Grab &grab)
{
    for (const quint16 variant : lockVariants(grab.modifiers))
        xcb_ungrab_key(m_connection, grab.keycode, m_root, variant);
    xcb_flush(m_connection);
}

bool X11KeyGrabber::grab(const QString &name, QKeyCombination keys)
{
    // Released before anything can fail, so a failed grab leaves the name holding nothing.
    release(name);
    Grab grab;
    grab.keys = keys;
    grab.keycode = keycodeForKeysym(keysymForKey(keys.key()));
    grab.modifiers = x11Modifiers(keys.keyboardModifiers());
    if (!grab.keycode || xcb_connection_has_error(m_connection))
        return false;
    if (!grabVariants(grab)) {
        logLine(lcPlatformKeygrab(), QStringLiteral("⚠️"), QStringLiteral("[SHORTCUTS]"),
                QStringLiteral("Another program holds the keys of %1; it works inside the application only").arg(name));
        return false;
    }
    m_grabs.insert(name, grab);
    return true;
}

void X11KeyGrabber::release(const QString &name)
{
    const auto found = m_grabs.constFind(name);
    if (found == m_grabs.cend())
        return;
    // Copied, then erased: the entry is needed after it is gone, and the search below must not
    // find it itself.
    const Grab grab = *found;
    m_grabs.erase(found);
    // Another name may hold the same keys (the user recorded one combination
    // twice); they stay grabbed for it.
    for (const Grab &other : std::as_const(m_grabs)) {
        if (other.keycode == grab.keycode && other.modifiers == grab.modifiers)
            return;
    }
    ungrabVariants(grab);
}

void X11KeyGrabber::readEvents()
{
    QStringList pressedNames;
    bool mappingChanged = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit only marks events sent by another client.
        const quint8 type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            const auto *release = reinterpret_cast<const xcb_key_release_event_t *>(event);
            m_releasedKeycode = release->detail;
            m_releaseTime = release->time;
        } else if (type == XCB_KEY_PRESS) {
            const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
            // Auto-repeat arrives as a release and a press of one keycode with equal timestamps; a
            // press with a later time counts as new.
            const bool repeated = press->detail == m_releasedKeycode && press->time == m_releaseTime;
            // With NumLock on Mod2, Ctrl+Shift arrives as 0x15 and is compared as 0x05, the form
            // in which grabs are stored.
            const quint16 state = press->state & x11ModifierMask & ~(m_numLockMask | XCB_MOD_MASK_LOCK);
            for (auto it = m_grabs.cbegin(); !repeated && it != m_grabs.cend(); ++it) {
                if (it->keycode == press->detail && it->modifiers == state)
                    pressedNames.append(it.key());
            }
        } else if (type == XCB_MAPPING_NOTIFY) {
            mappingChanged = true;
        }
        std::free(event);
    }
    // A broken connection's socket could keep signalling that it is readable, waking this method
    // without end.
    if (xcb_connection_has_error(m_connection))
        m_notifier->setEnabled(false);
    if (mappingChanged) {
        // The keyboard layout changed: take the same combinations on their new keys.
        const QHash<QString, Grab> grabs = m_grabs;
        // Must precede readKeyboardMapping: the grabs are held under the old keycodes and the old
        // NumLock mask.
        for (const Grab &grab : grabs)
            ungrabVariants(grab);
        m_grabs.clear();
        readKeyboardMapping();
        for (auto it = grabs.cbegin(); it != grabs.cend(); ++it)
            grab(it.key(), it->keys);
    }
    // Published last, when no iteration over m_grabs is running, so a subscriber may call grab or
    // release.
    for (const QString &name : std::as_const(pressedNames))
        pressed.publish(name);
}

} // namespace tandro::keygrab
