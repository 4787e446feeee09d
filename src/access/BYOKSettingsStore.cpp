// Reading and writing the user-key providers' verified flags and chosen models in the preferences.
#include "access/BYOKSettingsStore.h"
#include "base/AppPaths.h"

namespace tandro {

// The store shares ownership of the QSettings object and dereferences it in its methods without a
// check, so the pointer must not be null.
BYOKSettingsStore::BYOKSettingsStore(std::shared_ptr<QSettings> userDefaults) : m_userDefaults(std::move(userDefaults))
{
}

// isVerified, setVerified and removeProvider all take the key from here; changing the prefix would
// leave flags already stored unread and unremoved.
QString BYOKSettingsStore::verifiedKey(BYOKProviderType type)
{
    return QStringLiteral("byok_verified_") + byok::rawValue(type);
}

QString BYOKSettingsStore::selectedModelKey(BYOKProviderType type)
{
    return QStringLiteral("byok_selected_model_") + byok::rawValue(type);
}

bool BYOKSettingsStore::isVerified(BYOKProviderType type) const
{
    return m_userDefaults->value(verifiedKey(type), false).toBool();
}

void BYOKSettingsStore::setVerified(BYOKProviderType type, bool verified)
{
    appPaths::writePreference(*m_userDefaults, verifiedKey(type), verified);
}

std::optional<QString> BYOKSettingsStore::selectedModel(BYOKProviderType type) const
{
    // An absent key gives an invalid QVariant, which keeps "no model chosen" (nullopt) apart from
    // a stored text that happens to be empty.
    const QVariant value = m_userDefaults->value(selectedModelKey(type));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void BYOKSettingsStore::setSelectedModel(BYOKProviderType type, const QString &modelId)
{
    appPaths::writePreference(*m_userDefaults, selectedModelKey(type), modelId);
}

void BYOKSettingsStore::removeProvider(BYOKProviderType type)
{
    // Both values go before the single savePreferences call, so one save covers the pair.
    m_userDefaults->remove(verifiedKey(type));
    m_userDefaults->remove(selectedModelKey(type));
    appPaths::savePreferences(*m_userDefaults);
}

} // namespace tandro
