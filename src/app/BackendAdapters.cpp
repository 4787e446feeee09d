// The backend client's calls behind the store's sign-in, app configuration and model list interfaces.
#include "app/BackendAdapters.h"

#include "access/AccountRequests.h"
#include "access/BackendRequests.h"

namespace tandro {

QCoro::Task<TokenResponse> APIAuthBackend::login(QString email, QString password)
{
    const std::shared_ptr<APIService> api = m_api;
    // Named, not braced inside the co_await: GCC 12 destroys such a temporary
    // twice, which released the typed e-mail and password a second time.
    LoginRequest request{std::move(email), std::move(password)};
    auto signIn = tandro::login(*api, std::move(request));
    co_return co_await std::move(signIn);
}

QCoro::Task<LogoutResponse> APIAuthBackend::logout(QString refreshToken)
{
    const std::shared_ptr<APIService> api = m_api;
    co_return co_await tandro::logout(*api, std::move(refreshToken));
}

QCoro::Task<UserRead> APIAuthBackend::getCurrentUser()
{
    const std::shared_ptr<APIService> api = m_api;
    co_return co_await tandro::getCurrentUser(*api);
}

QCoro::Task<QString> APIAuthBackend::getGoogleAuthURL(QString state)
{
    const std::shared_ptr<APIService> api = m_api;
    const GoogleAuthResponse answer = co_await tandro::getGoogleAuthURL(*api, std::nullopt, std::move(state));
    co_return answer.authorization_url;
}

QCoro::Task<UserRead> APIAuthBackend::registerUser(QString name, QString email, QString password)
{
    const std::shared_ptr<APIService> api = m_api;
    co_return co_await tandro::registerUser(*api, std::move(name), std::move(email), std::move(password));
}

QCoro::Task<AppConfigFetchResult> APIAppConfigSource::getAppConfig()
{
    const std::shared_ptr<APIService> api = m_api;
    APIService::AppConfigWithHeaders answer = co_await tandro::getAppConfig(*api);
    co_return AppConfigFetchResult{std::move(answer.config), std::move(answer.etag), answer.maxAge};
}

QCoro::Task<ModelsResponse> APIModelListProvider::getModels()
{
    const std::shared_ptr<APIService> api = m_api;
    co_return co_await tandro::getModels(*api);
}

} // namespace tandro
