// The signed-in user's custom prompts, global or per project, listed by category and then name.
#pragma once

#include "base/Error.h"
#include "store/UserContentEntities.h"

#include "base/Clock.h"

#include <qcoro/qcorotask.h>

namespace tandro {

class ModelContext;
class CurrentUserProviderProtocol;

enum class PromptErrorKind { promptNotFound };
class PromptError : public KindError<PromptError, PromptErrorKind> {
public:
    using KindError::KindError;
    static PromptError promptNotFound() { return {Kind::promptNotFound, QStringLiteral("Prompt not found")}; }
};

// The signed-in user's custom prompts, global or for one project (its path,
// compared as exact text). Lists come by category, then name, in the order
// people sort names (case-insensitive, numbers by value).
class PromptRepository {
public:
    virtual ~PromptRepository() = default;
    virtual QCoro::Task<PromptEntity> createPrompt(QString name, QString content, QString category,
                                                   std::optional<QString> projectPath, bool isGlobal) = 0;
    // Every prompt of the user, project prompts included.
    virtual QCoro::Task<QList<PromptEntity>> getGlobalPrompts() = 0;
    virtual QCoro::Task<QList<PromptEntity>> getProjectPrompts(QString projectPath, bool includeGlobal) = 0;
    // The active prompts that apply to the project.
    virtual QCoro::Task<QList<PromptEntity>> getActivePrompts(QString projectPath) = 0;
    virtual QCoro::Task<void> updatePrompt(QUuid id, std::optional<QString> name, std::optional<QString> content,
                                           std::optional<QString> category) = 0;
    virtual QCoro::Task<void> deletePrompt(QUuid id) = 0;
    virtual QCoro::Task<void> togglePromptActive(QUuid id) = 0;
    // Global becomes a prompt of the given project (which may be absent);
    // a project prompt becomes global and loses its path.
    virtual QCoro::Task<void> togglePromptScope(QUuid id, std::optional<QString> projectPath) = 0;
};

class PromptSwiftDataRepository final : public PromptRepository {
public:
    PromptSwiftDataRepository(ModelContext &modelContext, CurrentUserProviderProtocol &userSessionManager,
                              Clock &clock = Clock::system())
        : m_context(modelContext), m_session(userSessionManager), m_clock(clock)
    {
    }
    QCoro::Task<PromptEntity> createPrompt(QString name, QString content, QString category,
                                           std::optional<QString> projectPath, bool isGlobal) override;
    QCoro::Task<QList<PromptEntity>> getGlobalPrompts() override;
    QCoro::Task<QList<PromptEntity>> getProjectPrompts(QString projectPath, bool includeGlobal) override;
    QCoro::Task<QList<PromptEntity>> getActivePrompts(QString projectPath) override;
    QCoro::Task<void> updatePrompt(QUuid id, std::optional<QString> name, std::optional<QString> content,
                                   std::optional<QString> category) override;
    QCoro::Task<void> deletePrompt(QUuid id) override;
    QCoro::Task<void> togglePromptActive(QUuid id) override;
    QCoro::Task<void> togglePromptScope(QUuid id, std::optional<QString> projectPath) override;

private:
    QList<PromptEntity> list(const persistence::Predicate &scope);

    ModelContext &m_context;
    CurrentUserProviderProtocol &m_session;
    Clock &m_clock;
};

} // namespace tandro
