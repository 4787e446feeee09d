#include "ui/settings/ShortcutSettings.h"

#include "ui/common/GlobalShortcuts.h"

namespace tandro::ui {

namespace {
QString shortcutPreferenceKey(const QString &name) { return QStringLiteral("globalShortcuts/") + name; }
} // namespace

PreferencesShortcutSettings::PreferencesShortcutSettings(std::shared_ptr<QSettings> preferences, QObject *parent)
    : ShortcutSettingsProtocol(parent), m_preferences(std::move(preferences))
{
}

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
    if (!m_preferences->contains(key))
        return defaultKeys(name);
    return QKeySequence::fromString(m_preferences->value(key).toString(), QKeySequence::PortableText);
}

void PreferencesShortcutSettings::setKeys(const QString &name, const QKeySequence &keys)
{
    if (this->keys(name) == keys && m_preferences->contains(shortcutPreferenceKey(name)))
        return;
    m_preferences->setValue(shortcutPreferenceKey(name), keys.toString(QKeySequence::PortableText));
    Q_EMIT keysChanged(name);
}

} // namespace tandro::ui
