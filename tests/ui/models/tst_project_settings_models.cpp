// Tests of the project pages' view models: indexed files, pages, filters, statuses, prompts and memories.
#include "ProjectSettingsFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/models/CodeIndexingListModel.h"
#include "ui/models/CustomPromptsViewModel.h"
#include "ui/models/IndexedFilesViewModel.h"
#include "ui/models/MemoryViewModel.h"
#include "ui/models/ProjectSettingsFormat.h"

#include "base/Async.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

namespace project_settings_models_test {

using namespace tandro;
using namespace tandro::ui;
using test::namesOf;
using test::settle;

namespace {

using Kind = FileIndexingStatus::Status::Kind;

// Checks the view models behind the project pages, first the pure functions that turn counts,
// languages, sizes and tags into text, then the models themselves. Those run against a fixture
// with real index databases, prompt and memory stores and a fake embedding server, and a project
// observer tells them which project is open. Opening a project starts a load in the background, so
// a test waits for the list to settle before it reads it, while direct calls are run to their end.
// Several tests read the store afterwards as well, so that the list shown and the data kept are
// both checked.
QStringList promptNames(const QList<PromptEntity> &prompts)
{
    QStringList names;
    for (const PromptEntity &prompt : prompts)
        names.append(prompt.name);
    return names;
}

QStringList memoryTitles(const QList<MemoryEntity> &memories)
{
    QStringList titles;
    for (const MemoryEntity &memory : memories)
        titles.append(memory.title);
    return titles;
}

// The real memory repository, counting the loads that reach it.
class CountingMemories final : public MemoryRepository {
public:
    // Shares ownership of the wrapped repository, so it stays alive as long as this wrapper.
    explicit CountingMemories(std::shared_ptr<MemoryRepository> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<MemoryEntity> createMemory(QString title, QString content, QStringList tags, QString path) override
    {
        return m_inner->createMemory(title, content, tags, path);
    }
    QCoro::Task<QList<MemoryEntity>> getMemories(QString projectPath) override
    {
        // Logged before the call is passed on, so a load counts even if it fails later.
        loads.append(projectPath);
        return m_inner->getMemories(projectPath);
    }
    QCoro::Task<void> updateMemory(QUuid id, std::optional<QString> title, std::optional<QString> content,
                                   std::optional<QStringList> tags) override
    {
        return m_inner->updateMemory(id, title, content, tags);
    }
    QCoro::Task<void> deleteMemory(QUuid id) override { return m_inner->deleteMemory(id); }

    // One entry for each load in the order they were asked for, repeats included. Creating,
    // updating and deleting add nothing.
    QStringList loads;

private:
    std::shared_ptr<MemoryRepository> m_inner;
};

} // namespace

// Qt Test runs the private slots in order, and one with a matching _data slot once per row. The
// tests that need stores or files build their own fixture, so no project or record carries over
// from one to the next.
class ProjectSettingsModelsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // --- The derived values of the code indexing page -----------------------

    void pageWindow_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("one page") << 1 << 1 << QList<int>{1};
        QTest::newRow("two pages") << 1 << 2 << QList<int>{1, 2};
        // The window holds at most five pages and keeps the current one in the middle where it
        // can; at page 1 it is pushed right to start at 1.
        QTest::newRow("six, first") << 1 << 6 << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("six, fourth") << 4 << 6 << QList<int>{2, 3, 4, 5, 6};
        // Centred on 6 it would run from 4 to 8. It is moved left until it ends at the last page,
        // which keeps it five wide.
        QTest::newRow("six, last") << 6 << 6 << QList<int>{2, 3, 4, 5, 6};
        QTest::newRow("ten, third") << 3 << 10 << QList<int>{1, 2, 3, 4, 5};
        // Away from both ends the window is the current page with two on each side: 5 gives 3 to
        // 7.
        QTest::newRow("ten, fifth") << 5 << 10 << QList<int>{3, 4, 5, 6, 7};
        QTest::newRow("ten, seventh") << 7 << 10 << QList<int>{5, 6, 7, 8, 9};
        QTest::newRow("ten, eighth") << 8 << 10 << QList<int>{6, 7, 8, 9, 10};
        // A page beyond the total gives the window of the last page, not an empty list.
        QTest::newRow("past the end") << 12 << 10 << QList<int>{6, 7, 8, 9, 10};
    }
    void pageWindow()
    {
        QFETCH(int, current);
        QFETCH(int, total);
        QFETCH(QList<int>, pages);
        // Qualified with ui, because inside the class the plain name finds this slot and not the
        // function under test.
        QCOMPARE(ui::pageWindow(current, total), pages);
    }

