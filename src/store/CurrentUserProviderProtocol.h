// Who is signed in, read afresh by the repositories whose rows belong to a user.
#pragma once

#include <QString>

#include <optional>

namespace tandro {

// Who is signed in, for the repositories whose rows belong to a user. They
// read it afresh at the start of every operation and never change it, so a
// change of user takes effect from the next operation. The application's
// session manager implements it.
class CurrentUserProviderProtocol {
public:
    virtual ~CurrentUserProviderProtocol() = default;

    // The signed-in user's id; absent when nobody is signed in.
    virtual std::optional<QString> currentUserId() const = 0;
};

} // namespace tandro
