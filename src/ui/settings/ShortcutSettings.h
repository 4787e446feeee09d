// What the shortcuts page needs of global shortcuts: keys in force, recording them, the system-wide switch.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>

// What the shortcuts page needs of the global shortcut facility: the keys in
// force for each shortcut name (the user's recording, else the default), a
// way to record or clear them, and the switch that makes the shortcuts
// system-wide where the session allows it.
namespace tandro::ui {

class ShortcutSettingsProtocol : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The keys in force; empty when the user cleared them.
    virtual QKeySequence keys(const QString &name) const = 0;
    // An empty sequence clears the shortcut.
    virtual void setKeys(const QString &name, const QKeySequence &keys) = 0;

    // Whether this session can take keys system-wide at all.
    virtual bool systemWideAvailable() const = 0;
    virtual bool systemWide() const = 0;
    virtual void setSystemWide(bool on) = 0;

Q_SIGNALS:
    void keysChanged(const QString &name);
    void systemWideChanged();
};

} // namespace tandro::ui

namespace tandro::ui {

// Recordings kept in the preferences store, one key per shortcut name
// ("GlobalShortcuts/<name>", as the facility keeps them, the keys in portable text, empty when cleared);
// a name without a recording has its default. This layer takes no keys
// system-wide.
class PreferencesShortcutSettings final : public ShortcutSettingsProtocol {
    Q_OBJECT
public:
    explicit PreferencesShortcutSettings(std::shared_ptr<QSettings> preferences, QObject *parent = nullptr);

    QKeySequence keys(const QString &name) const override;
    void setKeys(const QString &name, const QKeySequence &keys) override;
    bool systemWideAvailable() const override { return false; }
    bool systemWide() const override { return false; }
    void setSystemWide(bool) override {}

    static QKeySequence defaultKeys(const QString &name);

private:
    std::shared_ptr<QSettings> m_preferences;
};

} // namespace tandro::ui

namespace tandro::ui {

class GlobalShortcutCenter;

// The application's global shortcut facility as the shortcuts page edits it:
// recordings, the combination in force and the system-wide switch all go
// through the facility, so a new recording works at once.
class GlobalShortcutCenterSettings final : public ShortcutSettingsProtocol {
    Q_OBJECT
public:
    explicit GlobalShortcutCenterSettings(GlobalShortcutCenter &center, QObject *parent = nullptr);

    QKeySequence keys(const QString &name) const override;
    void setKeys(const QString &name, const QKeySequence &keys) override;
    bool systemWideAvailable() const override;
    bool systemWide() const override;
    void setSystemWide(bool on) override;

private:
    GlobalShortcutCenter &m_center;
};

} // namespace tandro::ui
