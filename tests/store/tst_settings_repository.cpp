// Tests of the settings repository: empty and stored rows, stamped saves, failed loads and saves.
#include "store/AutomaticErrorCorrectionSettings.h"
#include "store/SettingsRepository.h"
#include "store/SwiftDataContainer.h"

#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>
#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

using Type = ErrorAnnotation::ErrorType;

// The real repository, with reads that can be made to fail and a record of
// every save asked of it.
class RecordingSettingsRepository final : public SettingsRepository {
public:
    // Keeps a reference to the inner repository and does not own it, so that one has to live
    // longer than this object.
    explicit RecordingSettingsRepository(SettingsRepository &inner) : m_inner(inner) {}

    // Affects only the three reads that call check(): getSettings and the two getters for error
    // correction. The other reads and all saves are passed on regardless.
    bool failReads = false;
    QStringList saves; // "enabled=1", "preview=0", "excluded=a,b"

    std::optional<std::pair<QString, QString>> getSelectedModel() override { return m_inner.getSelectedModel(); }
    void saveSelectedModel(const QString &id, const QString &name) override { m_inner.saveSelectedModel(id, name); }
    AppSettingsEntity getSettings() override
    {
        check();
        return m_inner.getSettings();
    }
    bool getThinkingModeEnabled() override { return m_inner.getThinkingModeEnabled(); }
    void saveThinkingModeEnabled(bool enabled) override { m_inner.saveThinkingModeEnabled(enabled); }
    bool getAutomaticErrorCorrectionEnabled() override
    {
        // The check comes before the inner call, so a failing read does not reach the store and
        // cannot create the settings row there.
        check();
        return m_inner.getAutomaticErrorCorrectionEnabled();
    }
    void saveAutomaticErrorCorrectionEnabled(bool enabled) override
    {
        // The entry is noted before the save is passed on, so an attempt that then fails in the
        // store is recorded too.
        saves << QStringLiteral("enabled=%1").arg(int(enabled));
        m_inner.saveAutomaticErrorCorrectionEnabled(enabled);
    }
    bool getAutomaticErrorCorrectionShowPreview() override
    {
        check();
        return m_inner.getAutomaticErrorCorrectionShowPreview();
    }
    void saveAutomaticErrorCorrectionShowPreview(bool show) override
    {
        saves << QStringLiteral("preview=%1").arg(int(show));
        m_inner.saveAutomaticErrorCorrectionShowPreview(show);
    }
    void saveAutomaticErrorCorrectionExcludedTypes(const QStringList &types) override
    {
        // The types are joined in the order received, which lets the tests check that order. An
        // empty list leaves just "excluded=".
        saves << QStringLiteral("excluded=") + types.join(u',');
        m_inner.saveAutomaticErrorCorrectionExcludedTypes(types);
    }

private:
    void check()
    {
        if (failReads)
            throw StoreError(QStringLiteral("disk I/O error"));
    }
    SettingsRepository &m_inner;
};

} // namespace

