// Reading the update feed's items, versions, dates and notes, and the updates page's state.
#include "services/UpdaterService.h"
#include "base/AppPaths.h"

#include "base/Async.h"
#include "base/Log.h"
#include "base/Text.h"
#include "services/Logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVersionNumber>

namespace tandro {

namespace {

// Fetches an update feed and reads it with regular expressions instead of an XML parser.
// FeedSoftwareUpdater compares the feed's highest version with the installed one and may open its
// page, while UpdaterService shows the notes of the installed version and mirrors the automatic
// check setting. Both fetch through fetchUpdateFeed. Requests run as coroutines that carry their
// own copies or shared pointers, so the objects that started them may go away in the meantime.
constexpr auto itemOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;

const QRegularExpression &feedItemPattern()
{
    // The lazy group stops at the first closing tag; a greedy one would join all items into one.
    static const QRegularExpression pattern(QStringLiteral("<item>(.*?)</item>"), itemOptions);
    return pattern;
}

// The pattern needs one capture group. nullopt means no match, which differs from a match with
// nothing between the tags.
std::optional<QString> firstCapture(const QString &text, const QString &pattern,
                                    QRegularExpression::PatternOptions options)
{
    const QRegularExpression expression(pattern, options);
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<QString> itemVersion(const QString &item)
{
    const std::optional<QString> version =
        firstCapture(item, QStringLiteral("<tandro:shortVersionString>(.*?)</tandro:shortVersionString>"), itemOptions);
    if (!version)
        return std::nullopt;
    // Trimmed because parse compares the version as exact text.
    return version->trimmed();
}

QStringList feedItems(const QByteArray &feed, bool *decoded)
{
    // Decoding is all or nothing: a feed that does not decode yields no items, and callers see it
    // as one without releases.
    const std::optional<QString> decodedFeed = text::decodeUtf8Strict(feed);
    *decoded = decodedFeed.has_value();
    QStringList items;
    if (!decodedFeed)
        return items;
    QRegularExpressionMatchIterator it = feedItemPattern().globalMatch(*decodedFeed);
    while (it.hasNext())
        items.append(it.next().captured(1));
    return items;
}

bool isLoopbackHost(const QString &host)
{
    // QUrl returns the host in lower case and an IPv6 address without brackets, so plain
    // comparison is enough.
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

} // namespace

QStringList ReleaseNotes::listItems() const
{
    static const QRegularExpression item(QStringLiteral("<li>(.*?)</li>"), itemOptions);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QStringList items;
    QRegularExpressionMatchIterator it = item.globalMatch(htmlContent);
    while (it.hasNext()) {
        QString text = it.next().captured(1);
        // Removes inner tags but leaves entities as written: "<b>New</b> icons" becomes "New
        // icons", while "&amp;" stays.
        text.remove(tag);
        items.append(text.trimmed());
    }
    return items;
}

std::optional<QDateTime> ReleaseNotes::parsePublicationDate(const QString &text)
{
    // Anchored at both ends, with English names spelt out so that the result does not depend on
    // the user's locale.
    static const QRegularExpression form(QStringLiteral(
        R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\d{1,2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\d{4}) (\d{2}):(\d{2}):(\d{2}) (([+-])(\d{2})(\d{2})|GMT|UTC|Z)$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    static const QStringList months = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                       QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                       QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                       QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    // indexOf counts from 0 and QDate from 1, hence the + 1; the pattern has already made sure
    // that the month is in the list.
    const QDate date(match.captured(4).toInt(), int(months.indexOf(match.captured(3))) + 1, match.captured(2).toInt());
    const QTime time(match.captured(5).toInt(), match.captured(6).toInt(), match.captured(7).toInt());
    // The pattern checks only the number of digits; this refuses values such as 31 Feb or hour 25.
    // The weekday is not compared with the date.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // Group 9 is the sign, which is empty for GMT, UTC and Z, so those keep an offset of 0.
    // "+0130" gives 3600 + 1800 = 5400 seconds, and 10:00:00 becomes 08:30:00 UTC.
    if (!match.captured(9).isEmpty()) {
        offsetSeconds = match.captured(10).toInt() * 3600 + match.captured(11).toInt() * 60;
        if (match.captured(9) == QLatin1String("-"))
            offsetSeconds = -offsetSeconds;
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

std::optional<ReleaseNotes> ReleaseNotes::parse(const QByteArray &feed, const QString &installedVersion)
{
    bool decoded = false;
    const QStringList items = feedItems(feed, &decoded);
    for (const QString &item : items) {
        const std::optional<QString> version = itemVersion(item);
        // Compared as text, so "1.2" does not find an item for "1.2.0". The first matching item
        // wins.
        if (!version || *version != installedVersion)
            continue;
        ReleaseNotes notes;
        notes.version = *version;
        // An item without such a description still counts as found, with empty notes.
        notes.htmlContent =
            firstCapture(item, QStringLiteral(R"(<description><!\[CDATA\[(.*?)\]\]></description>)"), itemOptions)
                .value_or(QString());
        // Without the dot-matches-everything option the date must stand on one line with its tags.
        // Text that parsePublicationDate cannot read leaves the notes without a date.
        if (const std::optional<QString> published = firstCapture(item, QStringLiteral("<pubDate>(.*?)</pubDate>"),
                                                                  QRegularExpression::CaseInsensitiveOption))
            notes.date = parsePublicationDate(published->trimmed());
        return notes;
    }
    return std::nullopt;
}

// The highest version in the feed, whatever the order of its items; nullopt when no item carries a
// version.
std::optional<ReleaseNotes::Release> ReleaseNotes::newestRelease(const QByteArray &feed)
{
    bool decoded = false;
    std::optional<Release> newest;
    QVersionNumber newestNumber;
    for (const QString &item : feedItems(feed, &decoded)) {
        const std::optional<QString> version = itemVersion(item);
        if (!version)
            continue;
        const QVersionNumber number = QVersionNumber::fromString(*version);
        // Versions compare number by number, so 1.10 beats 1.9. On a tie the earlier item stays,
        // and since fromString ignores a suffix, "2.0-beta" and "2.0" are a tie.
        if (newest && QVersionNumber::compare(number, newestNumber) <= 0)
            continue;
        newestNumber = number;
        const QString link = firstCapture(item, QStringLiteral("<link>(.*?)</link>"),
                                          QRegularExpression::CaseInsensitiveOption)
                                 .value_or(QString())
                                 .trimmed();
        // The link is taken as it is and may be empty or malformed; checkForUpdates tests it
        // before use.
        newest = Release{*version, QUrl(link)};
    }
    return newest;
}

bool FeedSoftwareUpdater::isAllowedFeedURL(const QUrl &url)
{
    // The scheme alone is not enough: an address without a host is refused as well.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // Plain http is accepted only for a feed served from this machine.
    return url.scheme() == QLatin1String("https") ||
           (url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()));
}

// Both parameters are taken by value, so the coroutine keeps the session alive until the answer is
// there.
QCoro::Task<HttpResponse> fetchUpdateFeed(std::shared_ptr<HttpSession> session, QUrl url)
{
    HttpRequest request;
    request.url = std::move(url);
    // A token without a source can never ask for a stop, so a request cannot be cancelled from
    // here.
    const std::stop_token never;
    co_return co_await session->send(std::move(request), never, maxUpdateFeedBytes);
}

FeedSoftwareUpdater::FeedSoftwareUpdater(std::shared_ptr<QSettings> preferences, QString installedVersion,
                                         PageOpener openPage, Clock &clock)
    : m_preferences(std::move(preferences)), m_installedVersion(std::move(installedVersion)),
      m_openPage(std::move(openPage)), m_session(std::make_shared<HttpSession>(clock))
{
}

std::optional<QUrl> FeedSoftwareUpdater::feedURL() const
{
    // Read afresh on each call, so a changed preference counts from the next check on. A missing
    // one gives an invalid URL, which is refused below.
    const QUrl url(m_preferences->value(feedURLKey).toString());
    if (!isAllowedFeedURL(url))
        return std::nullopt;
    return url;
}

bool FeedSoftwareUpdater::automaticallyChecksForUpdates() const
{
    // Counts as on until a value has been stored.
    return m_preferences->value(automaticChecksKey, true).toBool();
}

void FeedSoftwareUpdater::setAutomaticallyChecksForUpdates(bool enabled)
{
    appPaths::writePreference(*m_preferences, automaticChecksKey, enabled);
}

QCoro::Task<UpdateCheckResult> FeedSoftwareUpdater::checkForUpdates()
{
    UpdateCheckResult result;
    const std::optional<QUrl> feed = feedURL();
    if (!feed) {
        result.kind = UpdateCheckResult::Kind::failed;
        result.errorText = QStringLiteral("No update feed is configured.");
        co_return result;
    }
    // Copied before the first suspension; nothing after it touches this object, which may be
    // destroyed while the request runs.
    const std::shared_ptr<HttpSession> session = m_session;
    const QString installed = m_installedVersion;
    const PageOpener openPage = m_openPage;
    try {
        const HttpResponse answer = co_await fetchUpdateFeed(session, *feed);
        // Thrown so that a bad status takes the same way out as a failed transfer, through the
        // catch below.
        if (answer.statusCode != 200)
            throw TransportError::failed(QStringLiteral("HTTP ") + QString::number(answer.statusCode));
        const std::optional<ReleaseNotes::Release> newest = ReleaseNotes::newestRelease(answer.body);
        if (!newest) {
            result.kind = UpdateCheckResult::Kind::failed;
            result.errorText = QStringLiteral("The update feed lists no release.");
            co_return result;
        }
        result.latestVersion = newest->version;
        // An installed version higher than the feed's also counts as up to date: 1.10 against 1.9
        // offers nothing.
        if (QVersionNumber::compare(QVersionNumber::fromString(newest->version),
                                    QVersionNumber::fromString(installed)) <= 0) {
            result.kind = UpdateCheckResult::Kind::upToDate;
            co_return result;
        }
        result.kind = UpdateCheckResult::Kind::updateAvailable;
        // The link comes from the feed, so only an https address with a host is passed on and
        // opened. Otherwise the update is still reported, without a page.
        if (newest->page.scheme() == QLatin1String("https") && !newest->page.host().isEmpty()) {
            result.releasePage = newest->page;
            if (openPage)
                openPage(newest->page);
        }
    } catch (const std::exception &e) {
        result.kind = UpdateCheckResult::Kind::failed;
        result.errorText = errorMessage(e);
    }
    co_return result;
}

// The coroutines behind UpdaterService's requests. They are static and hold the service through a
// QPointer, so a running request does not keep it alive; as a nested type they can reach its
// private setters.
struct UpdaterService::Shared {
    static QCoro::Task<void> loadNotes(QPointer<UpdaterService> service, std::shared_ptr<HttpSession> session,
                                       QUrl feed)
    {
        std::optional<HttpResponse> answer;
        QString failure;
        try {
            answer = co_await fetchUpdateFeed(std::move(session), std::move(feed));
            // Any 2xx status is accepted here, while checkForUpdates insists on 200.
            if (answer->statusCode < 200 || answer->statusCode >= 300)
                failure = QStringLiteral("HTTP ") + QString::number(answer->statusCode);
        } catch (const std::exception &e) {
            failure = errorMessage(e);
        }
        // The service may have been destroyed during the request, so this test has to follow the
        // co_await.
        if (!service)
            co_return;
        // A feed without the installed version clears the notes shown, whereas a failed request
        // leaves them as they were.
        if (failure.isEmpty())
            service->setReleaseNotes(ReleaseNotes::parse(answer->body, currentVersion()));
        else
            logLine(lcServices(), QStringLiteral("⚠️"), QStringLiteral("[UPDATES]"),
                    QStringLiteral("Failed to fetch release notes: ") + failure);
        // Comes last, so that whoever reacts to the end of loading already finds the new notes.
        service->setIsLoadingReleaseNotes(false);
    }

    static QCoro::Task<void> check(QPointer<UpdaterService> service, std::shared_ptr<SoftwareUpdaterProtocol> updater)
    {
        // The shared pointer in this coroutine keeps the updater alive until its check has ended.
        const UpdateCheckResult result = co_await updater->checkForUpdates();
        if (service)
            Q_EMIT service->updateCheckFinished(result);
    }
};

UpdaterService::UpdaterService(std::shared_ptr<SoftwareUpdaterProtocol> updater, Clock &clock, QObject *parent)
    : QObject(parent), m_updater(std::move(updater)), m_session(std::make_shared<HttpSession>(clock))
{
    // Takes over the stored setting without a signal; the updater must not be null.
    m_automaticallyChecksForUpdates = m_updater->automaticallyChecksForUpdates();
}

UpdaterService::~UpdaterService() = default;

void UpdaterService::setAutomaticallyChecksForUpdates(bool enabled)
{
    const bool changed = m_automaticallyChecksForUpdates != enabled;
    m_automaticallyChecksForUpdates = enabled;
    // Passed on even when the value is unchanged here, and before the signal, so observers find
    // both sides in step.
    m_updater->setAutomaticallyChecksForUpdates(enabled);
    if (changed)
        Q_EMIT automaticallyChecksForUpdatesChanged();
}

bool UpdaterService::hasFeedURL() const
{
    return m_updater->feedURL().has_value();
}

void UpdaterService::checkForUpdates()
{
    spawn(Shared::check(this, m_updater), QStringLiteral("update check"));
}

void UpdaterService::fetchReleaseNotes()
{
    const std::optional<QUrl> feed = m_updater->feedURL();
    // Without a usable feed neither the notes nor the loading flag change.
    if (!feed)
        return;
    // Set before the coroutine starts, as one that ended at once would otherwise clear the flag
    // before it was set.
    setIsLoadingReleaseNotes(true);
    spawn(Shared::loadNotes(this, m_session, *feed), QStringLiteral("release notes"));
}

QString UpdaterService::currentVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("Unknown") : version;
}

QString UpdaterService::buildNumber()
{
    // qApp is null while no application object exists, so the property is read only when there is
    // one.
    const QVariant build = QCoreApplication::instance() ? qApp->property("buildNumber") : QVariant();
    // Only a property stored as a QString counts; a number set as an int reads as "Unknown".
    return build.typeId() == QMetaType::QString ? build.toString() : QStringLiteral("Unknown");
}

void UpdaterService::setReleaseNotes(std::optional<ReleaseNotes> notes)
{
    if (m_releaseNotes == notes)
        return;
    m_releaseNotes = std::move(notes);
    Q_EMIT releaseNotesChanged();
}

void UpdaterService::setIsLoadingReleaseNotes(bool loading)
{
    if (m_isLoadingReleaseNotes == loading)
        return;
    m_isLoadingReleaseNotes = loading;
    Q_EMIT isLoadingReleaseNotesChanged();
}

} // namespace tandro
