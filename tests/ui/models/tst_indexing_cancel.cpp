// Cancel of a run the code indexing page started, against real index
// databases and the fake backend.
#include "ProjectSettingsFixture.h"
#include "base/Async.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/models/IndexedFilesViewModel.h"

#include <QTest>

#include <memory>

namespace indexing_cancel_test {

using namespace tandro;
using namespace tandro::ui;
using test::settle;

class IndexingCancelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Cancel of indexing, as the page's Cancel asks for it: the run ends with
    // its batch in flight, the index keeps the batches stored before, and the
    // result reads cancelled (neither failed nor done). A second request
    // while it runs starts nothing. A change of the editor's project and the
    // end of the view model stop a run too.
    void cancelOfIndexing()
    {
        test::ProjectSettingsFixture f;
        const QString root = f.index.projectPath("App");
        f.writeSwiftFiles(root, 25);
        // The first request is answered; every later one is held until the
        // client gives it up.
        test::FakeResponse held;
        held.headers = {{"Content-Type", "application/json"}};
        held.chunkedEncoding = true;
        held.stream = std::make_shared<test::FakeBodyStream>();
        auto answered = std::make_shared<int>(0);
        f.index.server.on("POST", test::indexEmbeddingsPath, [held, answered](const test::RecordedRequest &request) {
            return (*answered)++ == 0 ? test::letterEmbeddings(request) : held;
        });
        f.openProject(root);
        const std::shared_ptr<EmbeddingService> indexer = f.newIndexer();
        auto vm = std::make_unique<IndexedFilesViewModel>(indexer, f.index.coordinator, f.observer);
        QVERIFY(settle([&] { return vm->statusCount(CodeIndexingStatusFilter::all) == 25; }));

        spawn(vm->indexProject(), "index run");
        QVERIFY(vm->isRunning());
        QVERIFY(f.index.server.waitForRequests(2));
        test::runSync(vm->indexProject());
        QCOMPARE(vm->indexingResult(), IndexingResult::inProgress());
        QVERIFY(settle([&] { return vm->isIndexing(); }));

        vm->cancelIndexing();
        QVERIFY(settle([&] { return vm->indexingResult().kind != IndexingResult::Kind::inProgress; }));
        QCOMPARE(vm->indexingResult(), IndexingResult::cancelled(10));
        QVERIFY(!vm->isRunning());
        QCOMPARE(vm->statusCount(CodeIndexingStatusFilter::indexed), 10);
        QCOMPARE(vm->statusCount(CodeIndexingStatusFilter::notIndexed), 15);
        QCOMPARE(vm->statusCount(CodeIndexingStatusFilter::failed), 0);
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QVERIFY(!vm->isIndexing());
        QCOMPARE(f.index.embeddingRequests().size(), 2);
        QVERIFY(settle([&] { return f.index.server.interruptedAnswers() == 1; }));

        // The editor moves to another project while a run goes on.
        const QString other = f.index.projectPath("Other");
        f.writeSwiftFiles(other, 1);
        spawn(vm->indexProject(), "index run");
        QVERIFY(f.index.server.waitForRequests(3));
        f.openProject(other);
        QVERIFY(settle([&] { return vm->indexingResult().kind == IndexingResult::Kind::cancelled; }));
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QVERIFY(!indexer->isIndexing());
        QCOMPARE(f.index.embeddingRequests().size(), 3);

        // The page goes while a run goes on.
        f.openProject(root);
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        spawn(vm->indexProject(), "index run");
        QVERIFY(f.index.server.waitForRequests(4));
        vm.reset();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QVERIFY(!indexer->isIndexing());
        QCOMPARE(f.index.embeddingRequests().size(), 4);
        QVERIFY(f.index.coordinator->beginIndexing(root));
        f.index.coordinator->endIndexing(root);
    }
};

} // namespace indexing_cancel_test

TANDRO_TEST_MAIN(indexing_cancel_test::IndexingCancelTest)
#include "tst_indexing_cancel.moc"
