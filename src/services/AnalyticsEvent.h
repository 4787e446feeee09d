// AnalyticsEvent: the closed catalogue of product-usage events and their properties.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tandro {

// Describes a usage event as a name with a JSON object of properties. The constructor is private,
// so code outside the class gets an event only from the static factories or by copying one, and
// names and keys cannot be made up elsewhere. A sender calls a factory, then reads the result
// through name() and properties(). The login method type serves the login events and converts to
// text and back with the two free functions.
enum class LoginMethod { email, google, apple };
// "email", "google", "apple".
QString rawValue(LoginMethod method);
// Accepts exactly the texts that rawValue gives; any other text, also one in different case, gives
// nullopt.
std::optional<LoginMethod> loginMethodFromRaw(const QString &raw);

// The closed catalogue of product-usage events. Senders pick a case and give
// its values; the event name and the property keys (snake case) come from
// here only. Error texts lose any e-mail address they hold.
class AnalyticsEvent {
public:
    static AnalyticsEvent appLaunched();
    // The unit is part of each parameter's name: Ms takes whole milliseconds, Seconds takes a
    // double. Nothing is converted, so a mix-up would be recorded as it is.
    static AnalyticsEvent appColdStartCompleted(qint64 durationMs);
    static AnalyticsEvent appTerminated(double sessionDurationSeconds);
    static AnalyticsEvent loginStarted(LoginMethod method);
    static AnalyticsEvent loginSucceeded(LoginMethod method);
    // Takes the raw error text; addresses are removed inside the factory, as in the other events
    // with an error text.
    static AnalyticsEvent loginFailed(const QString &error, LoginMethod method);
    static AnalyticsEvent logoutCompleted(double sessionDurationSeconds);
    static AnalyticsEvent chatMessageSent(qint64 messageLength, bool hasImages, bool hasMentions,
                                          const QString &modelId);
    static AnalyticsEvent chatSessionCreated(qint64 previousSessionMessageCount);
    static AnalyticsEvent chatStreamingStarted(const QString &modelId, bool isCommand);
    static AnalyticsEvent chatStreamingCompleted(double durationSeconds, qint64 tokensUsed);
    static AnalyticsEvent chatStreamingFailed(const QString &error);
    static AnalyticsEvent chatImageAttached(qint64 imageCount, qint64 totalSizeKB);
    static AnalyticsEvent chatFileMentioned(const QString &fileType, bool isFromProject);
    static AnalyticsEvent chatCommandUsed(const QString &command, bool hasArgument);
    static AnalyticsEvent modelSelected(const QString &modelId, const QString &modelName, const QString &provider);
    static AnalyticsEvent codeApplyStarted(qint64 fileCount);
    static AnalyticsEvent codeApplyCompleted(qint64 fileCount, qint64 linesAdded, qint64 linesRemoved);
    static AnalyticsEvent codeApplyReverted(qint64 fileCount);
    static AnalyticsEvent toolExecutionStarted(const QString &toolName);
    static AnalyticsEvent toolExecutionCompleted(const QString &toolName, qint64 durationMs);
    static AnalyticsEvent toolExecutionFailed(const QString &toolName, const QString &error);
    static AnalyticsEvent checkpointCreated(qint64 fileCount, bool hasGitCommit);
    static AnalyticsEvent checkpointRestored(double checkpointAgeSeconds);
    // A missing previous screen is recorded as "none" and the property is not left out.
    static AnalyticsEvent screenViewed(const QString &screenName, const std::optional<QString> &previousScreen);
    static AnalyticsEvent settingsTabSelected(const QString &tabName);
    static AnalyticsEvent apiRequestCompleted(const QString &endpoint, qint64 durationMs, qint64 statusCode);
    static AnalyticsEvent streamingLatencyMeasured(qint64 firstTokenMs, const QString &modelId);
    static AnalyticsEvent featureDiscovered(const QString &featureName);
    static AnalyticsEvent shortcutUsed(const QString &shortcutName);
    static AnalyticsEvent errorDisplayed(const QString &errorType, const QString &errorMessage);
    static AnalyticsEvent onboardingStepCompleted(const QString &stepName, qint64 stepNumber);

    // Refers into the event, so it must not be kept longer than the event itself.
    const QString &name() const { return m_name; }
    // A new object on each call.
    QJsonObject properties() const { return m_properties; }

    // The text with every e-mail address replaced by "[email]".
    static QString withoutEmailAddresses(const QString &text);

private:
    // A factory that adds a new free error text must scrub it before it gets here, since the
    // constructor stores what it is given.
    AnalyticsEvent(QString name, QJsonObject properties) : m_name(std::move(name)), m_properties(std::move(properties))
    {
    }

    QString m_name;
    QJsonObject m_properties;
};

} // namespace tandro
