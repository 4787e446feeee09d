// Doubles for the settings sheet and its pages: recording analytics and shortcut settings in memory.
#pragma once

#include "services/AnalyticsService.h"
#include "ui/settings/ShortcutSettings.h"

#include <QList>
#include <QPair>

namespace tandro::test {

// Analytics that records what the sheet and its pages send.
class RecordingAnalytics final : public AnalyticsServiceProtocol {
public:
    void configure() override {}
    void setAnalyticsEnabled(bool enabled) override { enabledCalls.append(enabled); }
    void track(const AnalyticsEvent &event) override { events.append({event.name(), event.properties()}); }
    void identify(const QString &, const QJsonObject &) override {}
    void flush() override {}

    QList<QPair<QString, QJsonObject>> events;
    QList<bool> enabledCalls;
};

// Shortcut recordings in memory, with the system-wide switch available.
class InMemoryShortcutSettings final : public ui::ShortcutSettingsProtocol {
public:
    QKeySequence keys(const QString &name) const override
    {
        return recorded.contains(name) ? recorded.value(name) : ui::PreferencesShortcutSettings::defaultKeys(name);
    }
    void setKeys(const QString &name, const QKeySequence &keys) override
    {
        recorded.insert(name, keys);
        Q_EMIT keysChanged(name);
    }
    bool systemWideAvailable() const override { return available; }
    bool systemWide() const override { return on; }
    void setSystemWide(bool value) override
    {
        on = value;
        Q_EMIT systemWideChanged();
    }

    QHash<QString, QKeySequence> recorded;
    bool available = true;
    bool on = false;
};

} // namespace tandro::test
