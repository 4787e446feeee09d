// Tests of saved prompts and memories: scoped by user and project, sorted, edited and toggled.
#include "store/MemoryRepository.h"
#include "store/PromptRepository.h"

#include "support/AppConfigDoubles.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QTest>

using namespace tandro;

namespace {

// Keeps the order of the rows, so that comparing the names also checks how the repository sorts.
QStringList names(const QList<PromptEntity> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out.append(row.name);
    return out;
}

QStringList memoryTitles(const QList<MemoryEntity> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out.append(row.title);
    return out;
}

// The project path used by the tests. The repositories match it as exact text, which is why
// variants with a trailing slash or other letter case stand for other projects.
const QString app = QStringLiteral("/Users/ada/App");

} // namespace

// Checks that prompts and memories are seen and changed only by the user they belong to, and how
// project paths narrow the lists. The session double is changed in the middle of a test, and the
// repository, built once, follows the user set at the time of each call.
class TestPromptMemoryRepositories : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void promptsAreScopedByUserAndProjectAndSortedAsPeopleSortNames()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        test::CurrentUserDouble session;
        session.userId = QStringLiteral("a");
        PromptSwiftDataRepository prompts(store.context(), session, clock);

        // A task can only be moved, so the helper takes it by value and hands it on to runSync,
        // which returns the finished prompt.
        auto run = [&](QCoro::Task<PromptEntity> t) { return test::runSync(std::move(t)); };
        // The names are picked to tell sort orders apart: by plain character codes "Rule 10" would
        // come before "rule 2", both for the capital letter and for 1 before 2.
        const auto rule10 = run(prompts.createPrompt("Rule 10", "c", "style", app, false));
        run(prompts.createPrompt("rule 2", "c", "style", app, false));
        // The capital in "Tips" tests the category in the same way: by character codes it would
        // sort before "style", but it has to come after.
        run(prompts.createPrompt("Everywhere", "c", "Tips", std::nullopt, true));
        // This path and the next differ from the app's only by a slash or by letter case. Neither
        // prompt may show up in the app's list.
        run(prompts.createPrompt("Other project", "c", "a", QStringLiteral("/Users/ada/App/"), false));
        run(prompts.createPrompt("Other case", "c", "a", QStringLiteral("/users/ada/app"), false));
        const auto inactive = run(prompts.createPrompt("Asleep", "c", "a", app, false));
        test::runSync(prompts.togglePromptActive(inactive.id));
        QCOMPARE(rule10.usageCount, 0);
        QVERIFY(rule10.isActive && !rule10.lastUsedAt);
        QCOMPARE(rule10.userId, std::optional<QString>(QStringLiteral("a")));

        // Adds a prompt of another user and one of no user, then returns to user a, whose lists
        // must contain neither.
        session.userId = QStringLiteral("b");
        const auto othersPrompt = run(prompts.createPrompt("B's global", "c", "a", std::nullopt, true));
        session.userId = std::nullopt;
        run(prompts.createPrompt("Anonymous", "c", "a", std::nullopt, true));
        session.userId = QStringLiteral("a");

        // Category, then name: case-insensitive, numbers by value.
        QCOMPARE(names(test::runSync(prompts.getProjectPrompts(app, true))),
                 QStringList({"Asleep", "rule 2", "Rule 10", "Everywhere"}));
        // With false the global prompt is left out, but the inactive "Asleep" stays, as this list
        // does not look at isActive.
        QCOMPARE(names(test::runSync(prompts.getProjectPrompts(app, false))),
                 QStringList({"Asleep", "rule 2", "Rule 10"}));
        // Here the inactive prompt is missing and the global one is included without being asked
        // for.
        QCOMPARE(names(test::runSync(prompts.getActivePrompts(app))), QStringList({"rule 2", "Rule 10", "Everywhere"}));
        // The result holds every prompt of the user, those of single projects and the inactive one
        // too, not just those with isGlobal set.
        QCOMPARE(names(test::runSync(prompts.getGlobalPrompts())),
                 QStringList({"Asleep", "Other case", "Other project", "rule 2", "Rule 10", "Everywhere"}));

        // Another user's prompt is not found and stays untouched.
        QVERIFY_THROWS_EXCEPTION(PromptError, test::runSync(prompts.deletePrompt(othersPrompt.id)));
        QVERIFY_THROWS_EXCEPTION(PromptError, test::runSync(prompts.togglePromptActive(othersPrompt.id)));
        // Without a user, only prompts saved without a user can be reached. The prompt of user a
        // is therefore not found, and the list holds just "Anonymous".
        session.userId = std::nullopt;
        QVERIFY_THROWS_EXCEPTION(PromptError, test::runSync(prompts.updatePrompt(rule10.id, QStringLiteral("x"),
                                                                                  std::nullopt, std::nullopt)));
        QCOMPARE(names(test::runSync(prompts.getGlobalPrompts())), QStringList({"Anonymous"}));
        session.userId = QStringLiteral("b");
        QCOMPARE(names(test::runSync(prompts.getGlobalPrompts())), QStringList({"B's global"}));
    }

    void promptEditsAndScopeToggles()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        test::CurrentUserDouble session;
        PromptSwiftDataRepository prompts(store.context(), session, clock);
        const auto global = test::runSync(prompts.createPrompt("G", "text", "cat", std::nullopt, true));
        const auto project = test::runSync(prompts.createPrompt("P", "text", "cat", app, false));

        // Reads the row straight from the context, so the checks do not depend on the repository's
        // own filters. The id must exist, since first() needs a list that is not empty.
        auto stored = [&](const QUuid &id) {
            return store.context().fetch<PromptEntity>({persistence::equals("id", id), {}, std::nullopt}).first();
        };

        // An argument left as nullopt keeps its field: only the content changes here, and the name
        // stays "G".
        test::runSync(prompts.updatePrompt(global.id, std::nullopt, QStringLiteral("new text"), std::nullopt));
        QCOMPARE(stored(global.id).name, QStringLiteral("G"));
        QCOMPARE(stored(global.id).content, QStringLiteral("new text"));
        // An update with nothing to change is accepted and throws no error.
        test::runSync(prompts.updatePrompt(global.id, std::nullopt, std::nullopt, std::nullopt));
        QCOMPARE(stored(global.id).content, QStringLiteral("new text"));
        QVERIFY(stored(global.id).isGlobal);

        // Global with no project open: a project prompt of no project.
        test::runSync(prompts.togglePromptScope(global.id, std::nullopt));
        QVERIFY(!stored(global.id).isGlobal);
        QVERIFY(!stored(global.id).projectPath);
        // With isGlobal off and no path, the prompt belongs to no project, so the app no longer
        // lists it. It can still be found through getGlobalPrompts, which returns both prompts.
        QCOMPARE(names(test::runSync(prompts.getActivePrompts(app))), QStringList({"P"}));
        QCOMPARE(test::runSync(prompts.getGlobalPrompts()).size(), 2);

        // Project prompt: global without a path, then back to the path given now.
        test::runSync(prompts.togglePromptScope(project.id, app));
        // Going global clears the stored path, even though a path was passed in the call.
        QVERIFY(stored(project.id).isGlobal);
        QVERIFY(!stored(project.id).projectPath);
        // The old path was not remembered, so the prompt moves to whatever path comes with this
        // call.
        test::runSync(prompts.togglePromptScope(project.id, QStringLiteral("/Users/ada/Other")));
        QCOMPARE(stored(project.id).projectPath, std::optional<QString>(QStringLiteral("/Users/ada/Other")));

        test::runSync(prompts.deletePrompt(project.id));
        QVERIFY_THROWS_EXCEPTION(PromptError, test::runSync(prompts.deletePrompt(project.id)));
        try {
            // A toggle of a deleted prompt fails with an error as a second delete does, and the
            // message is checked here.
            test::runSync(prompts.togglePromptActive(project.id));
            QFAIL("no error");
        } catch (const PromptError &e) {
            QCOMPARE(e.message(), QStringLiteral("Prompt not found"));
        }
    }

    void memoriesAreScopedByUserAndProject()
    {
        test::StoreFolderFixture store;
        test::VirtualClock clock;
        test::CurrentUserDouble session;
        MemorySwiftDataRepository memories(store.context(), session, clock);

        // A memory made without a user keeps userId unset, and an empty tag list is stored as the
        // JSON text "[]".
        const auto anonymous = test::runSync(memories.createMemory("anon", "c", {}, app));
        QVERIFY(!anonymous.userId);
        QCOMPARE(anonymous.tagsStorage, QStringLiteral("[]"));

        session.userId = QStringLiteral("a");
        // One second between the memories gives each its own time, so the list, newest first, has
        // just one right order: third, second, first.
        for (const char *title : {"first", "second", "third"}) {
            test::runSync(memories.createMemory(QString::fromUtf8(title), "c", {QStringLiteral("t")}, app));
            clock.advance(std::chrono::seconds(1));
        }
        test::runSync(memories.createMemory("slash", "c", {}, app + QLatin1Char('/')));
        QCOMPARE(memoryTitles(test::runSync(memories.getMemories(app))), QStringList({"third", "second", "first"}));
        QCOMPARE(memoryTitles(test::runSync(memories.getMemories(app + QLatin1Char('/')))), QStringList({"slash"}));

        session.userId = QStringLiteral("b");
        const auto bs = test::runSync(memories.createMemory("b's", "c", {}, app));
        QCOMPARE(memoryTitles(test::runSync(memories.getMemories(app))), QStringList({"b's"}));
        // No user does not mean all users: only the memory saved without one is returned.
        session.userId.reset();
        QCOMPARE(memoryTitles(test::runSync(memories.getMemories(app))), QStringList({"anon"}));

        // B's memory cannot be touched by A.
        session.userId = QStringLiteral("a");
        QVERIFY_THROWS_EXCEPTION(MemoryError, test::runSync(memories.deleteMemory(bs.id)));
        QVERIFY_THROWS_EXCEPTION(MemoryError, test::runSync(memories.updateMemory(bs.id, QStringLiteral("x"),
                                                                                  std::nullopt, std::nullopt)));
        session.userId = QStringLiteral("b");
        // The refused delete and update have left the memory there with its old title.
        QCOMPARE(memoryTitles(test::runSync(memories.getMemories(app))), QStringList({"b's"}));

        // Only new tags: replaced, nothing else moves.
        clock.advance(std::chrono::hours(1));
        test::runSync(memories.updateMemory(bs.id, std::nullopt, std::nullopt, QStringList({"x", "y"})));
        // The clock has moved by an hour, so a time written by the tag update or by this read
        // would differ from the values compared below. Neither createdAt nor lastAccessedAt may
        // move.
        const auto after = test::runSync(memories.getMemories(app)).first();
        QCOMPARE(after.tags(), QStringList({"x", "y"}));
        QCOMPARE(after.title, bs.title);
        QCOMPARE(after.createdAt, bs.createdAt);
        QCOMPARE(after.lastAccessedAt, bs.lastAccessedAt);
        test::runSync(memories.updateMemory(bs.id, std::nullopt, std::nullopt, std::nullopt));

        test::runSync(memories.deleteMemory(bs.id));
        // The error is caught by hand because its kind and its message are checked, not just its
        // type.
        try {
            test::runSync(memories.deleteMemory(bs.id));
            QFAIL("no error");
        } catch (const MemoryError &e) {
            QCOMPARE(e.kind(), MemoryErrorKind::memoryNotFound);
            QCOMPARE(e.message(), QStringLiteral("Memory not found"));
        }
    }
};

TANDRO_TEST_MAIN(TestPromptMemoryRepositories)
#include "tst_prompt_memory_repositories.moc"
