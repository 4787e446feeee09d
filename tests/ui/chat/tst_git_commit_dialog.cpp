// Tests of the commit dialog: file rows and statuses, ticks, previews, committing ticked files, big trees.
#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/GitCommitDialog.h"
#include "ui/chat/GitFailureNote.h"
#include "ui/chat/GitFileRow.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/LazyRowColumn.h"
#include "ui/common/Popover.h"
#include "ui/common/Toolkit.h"
#include "ui/common/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include "support/TestFolder.h"
#include <QPointer>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace git_commit_dialog_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

// Tests the commit dialog from the helpers that choose its texts and symbols up to real commits.
// The first tests call those helpers or build a lone row from the made-up change of this function;
// the later ones run a dialog over a temporary repository and the real git service, then check the
// widgets, the view model and git's own output. Git work ends asynchronously, so a test clicks,
// spins the event loop until a state is reached, and only then reads rows or commits. Rows may be
// replaced when the list changes and cards are deleted after closing, so pointers to them are
// fetched again or watched through QPointer.
GitFileChange gitChange(const QString &path, GitStatus status, qint64 additions, qint64 deletions)
{
    GitFileChange change;
    change.id = QUuid::createUuid();
    change.path = path;
    change.status = status;
    change.additions = additions;
    change.deletions = deletions;
    change.isSelected = true;
    return change;
}

// A chat over a real repository with the real git service, and the dialog.
struct DialogFixture {
    // Members are destroyed in reverse order, and this order relies on it: the panels go before
    // the view model they were built from, and the view model before the repository and the chat
    // fixture under it.
    test::ChatFixture fixture;
    test::ChatTestRepository repository;
    std::unique_ptr<ChatViewModel> vm;
    // The panels the chat's window would own.
    std::unique_ptr<ChatPanels> panels;

