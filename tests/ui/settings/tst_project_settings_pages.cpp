// Tests of the project settings pages: code indexing and its progress, prompts and memories, no overlaps.
#include "../common/Screenshot.h"
#include "../models/ProjectSettingsFixture.h"
#include "agent/StoreAdapters.h"
#include "agent/SystemMessageBuilder.h"
#include "base/AppPaths.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/Symbols.h"
#include "ui/settings/CodeIndexingView.h"
#include "ui/settings/CustomPromptsView.h"
#include "ui/settings/IndexingProgressView.h"
#include "ui/settings/MemoryEditorSheet.h"
#include "ui/settings/ProjectMemoryView.h"
#include "ui/settings/PromptEditorSheet.h"
#include "xcode/XcodeObserver.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTest>

namespace project_settings_pages_test {

using namespace tandro;
using namespace tandro::ui;
using test::settle;

namespace {

// The visible widgets of view that hold no visible widgets themselves, and
// the first pair of them that overlaps (empty when none does).
QStringList overlappingLeaves(QWidget *view)
{
    // Only leaves are compared, because a container always overlaps the widgets inside it.
    QList<QWidget *> leaves;
    for (QWidget *w : view->findChildren<QWidget *>()) {
        // isVisibleTo asks whether the widget would show if view did, so it does not depend on
        // view being on screen. Widgets of empty size cannot cover anything and are left out.
        if (!w->isVisibleTo(view) || w->size().isEmpty())
            continue;
        bool leaf = true;
        // Hidden children do not count: a container whose direct children are all hidden is itself
        // a leaf.
        for (QWidget *child : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            leaf = leaf && !child->isVisibleTo(view);
        if (leaf)
            leaves.append(w);
    }
    for (int i = 0; i < leaves.size(); ++i)
        for (int j = i + 1; j < leaves.size(); ++j) {
            // Widgets may have different parents, so their positions are mapped to view before
            // they are compared.
            const QRect a(leaves[i]->mapTo(view, QPoint()), leaves[i]->size());
            const QRect b(leaves[j]->mapTo(view, QPoint()), leaves[j]->size());
            // Touching edges are no overlap: a widget at x 0 with width 10 covers columns 0 to 9,
            // so a neighbour starting at 10 does not intersect it.
            if (a.intersects(b))
                return {leaves[i]->metaObject()->className(), leaves[j]->metaObject()->className()};
        }
    return {};
}

void pressButton(QAbstractButton *button)
{
    // QVERIFY returns from this helper only. The failure is recorded, but the calling test goes on
    // with its next line.
    QVERIFY(button);
    // click() does nothing on a disabled button, so without this check a wrong state would only
    // show up later, as a wait that times out or a value that did not change.
    QVERIFY(button->isEnabled());
    button->click();
}

// Triggers the entry of a card's action menu.
void chooseCardMenuEntry(QWidget *card, const QString &entry)
{
    QVERIFY(card);
    // The entry is looked up by object name, not by its visible text, among all menus below the
    // card. If two menus had it, the last one found would win.
    QAction *action = nullptr;
    for (QMenu *menu : card->findChildren<QMenu *>())
        if (QAction *found = menu->findChild<QAction *>(entry))
            action = found;
    QVERIFY2(action, qPrintable(entry));
    // Triggering the action directly runs its handler without opening the menu, so no popup has to
    // be driven or closed.
    action->trigger();
}

std::shared_ptr<QSettings> emptyProjectPreferences()
{
    // This clears the whole preference store, not one key. Every page built by codeIndexingPage
    // therefore starts from the defaults, and whatever an earlier page stored is gone.
    std::shared_ptr<QSettings> preferences = appPaths::openPreferences();
    preferences->clear();
    return preferences;
}

void typeProjectText(QLineEdit *edit, const QString &text)
{
    // An empty text ends here: clear() leaves the field empty and keyClicks has nothing to type.
    // Other texts arrive key by key, as from a user, so the field's handlers run for each
    // character.
    edit->clear();
    QTest::keyClicks(edit, text);
}

// The file rows the page shows (each has one Copy path button). Replaced
// parts leave the page at once, so only the current ones are found.
int shownRows(QWidget *page)
{
    int rows = 0;
    // Each comparison adds 0 or 1, so buttons with another accessible name do not count.
    for (QAbstractButton *button : page->findChildren<QAbstractButton *>())
        rows += button->accessibleName() == QLatin1String("Copy path");
    return rows;
}

// The texts of the page's labels that are not hidden.
QStringList shownTexts(QWidget *page)
{
    QStringList texts;
    // isHidden looks at the label's own flag only, so a label inside a hidden container is still
    // listed.
    for (TextLabel *label : page->findChildren<TextLabel *>())
        if (!label->isHidden())
            texts.append(label->text());
    return texts;
}

std::unique_ptr<CodeIndexingView> codeIndexingPage(test::ProjectSettingsFixture &f,
                                                   std::shared_ptr<XcodeEditorStateProtocol> observer)
{
    // Each page gets its own view model, but all pages of one fixture share its coordinator, so
    // one page sees what another has indexed. A null observer stands for having no project.
    auto page = std::make_unique<CodeIndexingView>(
        std::make_unique<IndexedFilesViewModel>(f.newIndexer(), f.index.coordinator, std::move(observer)),
        emptyProjectPreferences());
    page->resize(640, 900);
    return page;
}

} // namespace

// Each test builds its own fixture, so the tests do not hand files, prompts or memories to one
// another.
class ProjectSettingsPagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The page draws the view model's list and forwards the user's choices;
    // what the list holds is the view model's test.
    void codeIndexingPageRendersAndForwards()
    {
        test::ProjectSettingsFixture f;
        // With no observer there is no project: the page still draws, but its two actions are
        // disabled and neither the language menu nor the paging buttons are created.
        auto empty = codeIndexingPage(f, nullptr);
        empty->show();
        QVERIFY(!empty->indexButton()->isEnabled());
        QVERIFY(!empty->clearButton()->isEnabled());
        QVERIFY(!empty->languageMenu());
        QVERIFY(!empty->nextButton());
        QCOMPARE(shownTexts(empty.get()).count("No files found"), 1);

        // 51 files: fifty rows on page 1 and two page buttons, Previous disabled.
        const QString root = f.index.projectPath("Big");
        // One file more than a page holds: page 1 gets 50 rows and page 2 exactly one, the
        // smallest case in which paging is needed.
        f.writeSwiftFiles(root, 51);
        f.openProject(root);
        auto page = codeIndexingPage(f, f.observer);
        IndexedFilesViewModel *vm = page->viewModel();
        page->show();
        // Files are listed asynchronously, so the test waits for the count before it looks at
        // rows.
        QVERIFY(settle([&] { return vm->statusCount(CodeIndexingStatusFilter::all) == 51; }));
        QCOMPARE(shownRows(page.get()), 50);
        QVERIFY(shownTexts(page.get()).contains("Showing 1-50"));
        QCOMPARE(page->pageButtons().size(), 2);
        QVERIFY(!page->previousButton()->isEnabled());
        // The rows of a page are read off the main thread: the page shows
        // them when they arrive.
        const auto settled = [] { return test::spinUntilSpawnedTasksEnd(); };
        pressButton(page->nextButton());
        // The page number changes at once with the click, which is why it is checked before the
        // wait; the rows are checked after it.
        QCOMPARE(vm->listState().currentPage, 2);
        QVERIFY(settled());
        QCOMPARE(shownRows(page.get()), 1);
        QVERIFY(shownTexts(page.get()).contains("Showing 51-51"));
        QVERIFY(!page->nextButton()->isEnabled());
        pressButton(page->previousButton());
        QCOMPARE(vm->listState().currentPage, 1);
        QVERIFY(settled());
        // The page buttons are indexed from zero, so entry 1 leads to page 2.
        pressButton(page->pageButtons().at(1));
        QCOMPARE(vm->listState().currentPage, 2);
        QVERIFY(settled());

        // The search field and the view model's search follow each other.
        typeProjectText(page->searchField()->lineEdit(), "Name5");
        QCOMPARE(vm->listState().searchText, QString("Name5"));
        QVERIFY(settled());
        // The text may match the start of a longer name: Name5 also finds Name50, while a name
        // such as Name15 does not contain it.
        QCOMPARE(shownRows(page.get()), 2); // Name5, Name50
        // Now the other direction: the text is set on the view model and has to appear in the
        // field.
        vm->setSearchText("zzz");
        QVERIFY(settled());
        QCOMPARE(page->searchField()->lineEdit()->text(), QString("zzz"));
        QVERIFY(shownTexts(page.get()).contains("No results for 'zzz'"));
        pressButton(page->searchField()->clearButton());
        QVERIFY(vm->listState().searchText.isEmpty());
        QVERIFY(settled());
        QCOMPARE(shownRows(page.get()), 50);
        QVERIFY(page->searchField()->clearButton()->isHidden());

        // Copy path puts exactly the path on the clipboard.
        const FileIndexingStatus file = vm->paginatedFiles().first();
        // Called directly on the page's static function, so no row button is needed.
        CodeIndexingView::copyPath(file);
        QCOMPARE(QGuiApplication::clipboard()->text(), file.filePath);
        // Plain text must be the only format, so a paste target cannot pick a link or rich text
        // instead of the path.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
    }

