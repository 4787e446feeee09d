// The global shortcuts' keys kept in the preferences with their defaults, and through the shortcut center.
#include "ui/settings/ShortcutSettings.h"
#include "base/AppPaths.h"

#include "ui/common/GlobalShortcutCenter.h"

#include "ui/common/GlobalShortcuts.h"

namespace tandro::ui {

namespace {
// Reading and writing both build the entry's name here, so they meet at the same place: "newChat"
// becomes "GlobalShortcuts/newChat".
QString shortcutPreferenceKey(const QString &name) { return QStringLiteral("GlobalShortcuts/") + name; }
} // namespace

PreferencesShortcutSettings::PreferencesShortcutSettings(std::shared_ptr<QSettings> preferences, QObject *parent)
    : ShortcutSettingsProtocol(parent), m_preferences(std::move(preferences))
{
}

// A name missing from the table gives an empty sequence, which looks the same to the caller as a
// shortcut the user cleared.
QKeySequence PreferencesShortcutSettings::defaultKeys(const QString &name)
{
    for (const GlobalShortcut &shortcut : GlobalShortcuts::all)
        if (name == QLatin1String(shortcut.name))
            return QKeySequence(shortcut.defaultKeys);
    return {};
}

QKeySequence PreferencesShortcutSettings::keys(const QString &name) const
{
    const QString key = shortcutPreferenceKey(name);
    // Tests for the entry, not for empty text: a cleared shortcut is stored as empty text and must
    // stay cleared instead of falling back to its default.
    if (!m_preferences->contains(key))
        return defaultKeys(name);
    return QKeySequence::fromString(m_preferences->value(key).toString(), QKeySequence::PortableText);
}

void PreferencesShortcutSettings::setKeys(const QString &name, const QKeySequence &keys)
{
    // Recording the default for the first time gets past this return, since no entry exists yet,
    // and is written; repeating a stored value writes and emits nothing.
    if (this->keys(name) == keys && m_preferences->contains(shortcutPreferenceKey(name)))
        return;
    appPaths::writePreference(*m_preferences, shortcutPreferenceKey(name), keys.toString(QKeySequence::PortableText));
    // Emitted after the write, so a listener that calls keys() from its slot reads the new value.
    Q_EMIT keysChanged(name);
}

} // namespace tandro::ui

namespace tandro::ui {

GlobalShortcutCenterSettings::GlobalShortcutCenterSettings(GlobalShortcutCenter &center, QObject *parent)
    : ShortcutSettingsProtocol(parent), m_center(center)
{
    connect(&center, &GlobalShortcutCenter::shortcutChanged, this, &ShortcutSettingsProtocol::keysChanged);
    connect(&center, &GlobalShortcutCenter::systemWideChanged, this, &ShortcutSettingsProtocol::systemWideChanged);
}

QKeySequence GlobalShortcutCenterSettings::keys(const QString &name) const
{
    const std::optional<QKeyCombination> keys = m_center.keys(name);
    return keys ? QKeySequence(*keys) : QKeySequence();
}

void GlobalShortcutCenterSettings::setKeys(const QString &name, const QKeySequence &keys)
{
    // The center takes one optional combination: an empty sequence becomes nullopt, and of a
    // longer one just the first chord is passed on.
    if (keys.isEmpty())
        m_center.setKeys(name, std::nullopt);
    else
        m_center.setKeys(name, keys[0]);
}

bool GlobalShortcutCenterSettings::systemWideAvailable() const { return m_center.isSystemWideAvailable(); }

bool GlobalShortcutCenterSettings::systemWide() const { return m_center.isSystemWideOn(); }

void GlobalShortcutCenterSettings::setSystemWide(bool on) { m_center.setSystemWideOn(on); }

} // namespace tandro::ui
