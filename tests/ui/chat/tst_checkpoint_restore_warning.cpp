// The checkpoints dialog over a real repository on a detached HEAD with a
// commit of its own: Restore asks first, in a sheet naming that commit;
// Cancel leaves everything, Restore Anyway makes the checkpoint's branch.
#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "chat/ChatViewModel.h"
#include "store/CheckpointRepository.h"
#include "support/ChatFixture.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/CheckpointsDialog.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/Screenshot.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

namespace checkpoint_restore_warning_test {

using namespace tandro;
using namespace tandro::ui;

// Builds a repository whose newest commit is on no branch, then restores an older checkpoint
// through the dialog's own buttons. The view model works on that repository through the real git
// service, so outcomes are read back from the file and from git instead of from the widgets alone.
// The checkpoint has to be created before HEAD is detached and the second commit made, because
// that later commit is what the restore would leave behind. The first restore is cancelled and the
// second confirmed, in the same dialog.
class CheckpointRestoreWarningTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRestoreThatLeavesACommitBehindAsksFirst()
    {
        test::ChatFixture fixture;
        test::ChatTestRepository repository;
        test::StoreFolderFixture store;
        CodeContext context;
        // Points the chat at the temporary repository, and is set before the view model is built.
        context.projectPath = repository.path();
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        services.checkpointRepository = std::make_shared<CheckpointSwiftDataRepository>(store.context(), fixture.clock);
        ChatViewModel vm(std::move(services));
        // The panels the chat's window would own.
        ChatPanels panels(vm);
        repository.write(QStringLiteral("f.txt"), "base\n");
        repository.commitAll(QStringLiteral("start"));
        vm.checkpoints()->setName(QStringLiteral("Working version"));
        QVERIFY(test::runSync(vm.checkpoints()->create()));
        // From here a commit moves HEAD but no branch, so "Try another layout" is reachable from
        // HEAD alone.
        repository.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
        repository.write(QStringLiteral("f.txt"), "tried\n");
        repository.commitAll(QStringLiteral("Try another layout"));
        const QString orphan =
            repository.git({QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD")}).trimmed();

        QWidget window;
        window.resize(460, 560);
        // Owned by `window`, which deletes it as its child.
        auto *dialog = new CheckpointsDialogView(vm, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The dialog's rows have to be loaded before the first one can be clicked.
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        // Checks visibility because a closed sheet may still be a child of the window. Null means
        // that no question is open.
        const auto openSheet = [&window]() -> AlertSheet * {
            for (AlertSheet *sheet : window.findChildren<AlertSheet *>())
                if (sheet->isVisible())
                    return sheet;
            return nullptr;
        };
        // Looks the row up at each click, so a list rebuilt after the cancel can't leave a stale
        // pointer.
        const auto restore = [&] {
            QTest::mouseClick(CheckpointsDialogView::restoreButton(dialog->rows().first()), Qt::LeftButton);
        };

        restore();
        AlertSheet *question = nullptr;
        QVERIFY(test::spinUntil([&] { return (question = openSheet()) != nullptr; }, 20000));
        QCOMPARE(question->title(), QStringLiteral("Restore Checkpoint"));
        QCOMPARE(question->message(), QStringLiteral("1 commit on a detached HEAD will be left on no branch: ") + orphan +
                                          QStringLiteral(" Try another layout.\n\nRestore the checkpoint anyway?"));
        test::saveScreenshots(question, QStringLiteral("checkpoint-restore-warning"));
        QTest::mouseClick(question->button(QStringLiteral("Cancel")), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return !openSheet(); }));
        // Cancel must also clear the stored warning, not just hide the sheet.
        QVERIFY(vm.checkpoints()->restoreWarning().isEmpty());
        QCOMPARE(repository.read(QStringLiteral("f.txt")), QByteArray("tried\n"));

        restore();
        // Takes the pointer to the new sheet; the one from the cancelled restore must not be used
        // again.
        QVERIFY(test::spinUntil([&] { return (question = openSheet()) != nullptr; }, 20000));
        QTest::mouseClick(question->button(QStringLiteral("Restore Anyway")), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return repository.read(QStringLiteral("f.txt")) == "base\n"; }, 20000));
        // The name comes from "Working version", in lower case with a hyphen; what follows it
        // isn't checked. On a detached HEAD git would print nothing here, so this also shows that
        // HEAD is on a branch again.
        QVERIFY(repository.git({QStringLiteral("branch"), QStringLiteral("--show-current")})
                    .startsWith(QStringLiteral("checkpoint/working-version-")));
        // Lets running tasks finish before the view model, store and repository they may use are
        // destroyed.
        QVERIFY(test::spinUntilSpawnedTasksEnd());
    }
};

} // namespace checkpoint_restore_warning_test

TANDRO_TEST_GUI_MAIN(checkpoint_restore_warning_test::CheckpointRestoreWarningTest)
#include "tst_checkpoint_restore_warning.moc"
