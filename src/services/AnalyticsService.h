// Product-usage analytics behind the user's switch, and the client that sends the events.
#pragma once

#include "access/HttpSession.h"
#include "services/AnalyticsEvent.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace tandro {

// What the analytics service needs of an analytics client: set up once with a
// project key and an endpoint, opt in and out, properties sent with every
// later event, capture, identify, flush.
struct AnalyticsClientConfiguration {
    QString apiKey;
    QString host;
    bool captureApplicationLifecycleEvents = true;
    bool captureScreenViews = false;
    int flushAt = 20;
};

class AnalyticsClientProtocol {
public:
    virtual ~AnalyticsClientProtocol() = default;
    virtual void setup(AnalyticsClientConfiguration configuration) = 0;
    virtual void optIn() = 0;
    virtual void optOut() = 0;
    virtual void registerSuperProperties(QJsonObject properties) = 0;
    virtual void capture(QString event, QJsonObject properties) = 0;
    virtual void identify(QString distinctId, QJsonObject userProperties) = 0;
    virtual void flush() = 0;
};

// The client of the analytics endpoint: events are queued and sent in one
// POST to <host>/batch as {"api_key", "batch": [{"event", "properties",
// "distinct_id", "timestamp"}]} once flushAt of them are queued, and on
// flush(). Without a project key it sends nothing. A failed delivery is
// logged and dropped. Main thread only.
class HttpAnalyticsClient final : public AnalyticsClientProtocol {
public:
    explicit HttpAnalyticsClient(std::shared_ptr<QSettings> preferences, Clock &clock = Clock::system());
    ~HttpAnalyticsClient() override;

    void setup(AnalyticsClientConfiguration configuration) override;
    void optIn() override;
    void optOut() override;
    void registerSuperProperties(QJsonObject properties) override;
    void capture(QString event, QJsonObject properties) override;
    void identify(QString distinctId, QJsonObject userProperties) override;
    void flush() override;

    qsizetype queuedCount() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// Where the analytics project key and endpoint come from: the preferences
// store, else the environment variable of the same name; the key last of all
// from the settings the application ships with (applicationInfo, under the
// same name). Read afresh on every call; empty values count as absent.
namespace AnalyticsConfiguration {
inline const QString apiKeyName = QStringLiteral("TANDRO_ANALYTICS_API_KEY");
inline const QString hostName = QStringLiteral("TANDRO_ANALYTICS_HOST");
inline const QString defaultHost = QStringLiteral("https://analytics.tandro.app");
// No key configured: nullopt, and nothing is sent.
std::optional<QString> apiKey(QSettings &preferences, const QSettings *applicationInfo = nullptr);
QString host(QSettings &preferences);
} // namespace AnalyticsConfiguration

class AnalyticsServiceProtocol {
public:
    virtual ~AnalyticsServiceProtocol() = default;
    virtual void configure() = 0;
    virtual void setAnalyticsEnabled(bool enabled) = 0;
    virtual void track(const AnalyticsEvent &event) = 0;
    virtual void identify(const QString &userId, const QJsonObject &properties) = 0;
    virtual void flush() = 0;
};

// Product-usage analytics behind the user's switch (preference
// "analyticsEnabled", on until the user turns it off). The switch is read on
// every track and identify. Every event carries the platform the app runs on.
class AnalyticsService final : public AnalyticsServiceProtocol {
public:
    static inline const QString analyticsEnabledKey = QStringLiteral("analyticsEnabled");

    // Writes true under analyticsEnabledKey when the preferences hold nothing there.
    // applicationInfo: the application's shipped settings, the last source of the project key.
    AnalyticsService(std::shared_ptr<QSettings> preferences, std::shared_ptr<AnalyticsClientProtocol> client,
                     std::shared_ptr<const QSettings> applicationInfo = nullptr);

    void configure() override;
    void setAnalyticsEnabled(bool enabled) override;
    void track(const AnalyticsEvent &event) override;
    void identify(const QString &userId, const QJsonObject &properties) override;
    void flush() override;

    // "Linux", "macOS", "Windows", or the kernel's own name.
    static QString platformName();

private:
    bool isEnabled() const;

    std::shared_ptr<QSettings> m_preferences;
    std::shared_ptr<AnalyticsClientProtocol> m_client;
    std::shared_ptr<const QSettings> m_applicationInfo;
};

} // namespace tandro
