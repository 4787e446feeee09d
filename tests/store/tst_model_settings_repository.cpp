// Tests of the model switches in the store: scenarios of changes, reads, and a failed save taken back.
#include "store/ModelSettingsRepository.h"
#include "store/SwiftDataContainer.h"

#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>
#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>

using namespace tandro;

namespace {

// Rows as text, oldest first: "a+* b-" is model a switched on and default,
// then model b switched off. A trailing "!" marks a row whose updatedAt is
// the clock's current time (made or changed by the operation).
QString describeModelRows(const QList<ModelSettingsEntity> &rows, const QDateTime &now)
{
    // The text is built in the order the rows arrive, so comparing it checks the repository's
    // sorting as well as the flags. The marks come in a fixed order, sign, star, exclamation mark,
    // as in "a-*!".
    QStringList out;
    for (const auto &row : rows) {
        QString s = row.modelId + (row.isEnabled ? u'+' : u'-');
        if (row.isDefault)
            s += u'*';
        if (row.updatedAt == now)
            s += u'!';
        out << s;
    }
    return out.join(u' ');
}

// The stored rows of a scenario, made one second apart well before "now".
QList<ModelSettingsEntity> parseRows(const QString &text)
{
    // A fixed start makes stored rows older than the clock's time. "a+ b- c+" gets 00:00:00,
    // 00:00:01 and 00:00:02, so their creation order is never a tie.
    const QDateTime base(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    QList<ModelSettingsEntity> rows;
    int i = 0;
    // Skipping empty parts lets a text without items give no rows, where a plain split would yield
    // one empty item and so a row without an id.
    for (const QString &item : text.split(u' ', Qt::SkipEmptyParts)) {
        QString id = item;
        bool isDefault = false;
        // The marks are read from the right, so the star has to come off before the sign can be
        // seen: "b+*" becomes "b+" with isDefault set, then "b" switched on. The sign is required,
        // since the last character is cut off whatever it is.
        if (id.endsWith(u'*')) {
            isDefault = true;
            id.chop(1);
        }
        const bool isEnabled = id.endsWith(u'+');
        id.chop(1);
        rows << ModelSettingsEntity::make(id, isEnabled, isDefault, base.addSecs(i++));
    }
    return rows;
}

// Turns a number of the table into an optional flag: -1 gives nullopt, 0 gives false, 1 gives
// true.
std::optional<bool> flag(int value)
{
    return value < 0 ? std::nullopt : std::optional<bool>(value == 1);
}

} // namespace

// Runs the repository against a real store. One table, scenarios_data, gives the rows before, the
// operation and the rows after, and scenarios plays each of them; the remaining tests cover reads
// and a save that the database refuses.
class TestModelSettingsRepository : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    // Members are destroyed in reverse order, so the repository goes before the clock and the
    // store whose context it was given. Keep this order when adding members.
    std::unique_ptr<SwiftDataContainer> m_store;
    std::unique_ptr<test::VirtualClock> m_clock;
    std::unique_ptr<ModelSettingsSwiftDataRepository> m_repository;
    int m_round = 0;

    ModelContext &context() { return m_store->mainContext(); }

private Q_SLOTS:
    void init()
    {
        // QtTest calls init before every test function and every row of the table. The old
        // repository is dropped first, as it was built on the context of the store that goes next.
        m_repository.reset();
        m_store.reset();
        // The counter gives every round its own path in the shared folder, so no rows carry over
        // from one scenario to the next.
        auto result = SwiftDataContainer::open(m_dir.filePath(QString::number(++m_round)));
        // When the store does not open, the check leaves init with the store's message, and QtTest
        // does not run the test that follows.
        QVERIFY2(result.container, qPrintable(result.fatalMessage));
        m_store = std::move(result.container);
        m_clock = std::make_unique<test::VirtualClock>();
        m_repository = std::make_unique<ModelSettingsSwiftDataRepository>(context(), *m_clock);
    }

