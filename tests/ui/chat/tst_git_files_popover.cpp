// Tests of the changed-files popover: ticking and removing files, rows built near the view, loading.
#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/chat/GitFailureNote.h"
#include "ui/chat/GitFilesPopover.h"
#include "ui/common/LazyRowColumn.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/Popover.h"
#include "ui/common/Screenshot.h"
#include "ui/common/Toolkit.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

namespace git_files_popover_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

using FileStates = QMap<QString, bool>;

// Builds a change with a fresh id, already selected. The path goes in as given, so a rename is
// passed in its "old -> new" form.
GitFileChange popoverChange(const QString &path, qint64 additions, qint64 deletions,
                            GitStatus status = GitStatus::modified)
{
    GitFileChange change;
    change.status = status;
    change.id = QUuid::createUuid();
    change.path = path;
    change.additions = additions;
    change.deletions = deletions;
    change.isSelected = true;
    return change;
}

// Clicks the widget's centre and then runs the queued events, so the rows and file states can be
// compared right after it.
void popoverClick(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QCoreApplication::processEvents();
}

// Closes a presented card and waits until it is gone.
void closePopoverCard(PopoverCard *card)
{
    QPointer<PopoverCard> alive(card);
    card->close();
    // Closing may destroy the card only later, so this spins until the guarded pointer clears. A
    // failed check here returns from this helper alone: the test is marked failed, but its caller
    // runs on.
    QVERIFY(test::spinUntil([&] { return alive.isNull(); }));
}

} // namespace

class GitFilesPopoverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the states before, the path acted on, and for both reducers whether a result
    // is expected and which. Where no result is expected the map column is an unused filler.
    void theTickAndRemoveReducers_data()
    {
        QTest::addColumn<FileStates>("states");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("toggleChanges");
        QTest::addColumn<FileStates>("toggled");
        QTest::addColumn<bool>("removeChanges");
        QTest::addColumn<FileStates>("removed");
        const QString a = QStringLiteral("A.swift");
        const QString other = QStringLiteral("Other.swift");
        QTest::newRow("empty") << FileStates{} << a << false << FileStates{} << false << FileStates{};
        QTest::newRow("false flips to true") << FileStates{{a, false}} << a << true << FileStates{{a, true}} << true
                                             << FileStates{};
        QTest::newRow("true flips to false") << FileStates{{a, true}, {other, true}} << a << true
                                             << FileStates{{a, false}, {other, true}} << true
                                             << FileStates{{other, true}};
        // A path without an entry yields no result from either reducer: toggling must not add the
        // entry, and removing must not report a change.
        QTest::newRow("only other names") << FileStates{{other, false}} << a << false << FileStates{} << false
                                          << FileStates{};
    }
    void theTickAndRemoveReducers()
    {
        QFETCH(FileStates, states);
        QFETCH(QString, path);
        QFETCH(bool, toggleChanges);
        QFETCH(FileStates, toggled);
        QFETCH(bool, removeChanges);
        QFETCH(FileStates, removed);
        // The reducers return an optional map: no value means nothing changed, which differs from
        // an empty map, the right result when the last entry is removed.
        const auto afterToggle = toggledGitFileState(states, path);
        QCOMPARE(afterToggle.has_value(), toggleChanges);
        // The comparison above has already ended the test on a mismatch, so this guard only keeps
        // an expected empty optional from being dereferenced.
        if (afterToggle)
            QCOMPARE(*afterToggle, toggled);
        const auto afterRemove = removedGitFileState(states, path);
        QCOMPARE(afterRemove.has_value(), removeChanges);
        if (afterRemove)
            QCOMPARE(*afterRemove, removed);
    }

    void rowsTickAndRemoveOverTheViewModelsFileStates()
    {
        test::ChatFixture fixture;
        auto vm = fixture.make();
        // The changes and the states overlap in one path only. App.swift has both, the renamed
        // file has a change without a state, and Gone.swift has a state without a change, so it
        // must get no row.
        vm->git()->setChangedFiles({popoverChange(QStringLiteral("Sources/App.swift"), 12, 3),
                             popoverChange(QStringLiteral("Old.swift -> New.swift"), 0, 0, GitStatus::renamed)});
        vm->setFileStates({{QStringLiteral("Sources/App.swift"), true}, {QStringLiteral("Gone.swift"), false}});
        int adds = 0;
        int stashes = 0;
        int commits = 0;
        // The callbacks are given in the order add, stash, commit, and they only count, so no git
        // command is needed here.
        GitFilesPopover popover(*vm, {[&] { ++adds; }, [&] { ++stashes; }, [&] { ++commits; }});
        popover.show();

        QCOMPARE(popover.countLabel()->text(), QStringLiteral("2"));
        QCOMPARE(popover.rows().size(), 2);
        const auto app = popover.rows().at(0);
        const auto renamed = popover.rows().at(1);
        QCOMPARE(app.name->text(), QStringLiteral("App.swift"));
        QCOMPARE(app.additions->text(), QStringLiteral("+12"));
        QCOMPARE(app.deletions->text(), QStringLiteral("-3"));
        // The row of a rename goes by the path after the arrow. No state is stored under that
        // name, so its box is drawn unticked below.
        QCOMPARE(renamed.path, QStringLiteral("New.swift"));
        QCOMPARE(app.tick->look().symbol, QStringLiteral("checkmark.square.fill"));
        QCOMPARE(renamed.tick->look().symbol, QStringLiteral("square"));
        test::saveScreenshots(&popover, QStringLiteral("git-files-popover"));

        popoverClick(app.tick);
        QCOMPARE(vm->fileStates().value(QStringLiteral("Sources/App.swift")), false);
        // The rows are asked for again after each click, so the check sees the row as it stands
        // now and not the parts fetched earlier.
        QCOMPARE(popover.rows().at(0).tick->look().symbol, QStringLiteral("square"));
        popoverClick(popover.rows().at(0).tick);
        QCOMPARE(popover.rows().at(0).tick->look().symbol, QStringLiteral("checkmark.square.fill"));

        // A row without an entry does not tick; removal keeps the row, unticked.
        popoverClick(popover.rows().at(1).tick);
        popoverClick(popover.rows().at(0).remove);
        // Only the App.swift entry is gone. The tick on the renamed row added nothing, and the
        // entry without a row is left alone.
        QCOMPARE(vm->fileStates(), (FileStates{{QStringLiteral("Gone.swift"), false}}));
        QCOMPARE(popover.rows().size(), 2);
        QCOMPARE(popover.rows().at(0).tick->look().symbol, QStringLiteral("square"));
        // With its entry removed the row now behaves like the renamed one: the toggle finds
        // nothing to flip and must not bring the entry back.
        popoverClick(popover.rows().at(0).tick);
        QCOMPARE(vm->fileStates(), (FileStates{{QStringLiteral("Gone.swift"), false}}));

        // Each action calls only its own callback and changes nothing here.
        popoverClick(popover.addAllButton());
        popoverClick(popover.stashAllButton());
        popoverClick(popover.stashAllButton());
        popoverClick(popover.commitAllButton());
        // Stash is clicked twice and the others once, so a stash callback wired to another button
        // would show in the counts.
        QCOMPARE((QList<int>{adds, stashes, commits}), (QList<int>{1, 2, 1}));
        QCOMPARE(vm->fileStates(), (FileStates{{QStringLiteral("Gone.swift"), false}}));
        QCOMPARE(popover.countLabel()->text(), QStringLiteral("2"));
    }

    // Ten thousand changes: only the rows near the view exist; scrolling to
    // the end builds the last change's row, ticked as its state says.
    void manyChangesBuildOnlyTheRowsNearTheView()
    {
        test::ChatFixture fixture;
        auto vm = fixture.make();
        QList<GitFileChange> changes;
        FileStates states;
        // The index is readable from each row: file i has i additions and is ticked when i is
        // even. The last one, 9999, must thus show +9999 and start unticked.
        for (int i = 0; i < 10000; ++i) {
            changes.append(popoverChange(QStringLiteral("Sources/File%1.swift").arg(i), i, 0));
            states.insert(changes.last().path, i % 2 == 0);
        }
        vm->git()->setChangedFiles(changes);
        vm->setFileStates(states);
        GitFilesPopover popover(*vm, {});
        popover.show();
        QCOMPARE(popover.countLabel()->text(), QStringLiteral("10000"));
        // The label counts all the changes while rows() holds the built ones only, so its size
        // stays small whatever the length of the list.
        QVERIFY(popover.rows().size() < 40);
        QCOMPARE(popover.rows().at(0).name->text(), QStringLiteral("File0.swift"));

        // Rows are numbered from zero, so 9999 is the last of the ten thousand.
        popover.column()->ensureRowVisible(9999);
        // This is the last row built, not a lookup by change index; it is File9999 only because
        // the column has just been scrolled to its end.
        const auto last = popover.rows().last();
        QCOMPARE(last.name->text(), QStringLiteral("File9999.swift"));
        QCOMPARE(last.additions->text(), QStringLiteral("+9999"));
        QCOMPARE(last.tick->look().symbol, QStringLiteral("square"));
        popoverClick(last.tick);
        QCOMPARE(vm->fileStates().value(QStringLiteral("Sources/File9999.swift")), true);
        QCOMPARE(popover.rows().last().tick->look().symbol, QStringLiteral("checkmark.square.fill"));
        // Rows left behind by the scrolling must be dropped again. Were they kept, the count would
        // grow with each stretch visited.
        QVERIFY(popover.rows().size() < 40);
    }

    void openingLoadsTheWorkingTreeAndTheBulkActionsReachGit()
    {
        test::ChatFixture fixture;
        test::ChatTestRepository repository;
        CodeContext context;
        context.projectPath = repository.path();
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        ChatViewModel vm(std::move(services));
        repository.write(QStringLiteral("A.swift"), "a\n");
        repository.commitAll(QStringLiteral("start"));
        repository.write(QStringLiteral("A.swift"), "a\nb\n");
        repository.write(QStringLiteral("Notes/New.md"), "n\n");

        // Presenting the popover is what starts the listing; the test calls no load itself and
        // only waits for the spawned tasks to end.
        PopoverCard *card = presentGitFilesPopover(vm, nullptr, [] {});
        auto *popover = card->findChild<GitFilesPopover *>();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        // One row is an edit to a tracked file, the other a file git does not track yet.
        QCOMPARE(popover->rows().size(), 2);
        // Each newly listed path starts ticked.
        QCOMPARE(vm.fileStates(), (FileStates{{QStringLiteral("A.swift"), true}, {QStringLiteral("Notes/New.md"), true}}));
        QCOMPARE(popover->countLabel()->text(), QStringLiteral("2"));

        // Called on the view model's git object and not through the button, so the staging has
        // ended when the index is read next.
        test::runSync(vm.git()->stageChangedFiles());
        QCOMPARE(repository.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")})
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("A.swift"), QStringLiteral("Notes/New.md")}));

        // Both files are staged by now, the new one included, so the stash must hold the two and
        // take Notes/New.md out of the working tree.
        const std::optional<GitStashOutcome> stash = test::runSync(vm.git()->stashAllChanges());
        QVERIFY(stash && stash->stash.startsWith(QStringLiteral("stash@{0}: ")));
        QCOMPARE(stash->heldFiles, (QStringList{QStringLiteral("A.swift"), QStringLiteral("Notes/New.md")}));
        QVERIFY(!repository.exists(QStringLiteral("Notes/New.md")));
        QVERIFY(vm.git()->changedFiles().isEmpty());
        // Nothing left: no stash made, and no failure.
        const std::optional<GitStashOutcome> none = test::runSync(vm.git()->stashAllChanges());
        // A present outcome with both strings empty stands for "nothing to stash". It is told
        // apart from a failure by the empty failure text and from a stash by the empty name.
        QVERIFY(none && none->stash.isEmpty() && none->failure.isEmpty());
        QCOMPARE(ChatGit::stashReportText(*none), QStringLiteral("No local changes to stash"));
        QVERIFY(!vm.showErrorAlert());
        QCOMPARE(gitStashQuestion(2), QStringLiteral("Stash all 2 changed files, untracked files included? They leave "
                                                     "the working tree until the stash is applied."));
        closePopoverCard(card);
    }

    // Staging that fails while the popover is open says why inside it, not
    // in the window under it.
    void aFailedStagingIsSaidInThePopover()
    {
        test::ChatFixture fixture;
        test::ChatTestRepository repository;
        CodeContext context;
        context.projectPath = repository.path();
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        ChatViewModel vm(std::move(services));
        repository.write(QStringLiteral("A.swift"), "a\n");
        repository.commitAll(QStringLiteral("start"));
        repository.write(QStringLiteral("A.swift"), "a\nb\n");
        // Another git at work: the index is locked.
        repository.write(QStringLiteral(".git/index.lock"), "");

        PopoverCard *card = presentGitFilesPopover(vm, nullptr, [] {});
        auto *popover = card->findChild<GitFilesPopover *>();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        // The lock file is already there, yet listing must succeed: reading the status works
        // without the index lock, and only staging has to take it. The note is therefore still
        // hidden here.
        QVERIFY(popover->failureNote()->isHidden());
        test::runSync(vm.git()->stageChangedFiles());
        // The failure must go to one place only: the alert flag stays off while the note in the
        // popover shows.
        QVERIFY(!vm.showErrorAlert());
        QVERIFY(popover->failureNote()->isVisible());
        QVERIFY2(popover->failureNote()->text()->text().startsWith(QStringLiteral("Failed to stage: ")),
                 qPrintable(popover->failureNote()->text()->text()));
        test::saveScreenshots(popover, QStringLiteral("git-files-popover-failed-staging"));
        closePopoverCard(card);
    }

    // Stash All asks first: Esc keeps the changes, Enter stashes them and
    // a second sheet says under which name.
    void stashAllAsksThenReports()
    {
        test::ChatFixture fixture;
        test::ChatTestRepository repository;
        repository.write(QStringLiteral("A.swift"), "a\n");
        repository.commitAll(QStringLiteral("start"));
        repository.write(QStringLiteral("A.swift"), "a\nb\n");
        CodeContext context;
        context.projectPath = repository.path();
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        ChatViewModel vm(std::move(services));
        // The sheets are looked for among this window's children, so it has to be a real, shown
        // window here, where other tests pass no anchor.
        QWidget window;
        window.resize(420, 600);
        window.show();
        // The card closes when a sheet takes the window; each round opens it again.
        QPointer<PopoverCard> card;
        // Opens the card if the last round closed it, waits for the listing, then presses Stash
        // All. The wait matters because the question names the number of changed files. A failed
        // check returns from the lambda only.
        const auto stashAll = [&] {
            if (!card)
                card = presentGitFilesPopover(vm, &window, [] {});
            QVERIFY(test::spinUntilSpawnedTasksEnd());
            popoverClick(card->findChild<GitFilesPopover *>()->stashAllButton());
        };
        // Returns the visible sheet or null. Sheets that are closed but not yet destroyed may
        // still be children of the window, so hidden ones are skipped.
        const auto openSheet = [&window]() -> AlertSheet * {
            for (AlertSheet *sheet : window.findChildren<AlertSheet *>())
                if (sheet->isVisible())
                    return sheet;
            return nullptr;
        };

        stashAll();
        AlertSheet *question = openSheet();
        QVERIFY(question);
        QCOMPARE(question->title(), QStringLiteral("Stash All"));
        QCOMPARE(question->message(), gitStashQuestion(1));
        QTest::keyClick(question->focusWidget(), Qt::Key_Escape);
        QVERIFY(test::spinUntil([&] { return !openSheet(); }));
        // Waiting for the tasks as well gives a stash wrongly started by Esc the time to finish,
        // so that the empty stash list below proves something.
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QCOMPARE(repository.git({QStringLiteral("stash"), QStringLiteral("list")}), QString());

        stashAll();
        question = openSheet();
        QVERIFY(question);
        QTest::keyClick(question->focusWidget(), Qt::Key_Return);
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        AlertSheet *report = nullptr;
        // The assignment inside the condition keeps the sheet that ended the wait, so the checks
        // below use that same one.
        QVERIFY(test::spinUntil([&] { return (report = openSheet()) != nullptr; }));
        // The middle of the message is left open, since the stash name goes on after its index;
        // only the start and the file summary are fixed.
        QVERIFY2(report->message().startsWith(QStringLiteral("Stashed the changes as stash@{0}: ")) &&
                     report->message().endsWith(QStringLiteral(". It holds 1 file: A.swift.")),
                 qPrintable(report->message()));
        QCOMPARE(report->icon(), AlertSheet::Icon::information);
        QVERIFY(!repository.git({QStringLiteral("stash"), QStringLiteral("list")}).isEmpty());
        QTest::mouseClick(report->button(QStringLiteral("OK")), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return !openSheet(); }));
        // The sheets may already have closed the card, in which case the guarded pointer is null
        // and there is nothing to close.
        if (card)
            closePopoverCard(card);
    }

    // A project in App/ below the repository's root: the popover lists the
    // project's files with their counts, and Add All stages those only.
    void aProjectBelowTheRepositoryRootShowsAndStagesItsOwnFiles()
    {
        test::ChatFixture fixture;
        test::ChatTestRepository repository;
        repository.write(QStringLiteral("App/A.swift"), "a\n");
        repository.write(QStringLiteral("Other/B.swift"), "b\n");
        repository.commitAll(QStringLiteral("start"));
        repository.write(QStringLiteral("App/A.swift"), "a\nb\n");
        // The missing final newline is deliberate: the text has one newline but two lines, and the
        // popover must count +2.
        repository.write(QStringLiteral("App/Sub/New.swift"), "1\n2");
        repository.write(QStringLiteral("Other/B.swift"), "b2\n");
        repository.write(QStringLiteral("Other/New.swift"), "n\n");
        CodeContext context;
        // The project path is the App folder, while git's root is its parent. Other holds the same
        // kinds of change, an edit and a new file, so a listing of the whole repository would show
        // four rows.
        context.projectPath = repository.filePath(QStringLiteral("App"));
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        ChatViewModel vm(std::move(services));

        PopoverCard *card = presentGitFilesPopover(vm, nullptr, [] {});
        auto *popover = card->findChild<GitFilesPopover *>();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QStringList shown;
        // Path and counts are joined into one string per row, so a single comparison checks the
        // order, the names and the numbers. The paths are relative to the repository's root, with
        // App/ in front, not to the project.
        for (const GitFilesPopover::RowParts &row : popover->rows())
            shown.append(row.path + u' ' + row.additions->text() + u' ' + row.deletions->text());
        QCOMPARE(shown, (QStringList{QStringLiteral("App/A.swift +1 -0"), QStringLiteral("App/Sub/New.swift +2 -0")}));
        QCOMPARE(popover->countLabel()->text(), QStringLiteral("2"));

        // Add All stages, then lists again: both end before the test looks.
        popoverClick(popover->addAllButton());
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QVERIFY(!vm.git()->isLoading());
        // This asks about the whole index without a path limit, so a staged file from Other would
        // show up here.
        QCOMPARE(repository.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--name-only")}),
                 QStringLiteral("App/A.swift\nApp/Sub/New.swift\n"));
        QCOMPARE(repository.git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--"),
                                 QStringLiteral("Other")}),
                 QStringLiteral(" M Other/B.swift\n?? Other/New.swift\n"));
        QVERIFY(!vm.showErrorAlert());
        test::saveScreenshots(popover, QStringLiteral("git-files-popover-subfolder"));
        closePopoverCard(card);
    }
};

} // namespace git_files_popover_test

// The class is named in full because this line stands outside its namespace. The .moc include
// after it is needed since a Q_OBJECT class is defined in a .cpp file.
TANDRO_TEST_GUI_MAIN(git_files_popover_test::GitFilesPopoverTest)
#include "tst_git_files_popover.moc"
