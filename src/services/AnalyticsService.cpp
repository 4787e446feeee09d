// The HTTP analytics client's batches and opt-out, and the service that tracks behind the switch.
#include "services/AnalyticsService.h"
#include "base/AppPaths.h"

#include "base/Async.h"
#include "base/Log.h"
#include "base/Text.h"
#include "services/Logging.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

namespace tandro {

// Queues usage events in memory, sends them in batches over HTTP, and lets the user's saved switch
// decide whether an event gets that far. AnalyticsService reads the switch and passes the event
// on; HttpAnalyticsClient adds common properties, an id and a time, and flush turns the queue into
// one POST. configure must run before the first track, because the client drops events until it
// has been set up. The client and each delivery share ownership of the state, so a batch under way
// can finish after the client is gone.
struct HttpAnalyticsClient::Shared {
    explicit Shared(Clock &clock) : session(clock) {}
    HttpSession session;
    std::shared_ptr<QSettings> preferences;
    // Empty until setup; until then capture, identify and flush return without doing anything.
    std::optional<AnalyticsClientConfiguration> configuration;
    // Kept in memory only; AnalyticsService::configure applies the saved switch again after each
    // start.
    bool optedOut = false;
    QJsonObject superProperties;
    QString distinctId;
    QJsonArray queue;
};

namespace {

const QString anonymousIdKey = QStringLiteral("analytics/anonymousId");

// Takes the shared state by value, so the coroutine itself keeps the session alive while it waits.
QCoro::Task<void> deliverAnalyticsBatch(std::shared_ptr<HttpAnalyticsClient::Shared> shared, QUrl url, QByteArray body)
{
    HttpRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.body = std::move(body);
    try {
        // A default-made token has no stop source, so this delivery cannot be cancelled through
        // it.
        const std::stop_token never;
        const HttpResponse answer = co_await shared->session.send(std::move(request), never, 64 * 1024);
        if (answer.statusCode < 200 || answer.statusCode >= 300)
            logLine(lcServices(), QStringLiteral("⚠️"), QStringLiteral("[ANALYTICS]"),
                    QStringLiteral("Events not accepted: HTTP ") + QString::number(answer.statusCode));
    } catch (const std::exception &e) {
        // Caught here because flush starts the delivery without awaiting it, so no caller could
        // handle the exception.
        logLine(lcServices(), QStringLiteral("⚠️"), QStringLiteral("[ANALYTICS]"), QStringLiteral("Events not delivered: ") + errorMessage(e));
    }
}

std::optional<QString> configuredText(QSettings &preferences, const QString &name)
{
    const QVariant stored = preferences.value(name);
    // An empty text or a value of another type counts as absent, and the environment variable is
    // tried next.
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        return stored.toString();
    const QString environment = qEnvironmentVariable(name.toLocal8Bit().constData());
    if (!environment.isEmpty())
        return environment;
    return std::nullopt;
}

} // namespace

HttpAnalyticsClient::HttpAnalyticsClient(std::shared_ptr<QSettings> preferences, Clock &clock)
    : m_shared(std::make_shared<Shared>(clock))
{
    m_shared->preferences = std::move(preferences);
    // Reuses the saved id, so events from separate runs carry the same one; a new id is made only
    // when none is stored.
    QString id = m_shared->preferences->value(anonymousIdKey).toString();
    if (id.isEmpty()) {
        id = text::uuidText(QUuid::createUuid());
        appPaths::writePreference(*m_shared->preferences, anonymousIdKey, id);
    }
    m_shared->distinctId = id;
}

HttpAnalyticsClient::~HttpAnalyticsClient() = default;

void HttpAnalyticsClient::setup(AnalyticsClientConfiguration configuration)
{
    m_shared->configuration = std::move(configuration);
}

void HttpAnalyticsClient::optIn()
{
    m_shared->optedOut = false;
}

void HttpAnalyticsClient::optOut()
{
    m_shared->optedOut = true;
    // Drops what is still waiting, so a later flush has nothing to send. A batch already handed to
    // a delivery is not called back.
    m_shared->queue = QJsonArray();
}

void HttpAnalyticsClient::registerSuperProperties(QJsonObject properties)
{
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        m_shared->superProperties.insert(it.key(), it.value());
}

void HttpAnalyticsClient::capture(QString event, QJsonObject properties)
{
    if (!m_shared->configuration || m_shared->configuration->apiKey.isEmpty() || m_shared->optedOut)
        return;
    // Starts from the common properties and lays the event's own over them, so the event wins
    // where both have the same key.
    QJsonObject sent = m_shared->superProperties;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        sent.insert(it.key(), it.value());
    // The id and time are fixed now, not when the batch leaves, so a later identify or a delay
    // does not alter events already queued.
    m_shared->queue.append(QJsonObject{{QStringLiteral("event"), event},
                                       {QStringLiteral("properties"), sent},
                                       {QStringLiteral("distinct_id"), m_shared->distinctId},
                                       {QStringLiteral("timestamp"),
                                        m_shared->session.clock().now().toString(Qt::ISODateWithMs)}});
    // With the default flushAt of 20, the 20th queued event sends all 20 and leaves the queue
    // empty.
    if (m_shared->queue.size() >= m_shared->configuration->flushAt)
        flush();
}

void HttpAnalyticsClient::identify(QString distinctId, QJsonObject userProperties)
{
    if (!m_shared->configuration || m_shared->configuration->apiKey.isEmpty() || m_shared->optedOut)
        return;
    // Must come before capture, so that the identify event already carries the new id. The id is
    // not saved: a new client starts from the stored anonymous one.
    m_shared->distinctId = std::move(distinctId);
    capture(QStringLiteral("identify"), QJsonObject{{QStringLiteral("user_properties"), userProperties}});
}

void HttpAnalyticsClient::flush()
{
    if (!m_shared->configuration || m_shared->queue.isEmpty())
        return;
    const QJsonObject body{{QStringLiteral("api_key"), m_shared->configuration->apiKey},
                           {QStringLiteral("batch"), m_shared->queue}};
    // Emptied after the body has copied it and before sending starts, so new events go into the
    // next batch and none is sent twice. A batch that fails is not put back.
    m_shared->queue = QJsonArray();
    QUrl url(m_shared->configuration->host);
    // Adds the slash only where it is missing: an empty path becomes "/batch", and "/v1/" becomes
    // "/v1/batch".
    url.setPath(url.path().endsWith(QLatin1Char('/')) ? url.path() + QStringLiteral("batch")
                                                      : url.path() + QStringLiteral("/batch"));
    spawn(deliverAnalyticsBatch(m_shared, std::move(url), QJsonDocument(body).toJson(QJsonDocument::Compact)),
          QStringLiteral("analytics batch"));
}

qsizetype HttpAnalyticsClient::queuedCount() const
{
    return m_shared->queue.size();
}

std::optional<QString> AnalyticsConfiguration::apiKey(QSettings &preferences, const QSettings *applicationInfo)
{
    if (std::optional<QString> key = configuredText(preferences, apiKeyName))
        return key;
    if (!applicationInfo)
        return std::nullopt;
    const QString shipped = applicationInfo->value(apiKeyName).toString();
    return shipped.isEmpty() ? std::nullopt : std::optional<QString>(shipped);
}

QString AnalyticsConfiguration::host(QSettings &preferences)
{
    return configuredText(preferences, hostName).value_or(defaultHost);
}

AnalyticsService::AnalyticsService(std::shared_ptr<QSettings> preferences,
                                   std::shared_ptr<AnalyticsClientProtocol> client,
                                   std::shared_ptr<const QSettings> applicationInfo)
    : m_preferences(std::move(preferences)), m_client(std::move(client)), m_applicationInfo(std::move(applicationInfo))
{
    // Written only when the key is absent, so a stored false survives the next start.
    if (!m_preferences->contains(analyticsEnabledKey))
        appPaths::writePreference(*m_preferences, analyticsEnabledKey, true);
}

QString AnalyticsService::platformName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("macOS");
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("Windows");
    return kernel;
}

