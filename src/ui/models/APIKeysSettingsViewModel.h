// The user-key providers page's state and operations: keys tested, saved and deleted, custom models edited.
#pragma once

#include "access/BYOKKeychainManager.h"
#include "access/BYOKSettingsStore.h"
#include "access/HttpSession.h"
#include "store/CustomModelRepository.h"
#include "ui/models/ProviderRecords.h"

#include <QMap>
#include <QObject>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tandro::ui {

// What the user-key providers page works with.
struct APIKeysSettingsServices {
    std::shared_ptr<BYOKKeychainManager> byokKeychainManager;
    std::shared_ptr<BYOKSettingsStore> byokSettingsStore;
    std::shared_ptr<CustomModelRepository> customModelRepository;
    // The session key tests go through; a new one when null.
    std::shared_ptr<HttpSession> session;
    // The endpoint a provider's key is tested and saved with; the provider's
    // own when unset.
    std::function<QString(AIProvider)> endpoint;
};

// The state and the operations of the user-key providers page: one record per
// provider, loaded from the keychain, the preferences and the store; keys are
// tested, saved and deleted, custom models added, changed and deleted. No
// operation throws: failures and successes become the page's two alerts.
// Main thread only.
class APIKeysSettingsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showError READ showError WRITE setShowError NOTIFY changed)
    Q_PROPERTY(bool showSuccess READ showSuccess WRITE setShowSuccess NOTIFY changed)
    Q_PROPERTY(bool isTestingConnection READ isTestingConnection NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
public:
    // Starts reading every provider's key and the custom models at once.
    explicit APIKeysSettingsViewModel(APIKeysSettingsServices services, QObject *parent = nullptr);
    ~APIKeysSettingsViewModel() override;

    const QMap<AIProvider, ProviderConfig> &providerConfigs() const { return m_configs; }
    // The stored record, or the provider's fresh one.
    ProviderConfig config(AIProvider provider) const;
    // Replaces the provider's record (the card's key field writes through it).
    void setConfig(const ProviderConfig &config);
    void setApiKey(AIProvider provider, const QString &key);
    void toggleApiKeyVisibility(AIProvider provider);

    std::optional<AIProvider> expandedProvider() const { return m_expanded; }
    void setExpandedProvider(std::optional<AIProvider> provider);

    // Whether the provider's stored key (and, for the two providers with
    // models, its model list) is still being read; its card waits for it.
    bool isLoading(AIProvider provider) const;

    bool showError() const { return m_showError; }
    void setShowError(bool show);
    QString errorMessage() const { return m_errorMessage; }
    bool showSuccess() const { return m_showSuccess; }
    void setShowSuccess(bool show);
    QString successMessage() const { return m_successMessage; }
    bool isTestingConnection() const { return m_isTesting; }
    bool isSaving() const { return m_isSaving; }

    QCoro::Task<void> testConnection(AIProvider provider);
    QCoro::Task<void> saveConfiguration(AIProvider provider);
    QCoro::Task<void> deleteConfiguration(AIProvider provider);
    QCoro::Task<void> addModelConfiguration(AIModelConfiguration configuration, AIProvider provider);
    QCoro::Task<void> updateModelConfiguration(AIModelConfiguration configuration, AIProvider provider);
    QCoro::Task<void> deleteModelConfiguration(QUuid id, AIProvider provider);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> loadConfiguration(AIProvider provider);
    QCoro::Task<void> loadCustomModels();
    BYOKConfiguration connectionConfiguration(const ProviderConfig &config) const;
    // Trims the key of surrounding whitespace (a pasted key often ends in a
    // line break) and stores the record back.
    ProviderConfig trimmedConfig(AIProvider provider);
    // Awaits call; its failure is shown as failure + the error's text. True
    // when it succeeded and the view model is still there.
    QCoro::Task<bool> awaitReported(QCoro::Task<void> call, QString failure);
    void presentError(const QString &message);
    void presentSuccess(const QString &message);

    APIKeysSettingsServices m_services;
    QMap<AIProvider, ProviderConfig> m_configs;
    QSet<AIProvider> m_loadingKeys;
    bool m_loadingModels = true;
    std::optional<AIProvider> m_expanded;
    bool m_showError = false;
    QString m_errorMessage;
    bool m_showSuccess = false;
    QString m_successMessage;
    bool m_isTesting = false;
    bool m_isSaving = false;
};

} // namespace tandro::ui