    void indexingThroughTheSheet()
    {
        test::ProjectSettingsFixture f;
        const QString root = f.index.projectPath("App");
        f.writeSwiftFiles(root, 3);
        // An Objective-C file next to the three Swift files gives the project a second language,
        // and so a menu with more to choose from than All.
        test::IndexFixture::writeFile(root + "/Bridge.m", "int x;");
        f.openProject(root);
        auto page = codeIndexingPage(f, f.observer);
        page->show();
        QVERIFY(settle([&] { return page->viewModel()->statusCount(CodeIndexingStatusFilter::all) == 4; }));
        QCOMPARE(page->languageMenu()->actions().size(), 3); // All, Objective-C, Swift
        // A menu draws the part of an action's text after a tab in its right-hand column, so the
        // count 3 stands apart from the name.
        QCOMPARE(page->languageMenu()->findChild<QAction *>("Swift")->text(), QString("Swift\t3"));
        page->languageMenu()->findChild<QAction *>("Objective-C")->trigger();
        QCOMPARE(page->viewModel()->listState().languageFilter, QString("Objective-C"));
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QCOMPARE(shownRows(page.get()), 1);
        // Takes the language filter off again before the indexing steps.
        page->viewModel()->selectLanguage("All");

        // The sheet opens at once in progress; Esc closes it while the run
        // goes on, and the button reopens it on the running indexing.
        pressButton(page->indexButton());
        QVERIFY(page->showIndexingProgress());
        QCOMPARE(page->progressView()->titleText(), QString("Indexing Project"));
        QVERIFY(page->progressView()->closeButton()->isHidden());
        QTest::keyClick(page->progressSheet(), Qt::Key_Escape);
        QVERIFY(!page->showIndexingProgress());
        // The sheet is already open before the view model reports the run, so the running state
        // has to be waited for.
        QVERIFY(settle([&] { return page->viewModel()->isIndexing(); }));
        QCOMPARE(page->indexButton()->accessibleName(), QString("Indexing..."));
        // The run's progress beside the button, while it lasts.
        if (page->viewModel()->isIndexing() && page->viewModel()->indexingProgress())
            QVERIFY(page->runProgressText().contains(" / 4 files · "));
        page->startIndexing();
        QVERIFY(page->showIndexingProgress());

        // Waits for the result, not for the end of the run: the two are separate values, and the
        // running flag is waited for on its own after Done.
        QVERIFY(settle([&] { return page->viewModel()->indexingResult().kind == IndexingResult::Kind::success; }));
        QVERIFY(page->progressView()->visibleTexts().contains("Indexed 4 files successfully"));
        pressButton(page->progressView()->doneButton());
        QVERIFY(!page->showIndexingProgress());
        QVERIFY(settle([&] { return !page->viewModel()->isIndexing(); }));
        QCOMPARE(page->indexButton()->accessibleName(), QString("Index Project"));

        // Closed with Esc during a run, the sheet comes back with the run's result.
        pressButton(page->indexButton());
        QTest::keyClick(page->progressSheet(), Qt::Key_Escape);
        QVERIFY(!page->showIndexingProgress());
        // Nothing is pressed here: the end of the run alone has to bring the sheet back.
        QVERIFY(settle([&] { return page->showIndexingProgress(); }));
        QVERIFY(page->progressView()->visibleTexts().contains("Indexed 4 files successfully"));
        // The sheet must be at least as tall as its content asks for, or the result's texts would
        // be cut off.
        QVERIFY(page->progressSheet()->height() >= page->progressView()->sizeHint().height());
        pressButton(page->progressView()->doneButton());
        QVERIFY(!page->showIndexingProgress());

        // Cancel on the sheet stops a run that waits on the backend; the
        // sheet then says it was cancelled.
        test::FakeResponse held;
        held.headers = {{"Content-Type", "application/json"}};
        held.chunkedEncoding = true;
        held.stream = std::make_shared<test::FakeBodyStream>();
        f.index.server.on("POST", test::indexEmbeddingsPath, held);
        // Forgets the requests of the earlier runs, so that the wait for one request ends on this
        // run's own.
        f.index.server.clearRequests();
        pressButton(page->indexButton());
        QVERIFY(f.index.server.waitForRequests(1));
        QVERIFY(page->progressView()->cancelButton()->isVisibleTo(page->progressView()));
        pressButton(page->progressView()->cancelButton());
        QVERIFY(settle([&] { return page->viewModel()->indexingResult().kind == IndexingResult::Kind::cancelled; }));
        QCOMPARE(page->progressView()->titleText(), QString("Indexing Cancelled"));
        // Cancelling does not undo earlier work: the four files indexed by the runs before are
        // still in the index.
        QVERIFY(page->progressView()->visibleTexts().contains("The index keeps 4 files"));
        pressButton(page->progressView()->doneButton());
        QVERIFY(!page->showIndexingProgress());
        QVERIFY(settle([&] { return !page->viewModel()->isIndexing(); }));
        // Puts the answering handler back, since with the held response any later run would wait
        // without end.
        f.index.server.on("POST", test::indexEmbeddingsPath, &test::letterEmbeddings);

        // Closing the window that holds the page stops its run.
        {
            // Copying held copies the pointer to its stream, so this response needs a stream of
            // its own; otherwise it would share the one used by the cancelled run.
            test::FakeResponse waiting = held;
            waiting.stream = std::make_shared<test::FakeBodyStream>();
            f.index.server.on("POST", test::indexEmbeddingsPath, waiting);
            QWidget window;
            auto *column = new QVBoxLayout(&window);
            auto holdPage = codeIndexingPage(f, f.observer);
            // The layout makes the page a child of the window while holdPage still owns it. That
            // is why the page is taken out again before the block ends.
            column->addWidget(holdPage.get());
            window.show();
            // Lets the new page finish its first load, so that the request awaited below comes
            // from the run alone.
            QVERIFY(test::spinUntilSpawnedTasksEnd());
            // The count before the run is the base: waiting for one more than it cannot be
            // satisfied by requests that were already there.
            const int before = int(f.index.embeddingRequests().size());
            holdPage->startIndexing();
            QVERIFY(f.index.server.waitForRequests(before + 1));
            // Closing alone has to stop the run. Window and page both still exist here, so the
            // cancellation cannot come from a destructor.
            window.close();
            QVERIFY(settle([&] {
                return holdPage->viewModel()->indexingResult().kind == IndexingResult::Kind::cancelled;
            }));
            // Tasks started by the page must have ended before the page is destroyed at the end of
            // this block.
            QVERIFY(test::spinUntilSpawnedTasksEnd());
            column->removeWidget(holdPage.get());
            holdPage->setParent(nullptr);
            f.index.server.on("POST", test::indexEmbeddingsPath, &test::letterEmbeddings);
        }

        // Clear Index empties the index without asking.
        QVERIFY(page->clearButton()->isEnabled());
        pressButton(page->clearButton());
        // The files stay in the list and only their state changes: all four are counted as not
        // indexed, and with nothing left to clear the button is disabled.
        QVERIFY(settle([&] { return page->viewModel()->statusCount(CodeIndexingStatusFilter::notIndexed) == 4; }));
        QVERIFY(!page->clearButton()->isEnabled());

        // The automatic-indexing switch is a stored preference.
        pressButton(page->autoIndexSwitch());
        // Read through a newly opened preferences object, so the value must have reached the
        // store. A missing key would read as false and fail the check.
        QVERIFY(appPaths::openPreferences()->value(CodeIndexingView::autoIndexPreferenceKey()).toBool());
    }

