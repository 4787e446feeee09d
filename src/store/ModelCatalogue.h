// The sources of the selectable model list and how an entry of each becomes an AIService.
#pragma once

#include "base/Publisher.h"
#include "model/AIService.h"
#include "store/UserContentEntities.h"
#include "wire/ModelsResponse.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The sources of the selectable model list and how an entry of each becomes an
// AIService. The list itself is merged by ChatRepositoryImpl.
namespace tandro {

// The backend's model list. The backend client serves it.
class ModelListProviderProtocol {
public:
    virtual ~ModelListProviderProtocol() = default;

    // GET the model list; throws the client's error.
    virtual QCoro::Task<ModelsResponse> getModels() = 0;
};

// What the model list needs of the Copilot service: whether its account is
// signed in and which models its language server reported. Both are read
// without waiting and never fail.
class CopilotStateProviderProtocol {
public:
    struct Model {
        QString id;
        QString modelFamily;
    };

    virtual ~CopilotStateProviderProtocol() = default;

    // True exactly in the signed-in state (not while signing in, not after an
    // error, not when disconnected).
    virtual bool isAuthenticated() const = 0;
    // In the service's order.
    virtual QList<Model> availableModels() const = 0;

    // The service publishes its new model list here, on the main thread, each
    // time the language server reports one.
    Publisher<QList<Model>> &availableModelsDidChange() const { return m_availableModelsDidChange; }

private:
    mutable Publisher<QList<Model>> m_availableModelsDidChange;
};

namespace modelCatalogue {

// The provider label of a backend model id: "Tandro" when the id begins with
// the product word, then "OpenAI", "Anthropic", "Google", "DeepSeek", "Meta",
// "Mistral" by the words the id contains, else "Other". Case-insensitive.
QString inferProvider(const QString &modelId);

// The display name of a Copilot model family: the hyphen-separated pieces,
// each kept (leading digit, or holding a point), upper-cased (GPT, O1, O3, O4)
// or capitalised, joined by spaces. "gpt-4o-mini" gives "GPT 4o Mini".
QString copilotDisplayName(const QString &modelFamily);

// A price multiplier text read as a number: the whole text must be one decimal
// number (sign, point and exponent allowed); anything else is absent.
std::optional<double> parsePricingMultiplier(const std::optional<QString> &text);

AIService fromBackendModel(const ModelData &model);
AIService fromCustomModel(const CustomModelEntity &row);
AIService fromCopilotModel(const CopilotStateProviderProtocol::Model &model);

} // namespace modelCatalogue

} // namespace tandro
