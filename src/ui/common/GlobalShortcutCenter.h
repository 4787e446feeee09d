// The global keyboard shortcuts: keys in force, one handler each, and the optional desktop-wide grab.
#pragma once

#include "platform/keygrab/KeyGrabber.h"
#include "ui/common/GlobalShortcuts.h"

#include <QKeyCombination>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QShortcut;
class QWidget;

namespace tandro::ui {

// The global keyboard shortcuts: the six names of GlobalShortcuts, each with the
// combination in force (the user's recording, kept in the preferences under
// the name, else the name's default), one handler, and a switch.
//
// A shortcut always works while a window of the application is active: it is
// bound application-wide on the host widget (the main window). When the user
// turns on system-wide shortcuts and the desktop session allows key grabs (an
// X11 session), its keys are grabbed for the whole desktop as well, so it works
// while another program is in front; that is off by default, since it takes the
// keys away from every other program. Main thread only.
class GlobalShortcutCenter final : public QObject {
    Q_OBJECT
public:
    // Preference keys: "GlobalShortcuts/<name>" holds a recording in Qt's
    // portable key text ("Ctrl+Shift+L"; empty when the user cleared it), and
    // systemWideKey the switch.
    static constexpr auto preferenceGroup = "GlobalShortcuts";
    static constexpr auto systemWideKey = "systemWideShortcuts";

    // grabber: the session's key grabber, or null where there is none (the
    // shortcuts then work inside the application only).
    explicit GlobalShortcutCenter(std::unique_ptr<keygrab::KeyGrabberProtocol> grabber, QObject *parent = nullptr);
    ~GlobalShortcutCenter() override;

    // The application's one facility, over the session's grabber; made on first use.
    static GlobalShortcutCenter &shared();

    // The combination in force; nullopt when the user cleared it or the name is unknown.
    std::optional<QKeyCombination> keys(const QString &name) const;
    // The combination in force as the user reads it ("Ctrl+Shift+L"); empty without one.
    QString keysText(const QString &name) const;
    bool isRecorded(const QString &name) const;
    // Records keys under name (nullopt clears the shortcut) and binds them at once.
    void setKeys(const QString &name, std::optional<QKeyCombination> keys);
    // Forgets the recording: the default is in force again.
    void resetToDefault(const QString &name);

    // The one handler of name, replacing any earlier one; called on key down.
    void setHandler(const QString &name, std::function<void()> handler);
    // A disabled shortcut keeps its handler and its recording; its keys are
    // not bound, and not grabbed, until it is enabled again.
    void setEnabled(const QString &name, bool enabled);
    bool isEnabled(const QString &name) const;

    // The widget the in-app bindings live on: they work while any window of
    // the application is active and host is shown. Replaces an earlier host.
    void setInAppHost(QWidget *host);

    // Whether this session can grab keys for the whole desktop; false: "in-app only".
    bool isSystemWideAvailable() const { return m_grabber != nullptr; }
    // The user's switch, stored in the preferences; off by default.
    bool isSystemWideOn() const { return m_systemWideOn; }
    void setSystemWideOn(bool on);
    // Whether name's keys are grabbed for the whole desktop right now.
    bool isGrabbed(const QString &name) const;

Q_SIGNALS:
    // The combination in force for name changed (recorded, cleared or reset).
    void shortcutChanged(const QString &name);
    void systemWideChanged(bool on);

private:
    struct Entry {
        GlobalShortcut declared;
        QString name;
        // Absent: nothing recorded; holding nullopt: the user cleared it.
        std::optional<std::optional<QKeyCombination>> recorded;
        std::function<void()> handler;
        bool enabled = true;
        bool grabbed = false;
        QPointer<QShortcut> binding;
    };

    Entry *find(const QString &name);
    const Entry *find(const QString &name) const;
    static std::optional<QKeyCombination> keysOf(const Entry &entry);
    void store(const Entry &entry);
    void bind(Entry &entry);
    void activate(const QString &name);

    std::unique_ptr<keygrab::KeyGrabberProtocol> m_grabber;
    std::unique_ptr<Subscription> m_pressed;
    std::vector<Entry> m_entries;
    QPointer<QWidget> m_host;
    bool m_systemWideOn = false;
};

} // namespace tandro::ui
