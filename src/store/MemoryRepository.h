// Project memories, scoped to the project path and to the signed-in user.
#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "store/UserContentEntities.h"

#include <qcoro/qcorotask.h>

namespace tandro {

// Declares the interface for storing project memories, its error type and the implementation
// backed by the model context. Callers work through the interface and await the returned tasks;
// the implementation takes the user from the session and the times from the clock on each call.
class ModelContext;
class CurrentUserProviderProtocol;

enum class MemoryErrorKind { memoryNotFound };
// Its one kind is what updateMemory and deleteMemory hand to the row helpers as the error for an
// id without a usable row.
class MemoryError : public KindError<MemoryError, MemoryErrorKind> {
public:
    using KindError::KindError;
    static MemoryError memoryNotFound() { return {Kind::memoryNotFound, QStringLiteral("Memory not found")}; }
};

// Project memories, scoped to the project path and to the signed-in user.
class MemoryRepository {
public:
    virtual ~MemoryRepository() = default;
    // Arguments are passed by value so that the coroutine owns them; a reference could dangle once
    // the task is suspended.
    virtual QCoro::Task<MemoryEntity> createMemory(QString title, QString content, QStringList tags,
                                                   QString projectPath) = 0;
    // Most recently accessed first.
    virtual QCoro::Task<QList<MemoryEntity>> getMemories(QString projectPath) = 0;
    // Absent arguments leave their fields; no time changes.
    virtual QCoro::Task<void> updateMemory(QUuid id, std::optional<QString> title, std::optional<QString> content,
                                           std::optional<QStringList> tags) = 0;
    virtual QCoro::Task<void> deleteMemory(QUuid id) = 0;
};

class MemorySwiftDataRepository final : public MemoryRepository {
public:
    // Passing another clock lets a caller control the creation and access times.
    MemorySwiftDataRepository(ModelContext &modelContext, CurrentUserProviderProtocol &userSessionManager,
                              Clock &clock = Clock::system())
        : m_context(modelContext), m_session(userSessionManager), m_clock(clock)
    {
    }
    QCoro::Task<MemoryEntity> createMemory(QString title, QString content, QStringList tags,
                                           QString projectPath) override;
    QCoro::Task<QList<MemoryEntity>> getMemories(QString projectPath) override;
    QCoro::Task<void> updateMemory(QUuid id, std::optional<QString> title, std::optional<QString> content,
                                   std::optional<QStringList> tags) override;
    QCoro::Task<void> deleteMemory(QUuid id) override;

private:
    // These references are borrowed: all three objects must outlive the repository and its running
    // tasks.
    ModelContext &m_context;
    CurrentUserProviderProtocol &m_session;
    Clock &m_clock;
};

} // namespace tandro
