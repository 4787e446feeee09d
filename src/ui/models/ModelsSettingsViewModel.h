// The chat models page's state: the backend's chat models with their stored on/off and default flags.
#pragma once

#include "base/Clock.h"
#include "store/AppConfigRepository.h"
#include "store/ModelSettingsRepository.h"
#include "ui/models/SettingsNavigation.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>

namespace tandro::ui {

// The chat models page's state: the backend's chat models joined with the
// stored on/off and default flags. Changes are written through to the store;
// failures show the page's error alert, which hides itself after 3 seconds.
// Main thread only.
class ModelsSettingsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool showErrorAlert READ showErrorAlert WRITE setShowErrorAlert NOTIFY changed)
public:
    // Starts the first load.
    ModelsSettingsViewModel(std::shared_ptr<AppConfigRepository> appConfigRepository,
                            std::shared_ptr<ModelSettingsRepository> modelSettingsRepository,
                            Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~ModelsSettingsViewModel() override;

    const QList<ModelInfo> &models() const { return m_models; }
    bool isLoading() const { return m_isLoading; }
    bool showErrorAlert() const { return m_showErrorAlert; }
    void setShowErrorAlert(bool show);
    QString errorMessage() const { return m_errorMessage; }
    int enabledCount() const;
    int disabledCount() const;

    QCoro::Task<void> loadModels();
    // Shows the new state at once and writes it in the background; switching
    // off the default passes the default on to the first other enabled model.
    // Takes the row by value: callers often hand in a row of models(), which
    // the change replaces.
    void toggleModel(ModelInfo model, bool enabled);
    QCoro::Task<void> setDefaultModel(ModelInfo model);

    // "OpenAI", "Anthropic", "Google", "Meta" or "Other", by what the id holds.
    static QString providerName(const QString &modelId);
    // The context window in tokens, by what the id holds.
    static qint64 contextSize(const QString &modelId);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> storeToggle(ModelInfo model, bool enabled, bool wasDefault);
    QCoro::Task<void> hideErrorLater(std::stop_token stop);
    void presentError(const QString &message);
    ModelInfo *entry(const QString &id);

    std::shared_ptr<AppConfigRepository> m_appConfigRepository;
    std::shared_ptr<ModelSettingsRepository> m_modelSettingsRepository;
    Clock &m_clock;
    QList<ModelInfo> m_models;
    bool m_isLoading = false;
    bool m_showErrorAlert = false;
    QString m_errorMessage;
    // Ends the alert timers when the view model goes.
    std::stop_source m_stop;
};

} // namespace tandro::ui
