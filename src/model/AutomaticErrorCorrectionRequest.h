// What an error-correction button beside an editor error sends to the chat: the request and the code.
#pragma once

#include "model/SelectedCodeInfo.h"

#include <QString>

namespace tandro {

// What an error-correction button beside an editor error sends to the chat:
// the prepared request text and the code around the error.
struct AutomaticErrorCorrectionRequest {
    QString message;
    SelectedCodeInfo codeInfo;
    bool operator==(const AutomaticErrorCorrectionRequest &) const = default;
};

} // namespace tandro