    // A page holds 50 files and a started page counts: 50 files fit on one, 51 need two. No files
    // still make one page, so the current page has a valid value.
    void pagination()
    {
        QCOMPARE(totalPages(0), 1);
        QCOMPARE(totalPages(50), 1);
        QCOMPARE(totalPages(51), 2);
        // The file count is beyond the range of a 32-bit int, while the page count, 3,000,000,000
        // / 50, fits into one.
        QCOMPARE(totalPages(3'000'000'000LL), 60'000'000);
    }

    void percentages_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("count");
        // The percentage is cut, not rounded: 2 of 3 is 66.67 and shows as 66, so 100 stands for a
        // finished run.
        QTest::newRow("two of three") << 2 << 3 << 66 << "2 / 3 files";
        QTest::newRow("done") << 7 << 7 << 100 << "7 / 7 files";
        // A total of zero gives 0 percent and must not lead to a division.
        QTest::newRow("nothing to do") << 0 << 0 << 0 << "0 / 0 files";
        QTest::newRow("one of three") << 1 << 3 << 33 << "1 / 3 files";
    }
    void percentages()
    {
        QFETCH(int, current);
        QFETCH(int, total);
        QFETCH(int, percent);
        QFETCH(QString, count);
        const IndexingProgress progress{current, total, QStringLiteral("A.swift")};
        QCOMPARE(indexingPercentage(progress), percent);
        QCOMPARE(indexingCountText(progress), count);
        // Without progress there is nothing to divide or count, so the bar stands at 0 and the
        // text says that the run is being prepared.
        QCOMPARE(indexingPercentage(std::nullopt), 0);
        QCOMPARE(indexingCountText(std::nullopt), QString("Preparing..."));
        // The singular is for exactly one; zero takes the plural.
        QCOMPARE(fileNoun(1), QString("file"));
        QCOMPARE(fileNoun(0), QString("files"));
    }

    void statusAndLanguageLooks_data()
    {
        QTest::addColumn<std::optional<QString>>("language");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("color");
        QTest::addColumn<QString>("capitalized");
        // The language's case does not matter on the way in, while the name shown has its own
        // fixed spelling.
        QTest::newRow("swift") << std::optional<QString>("SWIFT") << "swift" << int(SystemColor::orange) << "Swift";
        QTest::newRow("objc++") << std::optional<QString>("objective-c++")
                                << "chevron.left.forwardslash.chevron.right" << int(SystemColor::blue)
                                << "Objective-C++";
        QTest::newRow("c") << std::optional<QString>("c") << "doc.text" << int(SystemColor::secondary) << "C";
        QTest::newRow("c++") << std::optional<QString>("c++") << "doc.text" << int(SystemColor::secondary) << "C++";
        // The colour and the name take a language that is present, so -1 and the empty text are
        // fillers that are not compared.
        QTest::newRow("none") << std::optional<QString>() << "doc.text" << -1 << "";
    }
    void statusAndLanguageLooks()
    {
        QFETCH(std::optional<QString>, language);
        QFETCH(QString, icon);
        QFETCH(int, color);
        QFETCH(QString, capitalized);
        QCOMPARE(languageIcon(language), icon);
        if (language) {
            // Compared as int, which is also the type of the data column.
            QCOMPARE(int(languageColor(*language)), color);
            QCOMPARE(capitalizedLanguage(*language), capitalized);
        }
        QCOMPARE(statusLook(FileIndexingStatus::Status::failed("x")).label, QString("Failed"));
        QCOMPARE(int(statusLook(FileIndexingStatus::Status::failed("x")).color), int(SystemColor::orange));
        QCOMPARE(statusLook(FileIndexingStatus::Status::indexing()).label, QString("Indexing..."));
        QCOMPARE(int(statusLook(FileIndexingStatus::Status::indexed()).color), int(SystemColor::green));
        // The filter menu has an icon mapping of its own: C++ gets braces here, while languageIcon
        // gives the plain document for "c++".
        QCOMPARE(languageFilterIcon("C++"), QString("curlybraces"));
        QCOMPARE(languageFilterIcon("All"), QString("doc.text"));
    }

    void filtersAndLanguages()
    {
        // Languages as stored, in any case: one entry each, counted together.
        const LanguageCounts languages{{"swift", 2}, {"objective-c", 1}, {"OBJECTIVE-C", 1}};
        // "All" comes first and the languages follow in alphabetical order, each under its display
        // spelling.
        QCOMPARE(availableLanguages(languages), (QStringList{"All", "Objective-C", "Swift"}));
        QCOMPARE(availableLanguages({}), QStringList{"All"});
        // "All" returns the total passed in, 5, and not the sum of the counts, which is 4.
        QCOMPARE(languageCount(languages, "All", 5), 5);
        // The two spellings stored are added up: 1 + 1.
        QCOMPARE(languageCount(languages, "Objective-C", 5), 2);
        QCOMPARE(languageCount(languages, "Ruby", 5), 0);
        // Returns the spellings exactly as stored, so that a lookup by them finds the rows of
        // both.
        QCOMPARE(storedLanguages(languages, "Objective-C"), (QStringList{"objective-c", "OBJECTIVE-C"}));
        // No value means no restriction. An empty list could be read as a filter that nothing
        // passes.
        QCOMPARE(storedLanguages(languages, "All"), std::nullopt);
        QCOMPARE(statusFilterKind(CodeIndexingStatusFilter::all), std::nullopt);
        QCOMPARE(statusFilterKind(CodeIndexingStatusFilter::failed), Kind::failed);
        QCOMPARE(codeIndexingStatusFilterFromRaw("Not Indexed"), CodeIndexingStatusFilter::notIndexed);
        // The raw text must match in case as well; any other spelling gives no filter.
        QVERIFY(!codeIndexingStatusFilterFromRaw("not indexed"));
    }

    void formats()
    {
        QCOMPARE(fileSizeText(0), QString("Zero KB"));
        QCOMPARE(fileSizeText(812), QString("812 bytes"));
        // Sizes use steps of 1000. KB are shown whole, so 14.2 becomes 14, and MB keep one
        // decimal.
        QCOMPARE(fileSizeText(14'200), QString("14 KB"));
        QCOMPARE(fileSizeText(2'400'000), QString("2.4 MB"));
        // A fixed moment is passed in as now, so the results do not depend on when the test runs.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        QCOMPARE(relativeTimeText(now.addSecs(-300), now, RelativeUnitsStyle::abbreviated), QString("5 min. ago"));
        QCOMPARE(relativeTimeText(now.addSecs(-60), now, RelativeUnitsStyle::full), QString("1 minute ago"));
        QCOMPARE(relativeTimeText(now.addDays(-3), now, RelativeUnitsStyle::full), QString("3 days ago"));
    }

    void tagParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tags");
        // Each piece is trimmed, and pieces left empty between commas are dropped.
        QTest::newRow("spaces and empty pieces") << "architecture, auth ,, api " << QStringList{"architecture", "auth", "api"};
        QTest::newRow("blank") << " , ," << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        // Duplicates are kept, and a space inside a tag is part of it.
        QTest::newRow("duplicates and inner space") << "api, api,unit tests" << QStringList{"api", "api", "unit tests"};
        // Trimming covers tabs and wider Unicode spaces such as U+00A0 and U+2003, not just the
        // plain space.
        QTest::newRow("tabs and no-break space") << "\tapi\u00a0,\u2003ui" << QStringList{"api", "ui"};
        // A line feed is not trimmed, so it becomes part of the tag.
        QTest::newRow("line breaks stay") << "api\n, ui" << QStringList{"api\n", "ui"};
    }
    void tagParsing()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tags);
        QCOMPARE(parseMemoryTags(text), tags);
        // A stored tag holding a comma comes back as two.
        QCOMPARE(parseMemoryTags(joinMemoryTags({"a,b", "c"})), (QStringList{"a", "b", "c"}));
    }

