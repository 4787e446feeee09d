// Indexing a project folder against the fake backend: the walk's rules, the
// batches, every failure path, the metadata row and the settings page's rows.

#include "IndexTestSupport.h"
#include "index/EmbeddingService.h"
#include "base/ProjectRoot.h"
#include "support/TestFolder.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace tandro;
using test::FakeHttpServer;
using test::IndexFixture;

namespace project_indexing_test {
namespace {

// Runs one indexing to its end and turns either result into a string, so a test checks success and
// failure with the same comparison. The empty braces pass a stop token without a stop source, so
// this run cannot be cancelled.
QString indexingOutcome(EmbeddingService &service, const QString &projectPath)
{
    try {
        test::runSync(service.indexProject(projectPath, {}));
        return QStringLiteral("success");
    } catch (const std::exception &e) {
        return errorMessage(e);
    }
}

// The run's outcome, as indexingOutcome gives it, set into *out when the run
// ends, for a test that acts while it runs.
QCoro::Task<void> indexInBackground(EmbeddingService *service, QString path, std::stop_token stop,
                                    std::optional<QString> *out)
{
    // Both branches set *out, so a test waiting for it to hold a value also wakes when the run
    // throws. The path and the token are taken by value and live in the coroutine; the service and
    // *out are plain pointers, which the caller must keep alive until the run has ended.
    try {
        co_await service->indexProject(path, stop);
        *out = QStringLiteral("success");
    } catch (const std::exception &e) {
        *out = errorMessage(e);
    }
}

// Gives the errors in the order the service holds them, so a comparison also checks that order.
// The root is cut from each path because it differs from one test folder to the next.
QStringList errorLines(const EmbeddingService &service, const QString &root)
{
    QStringList lines;
    for (const IndexingError &error : service.indexingErrors())
        lines.append(QString(error.filePath).remove(root + "/") + ": " + error.errorMessage);
    return lines;
}

// 23 indexable files in three folders.
void writeTwentyThree(const QString &root)
{
    // File 13 becomes Sources/Part1/File13.swift with the content "let abc13". The number is
    // padded to two digits in the name, so name order equals number order, but not in the content.
    // Part0 and Part1 get ten files each, Part2 gets three.
    for (int i = 0; i < 23; ++i)
        IndexFixture::writeFile(QStringLiteral("%1/Sources/Part%2/File%3.swift").arg(root).arg(i / 10).arg(i, 2, 10,
                                                                                                        QChar('0')),
                                QByteArray("let abc") + QByteArray::number(i));
}

} // namespace

// Each test builds its own fixture with a project folder, a fake server and a coordinator, and
// creates the service after it, so that the service is destroyed first. Unless a test installs
// another answer, the server returns vectors that count the letters a, b, c and d of each text:
// "let abc3" gives {1, 1, 1, 0}. The step hook of ProjectRoot is shared by the whole process, so a
// test that sets it has to clear it again.
class ProjectIndexingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each path stands for one rule, and the file contents are all the same, so that only the path
    // can decide.
    void walkRules()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        for (const char *path : {"App/View.swift", "App/Model.SWIFT", "App/Bridge.mm", "App/Bridge.h", "App/Legacy.m",
                                 "Sources/PodsBridge.swift", ".github/workflows/Check.swift", "Pods/X/Y.swift",
                                 "App.xcodeproj/Z.swift", "notes.txt", ".hidden/Secret.swift"})
            IndexFixture::writeFile(root + "/" + path, "let a = 1");
        EmbeddingService service(f.api, f.coordinator);
        QStringList relative;
        for (const QString &path : service.findIndexableFiles(root))
            relative.append(QString(path).remove(root + "/"));
        // Sorted because this test is about which files are found; the order of the walk is
        // checked by the batches below. The dot sorts before the letters, which puts .hidden
        // first.
        relative.sort();
        // The extension is compared with its case, so Model.SWIFT is left out, and so is
        // Bridge.mm, although .m and .h are taken. A dot folder is not skipped as such: .hidden is
        // walked while .github is not. PodsBridge.swift is left out although it lies in no folder
        // named Pods.
        QCOMPARE(relative, (QStringList{".hidden/Secret.swift", "App/Bridge.h", "App/Legacy.m", "App/View.swift"}));
        // A root that does not exist is an error, not an empty list, so it cannot be mistaken for
        // a project without source files.
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, service.findIndexableFiles(root + "/missing"));
    }

    // The walk descends by folder descriptors: a folder swapped for a link
    // leading out just before the walk enters it is skipped, so nothing of
    // the outside folder is listed for indexing.
    void aFolderSwappedForALinkIsNotFollowed()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        test::TestFolder outside;
        IndexFixture::writeFile(root + "/Sources/Kept.swift", "let a = 1");
        IndexFixture::writeFile(root + "/Top.swift", "let b = 2");
        IndexFixture::writeFile(outside.path() + "/Secret.swift", "let key = 3");
        const QString sources = root + "/Sources";
        // The hook is called as the walk is about to enter a folder. The check for a link makes
        // the swap happen once: a second call for Sources would otherwise rename the link itself.
        ProjectRoot::setStepHookForTesting([&](const char *step, const QString &path) {
            if (qstrcmp(step, "walk") != 0 || path != QLatin1String("Sources") || QFileInfo(sources).isSymLink())
                return;
            QDir(root).rename(QStringLiteral("Sources"), QStringLiteral("Moved"));
            QFile::link(outside.path(), sources);
        });
        EmbeddingService service(f.api, f.coordinator);
        const QStringList found = service.findIndexableFiles(root);
        // The hook holds references to locals of this test, so it must be gone before they are.
        ProjectRoot::setStepHookForTesting({});
        // Proves that the hook ran and the swap took place; otherwise the list below would say
        // nothing about links.
        QVERIFY(QFileInfo(sources).isSymLink());
        // Secret.swift is missing because the link is not followed, and Kept.swift because it now
        // lies in Moved, which the walk does not report.
        QCOMPARE(found, QStringList{root + "/Top.swift"});
    }

    // Follows one full run and then a second one over a changed folder. The 23 files make two full
    // batches and a rest of three, so both the batch limit and the last, shorter batch are
    // covered.
    void batchesOfTenInWalkOrder()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        writeTwentyThree(root);
        EmbeddingService service(f.api, f.coordinator);
        // The spies have to be connected before the run starts, since they record only what is
        // emitted afterwards.
        QSignalSpy progress(&service, &EmbeddingService::progressChanged);
        QSignalSpy busy(&service, &EmbeddingService::isIndexingChanged);
        QCOMPARE(indexingOutcome(service, root), QString("success"));

        const auto requests = f.embeddingRequests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(test::embeddedTexts(requests[0]).size(), 10);
        QCOMPARE(test::embeddedTexts(requests[1]).size(), 10);
        // The last three texts are those of files 20 to 22, so the batches follow the names across
        // the folders and the rest is sent in a request of its own.
        QCOMPARE(test::embeddedTexts(requests[2]), (QStringList{"let abc20", "let abc21", "let abc22"}));
        QCOMPARE(test::embeddedTexts(requests[0]).first(), QString("let abc0"));
        QVERIFY(!requests[0].json().contains("model"));
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer access"));

        QCOMPARE(progress.size(), 4); // one report per batch, then cleared
        QVERIFY(!service.progress());
        // One change to busy at the start and one back at the end; a change per batch would give
        // more.
        QCOMPARE(busy.size(), 2);
        QVERIFY(!service.isIndexing());
        // Indexing a project also makes it the coordinator's current one.
        QCOMPARE(*f.coordinator->currentProjectPath(), root);

        auto repository = service.repository();
        QCOMPARE(test::runSync(repository->getFileCount()), qint64(23));
        const auto stored = *test::runSync(repository->getFile(root + "/Sources/Part0/File03.swift"));
        QCOMPARE(stored.content, QString("let abc3"));
        // The text "let abc3" holds one a, one b, one c and no d. The right numbers show that the
        // vector was stored with the file it was made from.
        QCOMPARE(stored.embeddingVector(), (QList<float>{1, 1, 1, 0}));
        QCOMPARE(stored.language, QString("swift"));
        QCOMPARE(stored.fileSize, qint64(8));
        const auto metadata = *test::runSync(repository->getProjectMetadata());
        QCOMPARE(metadata.totalFiles, 23);
        QVERIFY(metadata.lastIndexedAt);

        // Again: rows keep their ids and are rewritten; rows of files deleted
        // from disk go, also from the search, while a synced file outside the walk
        // that is still on disk stays.
        QCOMPARE(test::runSync(repository->searchSimilar({0, 0, 1, 0}, 30)).size(), 23);
        // Three changes are made before the second run: one file goes, one gets new content, and
        // one appears that the walk does not list because of its .mm extension.
        QFile::remove(root + "/Sources/Part2/File22.swift");
        IndexFixture::writeFile(root + "/Sources/Part0/File03.swift", "changed dd");
        IndexFixture::writeFile(root + "/Sources/Bridge.mm", "mm");
        // The row is inserted by hand, since a run would not create one for Bridge.mm. The file
        // itself exists on disk, which is what keeps the row from being removed.
        IndexedFileRecord synced;
        synced.filePath = root + "/Sources/Bridge.mm";
        synced.fileName = "Bridge.mm";
        synced.embeddingData = IndexedFileRecord::encodeVector({0, 0, 1, 0});
        synced.lastModifiedAt = synced.indexedAt = QDateTime::currentDateTimeUtc();
        test::runSync(repository->insertFile(synced));
        QCOMPARE(indexingOutcome(service, root), QString("success"));
        const auto again = *test::runSync(repository->getFile(root + "/Sources/Part0/File03.swift"));
        // The same id shows that the row was updated and not deleted and inserted anew.
        QCOMPARE(again.id, stored.id);
        QCOMPARE(again.content, QString("changed dd"));
        // "changed dd" has one a, no b, one c and three d, so the vector was computed again along
        // with the content.
        QCOMPARE(again.embeddingVector(), (QList<float>{1, 0, 1, 3}));
        // 23 rows, less File22, plus Bridge.mm, make 23 again. The metadata further down says 22
        // because it counts the files of the run and not the rows of the table.
        QCOMPARE(test::runSync(repository->getFileCount()), qint64(23));
        QVERIFY(!test::runSync(repository->getFile(root + "/Sources/Part2/File22.swift")));
        QVERIFY(test::runSync(repository->getFile(root + "/Sources/Bridge.mm")));
        QCOMPARE(test::runSync(repository->getProjectMetadata())->totalFiles, 22);
        // Searched as well as looked up, because the search ranks from vectors held in memory,
        // which must lose the deleted row too. The limit of 30 is above the row count, so no row
        // is hidden by it.
        for (const auto &[record, similarity] : test::runSync(repository->searchSimilar({0, 0, 1, 0}, 30)))
            QVERIFY(record.filePath != root + "/Sources/Part2/File22.swift");
        QCOMPARE(test::runSync(repository->searchSimilar({0, 0, 1, 0}, 30)).size(), 23);
    }

    // The walk yields eight candidates, chosen by name alone: Folder.swift counts as one and is
    // also descended into. They fit in one batch, so the failures sit between files that succeed.
    void unreadableFilesAreReportedAndTheRestIndexed()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        IndexFixture::writeFile(root + "/A.swift", "aaa");
        // The bytes FF and FE do not occur in valid UTF-8, so decoding must fail here and not
        // yield replacement characters.
        IndexFixture::writeFile(root + "/B.swift", QByteArray("bad \xff\xfe utf-8"));
        IndexFixture::writeFile(root + "/C.swift", "ccc");
        IndexFixture::writeFile(root + "/Folder.swift/Inside.swift", "ddd");
        IndexFixture::writeFile(root + "/Large.swift", QByteArray(2048, 'b'));
        // A named pipe nobody writes to: reading it would wait forever.
        QVERIFY(::mkfifo(QFile::encodeName(root + "/Pipe.swift").constData(), 0600) == 0);
        // The link leads to an existing, readable file, so it is refused for where the target lies
        // and not because the target cannot be opened.
        IndexFixture::writeFile(f.folder.path() + "/Outside/Secret.swift", "secret");
        QVERIFY(QFile::link(f.folder.path() + "/Outside/Secret.swift", root + "/Linked.swift"));
        // The third argument is the size limit in bytes; the 2048 bytes of Large.swift exceed it.
        EmbeddingService service(f.api, f.coordinator, 1024);
        // A.swift, C.swift and Folder.swift/Inside.swift are indexed; the other five of the eight
        // fail.
        QCOMPARE(indexingOutcome(service, root), QString("Indexing completed with errors: 3 files indexed, 5 files failed"));
        QCOMPARE(errorLines(service, root),
                 (QStringList{"B.swift: Failed to read file: The file “B.swift” couldn’t be opened because it isn’t "
                              "valid UTF-8 text.",
                              "Folder.swift: Failed to read file: file to open is a directory",
                              "Large.swift: Failed to read file: The file is larger than 1024 bytes",
                              "Linked.swift: Failed to read file: The file lies outside the project",
                              "Pipe.swift: Failed to read file: The file is not a regular file"}));
        // The readable files of the batch keep their own vectors.
        const auto texts = test::embeddedTexts(f.embeddingRequests().first());
        // A file that could not be read sends no text, not even an empty one, so the request is
        // shorter than the batch.
        QCOMPARE(texts, (QStringList{"aaa", "ccc", "ddd"}));
        // C.swift is the third file of the batch but the second text sent. Had the vectors been
        // matched by the file's place in the batch, it would have got that of "ddd", {0, 0, 0, 3}.
        QCOMPARE(test::runSync(service.repository()->getFile(root + "/C.swift"))->embeddingVector(),
                 (QList<float>{0, 0, 3, 0}));
        QVERIFY(!test::runSync(service.repository()->getFile(root + "/Linked.swift")));
    }

    void failedRequestsAndShortAnswers()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        writeTwentyThree(root);
        // The second of three requests fails.
        f.server.on("POST", test::indexEmbeddingsPath,
                    [count = std::make_shared<int>(0)](const test::RecordedRequest &request) {
                        // The counter is held by a shared pointer, so the handler can advance it
                        // from a const call and copies of the handler count together. The batches
                        // hold 10, 10 and 3 files: the first and third succeed, which gives 13, so
                        // a failed request does not end the run.
                        return ++*count == 2 ? FakeHttpServer::json(500, QJsonObject{{"detail", "overloaded"}})
                                            : test::letterEmbeddings(request);
                    });
        EmbeddingService service(f.api, f.coordinator);
        QCOMPARE(indexingOutcome(service, root),
                 QString("Indexing completed with errors: 13 files indexed, 10 files failed"));
        QCOMPARE(service.indexingErrors().size(), 10);
        // The server's "detail" text is carried into the error of each file of the batch, behind
        // the service's own prefix.
        QCOMPARE(service.indexingErrors().first().errorMessage, QString("Failed to generate embeddings: overloaded"));

        // Fewer vectors than texts: the files without one are failures, not successes.
        f.server.on("POST", test::indexEmbeddingsPath, [](const test::RecordedRequest &request) {
            QJsonArray vectors;
            const QStringList texts = test::embeddedTexts(request);
            // Leaves out the last two vectors of each answer. Adding to i, and not subtracting
            // from the size, also holds for a request with fewer than two texts, which gets an
            // empty list.
            for (qsizetype i = 0; i + 2 < texts.size(); ++i)
                vectors.append(test::letterVector(texts[i]));
            return FakeHttpServer::json(200, QJsonObject{{"embeddings", vectors}});
        });
        // The answers hold 8, 8 and 1 vectors, 17 in all, which leaves 2 failures per batch. Files
        // already stored by the first run still count as failed here.
        QCOMPARE(indexingOutcome(service, root),
                 QString("Indexing completed with errors: 17 files indexed, 6 files failed"));
        // The first error is already the new one, so a run starts with an empty error list and
        // does not add to that of the run before.
        QCOMPARE(service.indexingErrors().first().errorMessage,
                 QString("Failed to generate embeddings: No embedding was generated by the API"));
    }

    void everyRequestFailingIsACompleteFailure()
    {
        // The local stand-in answers 503 with its reason when it has no embedding source.
        IndexFixture f;
        const QString root = f.projectPath();
        // Twelve files make two batches, so the total in the message is summed over more than one
        // failed request.
        for (int i = 0; i < 12; ++i)
            IndexFixture::writeFile(QStringLiteral("%1/F%2.swift").arg(root).arg(i), "x");
        f.server.on("POST", test::indexEmbeddingsPath,
                    FakeHttpServer::json(503, QJsonObject{{"detail", "No embeddings provider is configured"}}));
        EmbeddingService service(f.api, f.coordinator);
        QCOMPARE(indexingOutcome(service, root), QString("Indexing failed completely: All 12 files failed to index"));
        QCOMPARE(service.indexingErrors().last().errorMessage,
                 QString("Failed to generate embeddings: No embeddings provider is configured"));
        QVERIFY(!service.isIndexing());
        // Even a run without a single success writes the metadata row, with a count of 0.
        QCOMPARE(test::runSync(service.repository()->getProjectMetadata())->totalFiles, 0);
    }

    // Covers the ways a run ends before it sends a batch: nothing to index, no such folder, and
    // another run in progress.
    void guardsAndEmptyProjects()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        IndexFixture::writeFile(root + "/notes.txt", "x");
        EmbeddingService service(f.api, f.coordinator);
        // A project without matching files ends in an error and not in success. It has still
        // become the current project, and no file is reported as failed.
        QCOMPARE(indexingOutcome(service, root), QString("No files found to index in project"));
        QVERIFY(!service.isIndexing());
        QVERIFY(service.indexingErrors().isEmpty());
        QCOMPARE(*f.coordinator->currentProjectPath(), root);
        QCOMPARE(indexingOutcome(service, root + "/missing"), QString("Invalid project path"));

        // A second run on the same instance is refused while the first goes on.
        IndexFixture::writeFile(root + "/A.swift", "a");
        // The delay keeps the first run in flight while the second is tried. The inner array is
        // wrapped in a QJsonValue so that the braces nest it and cannot be taken as a copy of it.
        f.server.on("POST", test::indexEmbeddingsPath,
                    FakeHttpServer::json(200, QJsonObject{{"embeddings", QJsonArray{QJsonValue(QJsonArray{1.0})}}})
                        .withDelay(std::chrono::milliseconds(200)));
        // The coroutine runs up to its first suspension as soon as it is called, so the service is
        // busy before anything awaits the task.
        auto first = service.indexProject(root, {});
        QVERIFY(service.isIndexing());
        QCOMPARE(indexingOutcome(service, root), QString("Indexing is already in progress"));
        // The refused run must leave the busy flag alone, since it belongs to the first one.
        QVERIFY(service.isIndexing());
        // The first run is finished here, while the service and the fixture it uses still exist.
        test::runSync(std::move(first));
        QVERIFY(!service.isIndexing());
    }

    // A stop ends the run: the batch in flight is aborted on the network and
    // no further batch is sent.
    void aStoppedRunAbortsItsBatchAndSendsNoMore()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        writeTwentyThree(root);
        // An answer with headers and an open, empty body: the client keeps waiting for the rest,
        // so the batch stays in flight until something aborts it.
        test::FakeResponse held;
        held.headers = {{"Content-Type", "application/json"}};
        held.chunkedEncoding = true;
        held.stream = std::make_shared<test::FakeBodyStream>();
        f.server.on("POST", test::indexEmbeddingsPath, held);
        EmbeddingService service(f.api, f.coordinator);
        std::stop_source stop;
        std::optional<QString> outcome;
        auto running = indexInBackground(&service, root, stop.get_token(), &outcome);
        // Waits until the batch has reached the server; a stop before that would end the run
        // without testing the abort.
        QVERIFY(f.server.waitForRequests(1));
        stop.request_stop();
        QVERIFY(test::spinUntil([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, CancelledError().message());
        // Checked on the server's side: the connection was dropped while the answer was still
        // open, so the request was not merely ignored by the client.
        QVERIFY(test::spinUntil([&] { return f.server.interruptedAnswers() == 1; }));
        // 23 files would have needed three requests; only the first was sent.
        QCOMPARE(f.server.requests("POST", test::indexEmbeddingsPath).size(), 1);
        QVERIFY(!service.isIndexing());
    }

    // Cancel of indexing: a stop ends the run where it is (in the walk, or
    // with a batch in flight after others were stored). The batches stored
    // before it stay indexed; the end-of-run steps (removing the rows of
    // files gone from disk, the metadata) are not taken; the walking thread ends.
    void cancelOfIndexingKeepsWhatWasStored_data()
    {
        QTest::addColumn<bool>("inTheWalk");
        QTest::newRow("stopped in the walk") << true;
        QTest::newRow("stopped in the second batch") << false;
    }
    void cancelOfIndexingKeepsWhatWasStored()
    {
        QFETCH(bool, inTheWalk);
        IndexFixture f;
        const QString root = f.projectPath();
        writeTwentyThree(root);
        // A row of a file that is gone: a finished run would delete it.
        EmbeddingService service(f.api, f.coordinator);
        // Opens the same project database the run will use, so the stale row is in place before
        // the run starts.
        auto stale = std::make_shared<EmbeddingRepositoryImpl>(f.coordinator->switchToProject(root));
        IndexedFileRecord gone;
        gone.filePath = root + "/Gone.swift";
        gone.fileName = "Gone.swift";
        gone.content = "let gone";
        gone.embeddingData = IndexedFileRecord::encodeVector({1, 0, 0, 0});
        gone.indexedAt = QDateTime::currentDateTimeUtc();
        test::runSync(stale->saveFile(gone));

        std::stop_source stop;
        if (inTheWalk) {
            // Stopped from the walking thread as it enters the second folder.
            ProjectRoot::setStepHookForTesting([&stop](const char *step, const QString &path) {
                // Part0 has been walked by then, so files are known but none has been sent. The
                // hook runs on the walking thread; requesting a stop from another thread is
                // allowed for a stop source.
                if (qstrcmp(step, "walk") == 0 && path == QLatin1String("Sources/Part1"))
                    stop.request_stop();
            });
        } else {
            // The first batch is answered, the second is held until the stop.
            test::FakeResponse held;
            held.headers = {{"Content-Type", "application/json"}};
            held.chunkedEncoding = true;
            held.stream = std::make_shared<test::FakeBodyStream>();
            f.server.on("POST", test::indexEmbeddingsPath, [held](const test::RecordedRequest &request) {
                // The batch is recognised by its first text and not by a counter: "let abc0" opens
                // only the first batch. Copies of the held answer share one body stream through
                // its pointer.
                return request.json().value("texts").toArray().first().toString() == "let abc0"
                           ? test::letterEmbeddings(request)
                           : held;
            });
        }
        std::optional<QString> outcome;
        auto running = indexInBackground(&service, root, stop.get_token(), &outcome);
        if (!inTheWalk) {
            // The second request is sent after the first batch has been dealt with, so from here
            // on ten files are stored and ten are in flight.
            QVERIFY(f.server.waitForRequests(2));
            stop.request_stop();
        }
        QVERIFY(test::spinUntil([&] { return outcome.has_value(); }));
        // The outcome can be set before the walking thread is done. The hook captures a local stop
        // source, so it is cleared only once that thread can no longer call it.
        QVERIFY(test::spinUntilSpawnedTaskEnds(QStringLiteral("code index walk")));
        ProjectRoot::setStepHookForTesting({});
        QCOMPARE(*outcome, CancelledError().message());
        QVERIFY(!service.isIndexing());
        QVERIFY(!service.progress());

        const auto repository = service.repository();
        // Stopped in the walk, nothing was sent, since the batches start after it. Otherwise there
        // are two requests, the answered one and the held one.
        QCOMPARE(f.embeddingRequests().size(), inTheWalk ? 0 : 2);
        // The stale row alone makes 1; with the ten files of the first batch it is 11.
        QCOMPARE(test::runSync(repository->getFileCount()), qint64(inTheWalk ? 1 : 11));
        QVERIFY(test::runSync(repository->getFile(gone.filePath)));
        const std::optional<ProjectMetadata> metadata = test::runSync(repository->getProjectMetadata());
        // The row may be absent or lack its date; either way the project does not pass as indexed.
        QVERIFY(!metadata || !metadata->lastIndexedAt);
        // The files of the aborted batch are not listed as failed: a cancel is no fault of theirs.
        QVERIFY(service.indexingErrors().isEmpty());

        // The next run indexes everything and tidies up.
        f.server.on("POST", test::indexEmbeddingsPath, &test::letterEmbeddings);
        // The held answer has to be replaced first, or this run would hang on its second batch.
        QCOMPARE(indexingOutcome(service, root), QString("success"));
        QCOMPARE(test::runSync(repository->getFileCount()), qint64(23));
        QVERIFY(!test::runSync(repository->getFile(gone.filePath)));
    }

    void twoIndexersOnOneProjectRunOneAtATime()
    {
        // One run per project, whichever indexer starts it (the settings page,
        // the chat's automatic indexing): the second is refused while the first
        // runs, and may run once it is done.
        IndexFixture f;
        const QString root = f.projectPath();
        writeTwentyThree(root);
        // Two services with flags and error lists of their own, but one coordinator, through which
        // the second can learn of the first one's run.
        EmbeddingService one(f.api, f.coordinator);
        EmbeddingService two(f.api, f.coordinator);
        auto a = one.indexProject(root, {});
        QCOMPARE(indexingOutcome(two, root), QString("Indexing is already in progress"));
        // The refusal comes without the second service ever being left marked as busy.
        QVERIFY(!two.isIndexing());
        test::runSync(std::move(a));
        QVERIFY(one.indexingErrors().isEmpty());
        QCOMPARE(test::runSync(one.repository()->getFileCount()), qint64(23));
        QCOMPARE(indexingOutcome(two, root), QString("success"));
        // Still 23: the second run rewrites the rows of the first and does not add its own beside
        // them.
        QCOMPARE(test::runSync(two.repository()->getFileCount()), qint64(23));
    }

    // Builds one file for each state the page can show: indexed, failed and not indexed.
    void statusRowsForTheSettingsPage()
    {
        IndexFixture f;
        const QString root = f.projectPath();
        IndexFixture::writeFile(root + "/Indexed.swift", "a");
        IndexFixture::writeFile(root + "/Broken.swift", QByteArray("\xff"));
        EmbeddingService service(f.api, f.coordinator);
        // The outcome is ignored on purpose: Broken.swift fails, so the run ends with errors, and
        // only its row and error are of interest.
        indexingOutcome(service, root);
        // Written after the run, so it has neither a row nor an error and can only come from the
        // new walk.
        IndexFixture::writeFile(root + "/New.m", "b");
        const auto records = test::runSync(service.repository()->getAllFiles());
        // An indexed file that failed in the latest run keeps its date and shows as failed.
        QList<IndexingError> errors = service.indexingErrors();
        errors.append(IndexingError{QUuid::createUuid(), root + "/Indexed.swift", "Indexed.swift",
                                    "Failed to save to database: disk full", QDateTime::currentDateTimeUtc()});
        // Merges three sources: the stored rows, the files on disk and the errors. An error
        // outweighs a row for the status, while the date still comes from the row, hence "failed"
        // and "dated" together for Indexed.swift. The file with a row comes first, then those
        // without.
        const QList<FileIndexingStatus> rows = fileIndexingStatuses(records, service.findIndexableFiles(root), errors);
        QStringList summary;
        for (const FileIndexingStatus &row : rows)
            summary.append(row.fileName + " " + (row.status.kind == FileIndexingStatus::Status::Kind::indexed ? "indexed"
                                                 : row.status.kind == FileIndexingStatus::Status::Kind::failed
                                                     ? "failed: " + row.status.message
                                                     : "not indexed") +
                           (row.indexedAt ? " dated" : ""));
        QCOMPARE(summary, (QStringList{"Indexed.swift failed: Failed to save to database: disk full dated",
                                       "Broken.swift failed: Failed to read file: The file “Broken.swift” couldn’t be "
                                       "opened because it isn’t valid UTF-8 text.",
                                       "New.m not indexed"}));
        QVERIFY(rows[1] != rows[2]);
        // The page's own list carries the instance's errors.
        const auto listed = test::runSync(service.fileStatuses(root));
        QCOMPARE(listed.size(), 3);
        // The service uses its own errors here, without the one added by hand above, so the row
        // compared is that of Broken.swift.
        QCOMPARE(listed[1].status, FileIndexingStatus::Status::failed(rows[1].status.message));
        // New.m was not indexed, so its language is worked out from the name and not read from a
        // row.
        QCOMPARE(rows[2].language, QString("objective-c"));
        QCOMPARE(IndexingProgress({3, 4, "x"}).fraction(), 0.75);
    }
};

} // namespace project_indexing_test

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included after it.
TANDRO_TEST_MAIN(project_indexing_test::ProjectIndexingTest)
#include "tst_project_indexing.moc"
