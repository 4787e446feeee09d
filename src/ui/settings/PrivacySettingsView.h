// The privacy and data page: the privacy mode, usage analytics, data sharing switches and the legal pages.
#pragma once

#include "ui/settings/SettingsServices.h"

#include <QHash>
#include <QMap>
#include <QWidget>

#include <functional>

#include <optional>

class QAbstractButton;

namespace tandro::ui {

class SettingsContentButton;
class SettingsSwitch;
class TextLabel;

enum class PrivacyMode { training, privateMode };
// "Training Mode", "Private Mode".
QString rawValue(PrivacyMode mode);
std::optional<PrivacyMode> privacyModeFromRaw(const QString &raw);

// Preferences > Privacy & Data: the privacy mode, usage analytics, the
// optional data sharing switches and the legal pages. Each value lives in the
// preferences store under its key and is written only when the user changes
// it; a missing key reads as its default.
class PrivacySettingsView : public QWidget {
    Q_OBJECT
public:
    static inline const QString privacyModeKey = QStringLiteral("privacyMode");
    static inline const QString storingChatRequestsKey = QStringLiteral("storingChatRequests");
    static inline const QString storingAutocompleteKey = QStringLiteral("storingAutocomplete");
    static inline const QString storingCodebasesKey = QStringLiteral("storingCodebases");
    static inline const QString analyticsEnabledKey = QStringLiteral("analyticsEnabled");
    static const QUrl privacyPolicyURL;
    static const QUrl termsOfServiceURL;

    explicit PrivacySettingsView(const SettingsServices &services, QWidget *parent = nullptr);

    // The mode whose name is stored, Training Mode for anything else.
    PrivacyMode selectedMode() const;
    // What choosing a mode's card does.
    void chooseMode(PrivacyMode mode);

    // For tests: the controls by title.
    QAbstractButton *modeCard(PrivacyMode mode) const;
    SettingsSwitch *switchFor(const QString &title) const;
    QAbstractButton *linkRow(const QString &label) const;
    QString headerSubtitle() const;
    bool isSharingSectionShown() const;

private:
    bool storedFlag(const QString &key, bool fallback) const;
    // Whether the flag was saved.
    bool storeFlag(const QString &key, bool value);
    void refresh();
    QWidget *buildHeader();
    QWidget *buildModeSection();
    QWidget *buildAnalyticsSection();
    QWidget *buildSharingSection();
    QWidget *buildLegalSection();
    QWidget *toggleRow(const QString &title, const QString &description, bool required, const QString &key,
                       bool fallback, std::function<void(bool)> onChange);

    SettingsServices m_services;
    TextLabel *m_subtitle = nullptr;
    QMap<PrivacyMode, SettingsContentButton *> m_modeCards;
    QHash<QString, SettingsSwitch *> m_switches;
    QHash<QString, QAbstractButton *> m_links;
    QWidget *m_sharingSection = nullptr;
    QWidget *m_sharingDivider = nullptr;
};

} // namespace tandro::ui