    void progressSheetStates()
    {
        // One state of the sheet and the texts it must show. An empty progress means that no
        // report has come in yet; the name labels failures and also names the screenshots.
        struct Case {
            const char *name;
            std::optional<IndexingProgress> progress;
            IndexingResult result;
            QStringList texts;
        };
        // The name is too long for one line, so its row has to shorten it. The running case
        // therefore looks for the caption Processing: and not for the name itself.
        const QString longName = QStringLiteral("AVeryLongFileNameThatCannotFitOnOneLineOfTheSheet") +
                                 QStringLiteral("WithoutBeingShortenedInTheMiddle.swift");
        // The percentage is cut, not rounded: 2 of 3 is 66.67, shown as 66%. The counts also steer
        // the wording, with 1 file in the singular, and a failure with no files at all still gets
        // its sentence.
        const QList<Case> cases{
            {"progress-preparing", std::nullopt, IndexingResult::inProgress(), {"Preparing...", "0%"}},
            {"progress-running", IndexingProgress{2, 3, longName}, IndexingResult::inProgress(),
             {"2 / 3 files", "66%", "Processing:"}},
            {"progress-success", std::nullopt, IndexingResult::success(1),
             {"Indexing Complete!", "Indexed 1 file successfully"}},
            {"progress-error", std::nullopt,
             IndexingResult::error(0, IndexedFilesViewModel::noProjectMessage()),
             {"Indexing Failed", "All 0 files failed to index", IndexedFilesViewModel::noProjectMessage()}},
            {"progress-warning", std::nullopt, IndexingResult::warning(3, 2, "Some files failed."),
             {"Indexing Completed with Errors", "3 files indexed, 2 failed", "Some files failed."}},
            {"progress-cancelled", std::nullopt, IndexingResult::cancelled(10),
             {"Indexing Cancelled", "The index keeps 10 files"}},
        };
        for (const Case &c : cases) {
            // Counters are new for each case and declared before the view, whose callbacks refer
            // to them.
            int dismissed = 0;
            int cancelled = 0;
            IndexingProgressView view(c.progress, c.result, [&dismissed] { ++dismissed; },
                                      [&cancelled] { ++cancelled; });
            // At the size it asks for, nothing covers anything else.
            view.resize(view.sizeHint());
            view.show();
            QCOMPARE(overlappingLeaves(&view), QStringList());
            const QStringList texts = view.visibleTexts();
            for (const QString &text : c.texts)
                QVERIFY2(texts.contains(text), qPrintable(QString(c.name) + ": " + text));
            // Cancel only while the run goes on: named, reached with Tab.
            QAbstractButton *cancel = view.cancelButton();
            QVERIFY(cancel);
            // The button exists in every state and is only hidden when the run is over, so its
            // pointer can be checked in all cases.
            QCOMPARE(cancel->isVisibleTo(&view), c.result.kind == IndexingResult::Kind::inProgress);
            if (c.result.kind != IndexingResult::Kind::inProgress) {
                QVERIFY(!texts.contains("Cancel"));
                pressButton(view.doneButton());
                pressButton(view.closeButton());
                // Done and Close both go through the same dismiss callback, once each.
                QCOMPARE(dismissed, 2);
            } else {
                QCOMPARE(cancel->accessibleName(), QString("Cancel"));
                QVERIFY(cancel->focusPolicy() & Qt::TabFocus);
            }
            QCOMPARE(test::saveScreenshots(&view, QString::fromLatin1(c.name)).size(), test::screenshotsPerView());
            if (c.result.kind == IndexingResult::Kind::inProgress) {
                // A report of the run keeps the focused button; Cancel asks once.
                cancel->setFocus();
                view.setState(IndexingProgress{3, 3, "Last.swift"}, IndexingResult::inProgress());
                // The same pointer shows that a progress report updates the sheet in place.
                // Rebuilding the button would take the keyboard focus away at each report.
                QCOMPARE(view.cancelButton(), cancel);
                pressButton(cancel);
                QVERIFY(!cancel->isEnabled());
                // A plain click(), as pressButton would fail on the disabled button. The second
                // click must have no effect: cancelled stays at 1. Dismissed stays at 0, since
                // Cancel does not close the sheet by itself.
                cancel->click();
                QCOMPARE(cancelled, 1);
                QCOMPARE(dismissed, 0);
            }
        }
    }

