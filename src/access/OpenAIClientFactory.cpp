// Parsing a user-key base URL into its parts and making the client and its session.
#include "access/OpenAIClientFactory.h"

#include "access/ProviderAPIError.h"

namespace tandro {

// Splits a user's base URL into host, port, scheme and path, and builds a client from them.
// makeClient() parses first, so an unusable address fails before the key is considered, then
// refuses a key on a connection that may not carry it. makeSession() supplies a session with the
// same time limit, which the caller passes in.
OpenAIClientFactory::URLComponents OpenAIClientFactory::parseBaseURL(const QString &baseURL)
{
    const QUrl url = byok::parseStrictBaseURL(baseURL);
    if (url.isEmpty()) {
        throw ProviderAPIError::invalidURL(QStringLiteral("\"%1\" is not an http or https address with a host")
                                               .arg(baseURL));
    }
    URLComponents components;
    components.host = url.host();
    components.scheme = url.scheme().toLower();
    // A port in the URL wins; without one, https gives 443 and http gives 80.
    components.port = url.port(components.scheme == u"https" ? 443 : 80);
    components.basePath = url.path(QUrl::FullyEncoded);
    if (components.basePath.isEmpty())
        components.basePath = QStringLiteral("/v1");
    // Runs after the default is chosen: "/api/" becomes "/api", while "/" is not empty above and
    // ends as an empty path, not "/v1".
    if (components.basePath.endsWith(u'/'))
        components.basePath.chop(1);
    return components;
}

std::unique_ptr<openai::OpenAICompatibleClient> OpenAIClientFactory::makeClient(const BYOKConfiguration &configuration,
                                                                                std::shared_ptr<HttpSession> session)
{
    const URLComponents components = parseBaseURL(configuration.baseURL);
    // An empty key skips this check, so a server that needs no key can be reached over plain http
    // on any host.
    if (!configuration.apiKey.isEmpty() && !byok::allowsKey(byok::parseStrictBaseURL(configuration.baseURL))) {
        throw ProviderAPIError::invalidURL(
            QStringLiteral("%1 uses plain http; a key is sent only over https or to a server on this computer "
                           "or the local network")
                .arg(configuration.baseURL));
    }
    openai::OpenAICompatibleClient::Configuration clientConfiguration;
    clientConfiguration.token = configuration.apiKey;
    clientConfiguration.host = components.host;
    clientConfiguration.port = components.port;
    clientConfiguration.scheme = components.scheme;
    clientConfiguration.basePath = components.basePath;
    clientConfiguration.timeout = requestTimeout;
    clientConfiguration.customHeaders = configuration.customHeaders.value_or(QMap<QString, QString>());
    return std::make_unique<openai::OpenAICompatibleClient>(std::move(clientConfiguration), std::move(session));
}

std::shared_ptr<HttpSession> OpenAIClientFactory::makeSession(Clock &clock)
{
    auto session = std::make_shared<HttpSession>(clock);
    // setTimeouts() takes both limits, so the session's own total is handed back unchanged and
    // only the first becomes 120 seconds.
    session->setTimeouts(requestTimeout, session->totalTimeout());
    return session;
}

} // namespace tandro
