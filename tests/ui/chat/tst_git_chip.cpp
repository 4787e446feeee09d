// The context bar's Modified Files chip against a real repository: it counts
// a new file as its change card does, and follows git after an apply, an
// Undo, a hand edit, a commit from a terminal and a create that writes the
// same text again, without an answer ending in between; a commit from the
// app keeps its mark while the chip follows the index it wrote.
#include "access/APIService.h"
#include "apply/FileCheckpointService.h"
#include "apply/GitService.h"
#include "apply/MorphLLMProcessor.h"
#include "chat/ChatTestRepository.h"
#include "chat/ChatViewModel.h"
#include "services/ErrorService.h"
#include "support/ChatFixture.h"
#include "support/KeychainInMemory.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/TokenFixture.h"
#include "ui/chat/ChatInputArea.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/FileContextBarView.h"
#include "ui/common/Toolkit.h"

#include <QTest>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace git_chip_test {

namespace {

const QString greeting = QStringLiteral("import Foundation\n"
                                        "\n"
                                        "/// Written by the model.\n"
                                        "struct Greeting {\n"
                                        "    static func text(for name: String) -> String {\n"
                                        "        \"Hello, \\(name)!\"\n"
                                        "    }\n"
                                        "}");

// A chat window over a real repository, the real git service and a real
// snapshot store, with the input area installed.
struct ChipFixture {
    test::ChatTestRepository repository;
    test::StoreFolderFixture store;
    test::ChatFixture chat;
    std::unique_ptr<ChatViewModel> viewModel;
    test::FakeChatWindowObserver observer;
    ErrorService errors{chat.clock};
    std::unique_ptr<ChatView> view;
    ChatInputArea area;
    APIService api{QStringLiteral("http://127.0.0.1:9"),
                   test::tokenStoreInMemory(std::make_shared<InMemoryKeychainService>())};
    std::unique_ptr<MorphLLMProcessor> processor;

    ChipFixture()
    {
        repository.write(QStringLiteral("App.swift"), "let a = 1\n");
        repository.commitAll(QStringLiteral("start"));
        ChatServices services = chat.services();
        services.gitService = std::make_shared<GitService>();
        services.fileCheckpointService = std::make_shared<FileCheckpointService>(store.context(), chat.clock);
        CodeContext context;
        context.projectPath = repository.path();
        chat.observer->context = context;
        viewModel = std::make_unique<ChatViewModel>(std::move(services));
        test::ChatFixture::settle();
        observer.setProject(repository.path());
        ChatView::Dependencies deps(*viewModel, observer, errors);
        deps.clock = &chat.clock;
        view = std::make_unique<ChatView>(std::move(deps));
        view->resize(420, 760);
        ChatInputAreaServices inputServices;
        inputServices.errorService = &errors;
        inputServices.clock = &chat.clock;
        area = installChatInputArea(*view, observer, std::move(inputServices));
        processor = std::make_unique<MorphLLMProcessor>(api, *chat.observer);
    }

    // The change card's change set for a model's create of the file.
    ChangeSet created(const QString &path, const QString &code)
    {
        CodeApplicationCommand command;
        command.type = CodeApplicationCommand::CommandType::create;
        command.filePath = path;
        command.suggestedCode = code;
        return test::runSync(processor->processCodeBlock(command, {}, {}));
    }

    // The chip's figures (files, added, removed; none while it is hidden)
    // once they are the expected ones and no list is being read, or as they
    // stand when that does not come.
    QStringList chipAfterTheTreeSettles(const QStringList &expected)
    {
        QStringList shown;
        test::spinUntil(
            [&] {
                chat.clock.advance(100ms);
                QCoreApplication::processEvents();
                shown = chip();
                return shown == expected && !viewModel->git()->isLoading();
            },
            20000);
        return shown;
    }

