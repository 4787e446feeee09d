// The settings page's file list kept in a file of its own and read a page at
// a time: the same rows as the whole list worked out at once, its filters and
// search, its pages, and a build that is stopped or whose walk fails.

#include "IndexTestSupport.h"
#include "index/EmbeddingService.h"
#include "index/FileListing.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QTest>

using namespace tandro;
using test::IndexFixture;
using test::namesOf;

namespace file_listing_test {
namespace {

using Kind = FileIndexingStatus::Status::Kind;

// A project with indexed, failed and new files, names beyond ASCII among them.
struct ListedProject {
    // Members are built in this order, and root and service both read f, so f has to stay first.
    IndexFixture f;
    QString root = f.projectPath();
    EmbeddingService service{f.api, f.coordinator};
    QList<IndexingError> errors;

    // Leaves five listable files in three states: Äpfel.swift, Bridge.m and the header are
    // indexed, Broken.swift failed and New.swift is not indexed yet. The tests' counts rest on
    // exactly this set, so a file added here changes them.
    ListedProject()
    {
        IndexFixture::writeFile(root + "/Sources/Äpfel.swift", "a");
        IndexFixture::writeFile(root + "/Sources/Bridge.m", "b");
        // A lone 0xff byte is not valid UTF-8 in any position, which makes this the file that
        // fails.
        IndexFixture::writeFile(root + "/Legacy/Broken.swift", QByteArray("\xff"));
        // A line feed and a right-to-left override are legal in a file name, so the listing has to
        // carry both through unchanged.
        IndexFixture::writeFile(root + "/Legacy/Line\nFeed\u202e.h", "c");
        try {
            test::runSync(service.indexProject(root, {}));
        } catch (const EmbeddingError &) { // Expected: Broken.swift fails the run in part.
        }
        // Written after the run, so the walk finds it on disk while the index has no row for it.
        IndexFixture::writeFile(root + "/Sources/New.swift", "d");
        IndexFixture::writeFile(root + "/README.txt", "not listed");
        // Taken before the two errors below are appended, so the run's own error for Broken.swift
        // stays ahead of the "later" one.
        errors = service.indexingErrors();
        // A second error for a path: the first one's message shows. An error
        // for a file not listed marks nothing.
        errors.append(IndexingError{QUuid::createUuid(), root + "/Legacy/Broken.swift", "Broken.swift", "later",
                                    QDateTime::currentDateTimeUtc()});
        errors.append(IndexingError{QUuid::createUuid(), root + "/Gone.swift", "Gone.swift", "gone",
                                    QDateTime::currentDateTimeUtc()});
    }

    // Joins the three sources of a listing: the rows of the index, the files a walk of the folder
    // visits now, and the errors collected above. The default token can never be stopped, and what
    // the build throws reaches the caller through runSync.
    std::shared_ptr<FileListing> build(std::stop_token stop = {})
    {
        return test::runSync(FileListing::build(f.coordinator->switchToProject(root),
                                                service.indexableFilesVisit(root), errors, stop));
    }
};

} // namespace

class FileListingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void holdsTheRowsOfTheWholeList()
    {
        ListedProject p;
        const std::shared_ptr<FileListing> listing = p.build();
        // Switching to the same path again returns the cached database, so both ways of making the
        // list read the same rows.
        EmbeddingRepositoryImpl repository(p.f.coordinator->switchToProject(p.root));
        const QList<FileIndexingStatus> whole = fileIndexingStatuses(
            test::runSync(repository.getFileListing()), p.service.findIndexableFiles(p.root), p.errors);
        QCOMPARE(whole.size(), 5);

        // Read two to a page, the pages put together are the whole list.
        QList<FileIndexingStatus> paged;
        // Five rows at two to a page make pages of 2, 2 and 1, and the count stays 5 on each of
        // them.
        for (int page = 1; page <= 3; ++page) {
            FileListing::Query query;
            query.page = page;
            query.perPage = 2;
            const FileListing::Page read = test::runSync(FileListing::page(listing, query));
            QCOMPARE(read.count, 5);
            QCOMPARE(read.page, page);
            paged.append(read.rows);
        }
        // Compares the order as well as the rows, so a row repeated or skipped at a page edge
        // shows up here.
        QCOMPARE(paged, whole);
        QCOMPARE(paged.first().status.kind, Kind::indexed);

        const FileListing::Summary &summary = listing->summary();
        QCOMPARE(summary.total, 5);
        QCOMPARE(summary.indexed, 3);
        QCOMPARE(summary.notIndexed, 1);
        QCOMPARE(summary.failed, 1);
        // Sorted in a copy, because the order of the languages is not part of what is checked.
        QList<std::pair<QString, qint64>> languages = summary.languages;
        std::sort(languages.begin(), languages.end());
        // Failed and new files count towards their language too: swift is Äpfel, Broken and New,
        // objective-c is Bridge.m and the header.
        QCOMPARE(languages, (QList<std::pair<QString, qint64>>{{"objective-c", 2}, {"swift", 3}}));
    }

