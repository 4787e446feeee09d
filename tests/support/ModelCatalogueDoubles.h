// Stand-ins for the model list's outside sources: the backend's model list and the language server's models.
#pragma once

// Stand-ins for the model list's outside sources: the backend's model list
// and the Copilot service's sign-in state and models.

#include "store/ModelCatalogue.h"

#include <exception>
#include <optional>

namespace tandro::test {

// Answers the model list request with the set response, or throws the set
// error; counts the requests.
class FakeModelListProvider final : public ModelListProviderProtocol {
public:
    void answer(ModelsResponse response)
    {
        m_response = std::move(response);
        m_error = nullptr;
    }
    void fail(std::exception_ptr error) { m_error = std::move(error); }
    int requestCount() const { return m_requests; }

    QCoro::Task<ModelsResponse> getModels() override
    {
        ++m_requests;
        if (m_error)
            std::rethrow_exception(m_error);
        ModelsResponse response = m_response;
        co_return response;
    }

private:
    ModelsResponse m_response;
    std::exception_ptr m_error;
    int m_requests = 0;
};

// A Copilot service with a settable state.
class FakeCopilotState final : public CopilotStateProviderProtocol {
public:
    bool authenticated = false;
    QList<Model> models;

    bool isAuthenticated() const override { return authenticated; }
    QList<Model> availableModels() const override { return models; }
};

} // namespace tandro::test
