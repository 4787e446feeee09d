// Tests of the chat's state: initial values, saved choices, modes, commands offered, sign-out, model reloads.
#include "chat/ChatViewModel.h"

#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// Checks the state a ChatViewModel keeps outside a running answer: what it starts with, what it
// saves and when, what a sign-out clears, and which outside changes make it reload or send. Each
// test builds its own ChatFixture, changes the fake stores and sources in it, and reads the
// results from the view model or from the calls the fakes recorded. Delayed saves depend on the
// fixture's clock, which moves only when a test advances it, while settle lets queued tasks run.
// Settings that start-up should see must therefore be in place before the view model is made and
// settled.
QStringList commandForms(const QList<ChatCommand> &commands)
{
    QStringList forms;
    for (const ChatCommand c : commands)
        forms.append(c.rawValue());
    return forms;
}

} // namespace

class ChatStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aNewViewModelStartsFromTheInitialValues()
    {
        test::ChatFixture f;
        f.settings->thinkingMode = true;
        // Built directly and not settled, so the values below are those of the constructor alone.
        // Thinking mode is already true at this point, which means the stored value is read during
        // construction.
        auto vm = std::make_unique<ChatViewModel>(f.services());
        // Before the start-up tasks run.
        QCOMPARE(vm->models()->selected().id, QString());
        QCOMPARE(vm->models()->selected().name, QStringLiteral("Select a model"));
        QVERIFY(vm->availableCommands().isEmpty());
        QVERIFY(vm->thinkingMode());
        QVERIFY(vm->changes()->autoApply());
        QCOMPARE(vm->chatMode(), ChatMode::agent);
        QCOMPARE(vm->tokenLimit(), 150000);
        QVERIFY(vm->git()->changedFiles().isEmpty());
        QVERIFY(vm->chatMessages().isEmpty());
        QVERIFY(!vm->isSendingMessage());
        QVERIFY(!vm->plans()->activePlan());
        QVERIFY(!vm->lastCreditUsage());
        // One second is well past the 300 ms after which a changed thinking mode is saved, so a
        // write-back would have shown by now.
        f.clock.advance(1s);
        QVERIFY2(f.settings->thinkingSaves.isEmpty(), "the stored value is not written back");
    }

    void aFailingThinkingReadStartsWithThinkingOff()
    {
        test::ChatFixture f;
        // The stored value is true on purpose: thinking being off afterwards can then only come
        // from the failed read.
        f.settings->thinkingMode = true;
        f.settings->failReads = true;
        auto vm = f.make();
        QVERIFY(!vm->thinkingMode());
    }

    void chatModeAcceptsOnlyTheExactRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("mode");
        QTest::newRow("agent") << "agent" << "agent";
        QTest::newRow("plan") << "plan" << "plan";
        // Case and spaces count: nothing is trimmed or folded, so a near match gives no mode
        // instead of a guessed one.
        QTest::newRow("capital") << "Agent" << "";
        QTest::newRow("upper") << "PLAN" << "";
        QTest::newRow("padded") << " plan" << "";
        QTest::newRow("empty") << "" << "";
    }
    void chatModeAcceptsOnlyTheExactRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(QString, mode);
        const auto parsed = chatModeFromRaw(raw);
        // A rejected value becomes a null QString, which compares equal to the empty text that
        // stands for "no mode" in the rows.
        QCOMPARE(parsed ? rawValue(*parsed) : QString(), mode);
    }

    // Each change restarts a 300 ms wait, and only the value standing at its end is saved. The
    // changes come at 0, 100 and 200 ms, so nothing is stored at 499 ms and a single true is
    // stored at 500 ms.
    void thinkingModeIsSavedOnceAfterABurst()
    {
        test::ChatFixture f;
        auto vm = f.make();
        QSignalSpy changed(vm.get(), &ChatViewModel::thinkingModeChanged);
        vm->setThinkingMode(true);
        f.clock.advance(100ms);
        vm->setThinkingMode(false);
        f.clock.advance(100ms);
        vm->setThinkingMode(true);
        f.clock.advance(299ms);
        QVERIFY(f.settings->thinkingSaves.isEmpty());
        f.clock.advance(1ms);
        QCOMPARE(f.settings->thinkingSaves, QList<bool>{true});

        // An equal value notifies nobody but still restarts the wait and saves.
        changed.clear();
        vm->setThinkingMode(true);
        QCOMPARE(changed.count(), 0);
        f.clock.advance(300ms);
        QCOMPARE(f.settings->thinkingSaves, (QList<bool>{true, true}));

        // A failed save is dropped; the next change tries again.
        f.settings->failWrites = true;
        vm->setThinkingMode(false);
        f.clock.advance(300ms);
        f.settings->failWrites = false;
        vm->setThinkingMode(true);
        f.clock.advance(300ms);
        // Three saves in all: the burst, the repeated equal value and the change after the
        // failure. The false that failed leaves no entry and is not made up for later.
        QCOMPARE(f.settings->thinkingSaves, (QList<bool>{true, true, true}));
    }

    // Works like the thinking mode but with a 500 ms wait. Model a is chosen at 0 ms and b at 400
    // ms, so the save falls at 900 ms and a is neither stored nor reported.
    void theModelChoiceIsSavedAndReportedOnceAfterABurst()
    {
        test::ChatFixture f;
        auto vm = f.make();
        // Drops what start-up reported, so the list compared below holds only this test's choices.
        f.analytics->events.clear();
        vm->models()->setSelected(test::chatModel("a", "A", "P"));
        f.clock.advance(400ms);
        vm->models()->setSelected(test::chatModel("b", "B", "Q"));
        f.clock.advance(499ms);
        QVERIFY(f.settings->modelSaves.isEmpty());
        f.clock.advance(1ms);
        QCOMPARE(f.settings->modelSaves, (QList<std::pair<QString, QString>>{{"b", "B"}}));
        QCOMPARE(f.analytics->events, QStringList{"model_selected b B Q"});

        // The placeholder means that nothing is chosen. Selecting it must neither overwrite the
        // stored model nor count as a choice, so both lists keep their single entry after twice
        // the wait.
        vm->models()->setSelected(AIService::placeholder());
        f.clock.advance(1s);
        QCOMPARE(f.settings->modelSaves.size(), 1);
        QCOMPARE(f.analytics->events.size(), 1);
    }

    // A choice made in the chat that could not be saved (the disk full, the
    // store read-only) is said in the chat, each time; the choice holds.
    void aFailedSaveOfAChoiceIsSaidInTheChat_data()
    {
        QTest::addColumn<bool>("model");
        QTest::addColumn<QString>("said");
        QTest::newRow("model choice") << true << QStringLiteral("Your model choice could not be saved: settings store unavailable");
        QTest::newRow("thinking mode") << false << QStringLiteral("Thinking mode could not be saved: settings store unavailable");
    }

    void aFailedSaveOfAChoiceIsSaidInTheChat()
    {
        QFETCH(bool, model);
        QFETCH(QString, said);
        test::ChatFixture f;
        auto vm = f.make();
        f.settings->failWrites = true;
        // Two rounds, because the second failure must be reported like the first. The alert is
        // cleared before each, or the second round would pass on what the first one left behind.
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("b")}) {
            vm->setShowErrorAlert(false);
            vm->setErrorMessage({});
            if (model)
                vm->models()->setSelected(test::chatModel(id, id.toUpper(), "P"));
            else
                vm->setThinkingMode(id == QStringLiteral("a"));
            // Long enough for either wait, 300 ms for thinking mode and 500 ms for the model.
            f.clock.advance(1s);
            QVERIFY(vm->showErrorAlert());
            QCOMPARE(vm->errorMessage(), said);
        }
        // The last choice stays in force although it was not stored: model b, or thinking off,
        // since the second round sets false.
        if (model)
            QCOMPARE(vm->models()->selected().id, QStringLiteral("b"));
        else
            QVERIFY(!vm->thinkingMode());
    }

    void availableCommandsFollowTheGeneratorSwitches_data()
    {
        QTest::addColumn<bool>("tests");
        QTest::addColumn<bool>("docs");
        QTest::addColumn<bool>("testsUnreadable");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("both off") << false << false << false << QStringList{};
        QTest::newRow("both on") << true << true << false << QStringList{"/tests", "/docs"};
        // Both switches are on, but the test generator's settings cannot be read. Its command is
        // left out, and the other one is still offered.
        QTest::newRow("tests unreadable") << true << true << true << QStringList{"/docs"};
    }
    void availableCommandsFollowTheGeneratorSwitches()
    {
        QFETCH(bool, tests);
        QFETCH(bool, docs);
        QFETCH(bool, testsUnreadable);
        QFETCH(QStringList, commands);
        test::ChatFixture f;
        // Set before the view model is made, because the start-up tasks work out the list; until
        // they have run it is empty.
        f.testGenerator->enabled = tests;
        f.testGenerator->failReads = testsUnreadable;
        f.docGenerator->enabled = docs;
        auto vm = f.make();
        QCOMPARE(commandForms(vm->availableCommands()), commands);
    }

    void signingOutResetsTheConversationButKeepsTheChoices()
    {
        test::ChatFixture f;
        f.chatRepository->models = {test::chatModel("m1")};
        auto vm = f.make();
        vm->setThinkingMode(true);
        vm->setChatMode(ChatMode::plan);
        vm->setChatMessages({ChatMessage{QUuid::createUuid(), {MessageContent::text("hi")}, true, {}, {}, {}}});
        vm->setNewMessage("draft");
        vm->setCumulativeInputTokens(10);
        vm->setCurrentContextSize(20);
        vm->setIsContextLimitReached(true);
        vm->setErrorMessage("old");
        vm->setShowErrorAlert(true);
        vm->attachments()->setMentionedDocs({MentionedDocInfo{"MapKit", "u"}});
        vm->plans()->setActivePlan(Plan{QUuid::createUuid(), "P", {}, PlanStatus::awaitingApproval});
        vm->git()->setCommitMessage("wip");
        vm->git()->setChangedFiles({GitFileChange{}});
        // Stands for a plan run that is waiting for the user's decision; the continuation records
        // the answer it gets.
        std::optional<PlanApprovalResult> planAnswer;
        vm->plans()->setApprovalContinuation([&planAnswer](PlanApprovalResult r) { planAnswer = r; });

        // Signing in goes through the same source as signing out. The draft has to survive it,
        // which shows that only the sign-out resets.
        f.authentication->set(true);
        test::ChatFixture::settle();
        QCOMPARE(vm->newMessage(), QStringLiteral("draft"));

        f.authentication->set(false);
        test::ChatFixture::settle();
        QVERIFY(vm->chatMessages().isEmpty());
        QVERIFY(vm->newMessage().isEmpty());
        QCOMPARE(vm->cumulativeInputTokens(), 0);
        QCOMPARE(vm->currentContextSize(), 0);
        QVERIFY(!vm->isContextLimitReached());
        QVERIFY(vm->errorMessage().isEmpty());
        QVERIFY(vm->attachments()->mentionedDocs().isEmpty());
        QVERIFY(!vm->plans()->activePlan());
        QVERIFY(vm->git()->commitMessage().isEmpty());
        QVERIFY(vm->git()->changedFiles().isEmpty());
        // The waiting plan is answered with a rejection. If the reset just dropped the
        // continuation, whoever waits on it would never resume.
        QVERIFY(planAnswer && *planAnswer == PlanApprovalResult::rejected());
        // Kept.
        QCOMPARE(vm->models()->selected().id, QStringLiteral("m1"));
        QCOMPARE(vm->models()->available().size(), 1);
        QVERIFY(vm->thinkingMode());
        QCOMPARE(vm->chatMode(), ChatMode::plan);
        QVERIFY(vm->showErrorAlert());
    }

    void stopClearsBothBusyFlags()
    {
        test::ChatFixture f;
        auto vm = f.make();
        QSignalSpy sending(vm.get(), &ChatViewModel::isSendingMessageChanged);
        QSignalSpy applying(vm->changes(), &ChatChanges::isApplyingChanged);
        // With nothing running, a stop must not emit change signals; both flags are already down.
        vm->stopStreaming();
        QCOMPARE(sending.count(), 0);
        QCOMPARE(applying.count(), 0);

        // The two flags belong to different objects, the view model and its changes part, and one
        // stop has to lower both.
        vm->setIsSendingMessage(true);
        vm->changes()->setIsApplying(true);
        vm->stopStreaming();
        QVERIFY(!vm->isSendingMessage());
        QVERIFY(!vm->changes()->isApplying());
    }

    void copilotModelChangesReloadOncePerBurst()
    {
        test::ChatFixture f;
        auto vm = f.make();
        const int atStart = f.chatRepository->fetches;
        QCOMPARE(atStart, 1); // the start-up restore; the list at start causes no reload
        f.copilot->models = {{"gpt-4o", "gpt-4o"}};
        // Both lists are published before the queued work runs, so they fall together into one
        // reload.
        f.copilot->availableModelsDidChange().publish(f.copilot->models);
        f.copilot->availableModelsDidChange().publish(f.copilot->models);
        test::ChatFixture::settle();
        QCOMPARE(f.chatRepository->fetches, atStart + 1);
        // An empty list is a change too and causes its own reload, bringing the total to two after
        // start-up.
        f.copilot->availableModelsDidChange().publish({});
        test::ChatFixture::settle();
        QCOMPARE(f.chatRepository->fetches, atStart + 2);
    }

    void customModelChangesReload()
    {
        test::ChatFixture f;
        auto vm = f.make();
        const int atStart = f.chatRepository->fetches;
        // The count is compared with the one taken after start-up, so the fetch made there is not
        // mistaken for the reload.
        Q_EMIT f.customModels->modelsDidChange();
        test::ChatFixture::settle();
        QCOMPARE(f.chatRepository->fetches, atStart + 1);
    }

    void anErrorCorrectionRequestFillsTheInputAndSends()
    {
        test::ChatFixture f;
        auto vm = f.make();
        SelectedCodeInfo code;
        code.code = "let x = 1";
        // There is no settle after this call: the request is handled within publish, so input,
        // selection and error can be checked at once.
        f.corrections->requests.publish(AutomaticErrorCorrectionRequest{"Fix this", code});
        // No model is selected, so the send stops at the model check and keeps the input.
        QCOMPARE(vm->newMessage(), QStringLiteral("Fix this"));
        QCOMPARE(vm->capturedCodeSelection(), std::optional<SelectedCodeInfo>(code));
        QCOMPARE(vm->errorMessage(), QStringLiteral("Please select a model before sending a message"));
    }

    // Each source is triggered after the view model is gone. A subscription that outlived it would
    // call into a destroyed object, and the subscriber counts show that the sign-in and correction
    // sources have let go of it.
    void observersEndWithTheViewModel()
    {
        test::ChatFixture f;
        auto vm = f.make();
        vm.reset();
        f.authentication->set(false);
        f.corrections->requests.publish({});
        f.copilot->availableModelsDidChange().publish({});
        f.observer->projectDidChange().publish({{}, QStringLiteral("/p")});
        // Runs deliveries that were only queued, which would otherwise not be exercised before the
        // test ends.
        test::ChatFixture::settle();
        QCOMPARE(f.authentication->changes.subscriberCount(), std::size_t(0));
        QCOMPARE(f.corrections->requests.subscriberCount(), std::size_t(0));
    }

    // ---- model list ----

    // The model list's failure reaches the chat's alert.
    void aFailedModelFetchShowsTheAlert()
    {
        test::ChatFixture f;
        f.chatRepository->models = {test::chatModel("a")};
        auto vm = f.make();
        // Set only after start-up, so model a is already selected when the fetch fails and the
        // last check can show that the failure leaves the selection alone.
        f.chatRepository->failure = QStringLiteral("offline");
        test::runSync(vm->models()->load());
        QVERIFY(vm->showErrorAlert());
        QCOMPARE(vm->errorMessage(), QStringLiteral("Failed to fetch available models: offline"));
        QCOMPARE(vm->models()->selected().id, QStringLiteral("a"));
    }

    // The saved model wins if the catalogue still has it. If it is gone, was never saved or cannot
    // be read, the first entry is taken: with a and b listed and z saved, a is selected. An empty
    // catalogue selects nothing, whatever was saved.
    void startUpRestoresTheSavedModel_data()
    {
        QTest::addColumn<QStringList>("catalogue");
        QTest::addColumn<QString>("saved"); // "-" for no settings row
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<QString>("selected");
        QTest::newRow("saved present") << QStringList{"a", "b", "c"} << "c" << false << "c";
        QTest::newRow("saved gone") << QStringList{"a", "b"} << "z" << false << "a";
        QTest::newRow("no settings row") << QStringList{"a", "b"} << "-" << false << "a";
        QTest::newRow("read fails") << QStringList{"a", "b"} << "b" << true << "a";
        QTest::newRow("empty catalogue") << QStringList{} << "b" << false << "";
    }
    void startUpRestoresTheSavedModel()
    {
        QFETCH(QStringList, catalogue);
        QFETCH(QString, saved);
        QFETCH(bool, readFails);
        QFETCH(QString, selected);
        test::ChatFixture f;
        for (const QString &id : catalogue)
            f.chatRepository->models.append(test::chatModel(id));
        // The marker leaves the fixture's selectedModel untouched, which stands for a store
        // without a settings row.
        if (saved != QLatin1String("-"))
            f.settings->selectedModel = std::pair{saved, saved.toUpper()};
        auto vm = std::make_unique<ChatViewModel>(f.services());
        // Switched on between construction and settle, so only the reads of the start-up tasks
        // fail and not those of the constructor.
        f.settings->failReads = readFails;
        test::ChatFixture::settle();
        QCOMPARE(vm->models()->selected().id, selected);

        // The restored model is reported and stored again half a second later.
        f.settings->failReads = false;
        // Restoring goes through the same 500 ms wait as a choice by the user.
        f.clock.advance(500ms);
        if (selected.isEmpty()) {
            // With nothing restored there is nothing to store, so the saved choice b is not
            // overwritten just because the catalogue came back empty.
            QVERIFY(f.settings->modelSaves.isEmpty());
        } else {
            QCOMPARE(f.settings->modelSaves.size(), 1);
            QCOMPARE(f.settings->modelSaves.first().first, selected);
            // The events were not cleared after start-up, so the list is filtered down to the one
            // kind that is counted here.
            QCOMPARE(f.analytics->events.filter("model_selected").size(), 1);
        }
    }
};

TANDRO_TEST_MAIN(ChatStateTest)
#include "tst_chat_state.moc"