    // Without a project the chat points at the temporary repository; a given path replaces it,
    // which is how a folder outside git is tested. The context is set and the real git service put
    // in before the view model is built from those services.
    explicit DialogFixture(std::optional<QString> project = std::nullopt)
    {
        CodeContext context;
        context.projectPath = project.value_or(repository.path());
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        vm = std::make_unique<ChatViewModel>(std::move(services));
        panels = std::make_unique<ChatPanels>(*vm);
        test::ChatFixture::settle();
    }
    // Three committed files, each then changed.
    void changeThreeFiles()
    {
        // The three files end up with three kinds of change against the commit: A.swift gains a
        // line, B.swift has its only line replaced, and C.swift is emptied but still exists, so it
        // counts as modified and not as deleted.
        for (const char *name : {"A.swift", "B.swift", "C.swift"})
            repository.write(QString::fromLatin1(name), "one\n");
        repository.commitAll(QStringLiteral("start"));
        repository.write(QStringLiteral("A.swift"), "one\ntwo\n");
        repository.write(QStringLiteral("B.swift"), "uno\n");
        repository.write(QStringLiteral("C.swift"), "");
    }
    // Waits for the loading state to end, whichever state follows: a list, an empty tree and a
    // failure all finish the wait, so callers check the state themselves when it matters. The last
    // round of events lets work posted by the state change run before widgets are read.
    static void waitForLoad(GitCommitDialogView &dialog, int timeoutMs = 20000)
    {
        QVERIFY(test::spinUntil([&] { return dialog.listState() != GitCommitDialogView::ListState::loading; },
                                timeoutMs));
        QCoreApplication::processEvents();
    }
    // Callers compare the number before and after an action, so the start commit needs no special
    // treatment. The trailing line feed is cut off before the conversion, and text that is no
    // number would give 0.
    int commitCount() const
    {
        return repository.git({QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("HEAD")})
            .trimmed()
            .toInt();
    }
    QStringList filesInHead() const
    {
        // The empty format drops the commit's header, which leaves one path per line; skipping
        // empty parts removes the blank piece after the last line feed.
        return repository.git({QStringLiteral("show"), QStringLiteral("--name-only"), QStringLiteral("--format="),
                               QStringLiteral("HEAD")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Searches the rows that exist as widgets, by the exact path git reported. Null means no such
    // row, which in a long list can also mean that the file is too far from the view to have one.
    GitFileRowView *row(GitCommitDialogView &dialog, const QString &path) const
    {
        for (GitFileRowView *r : dialog.rows()) {
            if (r->file().path == path)
                return r;
        }
        return nullptr;
    }
};

// Presses and releases at the widget's centre, then runs the events this posted, so that direct
// effects can be checked on the next line. Work done by git needs a separate wait.
void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QCoreApplication::processEvents();
}

// Closes a presented card and waits until it is gone.
void closeDialogCard(PopoverCard *card)
{
    // A QPointer turns null when its object is deleted, so this waits for the card's destruction
    // and not just for it to be hidden. Pointers to the card or its dialog must not be used
    // afterwards.
    QPointer<PopoverCard> alive(card);
    card->close();
    QVERIFY(test::spinUntil([&] { return alive.isNull(); }));
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. Tests that need a repository build their own
// fixture, so no ticks, messages or commits carry over from one to the next.
class GitCommitDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theStatusLookOfEveryStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QColor>("color");
        // The status goes into the table as an int and is cast back in the test. Only the light
        // variant of the colour is stored and compared.
        const auto row = [](const char *name, GitStatus status, const char *symbol, const char *letter,
                            DynamicColor color) {
            QTest::newRow(name) << static_cast<int>(status) << QString::fromLatin1(symbol)
                                << QString::fromLatin1(letter) << color.light;
        };
        row("modified", GitStatus::modified, "pencil", "M", SystemColors::orange);
        row("added", GitStatus::added, "plus", "A", SystemColors::green);
        row("deleted", GitStatus::deleted, "trash", "D", SystemColors::red);
        row("renamed", GitStatus::renamed, "arrow.right", "R", SystemColors::blue);
        row("untracked", GitStatus::untracked, "questionmark", "?", SystemColors::gray);
        // Conflicted shares its red with deleted, so the symbol and the letter are what tell the
        // two apart.
        row("conflicted", GitStatus::conflicted, "exclamationmark.triangle", "U", SystemColors::red);
    }
    void theStatusLookOfEveryStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, symbol);
        QFETCH(QString, letter);
        QFETCH(QColor, color);
        const GitStatusLook look = gitStatusLook(static_cast<GitStatus>(status));
        QCOMPARE(look.symbol, symbol);
        QCOMPARE(look.letter, letter);
        QCOMPARE(look.color.light, color);
    }

    // The table fixes the limits between the three checkbox symbols: equal counts give the full
    // tick, a count above zero and below the total gives the minus, and the rest gives the empty
    // square. The button says Deselect All only when the counts are equal.
    void theCountAndTheSelectAllControlsFollowTheCounts_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("checkbox");
        QTest::newRow("all") << 3 << 3 << "3/3" << "Deselect All" << "checkmark.square.fill";
        QTest::newRow("some") << 1 << 3 << "1/3" << "Select All" << "minus.square.fill";
        QTest::newRow("none") << 0 << 3 << "0/3" << "Select All" << "square";
        // Zero of zero are equal counts, so an empty list reads as fully ticked.
        QTest::newRow("empty list") << 0 << 0 << "0/0" << "Deselect All" << "checkmark.square.fill";
        // Four of three is neither equal nor in between, so it falls through to the empty square
        // and to Select All instead of being taken for a full selection.
        QTest::newRow("more than total") << 4 << 3 << "4/3" << "Select All" << "square";
    }
    void theCountAndTheSelectAllControlsFollowTheCounts()
    {
        QFETCH(int, selected);
        QFETCH(int, total);
        QFETCH(QString, count);
        QFETCH(QString, button);
        QFETCH(QString, checkbox);
        QCOMPARE(gitSelectionCountText(selected, total), count);
        QCOMPARE(gitSelectAllTitle(selected, total), button);
        QCOMPARE(gitSelectAllCheckbox(selected, total).symbol, checkbox);
    }

    void aRowShowsItsFileAndReportsClicksApart()
    {
        int selections = 0;
        int expansions = 0;
        // Built ticked and closed. The first callback counts clicks on the checkbox and the second
        // counts clicks elsewhere on the row; neither changes the row, which lets the test see
        // that a click is only reported.
        GitFileRowView row(gitChange(QStringLiteral("Sources/App/Main.swift"), GitStatus::deleted, 0, 7), true, false,
                           [&] { ++selections; }, [&] { ++expansions; });
        row.resize(460, 40);
        row.show();
        QCOMPARE(row.nameLabel()->text(), QStringLiteral("Main.swift"));
        // Zero additions are left out, so a change of 0 and 7 reads "-7" and not "+0 -7".
        QCOMPARE(row.countsText(), QStringLiteral("-7"));
        QCOMPARE(row.checkbox()->look().symbol, QStringLiteral("checkmark.square.fill"));
        QCOMPARE(row.rowArea()->fill(), SystemColors::clear);

        click(row.checkbox());
        QCOMPARE(selections, 1);
        QCOMPARE(expansions, 0);
        // Name, badge and chevron each count as a click on the row: three clicks bring the
        // expansions from 0 to 3 while the selections stay at 1.
        click(row.nameLabel());
        click(row.badge());
        click(row.chevron());
        QCOMPARE(selections, 1);
        QCOMPARE(expansions, 3);

        // The row changes only when told.
        QVERIFY(!row.diffView());
        // The preview does not exist while the row is closed; opening creates it and gives the row
        // area its fill.
        row.setExpanded(true);
        QVERIFY(row.diffView());
        QCOMPARE(row.rowArea()->fill(), ComponentColors::subtleFill);
        QCOMPARE(row.diffView()->headerText(), QStringLiteral("Sources/App/Main.swift"));
        // Without a reader the preview says it has nothing to show.
        QCOMPARE(row.diffView()->bodyLines(), QStringList{QStringLiteral("No preview available")});
        test::saveScreenshots(&row, QStringLiteral("git-file-row-open"));
    }

    void aRowNamesTopLevelFilesRenamesAndEmptyCounts()
    {
        const GitFileChange top = gitChange(QStringLiteral("README.md"), GitStatus::untracked, 0, 0);
        // Built unticked and already open, so the preview has to exist straight from the
        // constructor. The callbacks are empty because nothing is clicked here.
        GitFileRowView row(top, false, true, {}, {});
        QCOMPARE(row.nameLabel()->text(), QStringLiteral("README.md"));
        QCOMPARE(row.countsText(), QString());
        QCOMPARE(row.diffView()->headerText(), QStringLiteral("README.md"));
        QCOMPARE(row.checkbox()->look().symbol, QStringLiteral("square"));

        // A rename arrives as one path holding both names around an arrow. The display path keeps
        // the part after the arrow, New/Other.swift, and the file name is the last piece of that,
        // Other.swift.
        const GitFileChange renamed = gitChange(QStringLiteral("Old/Name.swift -> New/Other.swift"), GitStatus::renamed, 2, 1);
        QCOMPARE(gitDisplayPath(renamed), QStringLiteral("New/Other.swift"));
        QCOMPARE(gitFileName(renamed), QStringLiteral("Other.swift"));
    }

    // An opened row shows the file's real change, read when it opens: the
    // lines against HEAD, a new file's first lines, a note for a binary file.
    void anOpenedRowShowsTheFilesChange()
    {
        DialogFixture f;
        f.repository.write(QStringLiteral("A.swift"), "one\ntwo\nthree\n");
        // The length is passed because the data holds a zero byte, at which a plain C string would
        // end. Only the last byte differs in the later write, which is enough for git to report
        // the file as changed.
        f.repository.write(QStringLiteral("icon.png"), QByteArray("\x89PNG\0\1", 6));
        f.repository.commitAll(QStringLiteral("start"));
        f.repository.write(QStringLiteral("A.swift"), "one\nTWO\nthree\nfour\n");
        f.repository.write(QStringLiteral("icon.png"), QByteArray("\x89PNG\0\2", 6));
        f.repository.write(QStringLiteral("Sources/New.swift"), "struct New {}\n");
        GitCommitDialogView dialog(*f.vm);
        dialog.resize(520, 640);
        dialog.show();
        DialogFixture::waitForLoad(dialog);

        // Opens a closed row and returns its preview once the loading text is gone. The chevron
        // toggles, so calling this for an open row would close it and fail the check below. The
        // row is looked up again after the click in case the list put a new widget in its place.
        const auto open = [&](const QString &path) {
            GitFileRowView *row = f.row(dialog, path);
            click(row->chevron());
            row = f.row(dialog, path);
            // QVERIFY leaves its function with a plain return, which does not compile in a lambda
            // that returns a list, so each check sits in a small lambda of its own that returns
            // nothing.
            [&] { QVERIFY(row && row->diffView()); }();
            GitDiffView *view = row->diffView();
            [&] { QVERIFY(test::spinUntil([&] { return view->bodyLines() != QStringList{QStringLiteral("Loading diff...")}; }, 20000)); }();
            return view->bodyLines();
        };
        // HEAD holds one, two, three and the file now holds one, TWO, three, four: the replaced
        // line shows as a removal followed by an addition, the unchanged lines keep a leading
        // blank, and the new last line is an addition.
        QCOMPARE(open(QStringLiteral("A.swift")),
                 (QStringList{QStringLiteral(" one"), QStringLiteral("-two"), QStringLiteral("+TWO"),
                              QStringLiteral(" three"), QStringLiteral("+four")}));
        // The file is not in HEAD, so there is nothing to compare with and its single line shows
        // as added.
        QCOMPARE(open(QStringLiteral("Sources/New.swift")), QStringList{QStringLiteral("+struct New {}")});
        QCOMPARE(open(QStringLiteral("icon.png")), QStringList{QStringLiteral("Binary file: no preview")});
        QCoreApplication::processEvents();
        test::saveScreenshots(&dialog, QStringLiteral("git-commit-dialog-previews"));

        // A row closed, or the dialog gone, while its preview is read: the read
        // is stopped and its answer dropped.
        GitFileRowView *row = f.row(dialog, QStringLiteral("A.swift"));
        click(row->chevron()); // closes the preview read above
        QVERIFY(!row->diffView());
        click(row->chevron()); // opens it: a new read starts...
        click(row->chevron()); // ...and is stopped at once
        QVERIFY(!row->diffView());
        // After the stopped read a fresh opening has to deliver the whole answer again, the same
        // five lines as the first time.
        QCOMPARE(open(QStringLiteral("A.swift")).size(), 5);
    }

    // File names with a right-to-left override, a zero-width space or a line
    // feed show those characters by name in the row and its preview.
    void invisibleCharactersInNamesAreShownByName()
    {
        DialogFixture f;
        f.repository.write(QStringLiteral("README.md"), "start\n");
        f.repository.commitAll(QStringLiteral("start"));
        const QString rightToLeft = QStringLiteral("invoice\u202Egnp.sh");
        const QString zeroWidth = QStringLiteral("Sources/Ma\u200Bin.swift");
        const QString lineFeed = QStringLiteral("two\nlines.txt");
        // The files stay untracked, so they reach the list through git's report of new files,
        // where unusual names have to survive unchanged for the lookups below to find them.
        for (const QString &name : {rightToLeft, zeroWidth, lineFeed})
            f.repository.write(name, "echo hi\n");
        GitCommitDialogView dialog(*f.vm);
        dialog.resize(520, 400);
        dialog.show();
        DialogFixture::waitForLoad(dialog);
        // A missing row comes back as a readable text, so the comparison fails with a clear
        // message instead of following a null pointer.
        const auto shownName = [&](const QString &path) {
            GitFileRowView *row = f.row(dialog, path);
            return row ? row->nameLabel()->text() : QStringLiteral("(no row)");
        };
        // The lookup uses the real path and the label shows the rewritten one, so only the
        // displayed text changes and the path handed to git keeps its characters. In the next case
        // the folder is cut off as well: Sources/ is missing from the shown name.
        QCOMPARE(shownName(rightToLeft), QStringLiteral("invoice⟨U+202E⟩gnp.sh"));
        QCOMPARE(shownName(zeroWidth), QStringLiteral("Ma⟨U+200B⟩in.swift"));
        QCOMPARE(shownName(lineFeed), QStringLiteral("two⟨U+000A⟩lines.txt"));
        GitFileRowView *row = f.row(dialog, rightToLeft);
        click(row->chevron());
        row = f.row(dialog, rightToLeft);
        QVERIFY(row && row->diffView());
        QCOMPARE(row->diffView()->headerText(), QStringLiteral("invoice⟨U+202E⟩gnp.sh"));
        GitDiffView *view = row->diffView();
        // Waits for the exact body and not just for the loading text to go, which also shows that
        // the file is read under its real name.
        QVERIFY(test::spinUntil([&] { return view->bodyLines() == QStringList{QStringLiteral("+echo hi")}; }, 20000));
        test::ChatFixture::settle();
        test::saveScreenshots(&dialog, QStringLiteral("git-commit-dialog-invisible-characters"));
    }

    void aDialogClosedWhileAPreviewLoadsDropsTheAnswer()
    {
        DialogFixture f;
        f.changeThreeFiles();
        // Held by a pointer so that the dialog can be destroyed in the middle of the test while
        // the view model, which outlives it, goes on running.
        auto dialog = std::make_unique<GitCommitDialogView>(*f.vm);
        dialog->show();
        DialogFixture::waitForLoad(*dialog);
        // Opens all three rows without waiting for their previews, so reads can still be under way
        // when the dialog is destroyed.
        for (GitFileRowView *row : dialog->rows())
            click(row->chevron());
        dialog.reset();
        // The stopped reads end later without touching the views (the
        // sanitizer would report a touch of a deleted one).
        test::ChatFixture::settle();
    }

    void theDialogLoadsTicksEveryFileAndHandsTheSelectionOverAsOneChange()
    {
        DialogFixture f;
        f.changeThreeFiles();
        GitCommitDialogView dialog(*f.vm);
        dialog.show();
        // Checked right after showing and before events are processed, because the load may finish
        // as soon as the event loop runs.
        QCOMPARE(dialog.listState(), GitCommitDialogView::ListState::loading);
        QCOMPARE(dialog.listMessage(), QStringLiteral("Loading changes..."));
        test::saveScreenshots(&dialog, QStringLiteral("git-commit-dialog-loading"));
        DialogFixture::waitForLoad(dialog);

        QCOMPARE(dialog.rows().size(), 3);
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("3/3"));
        QCOMPARE(dialog.selectAllButton()->look().title, QStringLiteral("Deselect All"));
        QCOMPARE(dialog.sectionCheckbox()->look().symbol, QStringLiteral("checkmark.square.fill"));
        QCOMPARE(dialog.sectionTotal()->text(), QStringLiteral("(3)"));
        for (GitFileRowView *row : dialog.rows())
            QVERIFY(row->isSelected());
        // No message yet: gray and disabled.
        QVERIFY(!dialog.commitButton()->isEnabled());
        QCOMPARE(dialog.commitButton()->look().fill, SystemColors::gray);
        test::saveScreenshots(&dialog, QStringLiteral("git-commit-dialog-list"));

        // Created after the load, so it counts only what the click causes. Unticking three files
        // must give one signal; changing them one at a time would give three.
        QSignalSpy listChanges(f.vm->git(), &ChatGit::changedFilesChanged);
        click(dialog.selectAllButton());
        QCOMPARE(listChanges.size(), 1);
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("0/3"));
        QCOMPARE(dialog.selectAllButton()->look().title, QStringLiteral("Select All"));
        QCOMPARE(dialog.sectionCheckbox()->look().symbol, QStringLiteral("square"));
        for (const GitFileChange &file : f.vm->git()->changedFiles())
            QVERIFY(!file.isSelected);

        // A blank is a message; with no tick Commit is accent-coloured but disabled.
        QTest::keyClick(dialog.messageEditor(), Qt::Key_Space);
        QCOMPARE(f.vm->git()->commitMessage(), QStringLiteral(" "));
        QCOMPARE(dialog.commitButton()->look().fill, ComponentColors::accent);
        QVERIFY(!dialog.commitButton()->isEnabled());

        // With the blank as message, one tick is all that was missing, so Commit becomes usable.
        // One of three also turns the section checkbox from the empty square to the minus.
        click(dialog.rows().at(1)->checkbox());
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("1/3"));
        QCOMPARE(dialog.sectionCheckbox()->look().symbol, QStringLiteral("minus.square.fill"));
        QVERIFY(dialog.commitButton()->isEnabled());

        // The section checkbox ticks all and leaves the section open.
        click(dialog.sectionCheckbox());
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("3/3"));
        QVERIFY(dialog.isChangesSectionExpanded());

        // Collapsing keeps the ticks and the open rows.
        click(dialog.rows().at(0)->nameLabel());
        QVERIFY(dialog.rows().at(0)->isExpanded());
        click(dialog.sectionHeader());
        QVERIFY(!dialog.isChangesSectionExpanded());
        click(dialog.sectionHeader());
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("3/3"));
        QVERIFY(dialog.rows().at(0)->isExpanded());
    }

    void cancelKeepsTheMessageAndReopeningTicksEveryFileAgain()
    {
        DialogFixture f;
        f.changeThreeFiles();
        // Presented without an anchor. The dialog is a child of the card, so it is found through
        // the card and is gone once the card is deleted.
        PopoverCard *card = presentGitCommitDialog(*f.vm, nullptr);
        QPointer<PopoverCard> alive(card);
        auto *dialog = card->findChild<GitCommitDialogView *>();
        DialogFixture::waitForLoad(*dialog);
        QVERIFY(ChatPanels::of(*f.vm).showCommitDialog());
        dialog->messageEditor()->setPlainText(QStringLiteral("Keep me"));
        // Unticks a file so that the reopened dialog can show the difference: the message is kept
        // by the view model, while the ticks are set anew by the load and come back as 3/3 instead
        // of 2/3.
        click(dialog->rows().at(0)->checkbox());
        click(dialog->cancelButton());
        QVERIFY(!ChatPanels::of(*f.vm).showCommitDialog());
        QVERIFY(test::spinUntil([&] { return alive.isNull(); }));

        // The old dialog was deleted together with its card, so both pointers have to be set again
        // before use.
        card = presentGitCommitDialog(*f.vm, nullptr);
        dialog = card->findChild<GitCommitDialogView *>();
        DialogFixture::waitForLoad(*dialog);
        QCOMPARE(dialog->messageEditor()->toPlainText(), QStringLiteral("Keep me"));
        QCOMPARE(dialog->countLabel()->text(), QStringLiteral("3/3"));
        closeDialogCard(card);
    }

    void theCommitTakesOnlyTheTickedFilesFromTheDialog()
    {
        // Three changed files, one of them staged earlier, and an untracked folder.
        DialogFixture f;
        f.changeThreeFiles();
        // Puts C.swift in the index before the dialog opens. A commit that simply took the index
        // would include it, which is what the checks at the end of this test rule out.
        f.repository.git({QStringLiteral("add"), QStringLiteral("C.swift")});
        f.repository.write(QStringLiteral("Assets/One.txt"), "1\n");
        f.repository.write(QStringLiteral("Assets/Two.txt"), "2\n");

        QWidget header;
        header.resize(420, 40);
        header.show();
        // Opened from an anchor low on the screen, it still lies inside it.
        header.move(0, header.screen()->availableGeometry().bottom() - 60);
        PopoverCard *card = presentGitCommitDialog(*f.vm, &header);
        QVERIFY(header.screen()->availableGeometry().contains(card->geometry()));
        QPointer<PopoverCard> alive(card);
        auto *dialog = card->findChild<GitCommitDialogView *>();
        DialogFixture::waitForLoad(*dialog);

        // Untracked folders come file by file: no row without a name.
        QVERIFY(f.row(*dialog, QStringLiteral("Assets/One.txt")));
        QVERIFY(f.row(*dialog, QStringLiteral("Assets/Two.txt")));
        for (GitFileRowView *row : dialog->rows())
            QVERIFY(!row->nameLabel()->text().isEmpty());
        // Three changed files and two in the new folder. Git's short report would name the folder
        // as a single entry, Assets/, and give four.
        QCOMPARE(dialog->rows().size(), 5);

        // Every file starts ticked, so these two clicks untick, leaving A.swift, B.swift and
        // Assets/One.txt for the commit.
        click(f.row(*dialog, QStringLiteral("C.swift"))->checkbox());
        click(f.row(*dialog, QStringLiteral("Assets/Two.txt"))->checkbox());
        dialog->messageEditor()->setPlainText(QStringLiteral("Update A and B"));
        const int before = f.commitCount();

        // A double click commits once: the second finds Commit disabled.
        click(dialog->commitButton());
        // The commit runs asynchronously, so the busy state can be seen right after the click.
        // Select All is locked too, so that button cannot change the ticks while their files are
        // being committed.
        QVERIFY(dialog->isCommitting());
        QVERIFY(!dialog->commitButton()->isEnabled());
        QVERIFY(!dialog->selectAllButton()->isEnabled());
        click(dialog->commitButton());
        QVERIFY(test::spinUntil([&] { return alive.isNull(); }, 20000));

        QCOMPARE(f.commitCount(), before + 1);
        // Git lists paths in byte order, where the dot in A.swift comes before the s in Assets, so
        // the folder's file stands between A.swift and B.swift.
        QCOMPARE(f.filesInHead(), (QStringList{QStringLiteral("A.swift"), QStringLiteral("Assets/One.txt"),
                                               QStringLiteral("B.swift")}));
        QCOMPARE(f.repository.git({QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")}).trimmed(),
                 QStringLiteral("Update A and B"));
        // The file staged earlier and left unticked is still staged, uncommitted.
        QCOMPARE(f.repository.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")})
                     .trimmed(),
                 QStringLiteral("C.swift"));
        QVERIFY(!ChatPanels::of(*f.vm).showCommitDialog());
        // A successful commit clears the message, whereas closing with Cancel or a failed commit
        // keeps it.
        QCOMPARE(f.vm->git()->commitMessage(), QString());
    }

    // The dialog opens with the keys in the message: what the user types is
    // the message (a Space presses no button), Shift+Return starts a line,
    // and Return commits once a commit can be made.
    void theMessageTakesTheKeysAndReturnCommits()
    {
        DialogFixture f;
        f.changeThreeFiles();
        PopoverCard *card = presentGitCommitDialog(*f.vm, nullptr);
        QPointer<PopoverCard> alive(card);
        auto *dialog = card->findChild<GitCommitDialogView *>();
        // The keys below go to whichever widget has the focus in the card and not straight to the
        // editor, so a focus that moved away would make the test fail.
        QCOMPARE(card->focusWidget(), dialog->messageEditor());
        const int before = f.commitCount();

        // Return with no message commits nothing and adds no line.
        QTest::keyClick(card->focusWidget(), Qt::Key_Return);
        QCOMPARE(dialog->messageEditor()->toPlainText(), QString());
        QTest::keyClicks(card->focusWidget(), QStringLiteral("Fix the parser"));
        QTest::keyClick(card->focusWidget(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(card->focusWidget(), QStringLiteral("Handles empty input."));
        QVERIFY(alive && card->isVisible());
        QCOMPARE(f.vm->git()->commitMessage(), QStringLiteral("Fix the parser\nHandles empty input."));

        // Only now is the list waited for: typing has to work while it may still be loading, but
        // Return needs ticked files before it can commit.
        DialogFixture::waitForLoad(*dialog);
        QTest::keyClick(card->focusWidget(), Qt::Key_Return);
        QVERIFY(test::spinUntil([&] { return alive.isNull(); }, 20000));
        QCOMPARE(f.commitCount(), before + 1);
        // Asks for the raw message, because git joins the lines up to the first blank one into the
        // subject, and these two lines have no blank line between them.
        QCOMPARE(f.repository.git({QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B")}).trimmed(),
                 QStringLiteral("Fix the parser\nHandles empty input."));
    }

    // A repository inside the project is listed as its folder, unticked and
    // without counts; ticking it says why it cannot be committed from here.
    void aNestedRepositoryIsShownButNeverTicked()
    {
        DialogFixture f;
        f.changeThreeFiles();
        f.repository.write(QStringLiteral("Vendor/Kit/Kit.swift"), "k\n");
        // Makes the subfolder a repository of its own, after which git in the outer one reports it
        // as a single entry, Vendor/Kit/, and does not look inside.
        QProcess init;
        init.setWorkingDirectory(f.repository.filePath(QStringLiteral("Vendor/Kit")));
        init.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
        QVERIFY(init.waitForFinished());

        GitCommitDialogView dialog(*f.vm);
        dialog.show();
        DialogFixture::waitForLoad(dialog);
        QCOMPARE(dialog.rows().size(), 4);
        // The path ends in a slash, and so does the shown name, Kit/, because the last piece is
        // taken without losing the slash.
        GitFileRowView *nested = f.row(dialog, QStringLiteral("Vendor/Kit/"));
        QVERIFY(nested);
        QCOMPARE(nested->nameLabel()->text(), QStringLiteral("Kit/"));
        QCOMPARE(nested->countsText(), QString());
        QCOMPARE(nested->checkbox()->look().symbol, QStringLiteral("square"));
        QCOMPARE(dialog.selectedFiles().size(), 3);

        click(nested->checkbox());
        // Said in the dialog, not in the window under it.
        QVERIFY(!f.vm->showErrorAlert());
        QVERIFY(dialog.failureNote()->isVisible());
        QCOMPARE(dialog.failureNote()->text()->text(),
                 QStringLiteral("Vendor/Kit/ is a git repository of its own: commit its changes "
                                "in that repository, not from here"));
        QCOMPARE(dialog.selectedFiles().size(), 3);
        // The nested repository sorts after A, B and C, so it is the fourth entry. The refused
        // tick must be missing from the view model too, not only from the checkbox.
        QVERIFY(!f.vm->git()->changedFiles().at(3).isSelected);
        test::saveScreenshots(&dialog, QStringLiteral("git-commit-dialog-nested-repository"));
    }

    void aFailedCommitLeavesTheDialogAsItWas()
    {
        DialogFixture f;
        f.changeThreeFiles();
        const QString hook = f.repository.filePath(QStringLiteral(".git/hooks/pre-commit"));
        f.repository.write(QStringLiteral(".git/hooks/pre-commit"), "#!/bin/sh\necho refused >&2\nexit 1\n");
        // Git runs a hook only if it is executable, so without this the commit would succeed. The
        // hook lies inside .git and so never shows up as a changed file.
        QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        PopoverCard *card = presentGitCommitDialog(*f.vm, nullptr);
        auto *dialog = card->findChild<GitCommitDialogView *>();
        DialogFixture::waitForLoad(*dialog);
        dialog->messageEditor()->setPlainText(QStringLiteral("Will fail"));
        // Two of three ticks differ from the state after a fresh load. If the failure reloaded the
        // list and ticked everything, the count below would read 3/3.
        click(dialog->rows().at(2)->checkbox());
        click(dialog->commitButton());
        // The card stays open after a failure, so the end of the commit is read from the dialog
        // and not from the card's deletion.
        QVERIFY(test::spinUntil([&] { return !dialog->isCommitting(); }, 20000));

        // The failure is said inside the dialog, where the user is, and not
        // by the window under it.
        QVERIFY(!f.vm->showErrorAlert());
        QVERIFY(dialog->failureNote()->isVisible());
        const QString said = dialog->failureNote()->text()->text();
        QVERIFY2(said.startsWith(QStringLiteral("Failed to commit: ")) && said.contains(u"refused"), qPrintable(said));
        QVERIFY(ChatPanels::of(*f.vm).showCommitDialog());
        QVERIFY(card->isVisible());
        QCOMPARE(dialog->messageEditor()->toPlainText(), QStringLiteral("Will fail"));
        QCOMPARE(dialog->countLabel()->text(), QStringLiteral("2/3"));
        QVERIFY(dialog->commitButton()->isEnabled());
        test::saveScreenshots(dialog, QStringLiteral("git-commit-dialog-failed-commit"));

        // Reopened, the dialog starts without the old failure; with the
        // dialog closed, a failure goes to the window again.
        closeDialogCard(card);
        // The failure text stays in the view model after closing, so the reopened dialog has to
        // leave it hidden on purpose.
        QVERIFY(!f.vm->git()->failure().isEmpty());
        card = presentGitCommitDialog(*f.vm, nullptr);
        dialog = card->findChild<GitCommitDialogView *>();
        QVERIFY(dialog->failureNote()->isHidden());
        closeDialogCard(card);
        // An empty message makes the commit fail by a quick check, and since no dialog is open the
        // error has to reach the window's alert.
        f.vm->git()->setCommitMessage(QString());
        QVERIFY(!test::runSync(f.vm->git()->commit()));
        QVERIFY(f.vm->showErrorAlert());
        QCOMPARE(f.vm->errorMessage(), QStringLiteral("Commit message cannot be empty"));
    }

    // A tick, an opened preview and a changed count each touch one row: the
    // other rows stay the widgets they were.
    void aChangeOfTheListTouchesOnlyItsRow()
    {
        DialogFixture f;
        f.changeThreeFiles();
        GitCommitDialogView dialog(*f.vm);
        dialog.show();
        DialogFixture::waitForLoad(dialog);
        const QList<GitFileRowView *> before = dialog.rows();
        QCOMPARE(before.size(), 3);
        // Comparing addresses alone could be fooled by a new row made where a deleted one was, so
        // these pointers also show that the rows were never destroyed.
        const QList<QPointer<GitFileRowView>> alive(before.begin(), before.end());

        click(before.at(1)->checkbox());
        click(before.at(2)->chevron());
        QVERIFY(before.at(2)->isExpanded());
        // Works on a copy and hands the whole list back. Only the first file's count differs; its
        // id and path stay, as do the tick and the opened row made by the clicks.
        QList<GitFileChange> files = f.vm->git()->changedFiles();
        files[0].additions += 7;
        f.vm->git()->setChangedFiles(files);
        test::ChatFixture::settle();

        const QList<GitFileRowView *> after = dialog.rows();
        QCOMPARE(after.size(), 3);
        // The row with the new count is replaced by a new widget, while the two others stay the
        // same objects and keep their unticked and open states.
        QVERIFY(after.at(0) != before.at(0));
        QCOMPARE(after.at(0)->file().additions, files[0].additions);
        QVERIFY(alive.at(1) && alive.at(2));
        QCOMPARE(after.at(1), before.at(1));
        QCOMPARE(after.at(2), before.at(2));
        QVERIFY(!after.at(1)->isSelected());
        QVERIFY(after.at(2)->isExpanded());
        // The opened row is as tall as its preview makes it; the rows never overlap.
        QVERIFY(test::spinUntil([&] { return after.at(2)->height() > after.at(1)->height(); }));
        test::saveScreenshots(&dialog, QStringLiteral("git-commit-dialog-opened-row"));
        // A rectangle's bottom is its last row of pixels, so rows that touch without a gap still
        // pass this strict comparison.
        QVERIFY(after.at(1)->geometry().bottom() < after.at(2)->geometry().top());
    }

    // A hundred thousand untracked files: only the rows near the view are
    // made, the last one is reached by scrolling, and Cancel closes the
    // dialog at once, also while the list still loads.
    // Tens of thousands of untracked files (bench_commit_dialog takes a
    // hundred thousand): the list shows with rows near the view only.
    void thirtyThousandUntrackedFilesOpenWithRowsNearTheViewOnly()
    {
        DialogFixture f;
        f.repository.write(QStringLiteral("A.swift"), "a\n");
        f.repository.commitAll(QStringLiteral("start"));
        constexpr int fileCount = 30000;
        // A hundred folders, Many/000 to Many/099, with 300 files each make the 30000. The number
        // is padded to three digits so that the folders sort in the order they are made.
        for (int folder = 0; folder < 100; ++folder) {
            const QString name = QStringLiteral("Many/%1").arg(folder, 3, 10, QLatin1Char('0'));
            QVERIFY(QDir(f.repository.path()).mkpath(name));
            const QByteArray path = QFile::encodeName(f.repository.filePath(name));
            for (int file = 0; file < fileCount / 100; ++file) {
                // Paths are built as bytes and the files opened by system calls, which keeps the
                // cost of each of the 30000 files low.
                const QByteArray at = path + QByteArrayLiteral("/F") + QByteArray::number(file) + ".txt";
                const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                QVERIFY(fd >= 0);
                QCOMPARE(::write(fd, "x", 1), 1);
                ::close(fd);
            }
        }

        PopoverCard *card = presentGitCommitDialog(*f.vm, nullptr);
        auto *dialog = card->findChild<GitCommitDialogView *>();
        // Counting the lines of every file takes a while under the sanitizers on a busy machine.
        DialogFixture::waitForLoad(*dialog, 300000);
        QCOMPARE(dialog->sectionTotal()->text(), QStringLiteral("(30000)"));
        QCOMPARE(dialog->countLabel()->text(), QStringLiteral("30000/30000"));
        // The column counts every file, while rows() returns only the widgets made so far; the gap
        // between 30000 and fewer than 100 is what this test is about.
        QCOMPARE(dialog->column()->count(), fileCount);
        QList<GitFileRowView *> rows = dialog->rows();
        QVERIFY(!rows.isEmpty());
        QVERIFY(rows.size() < 100);
        QCOMPARE(rows.first()->file().path, QStringLiteral("Many/000/F0.txt"));
        // The file holds one character and no line feed, which still counts as one added line.
        QCOMPARE(rows.first()->countsText(), QStringLiteral("+1"));

        QScrollArea *scroll = dialog->findChild<QScrollArea *>();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        rows = dialog->rows();
        QVERIFY(rows.size() < 100);
        // The expected path is taken from the list because the last name is not the highest
        // number: in byte order F99.txt comes after F299.txt.
        QCOMPARE(rows.last()->file().path, f.vm->git()->changedFiles().last().path);
        // A row can exist a little outside the view, so a visible part shows that the scroll range
        // really reaches the last file.
        QVERIFY(rows.last()->visibleRegion().boundingRect().height() > 0);
        test::saveScreenshots(dialog, QStringLiteral("git-commit-dialog-many-files-end"));

        // Cancel while a reload runs.
        dialog->reload();
        QVERIFY(f.vm->git()->isLoading());
        QPointer<PopoverCard> alive(card);
        click(dialog->cancelButton());
        QVERIFY(!ChatPanels::of(*f.vm).showCommitDialog());
        QVERIFY(test::spinUntil([&] { return alive.isNull(); }));
        // The load belongs to the view model and can outlast the card, so the test waits for it to
        // end before the fixture and its folder are torn down.
        QVERIFY(test::spinUntil([&] { return !f.vm->git()->isLoading(); }, 60000));
    }

    void aCleanTreeAndAFolderOutsideGitShowDifferentStates()
    {
        // Everything is committed, so git answers with no changes. This has to read differently
        // from the second half, where git cannot answer at all.
        DialogFixture clean;
        clean.repository.write(QStringLiteral("A.swift"), "a\n");
        clean.repository.commitAll(QStringLiteral("start"));
        GitCommitDialogView empty(*clean.vm);
        empty.show();
        DialogFixture::waitForLoad(empty);
        QCOMPARE(empty.listState(), GitCommitDialogView::ListState::empty);
        QCOMPARE(empty.listMessage(), QStringLiteral("No changes to commit"));
        QCOMPARE(empty.sectionTotal()->text(), QStringLiteral("(0)"));
        // Visibility is asked relative to the dialog, so the answer tells whether these controls
        // were hidden themselves, whatever the state of the window.
        QVERIFY(!empty.countLabel()->isVisibleTo(&empty));
        QVERIFY(!empty.sectionCheckbox()->isVisibleTo(&empty));
        test::saveScreenshots(&empty, QStringLiteral("git-commit-dialog-empty"));

        // Declared before the fixture that points at it, so the folder is removed only after the
        // view model using it is gone.
        tandro::test::TestFolder plain;
        DialogFixture outside(plain.path());
        GitCommitDialogView failed(*outside.vm);
        failed.show();
        DialogFixture::waitForLoad(failed);
        QCOMPARE(failed.listState(), GitCommitDialogView::ListState::failed);
        // Only the start is compared, so the text may go on with details after it.
        QVERIFY(failed.listMessage().startsWith(QStringLiteral("Could not read changes: Not a git repository")));
        QVERIFY(!failed.commitButton()->isEnabled());
        test::saveScreenshots(&failed, QStringLiteral("git-commit-dialog-error"));
    }
};

} // namespace git_commit_dialog_test

// The test class has Q_OBJECT and is defined in a .cpp, so the code moc generates for it is
// included below, after the class, where the full definition is known.
TANDRO_TEST_GUI_MAIN(git_commit_dialog_test::GitCommitDialogTest)
#include "tst_git_commit_dialog.moc"