    void promptsPage()
    {
        test::ProjectSettingsFixture f;
        f.openProject(QStringLiteral("/p/App"));
        CustomPromptsView page(std::make_unique<CustomPromptsViewModel>(f.prompts, f.observer));
        page.resize(640, 760);
        page.show();
        // The page loads its prompts on its own; the empty state is only meaningful once that is
        // done.
        QVERIFY(settle([&] { return !page.viewModel()->isLoading(); }));
        QCOMPARE(page.emptyStateTexts(), (QStringList{"text.bubble", "No custom prompts yet",
                                                      "Create prompts to speed up your workflow"}));

        // Add through the sheet: defaults, required fields, scope row.
        pressButton(page.addButton());
        PromptEditorSheet *sheet = page.presentedSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->headerSymbol(), QString("plus.circle.fill"));
        // The category is filled in from the start, which is why it shows no required border while
        // the empty name does.
        QCOMPARE(sheet->categoryField()->text(), QString("General"));
        QVERIFY(sheet->nameField()->showsRequiredBorder());
        QVERIFY(!sheet->categoryField()->showsRequiredBorder());
        QVERIFY(sheet->contentEditor()->showsPlaceholder());
        QVERIFY(!sheet->saveButton()->isEnabled());
        QCOMPARE(test::saveScreenshots(sheet, "prompt-editor-new").size(), test::screenshotsPerView());
        // Two spaces are enough as a name: Save becomes enabled as soon as there is content. An
        // empty category disables it again.
        typeProjectText(sheet->nameField()->lineEdit(), "  ");
        sheet->contentEditor()->editor()->setPlainText("Review for bugs 🐞");
        QVERIFY(!sheet->contentEditor()->showsPlaceholder());
        QVERIFY(sheet->saveButton()->isEnabled());
        typeProjectText(sheet->categoryField()->lineEdit(), "");
        QVERIFY(!sheet->saveButton()->isEnabled());
        typeProjectText(sheet->categoryField()->lineEdit(), "Review");
        typeProjectText(sheet->nameField()->lineEdit(), "Bug Hunt");
        // With a project open the sheet starts in the project scope, so one press makes the prompt
        // global.
        pressButton(sheet->scopeSwitch());
        QVERIFY(sheet->isGlobal());
        pressButton(sheet->saveButton());
        QVERIFY(settle([&] { return page.cards().size() == 1; }));
        QVERIFY(!page.presentedSheet());
        const PromptEntity created = page.viewModel()->prompts().first();
        QVERIFY(created.isGlobal);
        // The figure counts characters as the user sees them: 16 up to and including the last
        // space, plus one for the emoji. QString::size() would give 18, because the emoji takes
        // two UTF-16 units.
        QCOMPARE(page.card(created.id)->findChild<TextLabel *>("sizeFigure")->text(), QString("17"));

