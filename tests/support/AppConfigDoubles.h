// Test doubles for what the configuration cache needs of the backend client and the user session.
#pragma once

// Test doubles for what the configuration cache needs of the backend client
// and the user session.

#include "base/Error.h"
#include "store/AppConfigRepository.h"
#include "store/CurrentUserProviderProtocol.h"

#include <optional>

namespace tandro::test {

// A thrown failure standing in for the backend client's and the store's errors.
class DoubleError : public Error {
public:
    using Error::Error;
};

// The signed-in user, set by the test.
class CurrentUserDouble : public CurrentUserProviderProtocol {
public:
    std::optional<QString> userId;
    std::optional<QString> currentUserId() const override { return userId; }
};

// The configuration request: counts its calls, answers `answer` or throws
// `failure` when one is set.
class CountingAppConfigSource final : public AppConfigSourceProtocol {
public:
    AppConfigFetchResult answer;
    std::optional<QString> failure;
    int calls = 0;
    QCoro::Task<AppConfigFetchResult> getAppConfig() override
    {
        ++calls;
        if (failure)
            throw DoubleError(*failure);
        AppConfigFetchResult copy = answer;
        co_return copy;
    }
};

} // namespace tandro::test