// Tests two layers over the same store: first the repository and its single row, then the settings
// object that loads from it and saves back through the event loop. The tests of the second layer
// put the recording repository in between to see which saves are made.
class TestSettingsRepository : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    std::unique_ptr<SwiftDataContainer> m_store;
    std::unique_ptr<test::VirtualClock> m_clock;
    std::unique_ptr<SettingsSwiftDataRepository> m_repository;
    int m_round = 0;

    ModelContext &context() { return m_store->mainContext(); }
    SettingsSwiftDataRepository &repo() { return *m_repository; }
    // Reads the table directly. Unlike most getters of the repository it creates no row, so it can
    // show whether one exists.
    QList<AppSettingsEntity> rows() { return context().fetch<AppSettingsEntity>(); }

    // Lets the queued load and saves of the settings object run.
    static void settle()
    {
        // The load assigns values, and these assignments queue saves of their own. The second pass
        // is there for events queued while the first one ran.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init()
    {
        // The repository is released before the store whose context it was built on, and the next
        // round opens a new path.
        m_repository.reset();
        m_store.reset();
        auto result = SwiftDataContainer::open(m_dir.filePath(QString::number(++m_round)));
        QVERIFY2(result.container, qPrintable(result.fatalMessage));
        m_store = std::move(result.container);
        m_clock = std::make_unique<test::VirtualClock>();
        m_repository = std::make_unique<SettingsSwiftDataRepository>(context(), *m_clock);
    }

    // ---- the repository ----------------------------------------------------

    void anEmptyStore()
    {
        // Asking for the selected model on an empty store gives nothing and adds no row. The next
        // getter does add one, filled with the defaults.
        QVERIFY(!repo().getSelectedModel());
        QVERIFY(rows().isEmpty());

        QVERIFY(repo().getThinkingModeEnabled());
        QCOMPARE(rows().size(), 1);
        const AppSettingsEntity row = rows().first();
        QCOMPARE(row.lastUpdated, m_clock->now());
        QCOMPARE(row.excludedTypesStorage, QString("[]"));
        QVERIFY(row.excludedTypes().isEmpty());
        QVERIFY(!repo().getAutomaticErrorCorrectionEnabled());
        QVERIFY(!repo().getAutomaticErrorCorrectionShowPreview());
        // Once the row exists, the answer is a pair of empty strings and no longer nullopt. A
        // caller has to expect both forms of "no model chosen".
        QCOMPARE(repo().getSelectedModel(), (std::pair<QString, QString>{QString(), QString()}));
        QCOMPARE(rows().size(), 1);

        repo().saveSelectedModel("gpt-4o", "GPT-4o");
        QCOMPARE(repo().getSelectedModel(), (std::pair<QString, QString>{"gpt-4o", "GPT-4o"}));
        QCOMPARE(rows().size(), 1);
        // The same id shows that saving changed the existing row and did not replace it.
        QCOMPARE(rows().first().id, row.id);
    }

    void savingTheModelOnAnEmptyStoreMakesTheRow()
    {
        repo().saveSelectedModel("m", "Model");
        QCOMPARE(rows().size(), 1);
        const auto row = rows().first();
        QCOMPARE(row.selectedModelId, QString("m"));
        QCOMPARE(row.selectedModelName, QString("Model"));
        // The fields not given in the save get their defaults: thinking mode on, both correction
        // switches off.
        QVERIFY(row.thinkingModeEnabled);
        QVERIFY(!row.automaticErrorCorrectionEnabled && !row.automaticErrorCorrectionShowPreview);
    }

    void everySaveStampsTheRow()
    {
        repo().getSettings();
        // Moves the clock away from the creation time, so the stamp can only come from the save
        // that follows, even though that save changes no value.
        m_clock->advance(5s);
        repo().saveThinkingModeEnabled(true); // unchanged value
        QCOMPARE(rows().first().lastUpdated, m_clock->now());
        QVERIFY(rows().first().thinkingModeEnabled);

        m_clock->advance(5s);
        repo().saveAutomaticErrorCorrectionEnabled(true);
        repo().saveAutomaticErrorCorrectionShowPreview(true);
        QVERIFY(repo().getAutomaticErrorCorrectionEnabled());
        QVERIFY(repo().getAutomaticErrorCorrectionShowPreview());
        QCOMPARE(rows().first().lastUpdated, m_clock->now());

        // The repository stores the names as given, as a JSON array, and does not check them.
        // Unknown ones are dropped later, when the settings object loads them.
        repo().saveAutomaticErrorCorrectionExcludedTypes({"syntax_error", "whatever"});
        QCOMPARE(rows().first().excludedTypesStorage, QString(R"(["syntax_error","whatever"])"));
        repo().saveAutomaticErrorCorrectionExcludedTypes({});
        QCOMPARE(rows().first().excludedTypesStorage, QString("[]"));
    }

    void unreadableExcludedTypesReadAsNone()
    {
        // One copy of the row is reused for every text and written through the context, because
        // the repository's own setter would only write valid arrays. Even a valid array such as
        // [1,2] counts as no types, as it holds no strings.
        AppSettingsEntity row = repo().getSettings();
        for (const char *stored : {R"({"a":1})", "not json", "[1,2]", ""}) {
            row.excludedTypesStorage = stored;
            context().update(row);
            context().save();
            QVERIFY2(repo().getSettings().excludedTypes().isEmpty(), stored);
        }
    }

    void withTwoRowsTheFirstIsUsed()
    {
        // Both rows carry the same lastUpdated, so the time cannot decide between them; the one
        // inserted first is used.
        const auto first = AppSettingsEntity::make("first", "First", m_clock->now());
        const auto second = AppSettingsEntity::make("second", "Second", m_clock->now());
        context().insert(first);
        context().insert(second);
        context().save();
        QCOMPARE(repo().getSelectedModel()->first, QString("first"));
        repo().saveSelectedModel("x", "X");
        repo().saveThinkingModeEnabled(false);
        // Both saves went to the first row, and the second keeps its model and its default for
        // thinking mode.
        const auto stored = rows();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].selectedModelId, QString("x"));
        QVERIFY(!stored[0].thinkingModeEnabled);
        QCOMPARE(stored[1].selectedModelId, QString("second"));
        QVERIFY(stored[1].thinkingModeEnabled);
    }

    void storeFailuresReachTheCaller()
    {
        // Without the table, reads and saves alike must throw. A getter that returned its default
        // here would hide the failure from the caller.
        m_store->container().database().exec("DROP TABLE AppSettingsEntity");
        QVERIFY_THROWS_EXCEPTION(StoreError, repo().getSelectedModel());
        QVERIFY_THROWS_EXCEPTION(StoreError, repo().getThinkingModeEnabled());
        QVERIFY_THROWS_EXCEPTION(StoreError, repo().saveAutomaticErrorCorrectionEnabled(true));
    }

    // ---- the automatic error correction settings ---------------------------

    void correctionSettingsLoadFromAnEmptyStore()
    {
        RecordingSettingsRepository recording(repo());
        // The settings object wants a shared pointer, but the recording lives on the stack. The
        // empty deleter keeps the pointer from freeing it, and being declared first, the recording
        // outlives the settings.
        AutomaticErrorCorrectionSettings settings(std::shared_ptr<SettingsRepository>(&recording, [](auto *) {}));
        QVERIFY(!settings.isEnabled());
        QVERIFY(!settings.showPreviewBeforeSending());
        QVERIFY(settings.excludedErrorTypes().empty());
        QVERIFY(rows().isEmpty()); // nothing read before the event loop runs

        settle();
        QCOMPARE(rows().size(), 1);
        // Loading assigns all three values, and each assignment queues a save even when the value
        // equals the default. An empty store therefore gets three saves.
        QCOMPARE(recording.saves, (QStringList{"enabled=0", "preview=0", "excluded="}));
    }

    void correctionSettingsLoadStoredValues()
    {
        repo().saveAutomaticErrorCorrectionEnabled(true);
        // "no_such_kind" matches no error type. It is left out on loading and, because the load
        // saves back, disappears from the row too.
        repo().saveAutomaticErrorCorrectionExcludedTypes({"type_error", "no_such_kind", "syntax_error"});
        RecordingSettingsRepository recording(repo());
        AutomaticErrorCorrectionSettings settings(std::shared_ptr<SettingsRepository>(&recording, [](auto *) {}));
        // The spies are set up before the event loop runs, so they catch the signals sent by the
        // load.
        QSignalSpy enabledChanges(&settings, &AutomaticErrorCorrectionSettings::isEnabledChanged);
        QSignalSpy excludedChanges(&settings, &AutomaticErrorCorrectionSettings::excludedErrorTypesChanged);
        settle();

        QVERIFY(settings.isEnabled());
        QVERIFY(!settings.showPreviewBeforeSending());
        QCOMPARE(settings.excludedErrorTypes(), (AutomaticErrorCorrectionSettings::ErrorTypes{Type::syntaxError,
                                                                                             Type::typeError}));
        QCOMPARE(enabledChanges.size(), 1);
        QCOMPARE(excludedChanges.size(), 1);
        // Saved back in declaration order; the unknown text is gone.
        QCOMPARE(recording.saves, (QStringList{"enabled=1", "preview=0", "excluded=syntax_error,type_error"}));
        QCOMPARE(rows().first().excludedTypes(), (QStringList{"syntax_error", "type_error"}));
    }

    void everyAssignmentSavesTheValueCurrentWhenTheSaveRuns()
    {
        RecordingSettingsRepository recording(repo());
        AutomaticErrorCorrectionSettings settings(std::shared_ptr<SettingsRepository>(&recording, [](auto *) {}));
        settle();
        // Drops the three saves made by the load, so that only those of the assignments below are
        // compared.
        recording.saves.clear();
        QSignalSpy enabledChanges(&settings, &AutomaticErrorCorrectionSettings::isEnabledChanged);
        QSignalSpy previewChanges(&settings, &AutomaticErrorCorrectionSettings::showPreviewBeforeSendingChanged);

        // Assigning the value already held sends no signal, yet it still queues a save, seen below
        // as "preview=0".
        settings.setShowPreviewBeforeSending(false); // the value it holds
        // Two changes give two signals and two queued saves. Both saves run after the second
        // assignment and read the value held by then, so the record shows "enabled=0" twice and
        // never "enabled=1".
        settings.setIsEnabled(true);
        settings.setIsEnabled(false);
        // The types are given out of order on purpose; they are saved as missing_identifier,
        // logic_error, unknown.
        settings.setExcludedErrorTypes({Type::unknown, Type::missingIdentifier, Type::logicError});
        QCOMPARE(previewChanges.size(), 0);
        QCOMPARE(enabledChanges.size(), 2);
        QVERIFY(recording.saves.isEmpty());
        settle();
        QCOMPARE(recording.saves, (QStringList{"preview=0", "enabled=0", "enabled=0",
                                               "excluded=missing_identifier,logic_error,unknown"}));
        QVERIFY(!repo().getAutomaticErrorCorrectionEnabled());
    }

    void aFailedLoadKeepsFallbacksInMemoryOnly()
    {
        // The stored values all differ from the fallbacks, so a fallback written by mistake would
        // be visible in the row.
        repo().saveAutomaticErrorCorrectionEnabled(true);
        repo().saveAutomaticErrorCorrectionShowPreview(true);
        repo().saveAutomaticErrorCorrectionExcludedTypes({"syntax_error"});
        RecordingSettingsRepository recording(repo());
        // Has to be set before the event loop runs the load, which is queued when the settings
        // object is made.
        recording.failReads = true;
        AutomaticErrorCorrectionSettings settings(std::shared_ptr<SettingsRepository>(&recording, [](auto *) {}));
        // The load was queued first and runs before this assignment's save. It fails and sets
        // isEnabled back to false, so the save then writes "enabled=0" even though true was
        // assigned.
        settings.setIsEnabled(true); // before the load: overwritten by it
        settle();

        QVERIFY(!settings.isEnabled());
        QVERIFY(!settings.showPreviewBeforeSending());
        QVERIFY(settings.excludedErrorTypes().empty());
        // The assignment's own save ran with the value current then; the
        // fallbacks themselves were never written.
        QCOMPARE(recording.saves, QStringList{"enabled=0"});
        // These checks ask the real repository, as the recording would still throw on reads.
        QVERIFY(repo().getAutomaticErrorCorrectionShowPreview());
        QCOMPARE(repo().getSettings().excludedTypes(), QStringList{"syntax_error"});
    }

    void aFailedSaveKeepsTheValueInMemory()
    {
        RecordingSettingsRepository recording(repo());
        AutomaticErrorCorrectionSettings settings(std::shared_ptr<SettingsRepository>(&recording, [](auto *) {}));
        settle();
        // The table is dropped only after the load has finished, so the save queued next is the
        // part that fails.
        m_store->container().database().exec("DROP TABLE AppSettingsEntity");
        settings.setShowPreviewBeforeSending(true);
        // The store's exception must not come out of the event loop; it would end the test here.
        // The new value stays in memory and is not set back to the stored one.
        settle();
        QVERIFY(settings.showPreviewBeforeSending());
    }
};

TANDRO_TEST_MAIN(TestSettingsRepository)
#include "tst_settings_repository.moc"
