// Tests of the stored entities: initial values, ownership and cascades, per-user rows, round trips.
#include "base/Json.h"
#include "store/ChatEntities.h"
#include "store/CheckpointEntities.h"
#include "store/ConfigCacheEntities.h"
#include "store/GeneratorSettingsEntities.h"
#include "store/MCPServerEntity.h"
#include "store/SettingsEntities.h"
#include "store/SwiftDataContainer.h"
#include "store/UserContentEntities.h"

#include "support/TestMain.h"

#include <QSignalSpy>
#include "support/TestFolder.h"

using namespace tandro;
using namespace tandro::persistence;

// A namespace of its own: this file is compiled together with other tests.
namespace entities_test {
namespace {

// A fixed instant plus some milliseconds, in UTC, so that stored times can be compared exactly in
// each run. at(1) and at(2) lie one millisecond apart, and a negative number gives an earlier
// time. at(0) is a whole second, which matters where fractions are dropped.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(1'750'000'000'000 + ms, Qt::UTC);
}

// Every stored column of the two values is equal.
template <class E>
bool sameRow(const E &a, const E &b)
{
    // Goes through the column list of the entity's own table, so a column added there is compared
    // without a change here. A field that the table does not list is not looked at.
    return E::table().values(a) == E::table().values(b);
}

// Only the reset date varies between callers. One model has its last text and the other lacks it,
// so that a round trip covers both the present and the absent form.
AppConfigResponse sampleConfig(std::optional<QDateTime> resetDate)
{
    AppConfigResponse c;
    c.user = {"u-1", "a@b.c", std::nullopt, true, false};
    c.credits = {"1.5", "0", "1.5", resetDate};
    c.models = {{"m1", "Model One", "fast"}, {"m2", "Model Two", std::nullopt}};
    return c;
}

} // namespace

// Entities are plain values here: insert() queues a row, save() writes what is queued, fetch()
// returns copies. Inserting a row whose key is already stored replaces the stored one, and many
// tests below use this to update. Changing a fetched or inserted value does nothing to the store
// until it is inserted again.
class TestEntities : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    std::unique_ptr<SwiftDataContainer> m_store;
    // Raised before each opening, so every test function, and every data row of one, gets an empty
    // folder of its own.
    int m_round = 0;

    ModelContext &context() { return m_store->mainContext(); }

    // Saves the row and reads the table back.
    template <class E>
    QList<E> saveAndFetch(const E &entity)
    {
        // The fetch has no filter: the list also holds rows saved earlier in the same test.
        // Callers rely on this when they expect one row after two saves with the same id.
        context().insert(entity);
        context().save();
        return context().fetch<E>();
    }

