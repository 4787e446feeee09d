#pragma once

// What the benchmarks that run the chat window share: the window shown over
// a chat view model as the app shows it, and the resident set of the process.
#include "chat/ChatViewModel.h"
#include "services/ErrorService.h"
#include "support/ChatFixture.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatWindowDoubles.h"

#include <QFile>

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
