// The three automatic error correction settings kept in the settings row, as observable properties.
#pragma once

#include "model/ErrorAnnotation.h"
#include "store/SettingsRepository.h"

#include <QObject>

#include <functional>
#include <memory>
#include <set>

namespace tandro {

// The three settings of automatic error correction, kept in the settings row:
// whether the feature runs, whether a prepared fix is shown for review before
// it is sent, and the error kinds that get no button. Main thread only.
//
// Creation starts loading the stored values on the event loop; until then the
// settings read false, false and no kinds. Every assignment saves the setting
// (on the event loop, with the value current when the save runs); observers
// are told only of real changes. A failed save is dropped and the value in
// memory stays. A failed load leaves false, false and no kinds in memory and
// writes nothing back.
class AutomaticErrorCorrectionSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool showPreviewBeforeSending READ showPreviewBeforeSending WRITE setShowPreviewBeforeSending NOTIFY
                   showPreviewBeforeSendingChanged)
public:
    using ErrorTypes = std::set<ErrorAnnotation::ErrorType>;

    explicit AutomaticErrorCorrectionSettings(std::shared_ptr<SettingsRepository> settingsRepository,
                                              QObject *parent = nullptr);

    // The one instance the application uses, made on first use over the
    // repository that the installed resolver gives (the service registry's
    // settingsRepository). It lives as long as the application object.
    // Throws Error when no resolver is installed or it gives no repository.
    static AutomaticErrorCorrectionSettings &shared();
    static void setSharedRepositoryResolver(std::function<std::shared_ptr<SettingsRepository>()> resolve);

    bool isEnabled() const { return m_isEnabled; }
    void setIsEnabled(bool enabled);
    bool showPreviewBeforeSending() const { return m_showPreviewBeforeSending; }
    void setShowPreviewBeforeSending(bool show);
    // Saved as their raw texts in declaration order.
    const ErrorTypes &excludedErrorTypes() const { return m_excludedErrorTypes; }
    void setExcludedErrorTypes(ErrorTypes types);

    // Reads the three stored values and assigns them (which saves them back).
    void loadSettings();

Q_SIGNALS:
    void isEnabledChanged();
    void showPreviewBeforeSendingChanged();
    void excludedErrorTypesChanged();

private:
    void saveIsEnabled();
    void saveShowPreview();
    void saveExcludedTypes();
    void later(void (AutomaticErrorCorrectionSettings::*step)());

    std::shared_ptr<SettingsRepository> m_settingsRepository;
    bool m_isEnabled = false;
    bool m_showPreviewBeforeSending = false;
    ErrorTypes m_excludedErrorTypes;
};

} // namespace tandro
