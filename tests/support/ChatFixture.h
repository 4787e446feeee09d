// A chat view model over in-memory neighbours and a virtual clock, reaching no network.
#pragma once

// A chat view model over in-memory neighbours and a virtual clock. Nothing
// here reaches the network: tests that run requests add a provider service.

#include "chat/ChatViewModel.h"
#include "support/ChatDoubles.h"
#include "support/ModelCatalogueDoubles.h"
#include "support/RoutingDoubles.h"
#include "support/Sync.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

#include <memory>

namespace tandro::test {

struct ChatFixture {
    std::shared_ptr<FakeChatRepository> chatRepository = std::make_shared<FakeChatRepository>();
    std::shared_ptr<FakeSettingsRepository> settings = std::make_shared<FakeSettingsRepository>();
    std::shared_ptr<FakeTestGeneratorSettings> testGenerator = std::make_shared<FakeTestGeneratorSettings>();
    std::shared_ptr<FakeDocGeneratorSettings> docGenerator = std::make_shared<FakeDocGeneratorSettings>();
    std::shared_ptr<FakeAuthenticationState> authentication = std::make_shared<FakeAuthenticationState>();
    std::shared_ptr<FakeErrorCorrectionSource> corrections = std::make_shared<FakeErrorCorrectionSource>();
    std::shared_ptr<FakeCopilotState> copilot = std::make_shared<FakeCopilotState>();
    std::shared_ptr<FakeXcodeObserver> observer = std::make_shared<FakeXcodeObserver>();
    std::shared_ptr<RecordingChatAnalytics> analytics = std::make_shared<RecordingChatAnalytics>();
    std::shared_ptr<CustomModelRepository> customModels = std::make_shared<FailingCustomModelRepository>();
    VirtualClock clock;

    ChatServices services()
    {
        ChatServices s;
        s.chatRepository = chatRepository;
        s.settingsRepository = settings;
        s.testGeneratorSettingsRepository = testGenerator;
        s.docGeneratorSettingsRepository = docGenerator;
        s.authenticationState = authentication;
        s.automaticErrorCorrectionOverlay = corrections;
        s.copilotService = copilot;
        s.xcodeObserver = observer;
        s.analyticsService = analytics;
        s.customModelRepository = customModels;
        s.clock = &clock;
        return s;
    }

    // Built, with its start-up tasks run.
    std::unique_ptr<ChatViewModel> make()
    {
        auto viewModel = std::make_unique<ChatViewModel>(services());
        settle();
        return viewModel;
    }

    // The same over another chat store (a real one, for tests of what is kept).
    template <typename Repository>
    std::unique_ptr<ChatViewModel> makeOn(std::shared_ptr<Repository> repository)
    {
        ChatServices s = services();
        s.chatRepository = std::move(repository);
        auto viewModel = std::make_unique<ChatViewModel>(std::move(s));
        settle();
        return viewModel;
    }

    // What a merge hands back for a create block: the block's code, as it stands.
    static ChangeSet createdChangeSet(const CodeApplicationCommand& command)
    {
        CodeChangeSummary change;
        change.id = QUuid::createUuid();
        change.filePath = command.filePath;
        change.fileName = QFileInfo(command.filePath).fileName();
        change.suggestionType = QStringLiteral("create");
        change.codeSnippet = command.suggestedCode;
        ChangeSet merged;
        merged.id = QUuid::createUuid();
        merged.changes = {change};
        return merged;
    }

    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    // Types the text into the chat and sends it, as the input's Send does.
    static void send(ChatViewModel &chat, const QString &text)
    {
        chat.setNewMessage(text);
        chat.sendMessage();
    }

    // Waits until the chat neither sends nor holds a request; false on time-out.
    static bool waitUntilIdle(ChatViewModel &chat, int timeoutMs = 15000)
    {
        return spinUntil([&chat] { return !chat.isSendingMessage() && !chat.hasActiveRequest(); }, timeoutMs);
    }
};

// A merge whose result is the block itself, as a create block's is.
class BlockItselfMerger final : public CodeBlockMergerProtocol {
public:
    QCoro::Task<ChangeSet> merge(CodeApplicationCommand command, QString, QString, std::stop_token) override
    {
        co_return ChatFixture::createdChangeSet(command);
    }
};

} // namespace tandro::test
