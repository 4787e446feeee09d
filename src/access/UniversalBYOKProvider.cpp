// Testing a user-key provider's connection by listing its models, logging no provider text.
#include "access/UniversalBYOKProvider.h"

#include "access/Logging.h"
#include "base/Log.h"

#include "access/OpenAIClientFactory.h"

namespace tandro {

namespace {

// A provider's error text may quote part of the key, so none is logged.
QCoro::Task<bool> listModels(std::shared_ptr<openai::OpenAICompatibleClient> client)
{
    if (!client)
        co_return false;
    try {
        QCoro::Task<QList<openai::Model>> request = client->models();
        co_await std::move(request);
        co_return true;
    } catch (const std::exception &) {
        // Only that it failed: the provider's text may quote the key.
        logLine(lcAccess(), QStringLiteral("⚠️"), QStringLiteral("[BYOK]"),
                QStringLiteral("Listing the provider's models failed; the key is taken as not working"));
        co_return false;
    }
}

} // namespace

UniversalBYOKProvider::UniversalBYOKProvider(BYOKConfiguration configuration, std::shared_ptr<HttpSession> session)
    : m_configuration(std::move(configuration))
{
    if (!m_configuration.isValid() && m_configuration.providerType != BYOKProviderType::local) {
        m_refusal = QStringLiteral("The key or base URL for %1 is not valid")
                        .arg(byok::displayName(m_configuration.providerType));
        return;
    }
    if (!session)
        session = OpenAIClientFactory::makeSession();
    try {
        m_client = OpenAIClientFactory::makeClient(m_configuration, std::move(session));
    } catch (const Error &e) {
        m_refusal = e.message();
    }
}

UniversalBYOKProvider::~UniversalBYOKProvider() = default;

QCoro::Task<bool> UniversalBYOKProvider::testConnection()
{
    return listModels(m_client);
}

} // namespace tandro
