// Index sync after applied changes, against the fake backend: which changes
// are synced, into which project's database, and what each kind writes.

#include "IndexTestSupport.h"
#include "index/EmbeddingRepository.h"
#include "index/IndexSyncService.h"
#include "support/EscapeFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QFileInfo>
#include <QTest>
#include <QTimeZone>

using namespace tandro;
using test::FakeHttpServer;
using test::IndexFixture;
using namespace std::chrono_literals;

namespace index_sync_test {
namespace {

struct SyncFixture : IndexFixture {
    IndexSyncService sync{coordinator, api};
    std::shared_ptr<IndexDatabase> app = coordinator->switchToProject(projectPath("App"));
    std::shared_ptr<IndexDatabase> other = coordinator->switchToProject(projectPath("Other"));
    EmbeddingRepositoryImpl appRepository{app};
    EmbeddingRepositoryImpl otherRepository{other};

    void change(const QString &path, const QString &kind, std::optional<QString> content)
    {
        test::runSync(sync.handleFileChange(path, kind, std::move(content)));
    }
    std::optional<IndexedFileRecord> appFile(const QString &relative)
    {
        return test::runSync(appRepository.getFile(projectPath("App") + "/" + relative));
    }
};

} // namespace

class IndexSyncTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whichChangesAreSynced_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stored");
        QTest::newRow("swift") << "A.swift" << "create" << true;
        QTest::newRow("capital extension") << "View.SWIFT" << "create" << true;
        QTest::newRow("objective-c++") << "Bridge.mm" << "create" << true;
        QTest::newRow("header") << "Bridge.h" << "CREATE" << true;
        QTest::newRow("makefile") << "Makefile" << "create" << false;
        QTest::newRow("text") << "notes.txt" << "create" << false;
        QTest::newRow("other kind acts as edit") << "Moved.swift" << "move" << true;
    }
    void whichChangesAreSynced()
    {
        QFETCH(QString, relative);
        QFETCH(QString, kind);
        QFETCH(bool, stored);
        SyncFixture f;
        f.change(f.projectPath("App") + "/" + relative, kind, QStringLiteral("abc"));
        QCOMPARE(f.appFile(relative).has_value(), stored);
        QCOMPARE(f.embeddingRequests().size(), stored ? 1 : 0);
    }

    void changesLandInTheProjectThatHoldsTheFile()
    {
        SyncFixture f;
        // "Other" is current; a change in "App" still goes to App's database.
        QCOMPARE(*f.coordinator->currentProjectPath(), f.projectPath("Other"));
        f.change(f.projectPath("App") + "/Sources/A.swift", "create", QStringLiteral("aa"));
        QVERIFY(f.appFile("Sources/A.swift"));
        QCOMPARE(test::runSync(f.otherRepository.getFileCount()), qint64(0));
        // A file in no opened project is written nowhere.
        f.change(f.projectPath("Elsewhere") + "/B.swift", "create", QStringLiteral("b"));
        QCOMPARE(test::runSync(f.appRepository.getFileCount()), qint64(1));
        QCOMPARE(test::runSync(f.otherRepository.getFileCount()), qint64(0));
        // Nor with no database at all.
        IndexSyncService lonely(std::make_shared<ProjectDatabaseCoordinator>(f.folder.path() + "/Empty"), f.api);
        test::runSync(lonely.handleFileChange(f.projectPath("App") + "/C.swift", "create", QStringLiteral("c")));
        QCOMPARE(f.embeddingRequests().size(), 1);
    }

    // A change reached through a link leading out of the project is not
    // indexed into it.
    void linksLeadingOutAreNotIndexed()
    {
        SyncFixture f;
        test::EscapeFixture fixture;
        QVERIFY(fixture.isValid());
        auto database = f.coordinator->switchToProject(fixture.project());
        EmbeddingRepositoryImpl repository{database};
        for (const QString &path : fixture.outsideFiles() + fixture.outsideNewFiles()) {
            const QString absolute = path.startsWith(u'/') ? path : fixture.project() + u'/' + path;
            f.change(absolute, "create", QStringLiteral("let x = 1"));
        }
        QCOMPARE(test::runSync(repository.getFileCount()), qint64(0));
        QCOMPARE(f.embeddingRequests().size(), 0);
        f.change(fixture.project() + "/Sources/Main.swift", "edit", QStringLiteral("let main = 2"));
        QCOMPARE(test::runSync(repository.getFileCount()), qint64(1));
    }

    void whatEachKindWrites()
    {
        SyncFixture f;
        const QString path = f.projectPath("App") + "/View.swift";
        // An edit of a file not yet indexed inserts it.
        f.change(path, "edit", QStringLiteral("aé"));
        auto first = *f.appFile("View.swift");
        QCOMPARE(first.indexedAt, first.lastModifiedAt);
        QCOMPARE(first.fileSize, qint64(3)); // UTF-8 bytes
        QCOMPARE(first.language, QString("swift"));
        QCOMPARE(first.embeddingVector(), (QList<float>{1, 0, 0, 0}));

        // A create of an indexed path leaves the stored record as it was.
        f.change(path, "create", QStringLiteral("bbb"));
        QCOMPARE(f.appFile("View.swift")->content, QString("aé"));

        // An edit replaces content, vector and size and moves only the modification date.
        QTest::qWait(5);
        f.change(path, "Rewrite", QStringLiteral("cc"));
        auto edited = *f.appFile("View.swift");
        QCOMPARE(edited.id, first.id);
        QCOMPARE(edited.content, QString("cc"));
        QCOMPARE(edited.embeddingVector(), (QList<float>{0, 0, 2, 0}));
        QCOMPARE(edited.indexedAt, first.indexedAt);
        QVERIFY(edited.lastModifiedAt > first.lastModifiedAt);

        // An absent content syncs as the empty text.
        f.change(path, "edit", std::nullopt);
        QCOMPARE(f.appFile("View.swift")->content, QString());
        QCOMPARE(test::embeddedTexts(f.embeddingRequests().last()), QStringList{QString()});

        f.change(path, "delete", std::nullopt);
        QVERIFY(!f.appFile("View.swift"));
        f.change(path, "delete", std::nullopt); // nothing to delete is no failure
    }

    // Two syncs of one file in quick succession: the later one wins even when
    // the earlier one's embedding comes back last; the stored time is the
    // file's own, taken when the sync was asked for, so a save while the sync
    // runs leaves the file newer than its record.
    void syncsOfOneFileKeepTheirOrderAndTheFileTime()
    {
        SyncFixture f;
        f.server.on("POST", test::indexEmbeddingsPath, [](const test::RecordedRequest &request) {
            const test::FakeResponse answer = test::letterEmbeddings(request);
            return test::embeddedTexts(request) == QStringList{"aaa old"} ? answer.withDelay(300ms) : answer;
        });
        const QString path = f.projectPath("App") + "/View.swift";
        // Indexed once already, so both syncs below update its record: a
        // late insert of a file with a record would fail on its own and
        // hide a lost ordering.
        IndexFixture::writeFile(path, "c");
        f.change(path, "create", QStringLiteral("c"));
        IndexFixture::writeFile(path, "aaa old");
        const QDateTime saved = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123), QTimeZone::utc());
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(saved, QFileDevice::FileModificationTime));
        }
        auto first = f.sync.handleFileChange(path, "edit", QStringLiteral("aaa old"));
        auto second = f.sync.handleFileChange(path, "edit", QStringLiteral("bb new"));
        // The user saves the file again while the syncs run.
        IndexFixture::writeFile(path, "user text");
        test::runSync(std::move(first));
        test::runSync(std::move(second));

        const IndexedFileRecord stored = *f.appFile("View.swift");
        QCOMPARE(stored.content, QString("bb new"));
        QCOMPARE(stored.embeddingVector(), (QList<float>{0, 2, 0, 0}));
        QCOMPARE(stored.lastModifiedAt, saved);
        QVERIFY(QFileInfo(path).lastModified() > stored.lastModifiedAt);
        const auto requests = f.embeddingRequests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(test::embeddedTexts(requests.at(1)), QStringList{"aaa old"});
        QCOMPARE(test::embeddedTexts(requests.at(2)), QStringList{"bb new"});

        // A failed sync does not hold up the next one of its file.
        f.server.on("POST", test::indexEmbeddingsPath, test::FakeHttpServer::sequence(
            {test::FakeHttpServer::json(503, QJsonObject{}).withDelay(100ms),
             test::FakeHttpServer::json(200, QJsonObject{{"embeddings", QJsonArray{QJsonValue(QJsonArray{0, 0, 0, 1})}}})}));
        auto failing = f.sync.handleFileChange(path, "edit", QStringLiteral("lost"));
        auto next = f.sync.handleFileChange(path, "edit", QStringLiteral("d"));
        test::runSync(std::move(failing));
        test::runSync(std::move(next));
        QCOMPARE(f.appFile("View.swift")->content, QString("d"));
    }

    void longContentIsStoredWholeAndEmbeddedCut()
    {
        SyncFixture f;
        const QString content = QString(7999, u'a') + QStringLiteral("e\u0301") + QStringLiteral("bb");
        f.change(f.projectPath("App") + "/Long.swift", "create", content);
        QCOMPARE(f.appFile("Long.swift")->content, content);
        const QStringList sent = test::embeddedTexts(f.embeddingRequests().last());
        QCOMPARE(sent.first(), QString(7999, u'a') + QStringLiteral("e\u0301"));
    }

    void failuresAreSwallowed()
    {
        SyncFixture f;
        f.server.on("POST", test::indexEmbeddingsPath, FakeHttpServer::json(200, QJsonObject{{"embeddings", QJsonArray{}}}));
        f.change(f.projectPath("App") + "/A.swift", "create", QStringLiteral("a"));
        QVERIFY(!f.appFile("A.swift"));
        try {
            test::runSync(f.sync.generateEmbedding("x"));
            QFAIL("an empty answer gave an embedding");
        } catch (const IndexSyncError &e) {
            QCOMPARE(e.message(), QString("Failed to generate embedding for file content"));
        }
        f.server.on("POST", test::indexEmbeddingsPath, FakeHttpServer::json(503, QJsonObject{{"detail", "down"}}));
        f.change(f.projectPath("App") + "/A.swift", "edit", QStringLiteral("a"));
        QVERIFY(!f.appFile("A.swift"));
    }
};

} // namespace index_sync_test

TANDRO_TEST_MAIN(index_sync_test::IndexSyncTest)
#include "tst_index_sync.moc"
