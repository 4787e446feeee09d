// The release notes read from the update feed, and UpdaterService: what the updates settings page shows.
#pragma once

#include "access/HttpSession.h"

#include <QDateTime>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tandro {

// The release notes of one version, read from the update feed (an RSS
// document, one <item> per release, the version in
// <tandro:shortVersionString>, the notes as HTML in the CDATA section of
// <description>, the date in <pubDate>).
struct ReleaseNotes {
    QString version;
    std::optional<QDateTime> date;
    QString htmlContent;

    bool operator==(const ReleaseNotes &) const = default;

    // The text of each <li> of the notes, tags removed and trimmed.
    QStringList listItems() const;

    // The notes of the first item whose version is exactly installedVersion;
    // nullopt when the feed is not UTF-8 or no item has that version.
    static std::optional<ReleaseNotes> parse(const QByteArray &feed, const QString &installedVersion);
    // The newest release of the feed: its version and its page (<link>).
    struct Release {
        QString version;
        QUrl page;
    };
    static std::optional<Release> newestRelease(const QByteArray &feed);
    // "EEE, dd MMM yyyy HH:mm:ss Z" in English, such as "Mon, 02 Jun 2025 14:30:00 +0000".
    static std::optional<QDateTime> parsePublicationDate(const QString &text);
};

// The outcome of a check the user asked for.
struct UpdateCheckResult {
    enum class Kind { upToDate, updateAvailable, failed };
    Kind kind = Kind::upToDate;
    QString latestVersion;
    QUrl releasePage;
    QString errorText;
};

// What the update service needs of the software-update machinery: the feed
// address, the automatic-checks switch and a check the user asked for.
class SoftwareUpdaterProtocol {
public:
    virtual ~SoftwareUpdaterProtocol() = default;
    virtual std::optional<QUrl> feedURL() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual QCoro::Task<UpdateCheckResult> checkForUpdates() = 0;
};

// The updater of this platform: it never downloads or runs an installer. A
// check reads the feed (https, or http to this computer only) and, when the
// feed names a newer version than the installed one, opens that release's
// page (https only) in the browser. The feed address is the preference
// "updateFeedURL"; the switch is "automaticallyChecksForUpdates" (on unless
// turned off).
class FeedSoftwareUpdater final : public SoftwareUpdaterProtocol {
public:
    using PageOpener = std::function<bool(const QUrl &)>;
    static inline const QString feedURLKey = QStringLiteral("updateFeedURL");
    static inline const QString automaticChecksKey = QStringLiteral("automaticallyChecksForUpdates");

    FeedSoftwareUpdater(std::shared_ptr<QSettings> preferences, QString installedVersion, PageOpener openPage,
                        Clock &clock = Clock::system());

    std::optional<QUrl> feedURL() const override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    QCoro::Task<UpdateCheckResult> checkForUpdates() override;

    // Whether a feed or release page may be read from or opened: https, or
    // (feeds only) plain http to this computer.
    static bool isAllowedFeedURL(const QUrl &url);

private:
    std::shared_ptr<QSettings> m_preferences;
    QString m_installedVersion;
    PageOpener m_openPage;
    std::shared_ptr<HttpSession> m_session;
};

// Reads the update feed (at most this much of it).
inline constexpr qint64 maxUpdateFeedBytes = qint64(4) * 1024 * 1024;
QCoro::Task<HttpResponse> fetchUpdateFeed(std::shared_ptr<HttpSession> session, QUrl url);

// What the updates settings page shows: the automatic-checks switch, whether a
// feed is configured, the notes of the installed version and the version and
// build texts. Main thread only; observers hear of real changes only.
class UpdaterService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
    Q_PROPERTY(bool isLoadingReleaseNotes READ isLoadingReleaseNotes NOTIFY isLoadingReleaseNotesChanged)
public:
    // The installed version and build: the application's version, and its
    // "buildNumber" property; "Unknown" when not set.
    UpdaterService(std::shared_ptr<SoftwareUpdaterProtocol> updater, Clock &clock = Clock::system(),
                   QObject *parent = nullptr);
    ~UpdaterService() override;

    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    // Passed on to the updater on every assignment.
    void setAutomaticallyChecksForUpdates(bool enabled);
    bool hasFeedURL() const;
    // Starts the user's check; its outcome arrives as updateCheckFinished.
    void checkForUpdates();
    // Starts loading the installed version's notes; returns at once. A failed
    // download (an error status too) keeps the notes shown.
    void fetchReleaseNotes();

    const std::optional<ReleaseNotes> &releaseNotes() const { return m_releaseNotes; }
    bool isLoadingReleaseNotes() const { return m_isLoadingReleaseNotes; }
    static QString currentVersion();
    static QString buildNumber();

    struct Shared;

Q_SIGNALS:
    void automaticallyChecksForUpdatesChanged();
    void releaseNotesChanged();
    void isLoadingReleaseNotesChanged();
    void updateCheckFinished(const tandro::UpdateCheckResult &result);

private:
    friend struct Shared;
    void setReleaseNotes(std::optional<ReleaseNotes> notes);
    void setIsLoadingReleaseNotes(bool loading);

    std::shared_ptr<SoftwareUpdaterProtocol> m_updater;
    bool m_automaticallyChecksForUpdates = false;
    std::optional<ReleaseNotes> m_releaseNotes;
    bool m_isLoadingReleaseNotes = false;
    std::shared_ptr<HttpSession> m_session;
};

} // namespace tandro

Q_DECLARE_METATYPE(tandro::UpdateCheckResult)
