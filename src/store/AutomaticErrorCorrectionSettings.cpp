// Loading the automatic error correction settings and saving each change on the event loop.
#include "store/AutomaticErrorCorrectionSettings.h"

#include "base/Error.h"
#include "base/Log.h"
#include "base/Observable.h"
#include "store/Logging.h"

#include <QCoreApplication>
#include <QPointer>

namespace tandro {

namespace {

// The one resolver slot that both setSharedRepositoryResolver() and shared() use. As a
// function-local static it is built on the first call, so it exists however early it is asked for,
// and it is empty until a resolver is installed.
std::function<std::shared_ptr<SettingsRepository>()> &sharedResolver()
{
    static std::function<std::shared_ptr<SettingsRepository>()> resolve;
    return resolve;
}

} // namespace

AutomaticErrorCorrectionSettings::AutomaticErrorCorrectionSettings(
    std::shared_ptr<SettingsRepository> settingsRepository, QObject *parent)
    : QObject(parent), m_settingsRepository(std::move(settingsRepository))
{
    // Queued, not called here, so the constructor never touches the repository and the creator can
    // connect to the signals before the loaded values arrive.
    later(&AutomaticErrorCorrectionSettings::loadSettings);
}

void AutomaticErrorCorrectionSettings::setSharedRepositoryResolver(
    std::function<std::shared_ptr<SettingsRepository>()> resolve)
{
    // Only the next creation in shared() sees a new resolver; an instance that is already alive
    // keeps the repository it was made with.
    sharedResolver() = std::move(resolve);
}

AutomaticErrorCorrectionSettings &AutomaticErrorCorrectionSettings::shared()
{
    // A QPointer turns null when the application object deletes its child, so this never dangles.
    // A throw below also leaves it null, and the next call tries again from the start.
    static QPointer<AutomaticErrorCorrectionSettings> instance;
    if (!instance) {
        // Without a resolver there is no repository to read from: calling the
        // empty function would end the process.
        if (!sharedResolver())
            throw Error(QStringLiteral("The error correction settings were used before their settings repository "
                                       "was installed"));
        std::shared_ptr<SettingsRepository> repository = sharedResolver()();
        if (!repository)
            throw Error(QStringLiteral("The error correction settings have no settings repository"));
        instance = new AutomaticErrorCorrectionSettings(std::move(repository), QCoreApplication::instance());
    }
    return *instance;
}

void AutomaticErrorCorrectionSettings::later(void (AutomaticErrorCorrectionSettings::*step)())
{
    // The step runs once control is back in the event loop, in the order queued, and is dropped if
    // this object is destroyed first. Two changes in a row, true then false, queue two saves that
    // both write false, because a save reads the member when it runs.
    QMetaObject::invokeMethod(this, step, Qt::QueuedConnection);
}

void AutomaticErrorCorrectionSettings::setIsEnabled(bool enabled)
{
    assignProperty(this, m_isEnabled, enabled, &AutomaticErrorCorrectionSettings::isEnabledChanged);
    // Queued even when the value did not change, unlike the signal.
    later(&AutomaticErrorCorrectionSettings::saveIsEnabled);
}

void AutomaticErrorCorrectionSettings::setShowPreviewBeforeSending(bool show)
{
    assignProperty(this, m_showPreviewBeforeSending, show,
                   &AutomaticErrorCorrectionSettings::showPreviewBeforeSendingChanged);
    later(&AutomaticErrorCorrectionSettings::saveShowPreview);
}

void AutomaticErrorCorrectionSettings::setExcludedErrorTypes(ErrorTypes types)
{
    assignProperty(this, m_excludedErrorTypes, std::move(types),
                   &AutomaticErrorCorrectionSettings::excludedErrorTypesChanged);
    later(&AutomaticErrorCorrectionSettings::saveExcludedTypes);
}

namespace {

// Shared by the three save steps. They run from the event loop, and Qt does not support exceptions
// leaving a handler there, so a failure ends in this log line.
void logSaveFailure(const QString &what, const std::exception &e)
{
    logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[ERROR-CORRECTION]"),
            QStringLiteral("The %1 could not be saved; it is kept in memory and saved with the next change: %2")
                .arg(what, errorMessage(e)));
}

} // namespace

void AutomaticErrorCorrectionSettings::saveIsEnabled()
{
    try {
        m_settingsRepository->saveAutomaticErrorCorrectionEnabled(m_isEnabled);
    } catch (const std::exception &e) {
        // The value in memory stays and the next change saves again.
        logSaveFailure(QStringLiteral("switch"), e);
    }
}

void AutomaticErrorCorrectionSettings::saveShowPreview()
{
    try {
        m_settingsRepository->saveAutomaticErrorCorrectionShowPreview(m_showPreviewBeforeSending);
    } catch (const std::exception &e) {
        logSaveFailure(QStringLiteral("preview choice"), e);
    }
}

void AutomaticErrorCorrectionSettings::saveExcludedTypes()
{
    // The set is ordered and holds no duplicates, so equal sets give the same list whatever the
    // order of insertion. An empty set saves an empty list.
    QStringList raw;
    for (ErrorAnnotation::ErrorType type : m_excludedErrorTypes)
        raw << rawValue(type);
    try {
        m_settingsRepository->saveAutomaticErrorCorrectionExcludedTypes(raw);
    } catch (const std::exception &e) {
        logSaveFailure(QStringLiteral("excluded error types"), e);
    }
}

void AutomaticErrorCorrectionSettings::loadSettings()
{
    // All three values are read into locals before any member changes, so a failure halfway
    // applies none of them: if the switch reads true and the excluded types then throw, the switch
    // still ends up false.
    bool enabled = false;
    bool showPreview = false;
    ErrorTypes excluded;
    try {
        enabled = m_settingsRepository->getAutomaticErrorCorrectionEnabled();
        showPreview = m_settingsRepository->getAutomaticErrorCorrectionShowPreview();
        // A text that errorTypeFromRaw() does not know is skipped, and the rest of the list still
        // loads.
        for (const QString &text : m_settingsRepository->getSettings().excludedTypes())
            if (const auto type = errorTypeFromRaw(text))
                excluded.insert(*type);
    } catch (const std::exception &e) {
        // The fallbacks stay in memory only: what is stored may still be
        // readable next time and must not be overwritten by them.
        logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[ERROR-CORRECTION]"),
                QStringLiteral("The settings could not be read, they stay off for now: ") + errorMessage(e));
        // Assigned directly because each setter also queues a save. On a repeated load this also
        // resets values that an earlier load had set.
        assignProperty(this, m_isEnabled, false, &AutomaticErrorCorrectionSettings::isEnabledChanged);
        assignProperty(this, m_showPreviewBeforeSending, false,
                       &AutomaticErrorCorrectionSettings::showPreviewBeforeSendingChanged);
        assignProperty(this, m_excludedErrorTypes, ErrorTypes(),
                       &AutomaticErrorCorrectionSettings::excludedErrorTypesChanged);
        return;
    }
    // The setters notify observers and queue their saves, which run after this function has
    // returned.
    setIsEnabled(enabled);
    setShowPreviewBeforeSending(showPreview);
    setExcludedErrorTypes(std::move(excluded));
}

} // namespace tandro