    void filtersAndPages_data()
    {
        // An empty optional means no filter, for the status as for the languages.
        QTest::addColumn<std::optional<Kind>>("status");
        QTest::addColumn<std::optional<QStringList>>("languages");
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("page");
        // The count is of all rows that match, not of those on the page read.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("pageRead");
        QTest::addColumn<QStringList>("names");
        const std::optional<Kind> any;
        const std::optional<QStringList> anyLanguage;
        QTest::newRow("failed") << std::optional(Kind::failed) << anyLanguage << "" << 1 << qint64(1) << 1
                                << QStringList{"Broken.swift"};
        QTest::newRow("not indexed") << std::optional(Kind::notIndexed) << anyLanguage << "" << 1 << qint64(1) << 1
                                     << QStringList{"New.swift"};
        // Case is ignored beyond ASCII, in the name or the path.
        QTest::newRow("search beyond ASCII") << any << anyLanguage << "äPFEL" << 1 << qint64(1) << 1
                                             << QStringList{"Äpfel.swift"};
        QTest::newRow("search in the path") << any << anyLanguage << "legacy" << 1 << qint64(2) << 1
                                            << QStringList{"Broken.swift", "Line\nFeed\u202e.h"};
        QTest::newRow("search with a line feed") << any << anyLanguage << "e\nf" << 1 << qint64(1) << 1
                                                 << QStringList{"Line\nFeed\u202e.h"};
        // In an SQL LIKE pattern "%" would match all five files. Taken as plain text it matches
        // none, as no path here contains it.
        QTest::newRow("search is no pattern") << any << anyLanguage << "%" << 1 << qint64(0) << 1 << QStringList{};
        // The .h file is listed as objective-c, so this filter finds it along with Bridge.m.
        QTest::newRow("language") << any << std::optional(QStringList{"objective-c"}) << "" << 1 << qint64(2) << 1
                                  << QStringList{"Bridge.m", "Line\nFeed\u202e.h"};
        // A list that is present but empty lets no language through, unlike the absent list of the
        // other rows, which lets all through.
        QTest::newRow("no language") << any << std::optional(QStringList{}) << "" << 1 << qint64(0) << 1
                                     << QStringList{};
        // Each filter drops something: New.swift is not indexed, Bridge.m is another language and
        // Broken.swift lies outside Sources. Naming swift twice does not count Äpfel.swift twice.
        QTest::newRow("all filters") << std::optional(Kind::indexed) << std::optional(QStringList{"swift", "SWIFT"})
                                     << "SOURCES" << 1 << qint64(1) << 1 << QStringList{"Äpfel.swift"};
        // A page past the end reads the last one; a page below 1 the first.
        QTest::newRow("past the end") << any << anyLanguage << "/sources/" << 9 << qint64(3) << 2
                                      << QStringList{"New.swift"};
        QTest::newRow("before the start") << std::optional(Kind::failed) << anyLanguage << "" << -4 << qint64(1) << 1
                                          << QStringList{"Broken.swift"};
    }
    void filtersAndPages()
    {
        QFETCH(std::optional<Kind>, status);
        QFETCH(std::optional<QStringList>, languages);
        QFETCH(QString, search);
        QFETCH(int, page);
        ListedProject p;
        const std::shared_ptr<FileListing> listing = p.build();
        // Two rows to a page: "/sources/" matches three files, so there are two pages, and asking
        // for page 9 reads page 2 with its single row.
        FileListing::Query query{status, languages, search, page, 2};
        const FileListing::Page read = test::runSync(FileListing::page(listing, query));
        QTEST(read.count, "count");
        QTEST(read.page, "pageRead");
        QStringList names = namesOf(read.rows);
        // The expected names are written in sorted order, so these rows test which files match and
        // leave the listing's own order to the test above.
        std::sort(names.begin(), names.end());
        QTEST(names, "names");
    }

    void aStoppedOrFailedBuildThrows()
    {
        ListedProject p;
        std::stop_source stop;
        // Stopped before the build begins, so it has to notice a request that is already there.
        stop.request_stop();
        QVERIFY_THROWS_EXCEPTION(CancelledError, p.build(stop.get_token()));

        // A walk stopped halfway ends the build there too.
        std::stop_source halfway;
        int visited = 0;
        const FileListing::Walk walk = [&](const std::function<bool(const QString &)> &visit) {
            // The walk goes on only while visit returns true. The first two calls do, the second
            // then requests the stop, and the third has to return false, which leaves visited at
            // 2. A visitor that ignored the token would let it reach 10.
            for (int i = 0; i < 10 && visit(p.root + "/Sources/Bridge.m"); ++i)
                if (++visited == 2)
                    halfway.request_stop();
        };
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::runSync(FileListing::build(
                                                     p.f.coordinator->switchToProject(p.root), walk, {},
                                                     halfway.get_token())));
        QCOMPARE(visited, 2);

        // The index files lie in Indexes beside the project folder, not in it, so the database is
        // still there and it is the walk that fails.
        QDir(p.root).removeRecursively();
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, p.build());
    }
};

} // namespace file_listing_test

TANDRO_TEST_MAIN(file_listing_test::FileListingTest)
#include "tst_file_listing.moc"
