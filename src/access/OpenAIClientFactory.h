// OpenAIClientFactory: turns a user-key configuration into a configured OpenAI-compatible client.
#pragma once

#include "access/BYOKConfiguration.h"
#include "access/HttpSession.h"
#include "access/OpenAICompatibleClient.h"

#include <QString>

#include <memory>

namespace tandro {

// Turns a user-key configuration into a configured client.
class OpenAIClientFactory {
public:
    // The parts of a base URL as the client needs them.
    struct URLComponents {
        QString host;
        int port = 443;
        QString scheme;   // "https" or "http"
        QString basePath; // without a trailing "/"
        bool operator==(const URLComponents &) const = default;
    };

    // The idle limit of a user-key request.
    static constexpr Duration requestTimeout = std::chrono::seconds(120);

    // Host; scheme (https when none); port (443 for https, 80 otherwise,
    // when none is given); path ("/v1" when empty) less one trailing "/".
    // Throws ProviderAPIError::invalidURL for a text that does not parse, has
    // no host or a scheme other than http and https: a key is never sent to
    // an address the user did not give.
    static URLComponents parseBaseURL(const QString &baseURL);

    // A client for the configuration: its key as the bearer token, the parts
    // of its base URL, a 120-second timeout and its custom headers. Throws
    // ProviderAPIError::invalidURL for a base URL that parseBaseURL refuses,
    // and for a non-empty key that would travel over plain http to a computer
    // that is neither this one nor on a private network.
    static std::unique_ptr<openai::OpenAICompatibleClient> makeClient(const BYOKConfiguration &configuration,
                                                                      std::shared_ptr<HttpSession> session);

    // A session for user-key requests (one network manager, the 120-second limit).
    static std::shared_ptr<HttpSession> makeSession(Clock &clock = Clock::system());
};

} // namespace tandro
