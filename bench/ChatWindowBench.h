// What the chat-window benchmarks share: the view model, the window shown over it, the resident set.
#pragma once

// What the benchmarks that run the chat window share: a chat view model over
// the real routing and the fake backend, the window shown over it as the app
// shows it, and the resident set of the process.
#include "agent/StreamingResponseHandler.h"
#include "chat/ChatViewModel.h"
#include "services/ErrorService.h"
#include "store/ChatRepository.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatWindowDoubles.h"

#include "StoredChats.h"

#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace tandro::bench {

inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The routing over the fake backend and a project folder; makeChat gives a
// chat over them (its saved chats in `repository` when one is given).
class RoutedChatBench : public test::ProviderRoutingFixture {
public:
    test::ChatFixture chat;
    QTemporaryDir project;

    RoutedChatBench() { setUpRouting(); }
    ~RoutedChatBench() { tearDownRouting(); }

    // A chat whose saves go into the routing's store.
    std::unique_ptr<ChatViewModel> makeStoredChat()
    {
        return makeChat(std::make_shared<StoredChats>(m_store->mainContext(), chat.chatRepository));
    }

    std::unique_ptr<ChatViewModel> makeChat(std::shared_ptr<ChatRepository> repository = {})
    {
        ChatServices services = chat.services();
        if (repository)
            services.chatRepository = std::move(repository);
        services.providerAPIService = std::shared_ptr<ProviderAPIService>(m_service.get(), [](ProviderAPIService *) {});
        services.streamingResponseHandler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        CodeContext context;
        context.projectPath = project.path();
        chat.observer->context = context;
        auto viewModel = std::make_unique<ChatViewModel>(services);
        test::ChatFixture::settle();
        viewModel->models()->setSelected(
            test::chatModel(QStringLiteral("tandro-large"), QStringLiteral("Large"), QStringLiteral("Tandro")));
        return viewModel;
    }
};

// The chat window (ChatView) over the view model, 440 × 820, shown, its
// editor observer on the project.
struct ShownChatWindow {
    test::FakeChatWindowObserver observer;
    ErrorService errors;
    std::unique_ptr<ui::ChatView> view;

    ShownChatWindow(ChatViewModel &viewModel, const QString &projectPath, Clock &clock) : errors(clock)
    {
        CodeContext context;
        context.projectPath = projectPath;
        observer.context = context;
        ui::ChatView::Dependencies deps(viewModel, observer, errors);
        deps.clock = &clock;
        view = std::make_unique<ui::ChatView>(std::move(deps));
        view->resize(440, 820);
        view->show();
        test::ChatFixture::settle();
    }
};

} // namespace tandro::bench