        // Edit: no scope row, the stored scope kept.
        chooseCardMenuEntry(page.card(created.id), "Edit");
        sheet = page.presentedSheet();
        // Here the scope switch does not exist at all, so an edit has no way to change the scope.
        QVERIFY(sheet && !sheet->scopeSwitch());
        QCOMPARE(sheet->headerSymbol(), QString("pencil.circle.fill"));
        QCOMPARE(test::saveScreenshots(sheet, "prompt-editor-edit").size(), test::screenshotsPerView());
        typeProjectText(sheet->nameField()->lineEdit(), "Bug Hunt 2");
        pressButton(sheet->saveButton());
        QVERIFY(settle([&] { return page.viewModel()->prompts().first().name == "Bug Hunt 2"; }));
        QVERIFY(page.viewModel()->prompts().first().isGlobal);

        // Duplicate, switch, search, delete.
        chooseCardMenuEntry(page.card(created.id), "Duplicate");
        // The checks below read the first prompt as the original, so the copy has to be listed
        // after it.
        QVERIFY(settle([&] { return page.cards().size() == 2; }));
        // If the toggle is missing or is no button, the cast gives null and pressButton reports
        // it.
        pressButton(qobject_cast<QAbstractButton *>(page.card(created.id)->findChild<QWidget *>("activeToggle")));
        QVERIFY(settle([&] { return !page.viewModel()->prompts().first().isActive; }));
        pressButton(qobject_cast<QAbstractButton *>(page.card(created.id)->findChild<QWidget *>("scopeToggle")));
        QVERIFY(settle([&] { return !page.viewModel()->prompts().first().isGlobal; }));
        QCOMPARE(test::saveScreenshots(&page, "custom-prompts-page").size(), test::screenshotsPerView());
        // The name Bug Hunt 2 does not contain the word, so the search must look beyond the name,
        // and it must ignore case. Original and copy both match.
        typeProjectText(page.searchField()->lineEdit(), "REVIEW");
        QCOMPARE(page.cards().size(), 2);
        typeProjectText(page.searchField()->lineEdit(), "nothing");
        QCOMPARE(page.emptyStateTexts(), (QStringList{"text.bubble", "No prompts found"}));
        // The search has to be cleared first, because a card that is filtered out has no menu to
        // choose Delete from.
        pressButton(page.searchField()->clearButton());
        chooseCardMenuEntry(page.card(created.id), "Delete");
        QVERIFY(settle([&] { return page.cards().size() == 1; }));