    QStringList chip() const
    {
        QStringList numbers;
        if (QWidget *shown = area.contextBar->gitStatsChip())
            for (const TextLabel *label : shown->findChildren<TextLabel *>())
                numbers << label->text();
        return numbers;
    }
};

} // namespace

class GitChipTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theChipCountsAsTheCardDoesAndFollowsGit()
    {
        ChipFixture f;
        QCOMPARE(f.chip(), QStringList());

        // A new file of eight lines, one of them blank, written with its
        // final line break: the card counts it as the chip counts an
        // untracked file, by the pieces between line feeds (nine).
        const ChangeSet set = f.created(QStringLiteral("Greeting.swift"), greeting);
        QCOMPARE(set.changes.first().additions, 9);
        test::runSync(f.viewModel->changes()->apply(set));
        QCOMPARE(f.chipAfterTheTreeSettles({"1", "9", "0"}), (QStringList{"1", "9", "0"}));

        // Undo: git is clean, and so is the chip.
        test::runSync(f.viewModel->changes()->undo(set));
        QCOMPARE(f.chipAfterTheTreeSettles({}), QStringList());

        // Applied again, then edited by hand elsewhere.
        const ChangeSet again = f.created(QStringLiteral("Greeting.swift"), greeting);
        test::runSync(f.viewModel->changes()->apply(again));
        QCOMPARE(f.chipAfterTheTreeSettles({"1", "9", "0"}), (QStringList{"1", "9", "0"}));
        f.repository.write(QStringLiteral("Greeting.swift"), (greeting + QStringLiteral("\n// mine\n")).toUtf8());
        QCOMPARE(f.chipAfterTheTreeSettles({"1", "10", "0"}), (QStringList{"1", "10", "0"}));

        // Committed from a terminal: git's index changed, the chip goes.
        f.repository.commitAll(QStringLiteral("greeting"));
        QCOMPARE(f.chipAfterTheTreeSettles({}), QStringList());

        // The model creates the file with the text it has: no change, and
        // git stays clean.
        const QString onDisk = QString::fromUtf8(f.repository.read(QStringLiteral("Greeting.swift")));
        const ChangeSet same = f.created(QStringLiteral("Greeting.swift"), onDisk);
        QCOMPARE(same.changes.first().additions, 0);
        QCOMPARE(same.changes.first().deletions, 0);
        test::runSync(f.viewModel->changes()->apply(same));
        QCOMPARE(f.repository.read(QStringLiteral("Greeting.swift")), onDisk.toUtf8());
        QCOMPARE(f.chipAfterTheTreeSettles({}), QStringList());
        QVERIFY(f.viewModel->git()->changedFiles().isEmpty());

        // Committed from the app: the chip follows the index the commit
        // wrote, and the header's "Committed <hash>" mark stays.
        f.repository.write(QStringLiteral("Greeting.swift"), (QStringLiteral("// again\n") + onDisk).toUtf8());
        QCOMPARE(f.chipAfterTheTreeSettles({"1", "1", "0"}), (QStringList{"1", "1", "0"}));
        ChatGit *git = f.viewModel->git();
        git->setCommitMessage(QStringLiteral("again"));
        int loadsEnded = 0;
        connect(git, &ChatGit::isLoadingChanged, this, [&loadsEnded, git] { loadsEnded += git->isLoading() ? 0 : 1; });
        QVERIFY(test::runSync(git->commit()));
        const QString hash = f.repository.git({QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD")});
        // The chip reads the list again once the index the commit wrote is seen.
        QVERIFY(test::spinUntil(
            [&] {
                f.chat.clock.advance(100ms);
                return loadsEnded > 0;
            },
            20000));
        QCOMPARE(f.chipAfterTheTreeSettles({}), QStringList());
        QCOMPARE(git->lastCommit(), QStringLiteral("Committed ") + hash.trimmed());
    }
};

} // namespace git_chip_test

TANDRO_TEST_GUI_MAIN(git_chip_test::GitChipTest)
#include "tst_git_chip.moc"
