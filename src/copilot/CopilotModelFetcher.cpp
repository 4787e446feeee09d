// The copilot/models request, and picking the chat models out of its answer in their order.
#include "copilot/CopilotModelFetcher.h"

#include "copilot/CopilotLSPClient.h"
#include "copilot/CopilotResults.h"

#include <algorithm>

namespace tandro {

// Requests the model list from the server, reads the answer into records and hands them to
// chatModelsOf, so the caller receives a list that is already filtered and sorted.
QCoro::Task<QList<CopilotModel>> CopilotModelFetcher::fetchChatModels(CopilotLSPClient *client)
{
    const QJsonValue result = co_await client->sendRequest(QStringLiteral("copilot/models"), QJsonObject());
    const QList<CopilotModel> received = copilotresult::decode<QList<CopilotModel>>(result, &copilotModelsFromJson);
    co_return chatModelsOf(received);
}

QList<CopilotModel> CopilotModelFetcher::chatModelsOf(const QList<CopilotModel> &received)
{
    QList<CopilotModel> chatModels;
    for (const CopilotModel &model : received) {
        if (model.supportsChat())
            chatModels.append(model);
    }
    // The default flag outranks the name: Zeta (default), Beta and Alpha come out as Zeta, Alpha,
    // Beta. An unset flag counts as false, and entries equal in both keep the order they arrived
    // in.
    std::stable_sort(chatModels.begin(), chatModels.end(), [](const CopilotModel &a, const CopilotModel &b) {
        const bool aDefault = a.isChatDefault.value_or(false);
        const bool bDefault = b.isChatDefault.value_or(false);
        if (aDefault != bDefault)
            return aDefault;
        return a.displayName() < b.displayName();
    });
    return chatModels;
}

} // namespace tandro
