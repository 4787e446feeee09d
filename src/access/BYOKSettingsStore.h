// BYOKSettingsStore: per-provider preferences beside the user's keys: verified or not, the chosen model.
#pragma once

#include "access/BYOKConfiguration.h"

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace tandro {

// The preference flags kept beside the user's provider keys: whether the
// stored key was verified ("byok_verified_<raw value>", absent = false), and a
// model chosen for the provider ("byok_selected_model_<raw value>"). Main
// thread only.
class BYOKSettingsStore {
public:
    explicit BYOKSettingsStore(std::shared_ptr<QSettings> userDefaults);

    static QString verifiedKey(BYOKProviderType type);
    static QString selectedModelKey(BYOKProviderType type);

    bool isVerified(BYOKProviderType type) const;
    void setVerified(BYOKProviderType type, bool verified);

    std::optional<QString> selectedModel(BYOKProviderType type) const;
    void setSelectedModel(BYOKProviderType type, const QString &modelId);

    // Removes both values, as when the provider's configuration is deleted.
    void removeProvider(BYOKProviderType type);

    QSettings &userDefaults() { return *m_userDefaults; }

private:
    std::shared_ptr<QSettings> m_userDefaults;
};

} // namespace tandro
