// Fetching the chat models the signed-in Copilot account offers.
#pragma once

#include "copilot/CopilotAccountRecords.h"

#include <QList>

#include <qcoro/qcorotask.h>

// Fetching the chat models the signed-in Copilot account offers.
namespace tandro {

class CopilotLSPClient;

class CopilotModelFetcher {
public:
    // The account's chat models (copilot/models), in the order they are offered.
    // Fails with the request's error, or an RPC error for an answer that is no model list.
    static QCoro::Task<QList<CopilotModel>> fetchChatModels(CopilotLSPClient *client);
    // Only the models that support chat; the default one first, then by display name.
    static QList<CopilotModel> chatModelsOf(const QList<CopilotModel> &received);
};

} // namespace tandro
