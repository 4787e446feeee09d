// A provider reached with the user's own key, as the provider settings test it.
#pragma once

#include "access/BYOKConfiguration.h"
#include "access/HttpSession.h"
#include "access/OpenAICompatibleClient.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

// A provider reached with the user's own key, as the provider settings see it.
class BYOKProvider {
public:
    virtual ~BYOKProvider() = default;
    // Whether the provider answers; never fails.
    virtual QCoro::Task<bool> testConnection() = 0;
};

// One provider over the OpenAI-compatible client. Main thread only.
class UniversalBYOKProvider final : public BYOKProvider {
public:
    // Accepts a configuration that isValid(), or any configuration of a local
    // server; the client is built from it. Another configuration, or one whose
    // address the client refuses, is not thrown back: the provider is made
    // without a client, refusal() says why, and every test fails.
    // session: the one to share; a new one when null.
    explicit UniversalBYOKProvider(BYOKConfiguration configuration, std::shared_ptr<HttpSession> session = nullptr);
    ~UniversalBYOKProvider() override;

    const BYOKConfiguration &configuration() const { return m_configuration; }
    // Null when the configuration was refused.
    openai::OpenAICompatibleClient *client() const { return m_client.get(); }
    const std::optional<QString> &refusal() const { return m_refusal; }

    // The provider's model list was answered (what it holds is not looked
    // at): true; any failure, or a refused configuration: false.
    QCoro::Task<bool> testConnection() override;

private:
    BYOKConfiguration m_configuration;
    std::shared_ptr<openai::OpenAICompatibleClient> m_client;
    std::optional<QString> m_refusal;
};

} // namespace tandro