void AnalyticsService::configure()
{
    AnalyticsClientConfiguration configuration;
    const std::optional<QString> key = AnalyticsConfiguration::apiKey(*m_preferences, m_applicationInfo.get());
    // A missing key does not end the setup: the client gets an empty key, and its capture and
    // identify then return early.
    if (!key)
        logLine(lcServices(), QStringLiteral("ℹ️"), QStringLiteral("[ANALYTICS]"),
                QStringLiteral("No analytics project key configured; no events are sent"));
    configuration.apiKey = key.value_or(QString());
    configuration.host = AnalyticsConfiguration::host(*m_preferences);
    m_client->setup(std::move(configuration));
    // Brings the client in line with the saved switch before any event is tracked.
    if (!isEnabled())
        m_client->optOut();
    // Done even when opted out, so events sent after a later opt-in carry the platform too.
    m_client->registerSuperProperties({{QStringLiteral("platform"), platformName()}});
}

void AnalyticsService::setAnalyticsEnabled(bool enabled)
{
    // A switch that could not be saved keeps its stored value, and the client follows that.
    appPaths::writePreference(*m_preferences, analyticsEnabledKey, enabled);
    if (isEnabled())
        m_client->optIn();
    else
        m_client->optOut();
}

bool AnalyticsService::isEnabled() const
{
    // A missing value counts as off here, although the constructor writes true for it: if that
    // write did not take hold, nothing is tracked.
    return m_preferences->value(analyticsEnabledKey, false).toBool();
}

void AnalyticsService::track(const AnalyticsEvent &event)
{
    if (!isEnabled())
        return;
    m_client->capture(event.name(), event.properties());
}

void AnalyticsService::identify(const QString &userId, const QJsonObject &properties)
{
    if (!isEnabled())
        return;
    QJsonObject sent = properties;
    // Inserted after the copy, so it replaces a "platform" entry the caller may have passed.
    sent.insert(QStringLiteral("platform"), platformName());
    m_client->identify(userId, sent);
}

void AnalyticsService::flush()
{
    // The switch is not read here; opting out has already emptied the HTTP client's queue.
    m_client->flush();
}

} // namespace tandro
