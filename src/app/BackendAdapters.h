// The backend client seen through the store's sign-in, app configuration and model list interfaces.
#pragma once

#include "access/APIService.h"
#include "store/AppConfigRepository.h"
#include "store/AuthRepository.h"
#include "store/ModelCatalogue.h"

#include <memory>

// The backend client seen through the interfaces the store's repositories
// declare.
namespace tandro {

class APIAuthBackend final : public AuthBackendProtocol {
public:
    explicit APIAuthBackend(std::shared_ptr<APIService> api) : m_api(std::move(api)) {}
    QCoro::Task<TokenResponse> login(QString email, QString password) override;
    QCoro::Task<LogoutResponse> logout(QString refreshToken) override;
    QCoro::Task<UserRead> getCurrentUser() override;
    QCoro::Task<QString> getGoogleAuthURL(QString state) override;
    QCoro::Task<UserRead> registerUser(QString name, QString email, QString password) override;

private:
    std::shared_ptr<APIService> m_api;
};

class APIAppConfigSource final : public AppConfigSourceProtocol {
public:
    explicit APIAppConfigSource(std::shared_ptr<APIService> api) : m_api(std::move(api)) {}
    QCoro::Task<AppConfigFetchResult> getAppConfig() override;

private:
    std::shared_ptr<APIService> m_api;
};

class APIModelListProvider final : public ModelListProviderProtocol {
public:
    explicit APIModelListProvider(std::shared_ptr<APIService> api) : m_api(std::move(api)) {}
    QCoro::Task<ModelsResponse> getModels() override;

private:
    std::shared_ptr<APIService> m_api;
};

} // namespace tandro
