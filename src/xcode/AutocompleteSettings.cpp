// Reading the inline completion preferences, repairing out-of-range values, and writing changes.
#include "xcode/AutocompleteSettings.h"

#include "base/AppPaths.h"
#include "base/Observable.h"

#include <QSettings>

namespace tandro {

namespace {

// Loads the completion settings from the preferences store and writes changes back through one
// shared helper. Loading runs once, from the constructor, and reads the other keys only when the
// enabled flag is stored. Numbers that come out of range then go through the ordinary setters, so
// the repaired value reaches both the member and the store.
void writeAutocompletePreference(const char *key, const QVariant &value)
{
    appPaths::writePreference(*appPaths::openPreferences(), QLatin1String(key), value);
}

int readAutocompleteInteger(const QSettings &preferences, const char *key)
{
    // A missing or non-numeric entry becomes 0, which lies below both accepted ranges, so load()
    // replaces it with the default.
    bool ok = false;
    const int value = preferences.value(QLatin1String(key)).toInt(&ok);
    return ok ? value : 0;
}

} // namespace

AutocompleteSettings::AutocompleteSettings(QObject *parent) : QObject(parent)
{
    load();
}

void AutocompleteSettings::load()
{
    const std::unique_ptr<QSettings> preferences = appPaths::openPreferences();
    if (!preferences->contains(QLatin1String(isEnabledKey)))
        return; // nothing stored: the defaults, and the store stays as it is
    m_isEnabled = preferences->value(QLatin1String(isEnabledKey)).toBool();
    m_debounceMs = readAutocompleteInteger(*preferences, debounceMsKey);
    m_maxTokens = readAutocompleteInteger(*preferences, maxTokensKey);
    m_autoAcceptOnTab = preferences->value(QLatin1String(autoAcceptOnTabKey), false).toBool();
    // Both bounds are accepted: 200 and 800 stay, while 150 becomes 400 in memory and in the
    // store.
    if (m_debounceMs < 200 || m_debounceMs > 800)
        setDebounceMs(defaultDebounceMs);
    if (m_maxTokens < 20 || m_maxTokens > 500)
        setMaxTokens(defaultMaxTokens);
}

void AutocompleteSettings::setIsEnabled(bool value)
{
    assignProperty(this, m_isEnabled, value, &AutocompleteSettings::isEnabledChanged);
    writeAutocompletePreference(isEnabledKey, value);
}

void AutocompleteSettings::setDebounceMs(int value)
{
    assignProperty(this, m_debounceMs, value, &AutocompleteSettings::debounceMsChanged);
    writeAutocompletePreference(debounceMsKey, value);
}

void AutocompleteSettings::setMaxTokens(int value)
{
    // The value is taken as given: 600 is used and stored now, and the next object made from the
    // store falls back to 100.
    assignProperty(this, m_maxTokens, value, &AutocompleteSettings::maxTokensChanged);
    writeAutocompletePreference(maxTokensKey, value);
}

void AutocompleteSettings::setAutoAcceptOnTab(bool value)
{
    assignProperty(this, m_autoAcceptOnTab, value, &AutocompleteSettings::autoAcceptOnTabChanged);
}

} // namespace tandro
