// Stand-ins for the chat view model's neighbours, each with failures a test can set.
#pragma once

// Stand-ins for the chat view model's neighbours whose failures a test sets:
// the chat repository's model list, the settings row, the generator switches,
// the sign-in state, the error-correction buttons and the analytics service.

#include "base/Error.h"
#include "chat/ChatServices.h"
#include "store/ChatRepository.h"
#include "store/GeneratorSettingsRepository.h"
#include "store/SettingsRepository.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <memory>

#include <optional>
#include <utility>

namespace tandro::test {

// Only the id is required: chatModel("m1") is also named m1, while provider and description stay
// empty.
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

// The saved chats in a real store; no models.
class StoredChatRepository final : public ChatRepository {
public:
    StoredChatRepository(ModelContext &context, const CurrentUserProviderProtocol &user) : m_storage(context, user) {}
    // Models are not part of the store, so the answer is an empty list and not a failure.
    QCoro::Task<QList<AIService>> fetchAvailableModels() override { co_return QList<AIService>{}; }
    QCoro::Task<void> saveChatSession(ChatSession session) override
    {
        // The session is this coroutine's own parameter, so moving it on leaves the caller's
        // untouched; awaiting keeps the task unfinished until the save has ended.
        co_await m_storage.saveChatSession(std::move(session));
    }
    QCoro::Task<QList<ChatSession>> getChatHistory() override { co_return co_await m_storage.getChatHistory(); }
    QCoro::Task<void> getChatSummaries(ChatLocalStorage::SummarySlices onSlice) override
    {
        // The caller's callback goes to the storage as it is; the task itself reports only the end
        // or an error.
        co_await m_storage.getChatSummaries(std::move(onSlice));
    }
    QCoro::Task<std::optional<ChatSession>> getChatSession(QUuid id) override
    {
        co_return co_await m_storage.getChatSession(id);
    }

private:
    ChatSwiftDataStorage m_storage;
};

// Answers the model list with `models`, or fails with `failure`; counts fetches.
class FakeChatRepository final : public ChatRepository {
public:
    QList<AIService> models;
    std::optional<QString> failure;
    int fetches = 0;
    // Also serves as the history. Sessions are appended without a look at their ids, so saving one
    // twice lists it twice.
    QList<ChatSession> saved;
    // Saving or reading the history fails with these texts when set.
    std::optional<QString> saveFailure;
    std::optional<QString> historyFailure;

    QCoro::Task<QList<AIService>> fetchAvailableModels() override
    {
        // Counted before the failure check, so a failed fetch counts too. The throw below is kept
        // in the task and reaches the caller when it is awaited.
        ++fetches;
        if (failure)
            throw Error(*failure);
        // A copy taken at the call: changing `models` afterwards does not alter an answer already
        // given.
        QList<AIService> answer = models;
        co_return answer;
    }
    QCoro::Task<void> saveChatSession(ChatSession session) override
    {
        // Checked first, so a failed save leaves `saved` as it was.
        if (saveFailure)
            throw Error(*saveFailure);
        saved.append(std::move(session));
        co_return;
    }
    QCoro::Task<QList<ChatSession>> getChatHistory() override
    {
        if (historyFailure)
            throw Error(*historyFailure);
        QList<ChatSession> answer = saved;
        co_return answer;
    }
};

// The settings row in memory; reads and writes fail when told to.
class FakeSettingsRepository final : public SettingsRepository {
public:
    // The id, then the name; empty while no model has been chosen.
    std::optional<std::pair<QString, QString>> selectedModel;
    bool thinkingMode = false;
    bool failReads = false;
    bool failWrites = false;
    // Each successful save in order, repeats included, whereas `selectedModel` holds just the
    // latest.
    QList<std::pair<QString, QString>> modelSaves;
    QList<bool> thinkingSaves;

    std::optional<std::pair<QString, QString>> getSelectedModel() override
    {
        failIf(failReads);
        return selectedModel;
    }
    void saveSelectedModel(const QString &modelId, const QString &modelName) override
    {
        // Comes before both writes, so a failed save is neither recorded nor kept. These are plain
        // functions, so the error is thrown at the call itself.
        failIf(failWrites);
        modelSaves.append({modelId, modelName});
        selectedModel = std::pair{modelId, modelName};
    }
    AppSettingsEntity getSettings() override
    {
        failIf(failReads);
        // A default row: it does not reflect `selectedModel` or `thinkingMode`, which have getters
        // of their own.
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
    // The error-correction settings are fixed: reads answer false, writes are dropped, and neither
    // failure flag affects them.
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
        // Built anew on each read with only the switch filled in; the other fields keep the
        // entity's defaults.
        Entity row;
        row.isEnabled = enabled;
        return row;
    }
    // Not subject to `failReads`, so the switch can be changed while reads fail.
    void setEnabled(bool value) override { enabled = value; }
};

// The template supplies the two members both generators share; the setters peculiar to this
// interface are overridden here to do nothing, so that the class can be instantiated.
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
    // Starts signed in. Assigning this field directly tells no subscriber; use set() for that.
    bool authenticated = true;
    Publisher<bool> changes;

    bool isAuthenticated() const override { return authenticated; }
    Publisher<bool> &isAuthenticatedDidChange() override { return changes; }
    // Separate from `changes`: set(false) does not publish here, so a test of the moment before
    // sign-out must publish it itself, ahead of set(false).
    Publisher<std::monostate> signOut;
    Publisher<std::monostate> &signOutStarting() override { return signOut; }
    void set(bool value)
    {
        // Stored before publishing, so a subscriber that asks isAuthenticated() sees the new
        // value. An unchanged value is published as well.
        authenticated = value;
        changes.publish(value);
    }
};

