// Where the editor's error-correction buttons publish their requests for the chat to follow.
#pragma once

#include "base/Publisher.h"
#include "model/AutomaticErrorCorrectionRequest.h"

// Implemented by the editor module, followed by the chat; it sits below both.
namespace tandro {

// The error-correction buttons beside editor errors: one request per click,
// published on the main thread.
class ErrorCorrectionRequestSourceProtocol {
public:
    virtual ~ErrorCorrectionRequestSourceProtocol() = default;
    virtual Publisher<AutomaticErrorCorrectionRequest> &correctionRequestPublisher() = 0;
};

} // namespace tandro
