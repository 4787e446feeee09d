// The placeholder entry that stands for "no model selected", with an empty id.
#include "model/AIService.h"

namespace tandro {

const AIService &AIService::placeholder()
{
    static const AIService entry{QString(), QStringLiteral("Select a model"), QStringLiteral("No model selected"),
                                 false, false, QString(), false, std::nullopt};
    return entry;
}

} // namespace tandro