    void scenarios_data()
    {
        // The operations "update" and "default" use only the first entry of ids, and only "update"
        // looks at enabled and isDefault. The last column tells whether a change of the entity
        // must be announced.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("enabled"); // -1 absent
        QTest::addColumn<int>("isDefault");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("saved");

        const QStringList abc{"a", "b", "c"};
        // syncModels
        QTest::newRow("sync: empty store gets every id, on, none default")
            << "" << "sync" << abc << -1 << -1 << "a+! b+! c+!" << true;
        QTest::newRow("sync: the same list again saves nothing")
            << "a+ b+ c+" << "sync" << abc << -1 << -1 << "a+ b+ c+" << false;
        QTest::newRow("sync: an empty list removes every row")
            << "a+ b- c+* d+ e+" << "sync" << QStringList{} << -1 << -1 << "" << true;
        // The remaining row is neither promoted to default nor stamped.
        QTest::newRow("sync: dropping the default leaves no default")
            << "a+* b+" << "sync" << QStringList{"b"} << -1 << -1 << "b+" << true;
        QTest::newRow("sync: a switched-off model still offered stays off")
            << "a- b+*" << "sync" << QStringList{"a", "b", "c"} << -1 << -1 << "a- b+* c+!" << true;
        QTest::newRow("sync: repeated ids are added once")
            << "" << "sync" << QStringList{"a", "b", "a", "b"} << -1 << -1 << "a+! b+!" << true;
        // The ids come as c, b, yet b is listed first: it is the older row, and c is made only
        // now.
        QTest::newRow("sync: adds and removes in one save")
            << "a+ b-" << "sync" << QStringList{"c", "b"} << -1 << -1 << "b- c+!" << true;
        // initializeModelSettings
        QTest::newRow("initialize: empty store, the first id is default")
            << "" << "initialize" << QStringList{"a", "b"} << -1 << -1 << "a+*! b+!" << true;
        // The stored row counts even though it is switched off and its id is not in the list.
        QTest::newRow("initialize: any stored row means no change")
            << "z-" << "initialize" << QStringList{"a", "b"} << -1 << -1 << "z-" << false;
        QTest::newRow("initialize: a repeated first id stays default")
            << "" << "initialize" << QStringList{"a", "b", "a"} << -1 << -1 << "a+*! b+!" << true;
        // updateModelSettings
        QTest::newRow("update: unknown id, no flags, a new row on and not default")
            << "a+" << "update" << QStringList{"n"} << -1 << -1 << "a+ n+!" << true;
        QTest::newRow("update: switching off keeps the default flag")
            << "a+* b+" << "update" << QStringList{"a"} << 0 << -1 << "a-*! b+" << true;
        QTest::newRow("update: no flags still stamps the row")
            << "a+" << "update" << QStringList{"a"} << -1 << -1 << "a+!" << true;
        // Two defaults can stand side by side after an update; setDefaultModel is the operation
        // that clears the others.
        QTest::newRow("update: default true does not clear the other default")
            << "a+* b+" << "update" << QStringList{"b"} << -1 << 1 << "a+* b+*!" << true;
        QTest::newRow("update: unknown id with flags given")
            << "" << "update" << QStringList{"n"} << 0 << 1 << "n-*!" << true;
        // setDefaultModel
        QTest::newRow("default: a switched-off model becomes on and the one default")
            << "a+* b- c+*" << "default" << QStringList{"b"} << -1 << -1 << "a+! b+*! c+!" << true;
        // The chosen row is stamped though its flags stay the same, while b, which was not
        // default, keeps its old time.
        QTest::newRow("default: the default again stays default and on")
            << "a+* b+" << "default" << QStringList{"a"} << -1 << -1 << "a+*! b+" << true;
        QTest::newRow("default: unknown id gets a new row, on and default")
            << "a+*" << "default" << QStringList{"n"} << -1 << -1 << "a+! n+*!" << true;
    }

    void scenarios()
    {
        QFETCH(QString, stored);
        QFETCH(QString, operation);
        QFETCH(QStringList, ids);
        QFETCH(int, enabled);
        QFETCH(int, isDefault);
        QFETCH(QString, after);
        QFETCH(bool, saved);

        // The rows go in through the context, not the repository, and are saved before the spy
        // exists. Otherwise the spy would count the setup as a save of the operation.
        for (const auto &row : parseRows(stored))
            context().insert(row);
        context().save();
        QSignalSpy saves(context().changes<ModelSettingsEntity>(), &EntityChanges::changed);

        if (operation == "sync")
            test::runSync(m_repository->syncModels(ids));
        else if (operation == "initialize")
            test::runSync(m_repository->initializeModelSettings(ids));
        else if (operation == "update")
            test::runSync(m_repository->updateModelSettings(ids.first(), flag(enabled), flag(isDefault)));
        else if (operation == "default")
            test::runSync(m_repository->setDefaultModel(ids.first()));
        else
            QFAIL("unknown operation");

        // The clock is not advanced during the scenario, so a row touched by the operation carries
        // exactly this time and gets its "!".
        QCOMPARE(describeModelRows(test::runSync(m_repository->getAllModelSettings()), m_clock->now()), after);
        QCOMPARE(!saves.isEmpty(), saved);
        QVERIFY(!context().hasChanges());
    }

    void readsOfAnEmptyStore()
    {
        QVERIFY(test::runSync(m_repository->getDisabledModelIds()).isEmpty());
        QVERIFY(test::runSync(m_repository->getAllModelSettings()).isEmpty());
        QVERIFY(!test::runSync(m_repository->getModelSettings("a")).has_value());
    }

    void readsOfStoredRows()
    {
        for (const auto &row : parseRows("a- b+* c-"))
            context().insert(row);
        context().save();
        QCOMPARE(test::runSync(m_repository->getDisabledModelIds()), (QSet<QString>{"a", "c"}));
        const auto b = test::runSync(m_repository->getModelSettings("b"));
        QVERIFY(b && b->isEnabled && b->isDefault && !b->userId);
        // Ids are matched with regard to case, so "B" does not find the stored "b".
        QVERIFY(!test::runSync(m_repository->getModelSettings("B")).has_value());
    }

    void aFailedSaveTakesItsChangesBackAndReportsTheStoreError()
    {
        // The trigger refuses inserts inside SQLite, so the store opens and reads as usual and the
        // failure comes only when the new row is saved.
        m_store->container().database().exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON ModelSettingsEntity BEGIN SELECT RAISE(ABORT, 'refused'); END");
        QVERIFY_THROWS_EXCEPTION(StoreError, test::runSync(m_repository->syncModels({"a"})));
        QVERIFY(!context().hasChanges());
        m_store->container().database().exec("DROP TRIGGER refuse");
        // With the trigger gone, this save would succeed in writing a row still pending from the
        // failed attempt. The empty read after it shows that none was left.
        context().save();
        QVERIFY(test::runSync(m_repository->getAllModelSettings()).isEmpty());
        // Asking again writes it.
        test::runSync(m_repository->syncModels({"a"}));
        QCOMPARE(describeModelRows(test::runSync(m_repository->getAllModelSettings()), m_clock->now()), QString("a+!"));
    }
};

TANDRO_TEST_MAIN(TestModelSettingsRepository)
#include "tst_model_settings_repository.moc"