    void promptSearch()
    {
        PromptEntity review = PromptEntity::make("Code Review", "Look for bugs", "development", std::nullopt, true, {});
        PromptEntity tests = PromptEntity::make("Tests", "Write unit tests", "Testing", std::nullopt, true, {});
        PromptEntity spaced = PromptEntity::make("NoSpace", "x", "Dev", std::nullopt, true, {});
        QVERIFY(promptMatchesSearch(review, "DEVELOPMENT")); // category, any case
        QVERIFY(promptMatchesSearch(tests, "unit"));          // content
        // The query is not trimmed: a single space is looked for as such and is found in "Code
        // Review".
        QVERIFY(promptMatchesSearch(review, " "));
        // Name, content and category hold no space here, so the same query finds nothing.
        QVERIFY(!promptMatchesSearch(spaced, " "));
        // An empty query lets the prompt through, which is how the unsearched list shows
        // everything.
        QVERIFY(promptMatchesSearch(spaced, ""));
    }

    // --- Indexed files view model against real index databases --------------

    void indexedFilesFollowProjectAndMerge()
    {
        test::ProjectSettingsFixture f;
        const QString a = f.index.projectPath("A");
        f.writeSwiftFiles(a, 2);
        // A third file of a type that is not indexed: the count below must be 2, not 3.
        test::IndexFixture::writeFile(a + "/Old.txt", "x");
        f.openProject(a);
        IndexedFilesViewModel vm(f.newIndexer(), f.index.coordinator, f.observer);
        QCOMPARE(vm.currentProjectPath(), std::optional<QString>(a));
        QVERIFY(settle([&] { return vm.statusCount(CodeIndexingStatusFilter::all) == 2; }));
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::notIndexed), 2);

        test::runSync(vm.indexProject());
        QCOMPARE(vm.indexingResult(), IndexingResult::success(2));
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::indexed), 2);
        // The awaited run can end before the flag has been updated, so a flag still set is given
        // time to drop.
        QVERIFY(!vm.isIndexing() || settle([&] { return !vm.isIndexing(); }));

        // A record whose file is gone stays listed as indexed; a new file on
        // disk follows the records.
        QFile::remove(a + "/Name0.swift");
        f.writeSwiftFiles(a, 1, "Late");
        test::runSync(vm.loadFiles());
        // Files without a record are appended after those that have one, so the new file is last.
        QCOMPARE(namesOf(vm.paginatedFiles()).last(), QString("Late0.swift"));
        // One of these two is the record whose file was just removed.
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::indexed), 2);

        // Project B: its own list; A's result of a slow load is not shown.
        const QString b = f.index.projectPath("B");
        f.writeSwiftFiles(b, 3, "B");
        // Three quick changes leave several loads under way. Whichever ends last, a result for A
        // must not replace the list of B, the project that is open now.
        f.openProject(b);
        f.openProject(a);
        f.openProject(b);
        // Every load asked for has ended: the list is B's.
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::all), 3);
        QCOMPARE(vm.paginatedFiles().size(), 3);
        QCOMPARE(vm.currentProjectPath(), std::optional<QString>(b));
    }

    // The code indexing page's list: its texts, pages, filters and search,
    // and the page put back within the count when files vanish.
    void codeIndexingListAndPages()
    {
        test::ProjectSettingsFixture f;
        // Without an observer there is never a project, which gives the texts and counts of an
        // empty page.
        IndexedFilesViewModel empty(f.newIndexer(), f.index.coordinator, nullptr);
        using Card = IndexedFilesViewModel::StatCard;
        QCOMPARE(empty.statCards(), (QList<Card>{{"doc.text", 0, "Total Files"},
                                                 {"checkmark.circle.fill", 0, "Indexed"},
                                                 {"circle", 0, "Not Indexed"}}));
        QCOMPARE(empty.resultCountTexts(), QStringList{"0 files"});
        QCOMPARE(empty.projectLineText(), QString("No project detected. Open a file in Xcode or choose the project folder in the chat window."));
        QCOMPARE(empty.emptyStateTexts(), (QStringList{"doc.text.magnifyingglass", "No files found",
                                                       "Click 'Index Project' to start indexing"}));
        QCOMPARE(empty.availableLanguages(), QStringList{"All"});
        // Even an empty list has one page, so the current page, 1, stays within range.
        QCOMPARE(empty.totalPages(), 1);

        // 51 files: two pages and the range text; Previous does nothing on page 1.
        const QString root = f.index.projectPath("Big");
        f.writeSwiftFiles(root, 51);
        f.openProject(root);
        IndexedFilesViewModel vm(f.newIndexer(), f.index.coordinator, f.observer);
        // Connected before the first load ends, and yet a single signal is expected after the page
        // change below. The first list is therefore not announced through this signal.
        QSignalSpy listChanges(&vm, &IndexedFilesViewModel::listChanged);
        QVERIFY(settle([&] { return vm.statusCount(CodeIndexingStatusFilter::all) == 51; }));
        QCOMPARE(vm.projectLineText(), "Project: " + root);
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::notIndexed), 51);
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::failed), 0);
        QCOMPARE(vm.statCards().size(), 3);
        QCOMPARE(vm.paginatedFiles().size(), 50);
        // The range text appears because the list needs more than one page; with a single page
        // just the count is shown.
        QCOMPARE(vm.resultCountTexts(), (QStringList{"51 files", "Showing 1-50"}));
        QCOMPARE(vm.pageNumbers(), (QList<int>{1, 2}));
        QVERIFY(!vm.showsPageEllipsis());
        QVERIFY(!vm.hasPreviousPage());
        vm.showPreviousPage();
        QCOMPARE(vm.listState().currentPage, 1);
        // The page changes at once; its rows follow.
        vm.showNextPage();
        QCOMPARE(vm.listState().currentPage, 2);
        QVERIFY(settle([&] { return listChanges.size() == 1; }));
        QCOMPARE(vm.paginatedFiles().size(), 1);
        // The last page starts at 51 and holds one file, so both ends of the range are the same.
        QCOMPARE(vm.resultCountTexts(), (QStringList{"51 files", "Showing 51-51"}));
        QVERIFY(vm.hasPreviousPage() && !vm.hasNextPage());
        // Already on the last page, so the call changes nothing.
        vm.showNextPage();
        QCOMPARE(vm.listState().currentPage, 2);
        vm.setCurrentPage(9); // kept within the count
        QCOMPARE(vm.listState().currentPage, 2);

        // A search returns to page 1; a query matching nothing quotes itself.
        // A search returns to page 1; a query matching nothing quotes itself.
        // Changes made faster than their pages arrive show only the last.
        const auto settled = [] { return test::spinUntilSpawnedTasksEnd(); };
        vm.setSearchText("Name5");
        // The page is reset when the text is set, before the new rows have arrived.
        QCOMPARE(vm.listState().currentPage, 1);
        QVERIFY(settled());
        QCOMPARE(vm.resultCountTexts(), QStringList{"2 files"}); // Name5, Name50
        // Two searches in a row: the answer to the first must not show up after the second has
        // been typed.
        vm.setSearchText("Name");
        vm.setSearchText("zzz");
        // The text quotes the query now set, even before its result has been read.
        QCOMPARE(vm.emptyStateTexts(),
                 (QStringList{"magnifyingglass", "No results for 'zzz'", "Try adjusting your search or filters"}));
        QVERIFY(settled());
        QCOMPARE(vm.filteredCount(), 0);
        vm.setSearchText({});
        QVERIFY(settled());
        QCOMPARE(vm.paginatedFiles().size(), 50);
        vm.selectStatusFilter(CodeIndexingStatusFilter::indexed);
        QVERIFY(settled());
        // Nothing has been indexed yet, so this filter leaves no file of the 51.
        QCOMPARE(vm.resultCountTexts(), QStringList{"0 files"});
        vm.selectStatusFilter(CodeIndexingStatusFilter::all);
        QVERIFY(settled());

        // Page 2, then files vanish: the page is put back within the count
        // before the new list is announced.
        vm.setCurrentPage(2);
        QVERIFY(settled());
        // Removes Name1 to Name50 and keeps Name0, which leaves one file and so a single page
        // while page 2 is selected.
        for (int i = 1; i < 51; ++i)
            QFile::remove(QStringLiteral("%1/Name%2.swift").arg(root).arg(i));
        int pageOnNewList = 0;
        // Reads the page inside the handler, at the moment of the signal. A check after the load
        // would not show whether the page was corrected in time.
        connect(&vm, &IndexedFilesViewModel::filesStatusChanged, this,
                [&] { pageOnNewList = vm.listState().currentPage; });
        test::runSync(vm.loadFiles());
        QCOMPARE(pageOnNewList, 1);
        QCOMPARE(vm.paginatedFiles().size(), 1);
        QCOMPARE(vm.resultCountTexts(), QStringList{"1 file"});

        // A search typed while a new list loads is read from the new list.
        f.writeSwiftFiles(root, 12, "More");
        // Started but not awaited, so the search on the next line arrives while the reload is
        // under way.
        spawn(vm.loadFiles(), "reload");
        vm.setSearchText("more1");
        QVERIFY(settled());
        // Name0 and the twelve new files, More0 to More11.
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::all), 13);
        QCOMPARE(vm.resultCountTexts(), QStringList{"3 files"}); // More1, More10, More11
        QCOMPARE(vm.listState().searchText, QString("more1"));
    }

    // Six pages and more: the page buttons are a window with an ellipsis
    // after it, and a language that vanishes from the list falls back to "All".
    void codeIndexingManyPagesAndLanguages()
    {
        test::ProjectSettingsFixture f;
        const QString root = f.index.projectPath("Huge");
        f.writeSwiftFiles(root, 301);
        test::IndexFixture::writeFile(root + "/Bridge.m", "int x;");
        f.openProject(root);
        IndexedFilesViewModel vm(f.newIndexer(), f.index.coordinator, f.observer);
        QVERIFY(settle([&] { return vm.statusCount(CodeIndexingStatusFilter::all) == 302; }));
        // 302 files at 50 a page fill six pages and start a seventh.
        QCOMPARE(vm.totalPages(), 7);
        // From page 1 the window is 1 to 5, so pages 6 and 7 remain beyond it.
        QVERIFY(vm.showsPageEllipsis());
        vm.setCurrentPage(5);
        QCOMPARE(vm.pageNumbers(), ui::pageWindow(5, 7));
        QCOMPARE(vm.availableLanguages(), (QStringList{"All", "Objective-C", "Swift"}));

        // The language counts cover the whole project, not just the rows of the page shown.
        QCOMPARE(vm.languageCount("Objective-C"), 1);
        QCOMPARE(vm.languageCount("All"), 302);
        vm.selectLanguage("Objective-C");
        QCOMPARE(vm.listState().currentPage, 1);
        QVERIFY(settle([&] { return vm.filteredCount() == 1; }));
        QCOMPARE(vm.resultCountTexts(), QStringList{"1 file"});
        QVERIFY(!vm.showsPageEllipsis());
        // Removes the last Objective-C file while that language is the selected filter.
        QFile::remove(root + "/Bridge.m");
        test::runSync(vm.loadFiles());
        // A filter for a language that is no longer listed could not be seen or undone in the
        // menu, so the reload drops it and shows the 301 Swift files.
        QCOMPARE(vm.listState().languageFilter, QString("All"));
        QCOMPARE(vm.resultCountTexts(), (QStringList{"301 files", "Showing 1-50"}));
    }

    void indexingResults()
    {
        test::ProjectSettingsFixture f;
        const QString root = f.index.projectPath("App");
        f.writeSwiftFiles(root, 3);
        // The bytes FF and FE never occur in valid UTF-8, so reading this file as text fails. The
        // length, 6, is given explicitly: two bytes and the four characters after them.
        test::IndexFixture::writeFile(root + "/Broken.swift", QByteArray("\xff\xfe bad", 6));
        f.openProject(root);
        IndexedFilesViewModel vm(f.newIndexer(), f.index.coordinator, f.observer);

        // Partial: three indexed, the file that is not UTF-8 fails and shows
        // as failed with its message.
        test::runSync(vm.indexProject());
        // The numbers are the files indexed and the files failed. A run that stored at least part
        // of its files gives a warning, not an error.
        QCOMPARE(vm.indexingResult(),
                 IndexingResult::warning(3, 1, "Some files failed during the embedding process. Check the file list "
                                               "for details."));
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::failed), 1);
        vm.selectStatusFilter(CodeIndexingStatusFilter::failed);
        QVERIFY(settle([&] { return vm.paginatedFiles().size() == 1; }));
        QCOMPARE(vm.paginatedFiles().first().fileName, QString("Broken.swift"));
        // The failure is kept with the file, so the list can show the reason next to it.
        QVERIFY(vm.paginatedFiles().first().errorMessage->startsWith("Failed to read file: "));

        // Complete failure: the backend refuses every batch.
        f.index.server.on("POST", test::indexEmbeddingsPath, test::FakeHttpServer::json(503, QJsonObject{{"detail", "down"}}));
        // Without the unreadable file the three failures below can come just from the server.
        QFile::remove(root + "/Broken.swift");
        test::runSync(vm.indexProject());
        QCOMPARE(vm.indexingResult(), IndexingResult::error(3, "Check your API key and network connection."));
        // These three were indexed by the first run. A new run takes them up again, and its
        // failure replaces their earlier status.
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::failed), 3);

        // No files, no project.
        const QString empty = f.index.projectPath("Empty");
        // The folder has to exist, so that the result is about missing files and not about an
        // invalid path.
        QDir().mkpath(empty);
        f.openProject(empty);
        test::runSync(vm.indexProject());
        QCOMPARE(vm.indexingResult(), IndexingResult::error(0, "No files found to index in this project"));
        IndexedFilesViewModel lost(f.newIndexer(), f.index.coordinator, nullptr);
        test::runSync(lost.indexProject());
        QCOMPARE(lost.indexingResult(), IndexingResult::error(0, IndexedFilesViewModel::noProjectMessage()));
        // Loading without a project ends with an empty list and does not fail.
        test::runSync(lost.loadFiles());
        QCOMPARE(lost.statusCount(CodeIndexingStatusFilter::all), 0);
        QVERIFY(lost.paginatedFiles().isEmpty());
    }

    void oneRunPerProjectAcrossIndexers()
    {
        test::ProjectSettingsFixture f;
        const QString root = f.index.projectPath("App");
        f.writeSwiftFiles(root, 12);
        f.openProject(root);
        IndexedFilesViewModel vm(f.newIndexer(), f.index.coordinator, f.observer);
        // Another indexer (the chat's automatic one) is running on the project.
        std::shared_ptr<EmbeddingService> other = f.newIndexer();
        // The task below writes here through a pointer, so the test has to see it set before this
        // variable goes out of scope.
        bool otherDone = false;
        // The lambda captures nothing and gets all it needs as parameters, which a coroutine
        // copies into its own frame. The service thus stays alive for the whole run.
        auto otherRun = [](std::shared_ptr<EmbeddingService> service, QString path, bool *done) -> QCoro::Task<void> {
            auto run = service->indexProject(path, {});
            co_await std::move(run);
            *done = true;
        };
        spawn(otherRun(other, root, &otherDone), "other");
        // The run has begun by the time spawn returns, so the next call does meet a project that
        // is in use.
        QVERIFY(other->isIndexing());
        test::runSync(vm.indexProject());
        // The two indexers are separate objects; what they share is the coordinator, which lets
        // one run at a time work on a project. The second is turned away with nothing counted.
        QCOMPARE(vm.indexingResult(), IndexingResult::error(0, "Indexing is already in progress"));
        QVERIFY(settle([&] { return otherDone; }));
        // The other run's records show at the next load; this view model's
        // flag never moved.
        test::runSync(vm.loadFiles());
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::indexed), 12);
        QVERIFY(!vm.isIndexing());
        // The project is free again, so the same call is now accepted. All twelve files count,
        // though the other run had already stored them.
        test::runSync(vm.indexProject());
        QCOMPARE(vm.indexingResult(), IndexingResult::success(12));
    }

    void reloadFailureAfterIndexingIsReported()
    {
        test::ProjectSettingsFixture f;
        const QString root = f.index.projectPath("Gone");
        f.writeSwiftFiles(root, 2);
        // The folder goes away while the backend answers: the files are stored,
        // but the list can no longer be read.
        f.index.server.on("POST", test::indexEmbeddingsPath, [root](const test::RecordedRequest &request) {
            // Moved aside rather than deleted: the secrets sweep reads it later.
            QDir().rename(root, root + QStringLiteral(".gone"));
            // The answer is still a good one, so both files are stored although their folder has
            // just moved.
            return test::letterEmbeddings(request);
        });
        f.openProject(root);
        IndexedFilesViewModel vm(f.newIndexer(), f.index.coordinator, f.observer);
        test::runSync(vm.indexProject());
        // The files did reach the index, so the result is a warning that keeps their count and
        // adds the reason why the list could not be read.
        QCOMPARE(vm.indexingResult().kind, IndexingResult::Kind::warning);
        QCOMPARE(vm.indexingResult().indexed, 2);
        QVERIFY(vm.indexingResult().message.contains("Invalid project path"));
    }

    void clearIndexUsesTheCurrentProject()
    {
        test::ProjectSettingsFixture f;
        const QString a = f.index.projectPath("A");
        const QString b = f.index.projectPath("B");
        f.writeSwiftFiles(a, 2);
        f.writeSwiftFiles(b, 2);
        f.openProject(a);
        IndexedFilesViewModel vm(f.newIndexer(), f.index.coordinator, f.observer);
        // Both projects are indexed through the same view model, first A and then B, so a clear
        // that held on to the first path would hit A.
        test::runSync(vm.indexProject());
        f.openProject(b);
        test::runSync(vm.indexProject());
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::indexed), 2);

        test::runSync(vm.clearIndex());
        // The records are gone but the files are still on disk, so they are listed again as not
        // indexed.
        QCOMPARE(vm.statusCount(CodeIndexingStatusFilter::notIndexed), 2);
        // Opens A's database directly, past the view model, to show that its two records survived
        // the clearing of B.
        EmbeddingRepositoryImpl repositoryA(f.index.coordinator->switchToProject(a));
        QCOMPARE(test::runSync(repositoryA.getFileCount()), 2);
    }

    // --- Custom prompts view model against the real store --------------------

    void promptsFollowScope()
    {
        test::ProjectSettingsFixture f;
        // A global prompt has no project path. The next two belong to one project each, and just
        // one of them may show up for A.
        test::runSync(f.prompts->createPrompt("Global", "g", "A", std::nullopt, true));
        test::runSync(f.prompts->createPrompt("Mine", "m", "B", QStringLiteral("/p/A"), false));
        test::runSync(f.prompts->createPrompt("Theirs", "t", "B", QStringLiteral("/p/B"), false));

        // With no observer the list holds the global prompts alone.
        CustomPromptsViewModel noProject(f.prompts, nullptr);
        QVERIFY(settle([&] { return !noProject.isLoading() && !noProject.prompts().isEmpty(); }));
        QCOMPARE(promptNames(noProject.prompts()), QStringList{"Global"});

        f.openProject(QStringLiteral("/p/A"));
        CustomPromptsViewModel vm(f.prompts, f.observer);
        QVERIFY(settle([&] { return vm.prompts().size() == 2; }));
        // Global prompts and those of the open project are listed together; the one of B is left
        // out.
        QCOMPARE(promptNames(vm.prompts()), (QStringList{"Global", "Mine"}));

        // Created and duplicated prompts go to the end; the copy is named so.
        test::runSync(vm.createPrompt("Another", "a", "A", false));
        // The copy gets the suffix "(Copy)", which tells it apart from its source in the list.
        test::runSync(vm.duplicatePrompt(vm.prompts().first()));
        QCOMPARE(promptNames(vm.prompts()), (QStringList{"Global", "Mine", "Another", "Global (Copy)"}));
        // An empty name is refused with a message of the view model's own.
        test::runSync(vm.createPrompt("", "a", "A", false));
        QCOMPARE(vm.errorMessage(), std::optional<QString>("Name and content cannot be empty"));

        // Twice active: as before, in the list and in the store.
        const QUuid mine = vm.prompts()[1].id;
        test::runSync(vm.toggleActive(mine));
        QVERIFY(!vm.prompts()[1].isActive);
        test::runSync(vm.toggleActive(mine));
        QVERIFY(vm.prompts()[1].isActive);
        // The list could look right while the store was not, so the stored prompts are read as
        // well.
        for (const PromptEntity &stored : test::runSync(f.prompts->getProjectPrompts("/p/A", false)))
            QVERIFY(stored.isActive);

        // Another project reloads; a missing id names the failure.
        f.openProject(QStringLiteral("/p/B"));
        // The observer's change starts a reload in the background, so the prompt of B has to be
        // waited for.
        QVERIFY(settle([&] { return promptNames(vm.prompts()).contains("Theirs"); }));
        // A new random id matches no prompt. The message joins the action that failed with the
        // store's own reason.
        test::runSync(vm.deletePrompt(QUuid::createUuid()));
        QCOMPARE(vm.errorMessage(), std::optional<QString>("Failed to delete prompt: Prompt not found"));
    }

    void promptsWithoutProjectStayGlobal()
    {
        test::ProjectSettingsFixture f;
        // Here an observer exists but reports no project, which must behave like having none.
        f.openProject(std::nullopt);
        CustomPromptsViewModel vm(f.prompts, f.observer);
        QVERIFY(settle([&] { return !vm.isLoading(); }));
        // A "project" prompt with no project is stored under no scope at all:
        // neither for no project nor, silently, as a global one.
        test::runSync(vm.createPrompt("Lonely", "x", "General", false));
        QCOMPARE(vm.errorMessage(), std::optional<QString>("No project selected"));
        // The refused prompt must not stay in the list either.
        QVERIFY(vm.prompts().isEmpty());
        QVERIFY(test::runSync(f.prompts->getGlobalPrompts()).isEmpty());
        vm.clearErrorMessage();
        // The same prompt is accepted once it is meant to be global, since that scope needs no
        // project.
        test::runSync(vm.createPrompt("Lonely", "x", "General", true));
        QVERIFY(vm.prompts().first().isGlobal);
        QCOMPARE(promptNames(test::runSync(f.prompts->getGlobalPrompts())), QStringList{"Lonely"});
        // Turning a global prompt into a project prompt needs a project to attach it to, so the
        // switch is refused.
        test::runSync(vm.toggleScope(vm.prompts().first().id));
        QCOMPARE(vm.errorMessage(), std::optional<QString>("No project selected"));
        // The stored prompt keeps its scope: the refusal comes without a half-made change.
        QVERIFY(test::runSync(f.prompts->getGlobalPrompts()).first().isGlobal);
        vm.clearErrorMessage();
        QVERIFY(!vm.errorMessage());
    }

    // --- Memory view model against the real store ---------------------------

    void memoriesFollowDistinctPaths()
    {
        test::ProjectSettingsFixture f;
        auto counting = std::make_shared<CountingMemories>(f.memories);
        f.openProject(QStringLiteral("/p/A"));
        MemoryViewModel vm(counting, f.observer);
        // The same path is reported a thousand times more. A load starts when the path differs
        // from the last one, so a single load is logged.
        for (int i = 0; i < 1000; ++i)
            f.openProject(QStringLiteral("/p/A"));
        QVERIFY(settle([&] { return !vm.isLoading(); }));
        QCOMPARE(counting->loads, QStringList{"/p/A"});
        // A → none → A loads A again (none empties the list at once).
        f.openProject(std::nullopt);
        f.openProject(QStringLiteral("/p/A"));
        // Two loads in all: the change to no project adds none, but it makes the following A count
        // as a new path.
        QVERIFY(settle([&] { return counting->loads.size() == 2; }));
    }

    void memoryOperations()
    {
        test::ProjectSettingsFixture f;
        // With no project there is no path to store a memory under, so creating one is refused.
        MemoryViewModel none(f.memories, nullptr);
        test::runSync(none.createMemory("T", "C", {}));
        QCOMPARE(none.errorMessage(), std::optional<QString>("No project selected"));

        // Written to the store before the view model exists, so it has to come from the first
        // load.
        test::runSync(f.memories->createMemory("Stored", "old text", {"api"}, "/p/A"));
        f.openProject(QStringLiteral("/p/A"));
        MemoryViewModel vm(f.memories, f.observer);
        QVERIFY(settle([&] { return vm.memories().size() == 1; }));

        test::runSync(vm.createMemory("", "C", {}));
        QCOMPARE(vm.errorMessage(), std::optional<QString>("Title and content cannot be empty"));
        // A title of spaces is not empty and is accepted as typed. Just the zero-length title
        // above is refused.
        test::runSync(vm.createMemory("   ", "Auth uses tokens", {"auth", "api"}));
        QCOMPARE(memoryTitles(vm.memories()), (QStringList{"Stored", "   "}));
        QVERIFY(!vm.errorMessage()); // a success clears the page's error

        // Search over title, then content; the tag filter is exact.
        vm.setSearchQuery("TOKENS");
        // The title does not match, but the content "Auth uses tokens" does, in any case.
        QCOMPARE(memoryTitles(vm.filteredMemories()), QStringList{"   "});
        // The query is not trimmed: the space is found in the content "old text" and in the title
        // made of spaces.
        vm.setSearchQuery(" ");
        QCOMPARE(memoryTitles(vm.filteredMemories()), (QStringList{"Stored", "   "}));
        vm.setSearchQuery({});
        // Unlike the search, the tag filter respects case, so "API" does not find "api".
        vm.setSelectedTag(QStringLiteral("API"));
        QVERIFY(vm.filteredMemories().isEmpty());
        vm.setSelectedTag(QStringLiteral("api"));
        // Both memories carry this tag, one of them next to "auth".
        QCOMPARE(vm.filteredMemories().size(), 2);
        vm.setSelectedTag(std::nullopt);

        const QUuid stored = vm.memories().first().id;
        // An argument without a value leaves its field alone, so the content stays, while the tags
        // given replace the old ones.
        test::runSync(vm.updateMemory(stored, "Renamed", std::nullopt, QStringList{"x"}));
        QCOMPARE(vm.memories().first().title, QString("Renamed"));
        QCOMPARE(vm.memories().first().content, QString("old text"));
        QCOMPARE(vm.memories().first().tags(), QStringList{"x"});
        test::runSync(vm.deleteMemory(QUuid::createUuid()));
        QCOMPARE(vm.errorMessage(), std::optional<QString>("Failed to delete memory: Memory not found"));
        test::runSync(vm.deleteMemory(stored));
        QCOMPARE(vm.memories().size(), 1);
        // The failed deletion just before left a message, and the successful one removes it.
        QVERIFY(!vm.errorMessage());
    }
};

} // namespace project_settings_models_test

TANDRO_TEST_MAIN(project_settings_models_test::ProjectSettingsModelsTest)
#include "tst_project_settings_models.moc"