private Q_SLOTS:
    void init()
    {
        // The former store is closed before the next one is opened, and its context ends with it;
        // nothing taken from context() by reference may outlive a test.
        m_store.reset();
        auto result = SwiftDataContainer::open(m_dir.filePath(QString::number(++m_round)));
        QVERIFY2(result.container, qPrintable(result.fatalMessage));
        m_store = std::move(result.container);
    }

    // ---- chats and messages --------------------------------------------------

    void chatRowsHaveTheirInitialValuesAndAUniqueId()
    {
        // The statistics are left out on purpose: they take the initial values given in the
        // struct, and the checks below expect zero counts and absent amounts after the round trip.
        ChatEntity chat{.id = QUuid::createUuid(), .title = "T", .createdAt = at(1), .lastMessageAt = at(2),
                        .userId = "user"};
        auto rows = saveAndFetch(chat);
        QCOMPARE(rows.size(), 1);
        QVERIFY(sameRow(rows.first(), chat));
        QCOMPARE(rows.first().statsInputTokens, 0);
        QCOMPARE(rows.first().statsContextSize, 0);
        QVERIFY(!rows.first().statsCreditDeducted && !rows.first().statsRemainingBalance);

        // Same id, other values: the save must replace the whole row, not add a second one.
        ChatEntity again = chat;
        again.title = "T2";
        again.statsOutputTokens = 42;
        again.statsCreditDeducted = "0.25";
        rows = saveAndFetch(again);
        QCOMPARE(rows.size(), 1);
        QVERIFY(sameRow(rows.first(), again));
    }

    // A message is identified by its id together with its chat. The same id may therefore be
    // stored once in each of two chats, and a change to one copy must not reach the other.
    void chatsOwnTheirMessages()
    {
        ChatEntity a{.id = QUuid::createUuid(), .title = "a", .createdAt = at(1), .lastMessageAt = at(1)};
        ChatEntity b{.id = QUuid::createUuid(), .title = "b", .createdAt = at(2), .lastMessageAt = at(2)};
        const QUuid shared = QUuid::createUuid();
        MessageEntity m{.id = shared, .contentData = "[]", .isFromUser = true, .timestamp = at(5),
                        .toolCallsData = std::nullopt, .chatId = a.id};
        // Messages may be queued before their chat.
        context().insert(m);
        // The chat comes after its message in the queue, yet both are written by the one save
        // below, so the link to the chat is not checked at the time of the insert.
        context().insert(a);
        MessageEntity copy = m;
        copy.chatId = b.id;
        // Marks the copy in chat b, so that it can be told from the one in chat a further down.
        copy.toolCallsData = QByteArray("[]");
        context().insert(copy);
        context().insert(b);
        context().save();
        QCOMPARE(context().fetch<MessageEntity>().size(), 2); // the same message in two chats

        // Keeps both the id and the chat of the first message, so it replaces the copy in chat a.
        // The count stays at two, and the copy in chat b still has its tool calls.
        MessageEntity changed = m;
        changed.contentData = R"([{"type":"text","text":"x"}])";
        const auto rows = saveAndFetch(changed);
        QCOMPARE(rows.size(), 2);
        QVERIFY(sameRow(context().fetch<MessageEntity>({equals("chatId", a.id), {}, {}}).first(), changed));
        const auto inB = context().fetch<MessageEntity>({equals("chatId", b.id), {}, {}});
        QCOMPARE(inB.first().toolCallsData, std::optional<QByteArray>("[]"));

        // A message of no stored chat is refused.
        context().insert(MessageEntity{.id = QUuid::createUuid(), .contentData = "[]", .timestamp = at(1),
                                       .chatId = QUuid::createUuid()});
        // The insert above only queues the row; the refusal comes from the save.
        QVERIFY_THROWS_EXCEPTION(StoreError, context().save());
    }

    // Messages belong to their chat and go with it, while a checkpoint only refers to a chat: it
    // outlives the chat and loses the link. The chat that is kept shows that the cascade stops at
    // the deleted one.
    void deletingAChatDeletesItsMessagesAndUnlinksItsCheckpoints()
    {
        ChatEntity gone{.id = QUuid::createUuid(), .title = "gone", .createdAt = at(1), .lastMessageAt = at(1)};
        ChatEntity kept{.id = QUuid::createUuid(), .title = "kept", .createdAt = at(1), .lastMessageAt = at(1)};
        context().insert(gone);
        context().insert(kept);
        for (int i = 0; i < 3; ++i)
            context().insert(MessageEntity{.id = QUuid::createUuid(), .contentData = "[]", .timestamp = at(i),
                                           .chatId = gone.id});
        context().insert(MessageEntity{.id = QUuid::createUuid(), .contentData = "[]", .timestamp = at(9),
                                       .chatId = kept.id});
        CheckpointEntity linked{.id = QUuid::createUuid(), .name = "cp", .checkpointDescription = "",
                                .createdAt = at(3), .chatId = gone.id};
        context().insert(linked);
        context().save();

        // The spies start after the first save, so they count only what the deletion causes.
        QSignalSpy messages(context().changes<MessageEntity>(), &EntityChanges::changed);
        QSignalSpy checkpoints(context().changes<CheckpointEntity>(), &EntityChanges::changed);
        // Only the chat is removed by name. What happens to its three messages and the checkpoint
        // follows from that one call.
        context().remove(gone);
        context().save();
        const auto left = context().fetch<MessageEntity>();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().chatId, kept.id);
        const auto cps = context().fetch<CheckpointEntity>();
        QCOMPARE(cps.size(), 1);
        QVERIFY(!cps.first().chatId);
        // Three messages went, but the signal came once: it tells that rows of the type changed,
        // not how many. The checkpoint type is announced as well, although its row was only
        // unlinked.
        QCOMPARE(messages.count(), 1);
        QCOMPARE(checkpoints.count(), 1);
    }

    // ---- checkpoints -----------------------------------------------------------

    void checkpointsKeepAbsentFields()
    {
        // Branch, commit and chat are not set and must come back as absent. The empty description
        // is a value of its own and must come back unchanged.
        CheckpointEntity cp{.id = QUuid::createUuid(), .name = "Before refactor", .checkpointDescription = "",
                            .createdAt = at(1)};
        auto rows = saveAndFetch(cp);
        QCOMPARE(rows.size(), 1);
        QVERIFY(sameRow(rows.first(), cp));
        QVERIFY(!rows.first().branchName && !rows.first().commitHash && !rows.first().chatId);
        // The same id is saved again with the fields now set, so an absent field can be filled in
        // later without a second row.
        cp.branchName = "main";
        cp.commitHash = "abc123";
        rows = saveAndFetch(cp);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().commitHash, std::optional<QString>("abc123"));
    }

    // Two checkpoints with snapshots of their own are stored, so the test shows both that a
    // deletion takes the snapshots along and that it leaves those of the other checkpoint alone.
    void deletingAChangeSetCheckpointDeletesItsSnapshots()
    {
        ChangeSetCheckpointEntity cp{.id = QUuid::createUuid(), .changeSetId = QUuid::createUuid(),
                                     .createdAt = at(1), .isRestored = false};
        ChangeSetCheckpointEntity other{.id = QUuid::createUuid(), .changeSetId = QUuid::createUuid(),
                                        .createdAt = at(2), .isRestored = true};
        // Snapshots may be queued before their checkpoint.
        FileSnapshotEntity created{.id = QUuid::createUuid(), .filePath = "/p/New.swift", .originalContent = "",
                                   .createdAt = at(1), .checkpointId = cp.id};
        FileSnapshotEntity edited{.id = QUuid::createUuid(), .filePath = "/p/Old.swift",
                                  .originalContent = "let x = 1\n", .createdAt = at(1), .checkpointId = cp.id};
        FileSnapshotEntity elsewhere{.id = QUuid::createUuid(), .filePath = "/p/Other.swift",
                                     .originalContent = "y", .createdAt = at(2), .checkpointId = other.id};
        // Queued in the order created, edited, elsewhere. The checks below read the first stored
        // snapshot as "created", and their query asks for no sorting, so this order has to stay.
        for (const auto &s : {created, edited, elsewhere})
            context().insert(s);
        context().insert(cp);
        context().insert(other);
        context().save();
        const auto stored = context().fetch<FileSnapshotEntity>({equals("checkpointId", cp.id), {}, {}});
        QCOMPARE(stored.size(), 2);
        QVERIFY(sameRow(stored[0], created));
        QCOMPARE(stored[0].originalContent, QString()); // a new file's snapshot is the empty text
        // Two conditions joined with && make one filter, here over an id and a flag; a row must
        // meet both.
        QVERIFY(sameRow(context().fetch<ChangeSetCheckpointEntity>({equals("changeSetId", other.changeSetId)
                                                                        && equals("isRestored", true),
                                                                    {}, {}})
                            .first(),
                        other));

        // Both snapshots of this checkpoint go without being named; the one that points to the
        // other checkpoint is left.
        context().remove(cp);
        context().save();
        const auto left = context().fetch<FileSnapshotEntity>();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().id, elsewhere.id);
    }

    // ---- cached configuration and keys -------------------------------------------

    void configCacheRowsRoundTripAndAreKeyedPerUser()
    {
        // at(0) has no fraction of a second, so the configuration read back can equal the one put
        // in. With at(1) the comparison below would fail, as the JSON text drops milliseconds.
        const auto config = sampleConfig(at(0));
        // Without a user the row gets the plain id "app_config"; with user "42" it gets
        // "app_config_42". The two can therefore be stored side by side, and each user has one row
        // at most.
        AppConfigCacheEntity anonymous = AppConfigCacheEntity::make(config, std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(anonymous.id, QStringLiteral("app_config"));
        AppConfigCacheEntity user = AppConfigCacheEntity::make(config, QStringLiteral("42"), "\"etag\"", 300.0, at(7));
        QCOMPARE(user.id, QStringLiteral("app_config_42"));
        QCOMPARE(user.fetchedAt, at(7));
        context().insert(anonymous);
        context().insert(user);
        context().save();
        auto rows = context().fetch<AppConfigCacheEntity>({equals("id", "app_config_42"), {}, {}});
        QCOMPARE(rows.size(), 1);
        QVERIFY(sameRow(rows.first(), user));
        QCOMPARE(rows.first().configData(), std::optional<AppConfigResponse>(config));

        // update: new data and time, etag and max-age replaced (absent clears), id and user kept.
        AppConfigCacheEntity refreshed = rows.first();
        // A copy with one changed amount, so that the check at the end can tell new data from old.
        auto newer = config;
        newer.credits.totalRemaining = "9";
        refreshed.update(newer, std::nullopt, std::nullopt, at(99));
        context().insert(refreshed);
        context().save();
        rows = context().fetch<AppConfigCacheEntity>({equals("userId", std::optional<QString>("42")), {}, {}});
        // The id did not change in update(), so the insert replaced the stored row and the user
        // still has one.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().fetchedAt, at(99));
        QVERIFY(!rows.first().etag && !rows.first().maxAge);
        QCOMPARE(rows.first().configData()->credits.totalRemaining, QStringLiteral("9"));
    }

    // Writing and reading differ: the text is written in whole seconds, but a date with a fraction
    // is accepted when read and keeps its milliseconds.
    void configDataReadsBothDateFormsAndLosesFractions()
    {
        AppConfigCacheEntity e = AppConfigCacheEntity::make(sampleConfig(std::nullopt), std::nullopt, {}, {});
        const auto withFraction = sampleConfig(QDateTime::fromString("2024-01-02T03:04:05.678Z", Qt::ISODateWithMs));
        e.setConfigData(withFraction);
        // The fraction is cut, not rounded: 05.678 becomes 05, where rounding would give 06.
        QVERIFY(e.configDataJSON.contains(QStringLiteral("\"2024-01-02T03:04:05Z\"")));
        const auto back = e.configData();
        QVERIFY(back);
        QCOMPARE(*back->credits.resetDate, QDateTime::fromString("2024-01-02T03:04:05Z", Qt::ISODate));

        // The fraction is put back into the text by hand, since setConfigData() does not write
        // one.
        e.configDataJSON.replace(QStringLiteral("03:04:05Z"), QStringLiteral("03:04:05.678Z"));
        QCOMPARE(e.configData()->credits.resetDate, withFraction.credits.resetDate);

        // Setting no configuration stores the empty text, and that reads back as no configuration.
        e.setConfigData(std::nullopt);
        QCOMPARE(e.configDataJSON, QString());
        QVERIFY(!e.configData());
        // Text that is not JSON, an object without the needed fields and a field of the wrong kind
        // are treated alike: the result is absent and nothing is thrown.
        for (const char *bad : {"not json", "{}", R"({"user":1})"}) {
            e.configDataJSON = QString::fromUtf8(bad);
            QVERIFY2(!e.configData(), bad);
        }
        // Puts a date without a time into the credits object. The replacement needs the compact
        // form of the JSON. If its pattern were not found, the text would still decode and the
        // check below would fail, so a changed layout does not go unnoticed.
        e.configDataJSON = QString::fromUtf8(json::toBytes(sampleConfig(std::nullopt).toJson()))
                               .replace(QStringLiteral("\"credits\":{"),
                                        QStringLiteral("\"credits\":{\"reset_date\":\"2024-01-02\","));
        QVERIFY(!e.configData()); // an undecodable date
    }

    // The rows sit close to each side of the limit. With a max-age the row expires only when its
    // age is greater than that, and without one the limit lies between 4.9 and 5.1 seconds.
    void configCacheExpiry_data()
    {
        QTest::addColumn<std::optional<double>>("maxAge");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("expired");
        QTest::newRow("max-age 300, 299 s old") << std::optional<double>(300) << qint64(299'000) << false;
        // The exact limit still counts as fresh: 300 is not greater than 300.
        QTest::newRow("max-age 300, exactly 300 s old") << std::optional<double>(300) << qint64(300'000) << false;
        QTest::newRow("max-age 300, 301 s old") << std::optional<double>(300) << qint64(301'000) << true;
        QTest::newRow("no max-age, 4.9 s old") << std::optional<double>() << qint64(4'900) << false;
        QTest::newRow("no max-age, 5.1 s old") << std::optional<double>() << qint64(5'100) << true;
        // A clock set back gives a negative age, here minus one minute, which does not count as
        // expired.
        QTest::newRow("fetched in the future") << std::optional<double>() << qint64(-60'000) << false;
    }

    void configCacheExpiry()
    {
        QFETCH(std::optional<double>, maxAge);
        QFETCH(qint64, ageMs);
        QFETCH(bool, expired);
        // The row is fetched at at(0) and asked at at(ageMs), so the age is exactly the number in
        // the table and no test has to wait. For 301'000 ms and a max-age of 300 the age is 301 s,
        // which is expired.
        const auto e = AppConfigCacheEntity::make(sampleConfig(std::nullopt), std::nullopt, {}, maxAge, at(0));
        QCOMPARE(e.isExpired(at(ageMs)), expired);
    }

    void apiKeyRowsHaveTheirTable()
    {
        // Only the schema holds this table; the product writes no keys here.
        APIKeyEntity k{.id = QUuid::createUuid(), .provider = "p", .key = "k", .isActive = true, .createdAt = at(1)};
        const auto rows = saveAndFetch(k);
        QCOMPARE(rows.size(), 1);
        QVERIFY(sameRow(rows.first(), k));
    }

    // ---- settings ----------------------------------------------------------------

    void appSettingsRowRoundTrips()
    {
        // A new row starts with the empty JSON list, not with empty text, and with thinking mode
        // as the only one of the three checked switches that is on.
        AppSettingsEntity s = AppSettingsEntity::make("m", "M", at(3));
        QCOMPARE(s.excludedTypesStorage, QStringLiteral("[]"));
        QVERIFY(s.thinkingModeEnabled && !s.automaticErrorCorrectionEnabled && !s.automaticErrorCorrectionShowPreview);
        s.setExcludedTypes({"syntax_error", "type_error"});
        // The list is stored as compact JSON text in the order given, and excludedTypes() parses
        // that text on reading.
        QCOMPARE(s.excludedTypesStorage, QStringLiteral(R"(["syntax_error","type_error"])"));
        const auto rows = saveAndFetch(s);
        QCOMPARE(rows.size(), 1);
        QVERIFY(sameRow(rows.first(), s));
        QCOMPARE(rows.first().excludedTypes(), (QStringList{"syntax_error", "type_error"}));
    }

    // Whatever the column holds, reading gives a list and no error; text that is not a JSON list
    // of texts counts as an empty one.
    void storedTextListsReadLeniently_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("read");
        QTest::newRow("empty text") << QString() << QStringList();
        QTest::newRow("not JSON") << "syntax_error" << QStringList();
        QTest::newRow("an object") << "{}" << QStringList();
        // One element of another kind voids the whole list: the result is empty, not a list with
        // just "a".
        QTest::newRow("a list with a number") << R"(["a",1])" << QStringList();
        QTest::newRow("duplicates kept in order") << R"(["syntax_error","syntax_error"])"
                                                  << QStringList{"syntax_error", "syntax_error"};
        QTest::newRow("empty list") << "[]" << QStringList();
    }

    // Excluded types and memory tags are kept in the same way, so both are run through the same
    // rows and must agree in what they read and in what they write.
    void storedTextListsReadLeniently()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, read);
        AppSettingsEntity s;
        s.excludedTypesStorage = stored;
        QCOMPARE(s.excludedTypes(), read);
        QCOMPARE(s.excludedTypesStorage, stored); // reading never rewrites
        MemoryEntity m;
        m.tagsStorage = stored;
        QCOMPARE(m.tags(), read);
        // Writing what was read gives the compact form.
        s.setExcludedTypes(read);
        QCOMPARE(s.excludedTypes(), read);
        m.setTags(read);
        // Both setters must produce the same text for the same list, including the empty one that
        // undecodable text was read as.
        QCOMPARE(m.tagsStorage, s.excludedTypesStorage);
    }

    // The id of the model or tool decides which row is meant, and of two rows queued with the same
    // id the later one wins, even within a single save.
    void modelAndToolSettingsAreUniquePerId()
    {
        const ModelSettingsEntity m = ModelSettingsEntity::make("gpt", true, true, at(1));
        QVERIFY(!m.userId);
        QCOMPARE(m.createdAt, at(1));
        QCOMPARE(m.updatedAt, at(1));
        context().insert(m);
        context().insert(ModelSettingsEntity::make("gpt", false, false, at(2)));
        context().insert(ToolSettingsEntity::make("grep", true, at(1)));
        context().insert(ToolSettingsEntity::make("grep", false, at(5)));
        context().insert(ToolSettingsEntity::make("build", true, at(6)));
        context().save();
        const auto models = context().fetch<ModelSettingsEntity>();
        QCOMPARE(models.size(), 1);
        // The replacement is complete: the creation time is now at(2) too, not the at(1) of the
        // first row. Code that wants to keep it has to change a copy of the stored row instead of
        // making a new one.
        QVERIFY(sameRow(models.first(), ModelSettingsEntity::make("gpt", false, false, at(2))));
        // Sorted by tool id, "build" comes before "grep", so the replaced row is the second.
        const auto tools = context().fetch<ToolSettingsEntity>({{}, {{"toolId"}}, {}});
        QCOMPARE(tools.size(), 2);
        QVERIFY(sameRow(tools[1], ToolSettingsEntity::make("grep", false, at(5))));
    }

    // ---- generator and agents-file settings ------------------------------------------

    void generatorSettingsHaveTheirFirstValuesAndOneDefaultRow()
    {
        // make() gives each of these rows the same fixed id, "default", so a table can hold only
        // one such row, and saving a freshly made one replaces what was there.
        const auto doc = DocGeneratorSettingsEntity::make(at(1));
        QCOMPARE(doc.id, QStringLiteral("default"));
        QVERIFY(!doc.isEnabled && !doc.includePrivateMembers && doc.generateExamples && !doc.autoGenerateOnSave);
        QCOMPARE(doc.docStyle, QStringLiteral("Swift DocC"));
        const auto test = TestGeneratorSettingsEntity::make(at(1));
        QCOMPARE(test.id, QStringLiteral("default"));
        QVERIFY(!test.isEnabled && test.generateMocks);
        QCOMPARE(test.testFramework, QStringLiteral("XCTest"));
        QCOMPARE(test.codeCoverageTarget, 80.0);
        QCOMPARE(test.namingConvention, QStringLiteral("testWhenShould"));

        auto docRows = saveAndFetch(doc);
        // Made anew and not copied, which shows that the fixed id alone is enough to hit the
        // stored row.
        auto doc2 = DocGeneratorSettingsEntity::make(at(2));
        doc2.docStyle = "Jazzy";
        docRows = saveAndFetch(doc2);
        QCOMPARE(docRows.size(), 1);
        QVERIFY(sameRow(docRows.first(), doc2));
        auto test2 = test;
        test2.codeCoverageTarget = 92.5;
        // Saved first so that the save of the changed copy has a row to replace.
        saveAndFetch(test);
        const auto testRows = saveAndFetch(test2);
        QCOMPARE(testRows.size(), 1);
        QVERIFY(sameRow(testRows.first(), test2));
    }

    // A row with a project path belongs to that project and one without a path is the global one.
    // Their ids differ, so unlike the generator settings the two are found by path and not by a
    // known id.
    void agentsConfigurationsPerProjectAndGlobal()
    {
        const auto project = AgentsConfigEntity::make(QStringLiteral("/p/App"), at(1));
        QVERIFY(!project.isEnabled && !project.autoDetect && !project.customPath && project.showNotificationWhenLoaded
                && !project.includeParentAgentsFiles);
        QCOMPARE(project.projectPath, std::optional<QString>("/p/App"));
        const auto global = AgentsConfigEntity::make(std::nullopt, at(2));
        QVERIFY(!global.projectPath);
        QVERIFY(project.id != global.id);
        context().insert(project);
        context().insert(global);
        context().save();
        // An empty optional in the filter finds rows whose column is absent. In SQL a plain
        // comparison with NULL matches nothing, so the filter has to treat this case apart.
        const auto g = context().fetch<AgentsConfigEntity>({equals("projectPath", std::optional<QString>()), {}, {}});
        QCOMPARE(g.size(), 1);
        QVERIFY(sameRow(g.first(), global));
        QVERIFY(sameRow(context().fetch<AgentsConfigEntity>({equals("projectPath", "/p/App"), {}, {}}).first(),
                        project));
    }

    // ---- custom models, memories, prompts -----------------------------------------------

    void customModelProviderKind_data()
    {
        // Only the exact text "openRouter" names that kind. Another case, the empty text or
        // anything else in these rows reads as custom, so an unknown text does not lead to an
        // error.
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("openRouter");
        QTest::newRow("openRouter") << "openRouter" << true;
        QTest::newRow("custom") << "custom" << false;
        QTest::newRow("OpenRouter") << "OpenRouter" << false;
        QTest::newRow("openrouter") << "openrouter" << false;
        QTest::newRow("empty") << "" << false;
    }

    void customModelProviderKind()
    {
        QFETCH(QString, raw);
        QFETCH(bool, openRouter);
        CustomModelEntity e;
        // Set directly because make() takes the kind as an enum and could not produce these texts.
        e.providerTypeRaw = raw;
        QCOMPARE(e.providerType() == CustomModelProviderType::openRouter, openRouter);
    }

    void customModelsRoundTripWithoutTheirKey()
    {
        // The row keeps only the fact that a key exists, given here as true; the key itself is no
        // argument of make().
        const auto m = CustomModelEntity::make("Mine", "my-model", CustomModelProviderType::custom,
                                               QStringLiteral("http://127.0.0.1:1234/v1"), true, 4096, at(1));
        QVERIFY(m.isEnabled && !m.userId);
        QCOMPARE(m.providerTypeRaw, QStringLiteral("custom"));
        // Written exactly as providerType() expects it. A different spelling here would turn each
        // stored row of this kind into a custom one when read.
        QCOMPARE(CustomModelEntity::make("R", "r", CustomModelProviderType::openRouter, {}, false, 1).providerTypeRaw,
                 QStringLiteral("openRouter"));
        const auto rows = saveAndFetch(m);
        QCOMPARE(rows.size(), 1);
        QVERIFY(sameRow(rows.first(), m));
        QVERIFY(rows.first().hasAPIKey);
        // The schema has no column that could hold the key.
        QVERIFY(!CustomModelEntity::table().columnNames().contains("apiKey"));
    }

    void memoriesKeepTheirTagsAndSortAsCreated()
    {
        const auto m = MemoryEntity::make("Auth", "Uses OAuth", "/p/App", QStringLiteral("u"), {"swift", "ui"});
        QCOMPARE(m.tagsStorage, QStringLiteral(R"(["swift","ui"])"));
        QCOMPARE(m.tags(), (QStringList{"swift", "ui"}));
        // No time is passed, so make() takes one itself, and it must use the same instant for both
        // fields.
        QCOMPARE(m.createdAt, m.lastAccessedAt);
        QCOMPARE(MemoryEntity::make("t", "c", "/p", std::nullopt, {}).tagsStorage, QStringLiteral("[]"));
        const auto rows = saveAndFetch(m);
        QVERIFY(sameRow(rows.first(), m));

        // Rows made one after another (often within one millisecond) list newest first.
        QList<QUuid> made;
        for (int i = 0; i < 20; ++i) {
            const auto row = MemoryEntity::make(QString::number(i), "c", "/q", std::nullopt, {});
            // Put in front, so the expected list is built newest first while the rows are made
            // oldest first.
            made.prepend(row.id);
            context().insert(row);
        }
        context().save();
        // The path "/q" keeps out the memory saved earlier in this test, which belongs to
        // "/p/App". The sorting has to give the order of making even though the rows may be less
        // than a millisecond apart.
        const auto listed = context().fetch<MemoryEntity>(
            {equals("projectPath", "/q"), {{"lastAccessedAt", SortOrder::reverse}}, std::nullopt});
        QList<QUuid> ids;
        for (const auto &r : listed)
            ids << r.id;
        QCOMPARE(ids, made);
    }

    void promptsStartActiveAndUnused()
    {
        // A new prompt is active, has a use count of zero and no time of last use. That time stays
        // absent until it is set, so a prompt that was never used can be told from one used long
        // ago.
        const auto p = PromptEntity::make("Style", "Use guard", "Swift", std::nullopt, true, QStringLiteral("u"), at(1));
        QVERIFY(p.isActive && p.isGlobal && !p.lastUsedAt && !p.projectPath);
        QCOMPARE(p.usageCount, 0);
        QCOMPARE(p.userId, std::optional<QString>("u"));
        auto rows = saveAndFetch(p);
        QVERIFY(sameRow(rows.first(), p));
        // A copy with the same id, so the save updates the stored prompt and the table still has
        // one row.
        auto used = p;
        used.lastUsedAt = at(5);
        used.usageCount = 3;
        rows = saveAndFetch(used);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().lastUsedAt, std::optional<QDateTime>(at(5)));
    }

    // ---- tool servers -----------------------------------------------------------------

    void toolServersStoreTheirArgumentsAndEnvironmentAsJson()
    {
        // Without an id make() creates one. The arguments are stored as a JSON list and the
        // environment as a JSON object, both as compact bytes.
        const auto s = MCPServerEntity::make(std::nullopt, "SwiftLens", "uvx", {"swiftlens"}, {}, true, std::nullopt,
                                             false, at(1));
        QVERIFY(!s.id.isNull());
        QCOMPARE(s.argsData, QByteArray(R"(["swiftlens"])"));
        QCOMPARE(s.envVarsData, QByteArray("{}"));
        QCOMPARE(s.args(), QStringList{"swiftlens"});
        QVERIFY(s.envVars().isEmpty());
        // No arguments are stored as "[]" and not as empty bytes, so the column holds valid JSON
        // in this case too.
        QCOMPARE(MCPServerEntity::make(std::nullopt, "n", "c", {}, {}, true, {}, false).argsData, QByteArray("[]"));

        const QUuid fixed = QUuid::createUuid();
        const auto withEnv = MCPServerEntity::make(fixed, "SwiftLens", "uvx", {"a", "b"}, {{"TOKEN", "secret"}},
                                                   false, QStringLiteral("xcode-mcp"), true, at(2));
        // An id that is passed in is kept, so a server can be rebuilt under its old id and replace
        // its row.
        QCOMPARE(withEnv.id, fixed);
        QCOMPARE(withEnv.envVars(), (QMap<QString, QString>{{"TOKEN", "secret"}}));
        context().insert(s);
        context().insert(withEnv);
        context().save();
        const auto rows = context().fetch<MCPServerEntity>();
        QCOMPARE(rows.size(), 2); // same name and command, different ids
        // The fetch asks for no sorting, and the checks expect the servers in the order in which
        // they were inserted.
        QVERIFY(sameRow(rows[0], s));
        QVERIFY(sameRow(rows[1], withEnv));
        // The second server was made with the flag off, so the filter leaves one of the two.
        QCOMPARE(context().fetch<MCPServerEntity>({equals("isEnabled", true), {}, {}}).size(), 1);
    }

    // Bytes that do not decode to the expected kind read as no arguments and no environment, with
    // no exception for the caller to handle.
    void toolServerDataThatDoesNotDecodeReadsEmpty_data()
    {
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QByteArray>("env");
        QTest::newRow("empty bytes") << QByteArray("") << QByteArray("");
        // Both are valid JSON but of the wrong kind: an object where a list is expected, and a
        // list where an object is expected.
        QTest::newRow("swapped kinds") << QByteArray(R"({"a":"b"})") << QByteArray(R"(["a"])");
        // Numbers are not turned into text: the port is not read as "8080", its entry is missing
        // and the map is empty.
        QTest::newRow("non-text values") << QByteArray("[1]") << QByteArray(R"({"PORT":8080})");
        QTest::newRow("not JSON") << QByteArray("swiftlens") << QByteArray("A=B");
    }

    void toolServerDataThatDoesNotDecodeReadsEmpty()
    {
        QFETCH(QByteArray, args);
        QFETCH(QByteArray, env);
        MCPServerEntity s;
        // Written straight into the fields, past make(), which would encode the values properly.
        // No store is needed, as the decoding happens when args() and envVars() are called.
        s.argsData = args;
        s.envVarsData = env;
        QVERIFY(s.args().isEmpty());
        QVERIFY(s.envVars().isEmpty());
    }
};

} // namespace entities_test

// The class is named with its namespace because this line stands outside it. The moc output has to
// be included in this source, since a class with Q_OBJECT is defined here and not in a header.
TANDRO_TEST_MAIN(entities_test::TestEntities)
#include "tst_entities.moc"
