// Test doubles for the chat routing's neighbours: the language-server service, observer, custom models.
#pragma once

// Test doubles for the neighbours of the chat routing that are not built here:
// the Copilot service, the editor observer, and a custom-model repository
// whose reads fail; and a builder for user-key configurations.

#include "access/BYOKConfiguration.h"
#include "access/CopilotServiceProtocol.h"
#include "access/XcodeObserverProtocol.h"
#include "base/Error.h"
#include "store/CustomModelRepository.h"

#include <QStringList>

#include <optional>

namespace tandro::test {

// A Copilot service that answers every conversation with the scripted reports.
class FakeCopilotService final : public CopilotServiceProtocol {
public:
    struct Conversation {
        QString message;
        std::optional<QString> model;
        std::optional<QString> context;
    };

    // Set up by the test.
    bool connected = true;
    CopilotAuthStatus status = CopilotAuthStatus::authenticated(QStringLiteral("octo"));
    // What start() does: fail with this text, or connect (and sign in when set).
    std::optional<QString> startFailure;
    std::optional<CopilotAuthStatus> statusAfterStart;
    std::optional<QString> registrationFailure;
    QList<CopilotChatChunk> script;
    // After the script: the stream fails with this text instead of ending.
    std::optional<QString> conversationFailure;

    // Recorded.
    QStringList workspaceRoots;
    int startCalls = 0;
    QList<QList<ToolDefinition>> registrations;
    QList<Conversation> conversations;
    CopilotToolInvocation toolHandler;

    bool isConnected() const override { return connected; }
    CopilotAuthStatus authStatus() const override { return status; }
    void setOnToolInvocation(CopilotToolInvocation handler) override { toolHandler = std::move(handler); }

    QCoro::Task<void> start() override
    {
        ++startCalls;
        if (startFailure)
            throw Error(*startFailure);
        connected = true;
        if (statusAfterStart)
            status = *statusAfterStart;
        co_return;
    }

    QCoro::Task<void> registerTools(QList<ToolDefinition> tools) override
    {
        registrations.append(tools);
        if (registrationFailure)
            throw Error(*registrationFailure);
        co_return;
    }

    QCoro::Task<void> setWorkspaceRoot(QString path) override
    {
        workspaceRoots.append(path);
        co_return;
    }

    Channel<CopilotChatChunk> createConversation(QString message, std::optional<QString> model,
                                                 std::optional<QString> context) override
    {
        conversations.append({message, model, context});
        auto [writer, channel] = makeChannel<CopilotChatChunk>();
        for (const CopilotChatChunk &chunk : std::as_const(script))
            writer.push(chunk);
        if (conversationFailure)
            writer.fail(Error(*conversationFailure));
        else
            writer.finish();
        return std::move(channel);
    }
};

// A user-key configuration, as a route carries it.
inline BYOKConfiguration config(BYOKProviderType type, QString key, QString baseURL,
                                std::optional<QMap<QString, QString>> headers = std::nullopt)
{
    BYOKConfiguration c;
    c.providerType = type;
    c.apiKey = std::move(key);
    c.baseURL = std::move(baseURL);
    c.customHeaders = std::move(headers);
    return c;
}

// A Copilot conversation that begins, says each text, and ends.
inline QList<CopilotChatChunk> copilotScript(const QStringList &texts)
{
    const QString conversation = QStringLiteral("conv-1");
    QList<CopilotChatChunk> chunks;
    CopilotChatChunk begin;
    begin.type = CopilotChatChunk::Type::begin;
    begin.conversationId = conversation;
    begin.turnId = QStringLiteral("t1");
    chunks << begin;
    for (const QString &t : texts) {
        CopilotChatChunk content;
        content.type = CopilotChatChunk::Type::content;
        content.conversationId = conversation;
        content.content = t;
        chunks << content;
    }
    CopilotChatChunk end;
    end.type = CopilotChatChunk::Type::end;
    end.conversationId = conversation;
    chunks << end;
    return chunks;
}

class FakeXcodeObserver final : public XcodeObserverProtocol {
public:
    std::optional<CodeContext> context;
    std::optional<CodeContext> currentContext() const override { return context; }
};

// Every operation fails, as a store that cannot be read does.
class FailingCustomModelRepository final : public CustomModelRepository {
public:
    QCoro::Task<QList<CustomModelEntity>> getAllModels() override
    {
        co_await fail();
        co_return {};
    }
    QCoro::Task<QList<CustomModelEntity>> getEnabledModels() override
    {
        co_await fail();
        co_return {};
    }
    QCoro::Task<void> createModel(QString, QString, CustomModelProviderType, std::optional<QString>,
                                  std::optional<QString>, qint64, QUuid = {}) override
    {
        co_await fail();
    }
    QCoro::Task<void> updateModel(QUuid, QString, QString, std::optional<QString>, std::optional<QString>,
                                  qint64) override
    {
        co_await fail();
    }
    QCoro::Task<void> deleteModel(QUuid) override { co_await fail(); }
    QCoro::Task<void> deleteModels(CustomModelProviderType) override { co_await fail(); }
    QCoro::Task<std::optional<QString>> apiKey(QUuid) override
    {
        co_await fail();
        co_return std::nullopt;
    }

private:
    static QCoro::Task<void> fail()
    {
        throw Error(QStringLiteral("store closed"));
        co_return;
    }
};

} // namespace tandro::test
