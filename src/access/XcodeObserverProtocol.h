#pragma once

#include "model/CodeContext.h"

#include <optional>

namespace tandro {

// What the chat routing reads of the editor observer: the context of the
// frontmost editor, whose project path becomes Copilot's workspace root.
// The observer implements this interface; tests use a double.
class XcodeObserverProtocol {
public:
    virtual ~XcodeObserverProtocol() = default;
    virtual std::optional<CodeContext> currentContext() const = 0;
};

} // namespace tandro
