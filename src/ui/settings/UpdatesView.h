// The updates page: installed version and build, a check for a newer one, release notes, automatic checks.
#pragma once

#include "base/Clock.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QVBoxLayout;

namespace tandro {
class UpdaterService;
}

namespace tandro::ui {

class RoundedPanel;
class SettingsContentButton;
class SettingsIconTile;
class SettingsSwitch;
class TextLabel;

// Preferences > Updates: the installed version and build, a check for a newer
// version, the release notes of the installed version and the automatic
// checks switch. A thin view over the shared update service; it keeps only
// whether a check it started is being shown (for 2 s after the click).
class UpdatesView : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration checkingDuration{2000};

    UpdatesView(std::shared_ptr<UpdaterService> updaterService, Clock &clock, QWidget *parent = nullptr);
    ~UpdatesView() override;

    bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    // What the check row's click does.
    void checkForUpdates();

    // The lines of the release notes shown, as last derived.
    const QStringList &releaseNoteLines() const { return m_lines; }

    // The check row's line while no update feed is set (the row is disabled).
    static QString noUpdateFeedText();

    // For tests.
    QAbstractButton *checkButton() const;
    SettingsSwitch *automaticUpdatesSwitch() const { return m_automaticSwitch; }
    QString whatsNewSubtitle() const;
    QString checkSubtitle() const;
    bool isUpToDateBadgeShown() const;
    bool isLoadingRowShown() const;
    // The texts of the What's New rows shown (the fallback line included).
    QStringList shownLines() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildAppCard();
    QWidget *buildWhatsNewCard();
    QWidget *buildPreferencesCard();
    void refreshCheckRow();
    void refreshBadge();
    void refreshNotes();
    void refreshNotesBody();

    std::shared_ptr<UpdaterService> m_service;
    Clock &m_clock;
    Debouncer m_checkingReset;
    bool m_isCheckingForUpdates = false;
    QStringList m_lines;

    QWidget *m_badge = nullptr;
    SettingsContentButton *m_checkButton = nullptr;
    SettingsIconTile *m_checkIcon = nullptr;
    TextLabel *m_checkSubtitle = nullptr;
    TextLabel *m_notesSubtitle = nullptr;
    QVBoxLayout *m_notesBody = nullptr;
    QWidget *m_notesContent = nullptr;
    SettingsSwitch *m_automaticSwitch = nullptr;
};

} // namespace tandro::ui
