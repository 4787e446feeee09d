// The project pages' world: index files and projects, the fake embeddings backend, the store, an observer.
#pragma once

#include "../../index/IndexTestSupport.h"
#include "../../xcode/FakeEditorState.h"
#include "index/EmbeddingService.h"
#include "store/CurrentUserProviderProtocol.h"
#include "store/MemoryRepository.h"
#include "store/PromptRepository.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"

#include <QCoreApplication>

#include <memory>

// The project pages' world: index databases and projects in a temporary
// folder with the fake backend answering embeddings, the real store with its
// prompt and memory repositories, and an editor observer that tests move
// from project to project.
namespace tandro::test {

class SignedInUser final : public CurrentUserProviderProtocol {
public:
    std::optional<QString> currentUserId() const override { return QStringLiteral("user-1"); }
};

struct ProjectSettingsFixture {
    IndexFixture index;
    StoreFolderFixture store;
    SignedInUser user;
    std::shared_ptr<PromptRepository> prompts = std::make_shared<PromptSwiftDataRepository>(store.context(), user);
    std::shared_ptr<MemoryRepository> memories = std::make_shared<MemorySwiftDataRepository>(store.context(), user);
    std::shared_ptr<FakeEditorState> observer = std::make_shared<FakeEditorState>();

    std::shared_ptr<EmbeddingService> newIndexer() const
    {
        return std::make_shared<EmbeddingService>(index.api, index.coordinator);
    }

    // The editor shows a file of the project (none: no project).
    void openProject(const std::optional<QString> &path)
    {
        CodeContext context;
        context.projectPath = path;
        context.fileName = QStringLiteral("File.swift");
        observer->publishContext(context);
    }

    // Swift files Name0.swift … below the project.
    void writeSwiftFiles(const QString &project, int count, const QString &prefix = QStringLiteral("Name"))
    {
        for (int i = 0; i < count; ++i)
            IndexFixture::writeFile(project + QLatin1Char('/') + prefix + QString::number(i) + QStringLiteral(".swift"),
                                    "let value = \"abcd\"\n");
    }
};

// Runs the event loop until the condition holds or the time is up.
template <class Condition>
bool settle(Condition condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

} // namespace tandro::test
