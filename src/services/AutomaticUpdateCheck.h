// AutomaticUpdateCheck: the daily update check behind the "Automatic Updates" switch; installs nothing.
#pragma once

#include "base/Clock.h"
#include "model/AppError.h"
#include "services/UpdaterService.h"

#include <QObject>
#include <QSettings>

#include <functional>
#include <memory>

namespace tandro {

// The daily update check behind the "Automatic Updates" switch: while the
// switch is on, it reads the update feed once a day and posts an info notice
// when the feed lists a newer version than the installed one. It downloads
// and installs nothing. The time of the last check is kept in the
// preferences, so a restart does not check again within the day.
class AutomaticUpdateCheck : public QObject {
    Q_OBJECT
public:
    static constexpr Duration interval = std::chrono::hours(24);
    static inline const QString lastCheckKey = QStringLiteral("lastAutomaticUpdateCheck");
    using NoticePoster = std::function<void(AppError)>;

    AutomaticUpdateCheck(UpdaterService &service, std::shared_ptr<SoftwareUpdaterProtocol> updater,
                         std::shared_ptr<QSettings> preferences, QString installedVersion, NoticePoster postNotice,
                         Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~AutomaticUpdateCheck() override;

    // Follows the switch from now on: the first check runs when the last
    // one is a day old (at once when there was none).
    void start();
    bool isScheduled() const { return m_timer != 0; }

    // The notice for a newer version.
    static AppError updateNotice(const QString &version, const QDateTime &now);

    struct Shared;

Q_SIGNALS:
    // A check has ended, whatever it found.
    void checkFinished();

private:
    void schedule();
    void run();
    void finish();

    UpdaterService &m_service;
    std::shared_ptr<SoftwareUpdaterProtocol> m_updater;
    std::shared_ptr<QSettings> m_preferences;
    QString m_installedVersion;
    NoticePoster m_postNotice;
    Clock &m_clock;
    std::shared_ptr<HttpSession> m_session;
    Clock::TimerId m_timer = 0;
    bool m_running = false;
};

} // namespace tandro
