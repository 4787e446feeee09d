// Creating, listing, updating and deleting the signed-in user's custom prompts.
#include "store/PromptRepository.h"

#include "platform/sqlite/ModelContext.h"
#include "store/CurrentUserProviderProtocol.h"
#include "store/UserRows.h"

namespace tandro {

using namespace persistence;

// Keeps custom prompts as PromptEntity rows in the shared model context. The reads build a scope
// predicate and pass it to list(), which adds the current user's condition and the sort order.
// Changes to an existing row go through userrows with the session, the row's id and the
// promptNotFound error. The methods are coroutines but await nothing, so each does its store work
// without suspending.
QCoro::Task<PromptEntity> PromptSwiftDataRepository::createPrompt(QString name, QString content, QString category,
                                                                  std::optional<QString> projectPath, bool isGlobal)
{
    ModelContext::OwnChanges own(m_context);
    PromptEntity row = PromptEntity::make(name, content, category, projectPath, isGlobal, m_session.currentUserId(),
                                          m_clock.now());
    m_context.insert(row);
    m_context.save();
    co_return row;
}

QList<PromptEntity> PromptSwiftDataRepository::list(const Predicate &scope)
{
    const Predicate byUser = equals("userId", m_session.currentUserId());
    // A scope that matches everything is dropped rather than joined. For project /a with globals
    // included, the filter becomes userId = current user and (isGlobal or projectPath = /a).
    const Predicate filter = scope.matchesAll() ? byUser : (byUser && scope);
    return m_context.fetch<PromptEntity>({filter,
                                          {{"category", SortOrder::forward, Comparator::localizedStandard},
                                           {"name", SortOrder::forward, Comparator::localizedStandard}},
                                          std::nullopt});
}

QCoro::Task<QList<PromptEntity>> PromptSwiftDataRepository::getGlobalPrompts()
{
    co_return list({});
}

QCoro::Task<QList<PromptEntity>> PromptSwiftDataRepository::getProjectPrompts(QString projectPath, bool includeGlobal)
{
    if (includeGlobal)
        co_return list(equals("isGlobal", true) || equals("projectPath", projectPath));
    // The flag is tested as well as the path, so a global row that carries this path is left out.
    co_return list(equals("isGlobal", false) && equals("projectPath", projectPath));
}

QCoro::Task<QList<PromptEntity>> PromptSwiftDataRepository::getActivePrompts(QString projectPath)
{
    // The inner parentheses make isActive apply to both cases. Without them && would bind first,
    // and inactive prompts of the project would match too.
    co_return list(equals("isActive", true) && (equals("isGlobal", true) || equals("projectPath", projectPath)));
}

QCoro::Task<void> PromptSwiftDataRepository::updatePrompt(QUuid id, std::optional<QString> name,
                                                          std::optional<QString> content,
                                                          std::optional<QString> category)
{
    // An absent argument leaves its field as it was, while an empty text counts as a value and
    // replaces it.
    userrows::change<PromptEntity>(m_context, m_session, id, &PromptError::promptNotFound, [&](PromptEntity &row) {
        if (name)
            row.name = *name;
        if (content)
            row.content = *content;
        if (category)
            row.category = *category;
    });
    co_return;
}

QCoro::Task<void> PromptSwiftDataRepository::deletePrompt(QUuid id)
{
    userrows::remove<PromptEntity>(m_context, m_session, id, &PromptError::promptNotFound);
    co_return;
}

QCoro::Task<void> PromptSwiftDataRepository::togglePromptActive(QUuid id)
{
    userrows::change<PromptEntity>(m_context, m_session, id, &PromptError::promptNotFound,
                                   [](PromptEntity &row) { row.isActive = !row.isActive; });
    co_return;
}

QCoro::Task<void> PromptSwiftDataRepository::togglePromptScope(QUuid id, std::optional<QString> projectPath)
{
    userrows::change<PromptEntity>(m_context, m_session, id, &PromptError::promptNotFound, [&](PromptEntity &row) {
        // The flag flips first because the next line picks the path from its new value: a global
        // prompt given /b ends as a project prompt of /b.
        row.isGlobal = !row.isGlobal;
        row.projectPath = row.isGlobal ? std::nullopt : projectPath;
    });
    co_return;
}

} // namespace tandro