        // A failure shows in the banner until dismissed.
        QVERIFY(page.errorBanner()->isHidden());
        // The prompt was just deleted, so deleting the same id again is a simple way to get a real
        // failure.
        test::runSync(page.viewModel()->deletePrompt(created.id));
        QVERIFY(!page.errorBanner()->isHidden());
        pressButton(page.errorBanner()->findChild<SettingsContentButton *>());
        QVERIFY(page.errorBanner()->isHidden());
    }

    // Without a project the add sheet offers the global scope only and says
    // why; what it shows is what is stored.
    void promptSheetWithoutProject()
    {
        test::ProjectSettingsFixture f;
        f.openProject(std::nullopt);
        CustomPromptsView page(std::make_unique<CustomPromptsViewModel>(f.prompts, f.observer));
        page.resize(640, 760);
        page.show();
        QVERIFY(settle([&] { return !page.viewModel()->isLoading(); }));

        pressButton(page.addButton());
        PromptEditorSheet *sheet = page.presentedSheet();
        QVERIFY(sheet && sheet->scopeSwitch());
        QVERIFY(sheet->isGlobal());
        // The switch is shown but locked in its on position, so the user sees which scope applies
        // and cannot choose another.
        QVERIFY(sheet->scopeSwitch()->isChecked());
        QVERIFY(!sheet->scopeSwitch()->isEnabled());
        QVERIFY(sheet->noProjectNoteLabel());
        QCOMPARE(sheet->noProjectNoteLabel()->text(), PromptEditorSheet::noProjectNote());
        QStringList shown;
        // Hidden labels are collected too, so the project texts must be absent from the sheet and
        // not merely hidden.
        for (TextLabel *label : sheet->findChildren<TextLabel *>())
            shown << label->text();
        QVERIFY(shown.contains("Global Prompt"));
        QVERIFY(shown.contains("Available across all projects"));
        QVERIFY(!shown.contains("Project Prompt"));
        QVERIFY(!shown.contains("Only for current project"));
        QCOMPARE(test::saveScreenshots(sheet, "prompt-editor-no-project").size(), test::screenshotsPerView());

        typeProjectText(sheet->nameField()->lineEdit(), "Anywhere");
        sheet->contentEditor()->editor()->setPlainText("Be brief");
        pressButton(sheet->saveButton());
        QVERIFY(settle([&] { return page.cards().size() == 1; }));
        QVERIFY(page.viewModel()->prompts().first().isGlobal);
        // Asks the repository itself, past the view model, to prove that the scope shown is also
        // the scope stored.
        QCOMPARE(test::runSync(f.prompts->getGlobalPrompts()).size(), 1);

        // With a project the sheet starts in the project scope, choice open.
        f.openProject(QStringLiteral("/p/App"));
        // The page follows the project while it is open. The sheet takes its scope when it is
        // created, so the new path has to arrive before Add is pressed.
        QVERIFY(settle([&] { return page.viewModel()->currentProjectPath().has_value(); }));
        pressButton(page.addButton());
        sheet = page.presentedSheet();
        QVERIFY(sheet && !sheet->isGlobal() && sheet->scopeSwitch()->isEnabled());
        QVERIFY(!sheet->noProjectNoteLabel());
    }

