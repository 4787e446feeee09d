// Tests of custom models in the store, their keys in the keychain, updates, deletes and failures.
#include "support/KeychainInMemory.h"
#include "store/CustomModelRepository.h"
#include "store/SwiftDataContainer.h"

#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>
#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// The order of the rows is kept, so one comparison with a list of names checks both which rows
// came back and how they were sorted.
QStringList namesOf(const QList<CustomModelEntity> &rows)
{
    QStringList names;
    for (const auto &row : rows)
        names << row.name;
    return names;
}

} // namespace

// Each test works on a store of its own, a clock moved by hand and an in-memory keychain, which
// init() makes anew. The repository is declared after the store, clock and keychain, so it is
// destroyed before them, while what it was built with still exists.
class TestCustomModelRepository : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    std::unique_ptr<SwiftDataContainer> m_store;
    std::unique_ptr<test::VirtualClock> m_clock;
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::unique_ptr<CustomModelSwiftDataRepository> m_repository;
    // Raised before it is used: the first test opens folder "1", the second "2", so no test finds
    // the rows of an earlier one.
    int m_round = 0;

    ModelContext &context() { return m_store->mainContext(); }
    CustomModelSwiftDataRepository &repo() { return *m_repository; }

    // Adds a model through the repository and takes its row from the front of the list read back,
    // which works only as long as getAllModels() lists the newest first. The result is a copy:
    // later changes in the store do not show in it.
    CustomModelEntity create(const QString &name, CustomModelProviderType type = CustomModelProviderType::custom,
                             std::optional<QString> key = std::nullopt)
    {
        test::runSync(repo().createModel(name, name + "-id", type, QString("http://127.0.0.1:1234/v1"), key, 4096));
        // Gives the next row a later creation time. Without this step two rows made in a test
        // would share one instant, and the front of the list could be the older one.
        m_clock->advance(1s);
        const auto all = test::runSync(repo().getAllModels());
        return all.first();
    }

    // Makes SQLite itself abort writes to the table, so a save fails late, after the repository
    // has done its own checks. The triggers fire per row, so a delete that matches no row still
    // passes. They stay for the life of this store, and their names are fixed: a second call on
    // the same store would fail.
    void refuseWrites(const char *table)
    {
        m_store->container().database().exec(QByteArray("CREATE TRIGGER refuse_insert BEFORE INSERT ON ") + table +
                                             " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        m_store->container().database().exec(QByteArray("CREATE TRIGGER refuse_update BEFORE UPDATE ON ") + table +
                                             " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        m_store->container().database().exec(QByteArray("CREATE TRIGGER refuse_delete BEFORE DELETE ON ") + table +
                                             " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

private Q_SLOTS:
    void init()
    {
        // The repository goes before the store, because it was built on the main context of that
        // store.
        m_repository.reset();
        m_store.reset();
        auto result = SwiftDataContainer::open(m_dir.filePath(QString::number(++m_round)));
        // A failure here makes Qt Test skip the test function, so no test runs with a null store.
        QVERIFY2(result.container, qPrintable(result.fatalMessage));
        m_store = std::move(result.container);
        m_clock = std::make_unique<test::VirtualClock>();
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_repository = std::make_unique<CustomModelSwiftDataRepository>(context(), m_keychain, *m_clock);
    }

    void newestFirstAndOnlyEnabledOnesAreEnabled()
    {
        QSignalSpy changes(&repo(), &CustomModelRepository::modelsDidChange);
        const auto first = create("first");
        create("second");
        QCOMPARE(changes.size(), 2);
        QCOMPARE(namesOf(test::runSync(repo().getAllModels())), (QStringList{"second", "first"}));

        // The row is switched off through the context, without the repository. Only this copy
        // changes; the one in "first" keeps the values of its creation, which the checks at the
        // end read.
        CustomModelEntity off = first;
        off.isEnabled = false;
        context().update(off);
        context().save();
        QCOMPARE(namesOf(test::runSync(repo().getEnabledModels())), QStringList{"second"});
        QCOMPARE(namesOf(test::runSync(repo().getAllModels())), (QStringList{"second", "first"}));

        QVERIFY(first.isEnabled);
        QVERIFY(!first.userId);
        QCOMPARE(first.providerTypeRaw, QString("custom"));
        // A row that was never updated carries its creation time in both fields.
        QCOMPARE(first.createdAt, first.updatedAt);
    }

    void theKeyLivesInTheKeychainNotInTheStore()
    {
        const auto row = create("with key", CustomModelProviderType::openRouter, QString("sk-secret"));
        QVERIFY(row.hasAPIKey);
        // Comparing the whole list shows that there is exactly one entry and that its account is
        // derived from the id of the row.
        QCOMPARE(m_keychain->keys(), QStringList{CustomModelRepository::keychainAccount(row.id)});
        QCOMPARE(test::runSync(repo().apiKey(row.id)), std::optional<QString>("sk-secret"));

        // Nothing of the key reaches the store's files.
        for (const QString &path : {m_store->container().filePath(), m_store->container().filePath() + "-wal"}) {
            // The write-ahead log is searched too, as fresh rows may not have reached the main
            // file yet. It need not exist, so a file that does not open is passed over.
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                QVERIFY(!file.readAll().contains("sk-secret"));
        }

        const auto keyless = create("no key");
        QVERIFY(!keyless.hasAPIKey);
        // Asking for the key of a model without one gives an empty optional and does not throw.
        QCOMPARE(test::runSync(repo().apiKey(keyless.id)), std::nullopt);
    }

    void updateReplacesTheKeyOnlyWhenGiven()
    {
        const auto row = create("m", CustomModelProviderType::custom, QString("old"));
        QSignalSpy changes(&repo(), &CustomModelRepository::modelsDidChange);

        // An absent URL or key means "leave as it is", not "clear": the old URL and the key "old"
        // are still there afterwards.
        test::runSync(repo().updateModel(row.id, "renamed", "new-id", std::nullopt, std::nullopt, 100));
        auto stored = test::runSync(repo().getAllModels()).first();
        QCOMPARE(stored.name, QString("renamed"));
        QCOMPARE(stored.modelId, QString("new-id"));
        QCOMPARE(stored.baseURL, std::optional<QString>("http://127.0.0.1:1234/v1"));
        QCOMPARE(stored.maxOutputTokens, 100);
        // create() moved the clock one second past the creation, so this holds only if the update
        // wrote a new time.
        QCOMPARE(stored.updatedAt, m_clock->now());
        QCOMPARE(stored.providerTypeRaw, row.providerTypeRaw);
        QCOMPARE(test::runSync(repo().apiKey(row.id)), std::optional<QString>("old"));

        test::runSync(repo().updateModel(row.id, "renamed", "new-id", QString("http://127.0.0.1:9/v1"),
                                         QString("new"), 100));
        stored = test::runSync(repo().getAllModels()).first();
        QCOMPARE(stored.baseURL, std::optional<QString>("http://127.0.0.1:9/v1"));
        QCOMPARE(test::runSync(repo().apiKey(row.id)), std::optional<QString>("new"));
        QCOMPARE(changes.size(), 2);
    }

    void unknownIdsAreNotFoundAndAnnounceNothing()
    {
        create("m");
        QSignalSpy changes(&repo(), &CustomModelRepository::modelsDidChange);
        const QUuid unknown = QUuid::createUuid();
        // Caught by hand because the kind and the text of the error are checked, not just its
        // type.
        try {
            test::runSync(repo().deleteModel(unknown));
            QFAIL("deleteModel accepted an unknown id");
        } catch (const CustomModelError &e) {
            QCOMPARE(e.kind(), CustomModelErrorKind::modelNotFound);
            QCOMPARE(e.message(), QString("Custom model not found"));
        }
        QVERIFY_THROWS_EXCEPTION(CustomModelError,
                                 test::runSync(repo().updateModel(unknown, "x", "y", std::nullopt, std::nullopt, 1)));
        QCOMPARE(changes.size(), 0);
        QCOMPARE(test::runSync(repo().getAllModels()).size(), 1);
    }

    void deletesRemoveRowsAndTheirKeys()
    {
        const auto a = create("a", CustomModelProviderType::openRouter, QString("ka"));
        const auto b = create("b", CustomModelProviderType::openRouter, QString("kb"));
        const auto c = create("c", CustomModelProviderType::custom, QString("kc"));
        // Inserted through the context, since createModel() takes the kind as an enum and could
        // not write this text.
        CustomModelEntity odd = CustomModelEntity::make("odd", "odd-id", CustomModelProviderType::custom, std::nullopt,
                                                        false, 1, m_clock->now());
        odd.providerTypeRaw = "OpenRouter"; // neither kind's text
        context().insert(odd);
        context().save();
        QSignalSpy changes(&repo(), &CustomModelRepository::modelsDidChange);

        test::runSync(repo().deleteModel(c.id));
        QCOMPARE(changes.size(), 1);
        QVERIFY(!m_keychain->rawData(CustomModelRepository::keychainAccount(c.id)));

        // Takes "a" and "b" with their keys in one call, hence one announcement for two rows. The
        // odd row stays although its text differs from the kind's only in case.
        test::runSync(repo().deleteModels(CustomModelProviderType::openRouter));
        QCOMPARE(changes.size(), 2);
        QCOMPARE(namesOf(test::runSync(repo().getAllModels())), QStringList{"odd"});
        QVERIFY(m_keychain->keys().isEmpty());

        // No row of the kind: still one save and one announcement; the odd row stays.
        test::runSync(repo().deleteModels(CustomModelProviderType::custom));
        QCOMPARE(changes.size(), 3);
        QCOMPARE(namesOf(test::runSync(repo().getAllModels())), QStringList{"odd"});
        // The odd row reads as custom, yet the delete of custom models left it: that delete goes
        // by the stored text, not by what providerType() makes of it.
        QCOMPARE(odd.providerType(), CustomModelProviderType::custom);
        Q_UNUSED(a);
        Q_UNUSED(b);
    }

    // The row counts for more than its key: when the keychain refuses the removal, deleteModel()
    // does not throw, the row is gone and the change is announced as usual.
    void aKeyThatCannotBeRemovedDoesNotUndoTheDelete()
    {
        const auto a = create("a", CustomModelProviderType::custom, QString("ka"));
        m_keychain->failOn(InMemoryKeychainService::Operation::remove);
        QSignalSpy changes(&repo(), &CustomModelRepository::modelsDidChange);
        test::runSync(repo().deleteModel(a.id));
        QCOMPARE(changes.size(), 1);
        QVERIFY(test::runSync(repo().getAllModels()).isEmpty());
    }

    void failuresAnnounceNothing()
    {
        // The keychain refuses the key: no row.
        m_keychain->failOn(InMemoryKeychainService::Operation::store);
        QSignalSpy changes(&repo(), &CustomModelRepository::modelsDidChange);
        QVERIFY_THROWS_EXCEPTION(KeychainError,
                                 test::runSync(repo().createModel("m", "m", CustomModelProviderType::custom,
                                                                  std::nullopt, QString("k"), 1)));
        // No insert may stay queued, or the next save of the context would write a model whose key
        // was refused.
        QVERIFY(!context().hasChanges());
        m_keychain->clearFailures();

        const auto row = create("kept");
        // create() has announced its row; the count restarts so that the zero at the end speaks
        // for the three refused calls below.
        changes.clear();
        refuseWrites("CustomModelEntity");
        QVERIFY_THROWS_EXCEPTION(StoreError, test::runSync(repo().createModel("n", "n", CustomModelProviderType::custom,
                                                                              std::nullopt, std::nullopt, 1)));
        // Needs a stored row: an unknown id would end in CustomModelError before any write. "kept"
        // is of the custom kind, so the delete by kind below meets the trigger as well.
        QVERIFY_THROWS_EXCEPTION(StoreError, test::runSync(repo().deleteModel(row.id)));
        QVERIFY_THROWS_EXCEPTION(StoreError, test::runSync(repo().deleteModels(CustomModelProviderType::custom)));
        QCOMPARE(changes.size(), 0);
    }
};

TANDRO_TEST_MAIN(TestCustomModelRepository)
#include "tst_custom_model_repository.moc"
