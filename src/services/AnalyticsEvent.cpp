// Each usage event's name and snake-case properties, with e-mail addresses taken out of error texts.
#include "services/AnalyticsEvent.h"

#include <QRegularExpression>

namespace tandro {

namespace {

// Builds the usage events: each factory joins a fixed event name to a JSON object of properties,
// and the sender later reads the two back. Whole numbers pass through wholeNumber, durations in
// seconds go in as doubles, and login methods become text through rawValue. The factories that
// take an error text run it through withoutEmailAddresses first; other strings are stored as
// given. Nothing is sent or kept here, so the factories can be called in any order.
QJsonValue wholeNumber(qint64 value)
{
    return QJsonValue(value);
}

} // namespace

// Gives the text used both for the login_method property and for the comparison in
// loginMethodFromRaw, so changing a string here changes both.
QString rawValue(LoginMethod method)
{
    switch (method) {
    case LoginMethod::email:
        return QStringLiteral("email");
    case LoginMethod::google:
        return QStringLiteral("google");
    case LoginMethod::apple:
        return QStringLiteral("apple");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; the
    // result is a null string.
    return {};
}

// Reverses rawValue by trying each method in turn. The comparison is exact: "google" is found,
// while "Google" and an empty text give nullopt.
std::optional<LoginMethod> loginMethodFromRaw(const QString &raw)
{
    // A new login method has to be added to this list as well as to the switch in rawValue, or its
    // text will not be recognised.
    for (const LoginMethod method : {LoginMethod::email, LoginMethod::google, LoginMethod::apple}) {
        if (rawValue(method) == raw)
            return method;
    }
    return std::nullopt;
}

// Works on a copy and replaces each match in it, so the caller's text stays unchanged and a text
// with no match comes back as it was.
QString AnalyticsEvent::withoutEmailAddresses(const QString &text)
{
    // Compiled once and reused. The part after the @ needs at least one dot followed by more
    // characters, so a bare host such as localhost does not match, and a full stop that ends the
    // sentence is left in place. Only ASCII letters and digits count on either side.
    static const QRegularExpression address(QStringLiteral(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+)"));
    QString scrubbed = text;
    scrubbed.replace(address, QStringLiteral("[email]"));
    return scrubbed;
}

AnalyticsEvent AnalyticsEvent::appLaunched()
{
    // The empty braces give an empty property object, so the event consists of its name alone.
    return {QStringLiteral("app_launched"), {}};
}
AnalyticsEvent AnalyticsEvent::appColdStartCompleted(qint64 durationMs)
{
    // Durations with the _ms ending are whole milliseconds; those with the _seconds ending are
    // doubles and may hold fractions.
    return {QStringLiteral("app_cold_start_completed"), {{QStringLiteral("duration_ms"), wholeNumber(durationMs)}}};
}
AnalyticsEvent AnalyticsEvent::appTerminated(double sessionDurationSeconds)
{
    return {QStringLiteral("app_terminated"), {{QStringLiteral("session_duration_seconds"), sessionDurationSeconds}}};
}
AnalyticsEvent AnalyticsEvent::loginStarted(LoginMethod method)
{
    return {QStringLiteral("login_started"), {{QStringLiteral("login_method"), rawValue(method)}}};
}
AnalyticsEvent AnalyticsEvent::loginSucceeded(LoginMethod method)
{
    return {QStringLiteral("login_succeeded"), {{QStringLiteral("login_method"), rawValue(method)}}};
}
AnalyticsEvent AnalyticsEvent::loginFailed(const QString &error, LoginMethod method)
{
    // The error is scrubbed here, so callers can pass the raw text. The login method comes from a
    // fixed set and needs no scrubbing.
    return {QStringLiteral("login_failed"),
            {{QStringLiteral("error"), withoutEmailAddresses(error)}, {QStringLiteral("login_method"), rawValue(method)}}};
}
AnalyticsEvent AnalyticsEvent::logoutCompleted(double sessionDurationSeconds)
{
    return {QStringLiteral("logout_completed"), {{QStringLiteral("session_duration_seconds"), sessionDurationSeconds}}};
}
AnalyticsEvent AnalyticsEvent::chatMessageSent(qint64 messageLength, bool hasImages, bool hasMentions,
                                               const QString &modelId)
{
    // Takes the length of the message and two flags, not the message text, so what the user wrote
    // does not enter the event.
    return {QStringLiteral("chat_message_sent"),
            {{QStringLiteral("message_length"), wholeNumber(messageLength)},
             {QStringLiteral("has_images"), hasImages},
             {QStringLiteral("has_mentions"), hasMentions},
             {QStringLiteral("model_id"), modelId}}};
}
AnalyticsEvent AnalyticsEvent::chatSessionCreated(qint64 previousSessionMessageCount)
{
    return {QStringLiteral("chat_session_created"),
            {{QStringLiteral("previous_session_message_count"), wholeNumber(previousSessionMessageCount)}}};
}
AnalyticsEvent AnalyticsEvent::chatStreamingStarted(const QString &modelId, bool isCommand)
{
    return {QStringLiteral("chat_streaming_started"),
            {{QStringLiteral("model_id"), modelId}, {QStringLiteral("is_command"), isCommand}}};
}
AnalyticsEvent AnalyticsEvent::chatStreamingCompleted(double durationSeconds, qint64 tokensUsed)
{
    // Mixes two kinds of number: the duration is in seconds with fractions, the token count is
    // whole.
    return {QStringLiteral("chat_streaming_completed"),
            {{QStringLiteral("duration_seconds"), durationSeconds}, {QStringLiteral("tokens_used"), wholeNumber(tokensUsed)}}};
}
AnalyticsEvent AnalyticsEvent::chatStreamingFailed(const QString &error)
{
    // Carries only the scrubbed error; neither the model nor the time elapsed is part of a failed
    // stream's event.
    return {QStringLiteral("chat_streaming_failed"), {{QStringLiteral("error"), withoutEmailAddresses(error)}}};
}
AnalyticsEvent AnalyticsEvent::chatImageAttached(qint64 imageCount, qint64 totalSizeKB)
{
    // The size must already be in kilobytes: it is stored under total_size_kb without any
    // conversion.
    return {QStringLiteral("chat_image_attached"),
            {{QStringLiteral("image_count"), wholeNumber(imageCount)},
             {QStringLiteral("total_size_kb"), wholeNumber(totalSizeKB)}}};
}
AnalyticsEvent AnalyticsEvent::chatFileMentioned(const QString &fileType, bool isFromProject)
{
    return {QStringLiteral("chat_file_mentioned"),
            {{QStringLiteral("file_type"), fileType}, {QStringLiteral("is_from_project"), isFromProject}}};
}
AnalyticsEvent AnalyticsEvent::chatCommandUsed(const QString &command, bool hasArgument)
{
    // The key is has_arguments, in the plural, although the parameter is hasArgument; whoever
    // reads the data must look for the plural.
    return {QStringLiteral("chat_command_used"),
            {{QStringLiteral("command"), command}, {QStringLiteral("has_arguments"), hasArgument}}};
}
AnalyticsEvent AnalyticsEvent::modelSelected(const QString &modelId, const QString &modelName, const QString &provider)
{
    return {QStringLiteral("model_selected"),
            {{QStringLiteral("model_id"), modelId},
             {QStringLiteral("model_name"), modelName},
             {QStringLiteral("provider"), provider}}};
}
AnalyticsEvent AnalyticsEvent::codeApplyStarted(qint64 fileCount)
{
    return {QStringLiteral("code_apply_started"), {{QStringLiteral("file_count"), wholeNumber(fileCount)}}};
}
AnalyticsEvent AnalyticsEvent::codeApplyCompleted(qint64 fileCount, qint64 linesAdded, qint64 linesRemoved)
{
    // Added and removed lines stay apart, so 10 added and 4 removed are sent as 10 and 4, not as a
    // net 6.
    return {QStringLiteral("code_apply_completed"),
            {{QStringLiteral("file_count"), wholeNumber(fileCount)},
             {QStringLiteral("lines_added"), wholeNumber(linesAdded)},
             {QStringLiteral("lines_removed"), wholeNumber(linesRemoved)}}};
}
AnalyticsEvent AnalyticsEvent::codeApplyReverted(qint64 fileCount)
{
    return {QStringLiteral("code_apply_reverted"), {{QStringLiteral("file_count"), wholeNumber(fileCount)}}};
}
AnalyticsEvent AnalyticsEvent::toolExecutionStarted(const QString &toolName)
{
    // The three tool events share the key tool_name, so starts, completions and failures can be
    // grouped by tool.
    return {QStringLiteral("tool_execution_started"), {{QStringLiteral("tool_name"), toolName}}};
}
AnalyticsEvent AnalyticsEvent::toolExecutionCompleted(const QString &toolName, qint64 durationMs)
{
    return {QStringLiteral("tool_execution_completed"),
            {{QStringLiteral("tool_name"), toolName}, {QStringLiteral("duration_ms"), wholeNumber(durationMs)}}};
}
AnalyticsEvent AnalyticsEvent::toolExecutionFailed(const QString &toolName, const QString &error)
{
    // Only the error text is scrubbed, and unlike the completed event this one has no duration.
    return {QStringLiteral("tool_execution_failed"),
            {{QStringLiteral("tool_name"), toolName}, {QStringLiteral("error"), withoutEmailAddresses(error)}}};
}
AnalyticsEvent AnalyticsEvent::checkpointCreated(qint64 fileCount, bool hasGitCommit)
{
    return {QStringLiteral("checkpoint_created"),
            {{QStringLiteral("file_count"), wholeNumber(fileCount)}, {QStringLiteral("has_git_commit"), hasGitCommit}}};
}
AnalyticsEvent AnalyticsEvent::checkpointRestored(double checkpointAgeSeconds)
{
    return {QStringLiteral("checkpoint_restored"), {{QStringLiteral("checkpoint_age_seconds"), checkpointAgeSeconds}}};
}
AnalyticsEvent AnalyticsEvent::screenViewed(const QString &screenName, const std::optional<QString> &previousScreen)
{
    // The key previous_screen is present in every such event: without a previous screen it holds
    // "none". An empty string that was passed in stays empty, as only nullopt is replaced.
    return {QStringLiteral("screen_viewed"),
            {{QStringLiteral("screen_name"), screenName},
             {QStringLiteral("previous_screen"), previousScreen.value_or(QStringLiteral("none"))}}};
}
AnalyticsEvent AnalyticsEvent::settingsTabSelected(const QString &tabName)
{
    return {QStringLiteral("settings_tab_selected"), {{QStringLiteral("tab_name"), tabName}}};
}
AnalyticsEvent AnalyticsEvent::apiRequestCompleted(const QString &endpoint, qint64 durationMs, qint64 statusCode)
{
    // The endpoint is stored exactly as given, so a caller that wants requests grouped must pass
    // the same text for each of them.
    return {QStringLiteral("api_request_completed"),
            {{QStringLiteral("endpoint"), endpoint},
             {QStringLiteral("duration_ms"), wholeNumber(durationMs)},
             {QStringLiteral("status_code"), wholeNumber(statusCode)}}};
}
AnalyticsEvent AnalyticsEvent::streamingLatencyMeasured(qint64 firstTokenMs, const QString &modelId)
{
    // In milliseconds, unlike the duration of chat_streaming_completed, which is in seconds: 1500
    // here equals 1.5 there.
    return {QStringLiteral("streaming_latency_measured"),
            {{QStringLiteral("first_token_ms"), wholeNumber(firstTokenMs)}, {QStringLiteral("model_id"), modelId}}};
}
AnalyticsEvent AnalyticsEvent::featureDiscovered(const QString &featureName)
{
    return {QStringLiteral("feature_discovered"), {{QStringLiteral("feature_name"), featureName}}};
}
AnalyticsEvent AnalyticsEvent::shortcutUsed(const QString &shortcutName)
{
    return {QStringLiteral("shortcut_used"), {{QStringLiteral("shortcut_name"), shortcutName}}};
}
AnalyticsEvent AnalyticsEvent::errorDisplayed(const QString &errorType, const QString &errorMessage)
{
    // The message is scrubbed but the type is not, so the type should be a fixed label and not
    // free text.
    return {QStringLiteral("error_displayed"),
            {{QStringLiteral("error_type"), errorType},
             {QStringLiteral("error_message"), withoutEmailAddresses(errorMessage)}}};
}
AnalyticsEvent AnalyticsEvent::onboardingStepCompleted(const QString &stepName, qint64 stepNumber)
{
    // The step number is stored as given; whether counting starts at 0 or 1 is up to the caller.
    return {QStringLiteral("onboarding_step_completed"),
            {{QStringLiteral("step_name"), stepName}, {QStringLiteral("step_number"), wholeNumber(stepNumber)}}};
}

} // namespace tandro