    void memoryPage()
    {
        test::ProjectSettingsFixture f;
        ProjectMemoryView noProject(std::make_unique<MemoryViewModel>(f.memories, nullptr));
        QCOMPARE(noProject.contentState(), ProjectMemoryView::ContentState::empty);
        QCOMPARE(noProject.contentTexts(),
                 (QStringList{"No memories yet", "Create your first memory to store important context"}));
        // Creating a memory needs a project; without one the error takes the place of the empty
        // state until it is dismissed.
        test::runSync(noProject.viewModel()->createMemory("T", "C", {}));
        QCOMPARE(noProject.contentState(), ProjectMemoryView::ContentState::error);
        QCOMPARE(noProject.contentTexts().first(), QString("No project selected"));
        pressButton(noProject.dismissButton());
        QCOMPARE(noProject.contentState(), ProjectMemoryView::ContentState::empty);

        f.openProject(QStringLiteral("/p/App"));
        ProjectMemoryView page(std::make_unique<MemoryViewModel>(f.memories, f.observer));
        page.resize(640, 700);
        page.show();
        QVERIFY(settle([&] { return page.contentState() == ProjectMemoryView::ContentState::empty; }));

        pressButton(page.addButton());
        MemoryEditorSheet *sheet = page.presentedSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->titleField()->showsRequiredBorder());
        QVERIFY(!sheet->tagsField()->showsRequiredBorder());
        QVERIFY(!sheet->saveButton()->isEnabled());
        QCOMPARE(test::saveScreenshots(sheet, "memory-editor-new").size(), test::screenshotsPerView());
        typeProjectText(sheet->titleField()->lineEdit(), "Authentication");
        sheet->contentEditor()->editor()->setPlainText("Tokens are refreshed by the interceptor.");
        // Tags are split at commas and trimmed, and empty ones are dropped: the double comma adds
        // nothing, so three tags remain.
        typeProjectText(sheet->tagsField()->lineEdit(), "architecture, auth ,, api ");
        pressButton(sheet->saveButton());
        QVERIFY(settle([&] { return page.cards().size() == 1; }));
        const MemoryEntity memory = page.viewModel()->memories().first();
        QCOMPARE(memory.tags(), (QStringList{"architecture", "auth", "api"}));
        QWidget *card = page.card(memory.id);
        // The lambda is called on the spot, which lets the list be const.
        const QStringList chip = [&] {
            QStringList texts;
            for (auto *label : card->findChild<QWidget *>("tagChip")->findChildren<TextLabel *>())
                texts.append(label->text());
            return texts;
        }();
        // The card shows the first tag in capitals and only a number for the rest: three tags less
        // the one shown gives +2.
        QCOMPARE(chip, (QStringList{"ARCHITECTURE", "+2"}));

        chooseCardMenuEntry(card, "Edit");
        sheet = page.presentedSheet();
        // The editor gets the cleaned tags, joined with a comma and a space, and not the text as
        // it was typed.
        QCOMPARE(sheet->tagsField()->text(), QString("architecture, auth, api"));
        QCOMPARE(test::saveScreenshots(sheet, "memory-editor-edit").size(), test::screenshotsPerView());
        typeProjectText(sheet->titleField()->lineEdit(), "Auth");
        pressButton(sheet->saveButton());
        QVERIFY(settle([&] { return page.viewModel()->memories().first().title == "Auth"; }));
        // A second memory without tags puts both kinds of card on the screenshot, and leaves one
        // card after the deletion at the end.
        test::runSync(page.viewModel()->createMemory("Networking", "One session per client.", {}));
        QCOMPARE(test::saveScreenshots(&page, "memory-page").size(), test::screenshotsPerView());

