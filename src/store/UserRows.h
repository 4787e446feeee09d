// Finding, changing and removing a row the signed-in user owns, another user's reading as not found.
#pragma once

#include "platform/sqlite/ModelContext.h"
#include "store/CurrentUserProviderProtocol.h"

#include <QUuid>

#include <utility>

// The rows a user owns (memories, prompts): found by id among the signed-in
// user's rows only, so a row of another user reads as not found; changed and
// removed as one change of the repository's own.
namespace tandro::userrows {

// The signed-in user's row of the id; throws notFound() when the user has none.
template <class Entity, class NotFound>
Entity find(ModelContext &context, CurrentUserProviderProtocol &session, const QUuid &id, NotFound notFound)
{
    using persistence::equals;
    const auto rows = context.fetch<Entity>(
        {equals("id", id) && equals("userId", session.currentUserId()), {}, std::nullopt});
    if (rows.isEmpty())
        throw notFound();
    return rows.first();
}

// Applies change to the user's row of the id and saves it.
template <class Entity, class NotFound, class Change>
void change(ModelContext &context, CurrentUserProviderProtocol &session, const QUuid &id, NotFound notFound,
            Change &&apply)
{
    ModelContext::OwnChanges own(context);
    Entity row = find<Entity>(context, session, id, notFound);
    std::forward<Change>(apply)(row);
    context.update(row);
    context.save();
}

// Removes the user's row of the id.
template <class Entity, class NotFound>
void remove(ModelContext &context, CurrentUserProviderProtocol &session, const QUuid &id, NotFound notFound)
{
    ModelContext::OwnChanges own(context);
    context.remove(find<Entity>(context, session, id, notFound));
    context.save();
}

} // namespace tandro::userrows
