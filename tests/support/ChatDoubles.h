#pragma once

// Stand-ins for the chat view model's neighbours whose failures a test sets:
// the chat repository's model list, the settings row, the generator switches,
// the sign-in state, the error-correction buttons and the analytics service.

#include "base/Error.h"
#include "chat/ChatServices.h"
#include "store/ChatRepository.h"
#include "store/GeneratorSettingsRepository.h"
#include "store/SettingsRepository.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <utility>

namespace tandro::test {

inline AIService chatModel(const QString &id, const QString &name = {}, const QString &provider = {},
                           const QString &description = {})
{
    AIService model;
    model.id = id;
    model.name = name.isEmpty() ? id : name;
    model.provider = provider;
    model.description = description;
    return model;
}

// Answers the model list with `models`, or fails with `failure`; counts fetches.
class FakeChatRepository final : public ChatRepository {
public:
    QList<AIService> models;
    std::optional<QString> failure;
    int fetches = 0;
    QList<ChatSession> saved;

    QCoro::Task<QList<AIService>> fetchAvailableModels() override
    {
        ++fetches;
        if (failure)
            throw Error(*failure);
        QList<AIService> answer = models;
        co_return answer;
    }
    QCoro::Task<void> saveChatSession(ChatSession session) override
    {
        saved.append(std::move(session));
        co_return;
    }
    QCoro::Task<QList<ChatSession>> getChatHistory() override
    {
        QList<ChatSession> answer = saved;
        co_return answer;
    }
};

// The settings row in memory; reads and writes fail when told to.
class FakeSettingsRepository final : public SettingsRepository {
public:
    std::optional<std::pair<QString, QString>> selectedModel;
    bool thinkingMode = false;
    bool failReads = false;
    bool failWrites = false;
    QList<std::pair<QString, QString>> modelSaves;
    QList<bool> thinkingSaves;

    std::optional<std::pair<QString, QString>> getSelectedModel() override
    {
        failIf(failReads);
        return selectedModel;
    }
    void saveSelectedModel(const QString &modelId, const QString &modelName) override
    {
        failIf(failWrites);
        modelSaves.append({modelId, modelName});
        selectedModel = std::pair{modelId, modelName};
    }
    AppSettingsEntity getSettings() override
    {
        failIf(failReads);
        return {};
    }
    bool getThinkingModeEnabled() override
    {
        failIf(failReads);
        return thinkingMode;
    }
    void saveThinkingModeEnabled(bool enabled) override
    {
        failIf(failWrites);
        thinkingSaves.append(enabled);
        thinkingMode = enabled;
    }
    bool getAutomaticErrorCorrectionEnabled() override { return false; }
    void saveAutomaticErrorCorrectionEnabled(bool) override {}
    bool getAutomaticErrorCorrectionShowPreview() override { return false; }
    void saveAutomaticErrorCorrectionShowPreview(bool) override {}
    void saveAutomaticErrorCorrectionExcludedTypes(const QStringList &) override {}

private:
    static void failIf(bool fail)
    {
        if (fail)
            throw Error(QStringLiteral("settings store unavailable"));
    }
};

// A generator's switch, or a read failure.
template <class Interface, class Entity>
class FakeGeneratorSwitch : public Interface {
public:
    bool enabled = false;
    bool failReads = false;

    Entity getSettings() override
    {
        if (failReads)
            throw Error(QStringLiteral("generator settings unavailable"));
        Entity row;
        row.isEnabled = enabled;
        return row;
    }
    void setEnabled(bool value) override { enabled = value; }
};

class FakeTestGeneratorSettings final
    : public FakeGeneratorSwitch<TestGeneratorSettingsRepository, TestGeneratorSettingsEntity> {
public:
    void setTestFramework(const QString &) override {}
    void setGenerateMocks(bool) override {}
    void setCodeCoverageTarget(double) override {}
    void setNamingConvention(const QString &) override {}
};

class FakeDocGeneratorSettings final
    : public FakeGeneratorSwitch<DocGeneratorSettingsRepository, DocGeneratorSettingsEntity> {
public:
    void setDocStyle(const QString &) override {}
    void setIncludePrivateMembers(bool) override {}
    void setGenerateExamples(bool) override {}
};

class FakeAuthenticationState final : public AuthenticationStateProtocol {
public:
    bool authenticated = true;
    Publisher<bool> changes;

    bool isAuthenticated() const override { return authenticated; }
    Publisher<bool> &isAuthenticatedDidChange() override { return changes; }
    void set(bool value)
    {
        authenticated = value;
        changes.publish(value);
    }
};

class FakeErrorCorrectionSource final : public ErrorCorrectionRequestSourceProtocol {
public:
    Publisher<AutomaticErrorCorrectionRequest> requests;
    Publisher<AutomaticErrorCorrectionRequest> &correctionRequestPublisher() override { return requests; }
};

// Records every event as one line: "chat_message_sent 5 images mentions m1",
// "model_selected id name provider".
class RecordingChatAnalytics final : public ChatAnalyticsProtocol {
public:
    QStringList events;

    void chatMessageSent(const MessageSent &e) override
    {
        events.append(QStringLiteral("chat_message_sent %1 %2 %3 %4")
                          .arg(e.messageLength)
                          .arg(e.hasImages ? QStringLiteral("images") : QStringLiteral("no-images"),
                               e.hasMentions ? QStringLiteral("mentions") : QStringLiteral("no-mentions"), e.modelId));
    }
    void modelSelected(const QString &modelId, const QString &modelName, const QString &provider) override
    {
        events.append(QStringLiteral("model_selected %1 %2 %3").arg(modelId, modelName, provider));
    }
};

} // namespace tandro::test