class FakeErrorCorrectionSource final : public ErrorCorrectionRequestSourceProtocol {
public:
    // Tests publish requests on this member directly; subscribers get the same object through the
    // getter.
    Publisher<AutomaticErrorCorrectionRequest> requests;
    Publisher<AutomaticErrorCorrectionRequest> &correctionRequestPublisher() override { return requests; }
};

// Records every event as one line: "chat_message_sent 5 images mentions m1",
// "model_selected id name provider", "code_apply_started 3", ….
class RecordingChatAnalytics final : public ChatAnalyticsProtocol {
public:
    QStringList events;

    void chatMessageSent(const MessageSent &e) override
    {
        // The first arg() fills %1; the second fills the remaining three in one pass, so a percent
        // sign in the model id is not taken for a marker.
        events.append(QStringLiteral("chat_message_sent %1 %2 %3 %4")
                          .arg(e.messageLength)
                          .arg(e.hasImages ? QStringLiteral("images") : QStringLiteral("no-images"),
                               e.hasMentions ? QStringLiteral("mentions") : QStringLiteral("no-mentions"), e.modelId));
    }
    void modelSelected(const QString &modelId, const QString &modelName, const QString &provider) override
    {
        events.append(QStringLiteral("model_selected %1 %2 %3").arg(modelId, modelName, provider));
    }
    void chatSessionCreated(qint64 previousSessionMessageCount) override
    {
        events.append(QStringLiteral("chat_session_created %1").arg(previousSessionMessageCount));
    }
    void chatCommandUsed(const QString &command, bool hasArgument) override
    {
        events.append(QStringLiteral("chat_command_used %1 %2").arg(command, hasArgument ? u"argument" : u"no-argument"));
    }
    void codeApplyStarted(qint64 fileCount) override { events.append(QStringLiteral("code_apply_started %1").arg(fileCount)); }
    void codeApplyCompleted(qint64 fileCount, qint64 linesAdded, qint64 linesRemoved) override
    {
        // Each arg() fills the lowest marker left, so the order of the calls matters: 3 files with
        // 10 lines added and 2 removed give "code_apply_completed 3 10 2".
        events.append(QStringLiteral("code_apply_completed %1 %2 %3").arg(fileCount).arg(linesAdded).arg(linesRemoved));
    }
    void checkpointCreated(qint64 fileCount, bool hasGitCommit) override
    {
        events.append(QStringLiteral("checkpoint_created %1 %2").arg(fileCount).arg(hasGitCommit ? u"commit" : u"no-commit"));
    }
    void checkpointRestored(double checkpointAgeSeconds) override
    {
        // The age is written in the short number format: 90.0 becomes "checkpoint_restored 90".
        events.append(QStringLiteral("checkpoint_restored %1").arg(checkpointAgeSeconds));
    }
};

// The project index of a switch: each project's file count (absent: opening
// fails), answered after `delay` on `clock` when one is given.
class FakeProjectIndexCoordinator final : public ProjectIndexCoordinatorProtocol {
public:
    // A count of 0 differs from an absent project: the first opens an empty index, the second
    // makes the switch throw.
    QHash<QString, qint64> fileCounts;
    QStringList switches;
    Clock *clock = nullptr;
    // A project without an entry gets a zero delay; delays have no effect while `clock` is null.
    QHash<QString, Duration> delays;

    std::shared_ptr<ProjectIndexDatabaseProtocol> switchToProject(const QString &projectPath) override
    {
        // Recorded before the check, so failed switches are listed too.
        switches.append(projectPath);
        if (!fileCounts.contains(projectPath))
            throw Error(QStringLiteral("cannot open the index of ") + projectPath);
        // The count and delay are copied into the database, so later edits of the maps do not
        // reach one already handed out.
        return std::make_shared<Database>(fileCounts.value(projectPath), clock, delays.value(projectPath));
    }

private:
    class Database final : public ProjectIndexDatabaseProtocol {
    public:
        Database(qint64 count, Clock *clock, Duration delay) : m_count(count), m_clock(clock), m_delay(delay) {}
        QCoro::Task<qint64> getFileCount() override
        {
            // The wait is in the count, not in the switch. With 2 seconds for project A and none
            // for B, switching from A to B lets A's count arrive after B's, until the test
            // advances the clock.
            if (m_clock && m_delay > Duration::zero())
                co_await m_clock->sleep(m_delay);
            co_return m_count;
        }

    private:
        qint64 m_count;
        Clock *m_clock;
        Duration m_delay;
    };
};

// Records the projects it was asked to index; fails with `failure`.
class FakeProjectIndexer final : public ProjectIndexerProtocol {
public:
    QStringList indexed;
    std::optional<QString> failure;
    QCoro::Task<void> indexProject(QString projectPath, std::stop_token) override
    {
        // Noted before a failure is thrown, so the list holds attempts, not successes. The stop
        // token is ignored, as the work ends at once.
        indexed.append(projectPath);
        if (failure)
            throw Error(*failure);
        co_return;
    }
};

// Mentioned files' contents by path; any other path fails to read.
class FakeMentionService final : public MentionContentProtocol {
public:
    QHash<QString, QString> contents;
    QStringList reads;
    QCoro::Task<QString> getFileContent(QString filePath) override
    {
        // Failed reads are recorded as well, and a path read twice appears twice.
        reads.append(filePath);
        // Testing for the key, not for empty text, lets a test tell an empty file from a missing
        // one.
        if (!contents.contains(filePath))
            throw Error(QStringLiteral("No such file: ") + filePath);
        co_return contents.value(filePath);
    }
};

} // namespace tandro::test
