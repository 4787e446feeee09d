// A partly staged file in the real commit dialog, over a real repository:
// its row says that only its staged changes go in, its counts and preview
// are the staged change's, and Commit takes exactly that.
#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/GitCommitDialog.h"
#include "ui/chat/GitFileRow.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/Popover.h"
#include "ui/common/Screenshot.h"
#include "ui/common/Toolkit.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

namespace git_commit_partly_staged_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// Clicks the widget's centre, then drains the events already queued, so handlers posted by the
// click have run when the caller looks. Work that ends later, such as a git command, still needs a
// wait of its own.
void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QCoreApplication::processEvents();
}

// Looks a row up by its repository path and gives null when the dialog lists none, so a caller
// must check before using it where the row is in doubt.
GitFileRowView *rowOf(GitCommitDialogView &dialog, const QString &path)
{
    for (GitFileRowView *row : dialog.rows())
        if (row->file().path == path)
            return row;
    return nullptr;
}

} // namespace

class GitCommitPartlyStagedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theDialogCommitsTheStagedPartItShows()
    {
        test::ChatFixture fixture;
        test::ChatTestRepository repository;
        CodeContext context;
        context.projectPath = repository.path();
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        ChatViewModel vm(std::move(services));
        ChatPanels panels(vm);
        repository.write(QStringLiteral("f.txt"), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
        repository.write(QStringLiteral("g.txt"), "g\n");
        repository.commitAll(QStringLiteral("start"));
        // From here f.txt has three contents: HEAD starts with 1, the index starts with one, and
        // the working tree also has a changed tenth line. g.txt differs in the working tree only.
        repository.write(QStringLiteral("f.txt"), "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
        repository.git({QStringLiteral("add"), QStringLiteral("f.txt")});
        repository.write(QStringLiteral("f.txt"), "one\n2\n3\n4\n5\n6\n7\n8\n9\nDEBUG password=hunter2\n");
        repository.write(QStringLiteral("g.txt"), "g2\n");

        QWidget header;
        header.resize(420, 40);
        header.show();
        PopoverCard *card = presentGitCommitDialog(vm, &header);
        // Becomes null when the card is destroyed, which is how the test learns below that the
        // commit has ended.
        const QPointer<PopoverCard> alive(card);
        auto *dialog = card->findChild<GitCommitDialogView *>();
        QVERIFY(test::spinUntil([&] { return dialog->listState() == GitCommitDialogView::ListState::files; }, 20000));

        GitFileRowView *partly = rowOf(*dialog, QStringLiteral("f.txt"));
        QVERIFY(partly);
        QVERIFY(partly->stagedNote() && partly->stagedNote()->isVisible());
        QCOMPARE(partly->stagedNote()->text(), QStringLiteral("Staged changes only"));
        // HEAD to index replaces one line, hence +1 -1. Counting HEAD to working tree would take
        // in the tenth line too and give +2 -2.
        QCOMPARE(partly->countsText(), QStringLiteral("+1 -1"));
        QVERIFY(!rowOf(*dialog, QStringLiteral("g.txt"))->stagedNote());
        click(partly->chevron());
        // Looked up again after the click instead of trusting the row pointer from before it.
        partly = rowOf(*dialog, QStringLiteral("f.txt"));
        GitDiffView *preview = partly->diffView();
        QVERIFY(preview);
        // Until the diff arrives the body is one placeholder line, and the comparisons below would
        // read that instead.
        QVERIFY(test::spinUntil([&] { return preview->bodyLines() != QStringList{QStringLiteral("Loading diff...")}; },
                                20000));
        QCOMPARE(preview->bodyLines().mid(0, 2), (QStringList{QStringLiteral("-1"), QStringLiteral("+one")}));
        QVERIFY(!preview->bodyLines().join(u'\n').contains(QStringLiteral("DEBUG")));
        test::saveScreenshots(dialog, QStringLiteral("git-commit-dialog-partly-staged"));

        // The staged part of f.txt alone: g.txt unticked.
        click(rowOf(*dialog, QStringLiteral("g.txt"))->checkbox());
        dialog->messageEditor()->setPlainText(QStringLiteral("Friendlier first line"));
        click(dialog->commitButton());
        QVERIFY(test::spinUntil([&] { return alive.isNull(); }, 20000));
        // The committed blob is the index content: the new first line with the old tenth one.
        QCOMPARE(repository.git({QStringLiteral("show"), QStringLiteral("HEAD:f.txt")}),
                 QStringLiteral("one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"));
        // The empty format drops the commit header, leaving only the names of the files in the
        // commit.
        QCOMPARE(repository.git({QStringLiteral("show"), QStringLiteral("--name-only"), QStringLiteral("--format="),
                                 QStringLiteral("HEAD")}),
                 QStringLiteral("f.txt\n"));
        // The blank first column means the index equals HEAD; the M in the second means the
        // working tree still differs. Both files are therefore left with unstaged edits only.
        QCOMPARE(repository.git({QStringLiteral("status"), QStringLiteral("--porcelain")}),
                 QStringLiteral(" M f.txt\n M g.txt\n"));
        QVERIFY(repository.git({QStringLiteral("diff")}).contains(QStringLiteral("+DEBUG password=hunter2")));
    }
};

} // namespace git_commit_partly_staged_test

TANDRO_TEST_GUI_MAIN(git_commit_partly_staged_test::GitCommitPartlyStagedTest)
#include "tst_git_commit_partly_staged.moc"