        typeProjectText(page.searchField()->lineEdit(), "zzz");
        QCOMPARE(page.contentTexts(), QStringList{"No memories found"});
        pressButton(page.searchField()->clearButton());
        chooseCardMenuEntry(page.card(memory.id), "Delete");
        QVERIFY(settle([&] { return page.cards().size() == 1; }));
    }

    void codeIndexingScreenshot()
    {
        test::ProjectSettingsFixture f;
        const QString root = f.index.projectPath("Shot");
        f.writeSwiftFiles(root, 4);
        test::IndexFixture::writeFile(root + "/Legacy/Bridge.m", "int x;");
        // These two bytes are not valid UTF-8, so the file cannot be read as text and ends up as
        // failed. The length is given explicitly, so exactly two bytes are written.
        test::IndexFixture::writeFile(root + "/Broken.swift", QByteArray("\xff\xfe", 2));
        f.openProject(root);
        auto page = codeIndexingPage(f, f.observer);
        page->show();
        test::runSync(page->viewModel()->indexProject());
        // Written after the run, so that the reloaded list also holds a file that is not indexed
        // yet, next to indexed and failed ones.
        f.writeSwiftFiles(root, 1, "New");
        test::runSync(page->viewModel()->loadFiles());
        QCOMPARE(page->viewModel()->statCards().last().title, QString("Failed"));
        // The status chip, the card and the failed file's badge.
        QCOMPARE(shownTexts(page.get()).count("Failed"), 3);
        QVERIFY(page->findChild<QWidget *>("failureWarning"));
        QCOMPARE(test::saveScreenshots(page.get(), "code-indexing-page").size(), test::screenshotsPerView());
    }

    // A project chosen by hand, indexed from the page; a memory and a global
    // prompt added on their pages; the next chat request's system text holds both.
    void endToEnd()
    {
        test::ProjectSettingsFixture f;
        const QString root = f.index.projectPath("Chosen");
        f.writeSwiftFiles(root, 2);
        ax::LocalAccessibilityService accessibility;
        ax::LocalWorkspace workspace;
        test::VirtualClock clock;
        auto observer = std::make_shared<XcodeObserver>(accessibility, workspace, clock);
        // The path is set by hand before any page is built, so the pages find a project at once
        // without a running Xcode.
        observer->setProjectPathManually(root);

        auto indexing = codeIndexingPage(f, observer);
        indexing->show();
        pressButton(indexing->indexButton());
        // Compares the whole result and not only its kind, so both files must have been indexed.
        QVERIFY(settle([&] { return indexing->viewModel()->indexingResult() == IndexingResult::success(2); }));

        // This page and the prompts page are used without being shown; their buttons and sheets
        // work all the same.
        ProjectMemoryView memories(std::make_unique<MemoryViewModel>(f.memories, observer));
        pressButton(memories.addButton());
        typeProjectText(memories.presentedSheet()->titleField()->lineEdit(), "Style");
        memories.presentedSheet()->contentEditor()->editor()->setPlainText("Prefer value types.");
        pressButton(memories.presentedSheet()->saveButton());
        // Saving is asynchronous. The card's arrival is the sign that the memory is stored, which
        // the system text at the end relies on.
        QVERIFY(settle([&] { return memories.cards().size() == 1; }));

        CustomPromptsView prompts(std::make_unique<CustomPromptsViewModel>(f.prompts, observer));
        pressButton(prompts.addButton());
        typeProjectText(prompts.presentedSheet()->nameField()->lineEdit(), "Tone");
        prompts.presentedSheet()->contentEditor()->editor()->setPlainText("Answer briefly.");
        // Switches the new prompt from the project scope it starts with to global.
        pressButton(prompts.presentedSheet()->scopeSwitch());
        pressButton(prompts.presentedSheet()->saveButton());
        QVERIFY(settle([&] { return prompts.cards().size() == 1; }));

        auto promptSource = std::make_shared<PromptRepositoryAdapter>(*f.prompts);
        auto memorySource = std::make_shared<MemoryRepositoryAdapter>(*f.memories);
        // Only the prompt and memory sources are given; the other three are null, so the text is
        // built without them.
        SystemMessageBuilder builder(promptSource, memorySource, nullptr, nullptr, nullptr);
        // Uses the same root the observer was given, because the memory was stored for that
        // project.
        const QString system = test::runSync(builder.chatSystemText(root, std::nullopt, false));
        // On failure the whole system text is printed, which shows what was built in place of the
        // expected sentence.
        QVERIFY2(system.contains("Answer briefly."), qPrintable(system));
        QVERIFY2(system.contains("Prefer value types."), qPrintable(system));
    }
};

} // namespace project_settings_pages_test

// Widgets can only be created once a QApplication exists, hence the GUI form of the macro.
TANDRO_TEST_GUI_MAIN(project_settings_pages_test::ProjectSettingsPagesTest)
#include "tst_project_settings_pages.moc"
