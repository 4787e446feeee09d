// Tests of saved chat sessions: titles, one save per change, new and reopened chats, failed saves, history.
#include "chat/ChatViewModel.h"

#include "support/ChatFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include <QSignalSpy>
#include <QTest>

namespace chat_sessions_test {

using namespace tandro;

namespace {

// Each message gets a fresh id, so two messages with the same text still differ.
ChatMessage sessionMessage(bool fromUser, QList<MessageContent> parts)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = fromUser;
    message.content = std::move(parts);
    return message;
}

ChatMessage userText(const QString &text)
{
    return sessionMessage(true, {MessageContent::text(text)});
}

// Passing nullopt leaves the code without a file name, which the title rows need for their
// fallback.
SelectedCodeInfo capturedFrom(std::optional<QString> fileName)
{
    SelectedCodeInfo code;
    code.code = QStringLiteral("let x = 1");
    code.fileName = std::move(fileName);
    return code;
}

Plan titledPlan(const QString &title)
{
    Plan plan;
    plan.id = QUuid::createUuid();
    plan.title = title;
    return plan;
}

// Thirty user-perceived characters, the last a family emoji of seven code points.
QString thirtyWithEmoji()
{
    // In UTF-16 units this is 40 long: 29 letters, four surrogate pairs and three joiners. A title
    // limit counted in QString units would cut the emoji apart.
    return QString(29, QLatin1Char('a')) + QStringLiteral("👨‍👩‍👧‍👦");
}

} // namespace

// Holds no state of its own: tests that need a view model build a fixture and make the view model
// from it, so saved chats, clock time and events can't pass from one test to another.
class ChatSessionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The title comes from the first part of the first user message. Text longer than 30
    // user-perceived characters is cut there and gets three dots; other kinds of part have a fixed
    // label, with a name where there is one.
    void theTitleFollowsTheFirstUserMessage_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("title");
        const QString fortyFour = QStringLiteral("Refactor the networking layer to use actors!");
        QTest::newRow("no messages") << QList<ChatMessage>{} << QStringLiteral("New Chat");
        QTest::newRow("assistant only") << QList<ChatMessage>{sessionMessage(false, {MessageContent::text("Hi")})}
                                        << QStringLiteral("New Chat");
        // The search stops at the first user message even if it is empty, so "later" is not used.
        QTest::newRow("user message without parts")
            << QList<ChatMessage>{sessionMessage(true, {}), userText(QStringLiteral("later"))}
            << QStringLiteral("New Chat");
        // The cut falls just after "layer ", and the space stays in front of the dots: nothing is
        // trimmed.
        QTest::newRow("44 characters") << QList<ChatMessage>{userText(fortyFour)}
                                       << fortyFour.left(30) + QStringLiteral("...");
        QTest::newRow("exactly 30") << QList<ChatMessage>{userText(fortyFour.left(30))} << fortyFour.left(30);
        QTest::newRow("30 with a cluster at the end")
            << QList<ChatMessage>{userText(thirtyWithEmoji())} << thirtyWithEmoji();
        // The cut comes after the whole emoji, which counts as the thirtieth character; only the
        // "b" is lost.
        QTest::newRow("31 with a cluster at the cut")
            << QList<ChatMessage>{userText(thirtyWithEmoji() + QStringLiteral("b"))}
            << thirtyWithEmoji() + QStringLiteral("...");
        QTest::newRow("first user message counts")
            << QList<ChatMessage>{sessionMessage(false, {MessageContent::text("Welcome")}), userText("Fix it"),
                                  userText("Second")}
            << QStringLiteral("Fix it");
        // Only the first part counts, so "Explain" doesn't reach the title.
        QTest::newRow("captured code from a file")
            << QList<ChatMessage>{sessionMessage(true, {MessageContent::capturedCode(capturedFrom("View.swift")),
                                                        MessageContent::text("Explain")})}
            << QStringLiteral("Code: View.swift");
        QTest::newRow("captured code without a file")
            << QList<ChatMessage>{sessionMessage(true, {MessageContent::capturedCode(capturedFrom(std::nullopt))})}
            << QStringLiteral("Captured Code");
        QTest::newRow("dropped image")
            << QList<ChatMessage>{sessionMessage(
                   true, {MessageContent::image(ImageAttachment::fromData("\x89PNG....", ImageMimeType::png))})}
            << QStringLiteral("Image: Attached");
        QTest::newRow("image file")
            << QList<ChatMessage>{sessionMessage(
                   true, {MessageContent::image(
                             ImageAttachment::fromData("\x89PNG....", ImageMimeType::png, QStringLiteral("shot.png")))})}
            << QStringLiteral("Image: shot.png");
        QTest::newRow("mentioned file")
            << QList<ChatMessage>{sessionMessage(
                   true, {MessageContent::mentionedFile(MentionedFileInfo{"A.swift", "/p/A.swift", "", std::nullopt})})}
            << QStringLiteral("File: A.swift");
        QTest::newRow("mentioned docs")
            << QList<ChatMessage>{sessionMessage(true, {MessageContent::mentionedDoc(MentionedDocInfo{"SwiftUI", "u"})})}
            << QStringLiteral("Docs: SwiftUI");
        QTest::newRow("plan") << QList<ChatMessage>{sessionMessage(true, {MessageContent::plan(titledPlan("Ship"))})}
                              << QStringLiteral("Plan: Ship");
        QTest::newRow("thinking") << QList<ChatMessage>{sessionMessage(true, {MessageContent::thinking("hm", false)})}
                                  << QStringLiteral("AI Thinking");
    }
    // The title is checked twice, from the function itself and through the view model, so the two
    // can't drift apart.
    void theTitleFollowsTheFirstUserMessage()
    {
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(QString, title);
        QCOMPARE(ChatSessions::titleOf(messages), title);
        test::ChatFixture f;
        auto vm = f.make();
        vm->setChatMessages(messages);
        QCOMPARE(vm->generateChatTitle(), title);
    }

    // The stored side alone: a change is written once, every save of the
    // conversation goes under the id its first save gave it, a failure is
    // told once per reason, and after one the next change saves again by
    // itself.
    void eachChangeIsSavedOnceUnderOneIdAndAFailureIsToldOnce()
    {
        auto repository = std::make_shared<test::FakeChatRepository>();
        test::VirtualClock clock;
        // Only the repository and the clock are filled in, which is all this test gives the
        // sessions object to work with.
        ChatServices services;
        services.chatRepository = repository;
        services.clock = &clock;
        QList<ChatMessage> messages;
        // The callback reads the list by reference whenever content is asked for, so later appends
        // are seen without telling the object. The list is declared first because it must outlive
        // the object.
        ChatSessions sessions(services, [&messages] {
            ChatSession content;
            content.messages = messages;
            return content;
        });
        QStringList failures;
        connect(&sessions, &ChatSessions::failed, this, [&failures](const QString &text) { failures.append(text); });
        // Counts changes of the failure mark, not failed saves: it ends at 3, for the first
        // reason, the second reason and the clearing.
        QSignalSpy unsaved(&sessions, &ChatSessions::saveFailureChanged);
        const auto idle = [] { return false; };

        // Saving without a noted change writes nothing, whether the conversation is empty or
        // already holds a message.
        sessions.save();
        messages = {userText(QStringLiteral("one"))};
        sessions.save();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QVERIFY(repository->saved.isEmpty()); // nothing was said to have changed

        sessions.noteChanged(idle);
        // One noted change allows one write; the second call finds nothing left to save.
        sessions.save();
        sessions.save();
        // Saves run as spawned tasks, so the repository can be checked only once these have ended.
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QCOMPARE(repository->saved.size(), 1);
        // Kept to compare with the write after the failures, which must reuse this id.
        const QUuid id = repository->saved.first().id;
        QCOMPARE(sessions.storedId(), id);
        QCOMPARE(sessions.history().size(), 1);

        repository->saveFailure = QStringLiteral("disk full");
        // Two separate changes fail for the same reason, yet the failure is reported once and the
        // mark changes once.
        for (int i = 0; i < 2; ++i) {
            messages.append(userText(QStringLiteral("more")));
            sessions.noteChanged(idle);
            sessions.save();
            QVERIFY(test::spinUntilSpawnedTasksEnd());
        }
        QCOMPARE(failures, QStringList{QStringLiteral("Failed to save chat: disk full")});
        QCOMPARE(sessions.saveFailure(), QStringLiteral("disk full"));
        QCOMPARE(unsaved.count(), 1);

        // Another reason is told again, and the mark's reason follows it.
        repository->saveFailure = QStringLiteral("readonly database");
        messages.append(userText(QStringLiteral("again")));
        sessions.noteChanged(idle);
        sessions.save();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QCOMPARE(failures.size(), 2);
        QCOMPARE(failures.last(), QStringLiteral("Failed to save chat: readonly database"));
        QCOMPARE(sessions.saveFailure(), QStringLiteral("readonly database"));
        QCOMPARE(unsaved.count(), 2);

        repository->saveFailure.reset();
        messages.append(userText(QStringLiteral("last")));
        // No save() follows here. After a failed save, noting a change is enough to start one, so
        // the test waits for the write to appear.
        sessions.noteChanged(idle);
        QVERIFY(test::spinUntil([&] { return repository->saved.size() == 2; }));
        QVERIFY(test::spinUntilSpawnedTasksEnd());
        QCOMPARE(repository->saved.last().id, id);
        // One write carries all that the failed saves couldn't store: "one", "more" twice, "again"
        // and "last".
        QCOMPARE(repository->saved.last().messages.size(), 5);
        QVERIFY(!sessions.saveFailure());
        QCOMPARE(unsaved.count(), 3);
    }

    // The order matters: the conversation and its figures must reach the store before they are
    // reset, or the saved chat would lose them. The history gains its entry without being loaded
    // again.
    void aNewChatSavesTheConversationThenResetsIt()
    {
        test::ChatFixture f;
        auto vm = f.make();
        vm->setChatMessages({userText(QStringLiteral("Hello there"))});
        vm->setNewMessage(QStringLiteral("draft"));
        vm->setCumulativeInputTokens(120);
        vm->setCumulativeOutputTokens(30);
        vm->setCurrentContextSize(150);
        CreditUsage credit;
        credit.creditDeducted = QStringLiteral("0.02");
        credit.remainingBalance = QStringLiteral("9.98");
        vm->setLastCreditUsage(credit);
        vm->setIsContextLimitReached(true);
        vm->attachments()->setAttachedImages({ImageAttachment::fromData("\x89PNG....", ImageMimeType::png)});
        // Only the events of starting the new chat are of interest, so whatever the setup recorded
        // is dropped.
        f.analytics->events.clear();

        test::runSync(vm->startNewChat());

        // The number matches the messages in the chat being left: 1 here, 0 in the test of an
        // empty chat.
        QCOMPARE(f.analytics->events, QStringList{QStringLiteral("chat_session_created 1")});
        QCOMPARE(f.chatRepository->saved.size(), 1);
        const ChatSession &saved = f.chatRepository->saved.first();
        QCOMPARE(saved.title, QStringLiteral("Hello there"));
        QCOMPARE(saved.messages.size(), 1);
        QCOMPARE(saved.statsInputTokens, 120);
        QCOMPARE(saved.statsOutputTokens, 30);
        QCOMPARE(saved.statsContextSize, 150);
        QCOMPARE(saved.statsCreditDeducted, QStringLiteral("0.02"));
        QCOMPARE(saved.statsRemainingBalance, QStringLiteral("9.98"));
        QCOMPARE(vm->sessions()->history(), QList<ChatSummary>{ChatSummary::of(saved)});

        QVERIFY(vm->chatMessages().isEmpty());
        QCOMPARE(vm->newMessage(), QString());
        QCOMPARE(vm->cumulativeInputTokens(), 0);
        QCOMPARE(vm->currentContextSize(), 0);
        QVERIFY(!vm->lastCreditUsage());
        QVERIFY(!vm->isContextLimitReached());
        // Attached images are not part of the reset and carry over into the new chat, unlike the
        // draft text.
        QCOMPARE(vm->attachments()->attachedImages().size(), 1);
    }

    // Without messages there is nothing to store, but the draft and the token figures are cleared
    // all the same.
    void anEmptyChatSavesNothingButStillResets()
    {
        test::ChatFixture f;
        auto vm = f.make();
        vm->setNewMessage(QStringLiteral("draft"));
        vm->setReasoningTokens(7);
        f.analytics->events.clear();
        test::runSync(vm->startNewChat());
        QCOMPARE(f.analytics->events, QStringList{QStringLiteral("chat_session_created 0")});
        QVERIFY(f.chatRepository->saved.isEmpty());
        QCOMPARE(vm->newMessage(), QString());
        QCOMPARE(vm->reasoningTokens(), 0);
    }

    // A failed save stops the new chat from starting. Resetting anyway would throw away the only
    // copy of the conversation, so messages and figures stay, and the history gets no entry.
    void aFailedSaveKeepsTheChatAndSaysSo()
    {
        test::ChatFixture f;
        auto vm = f.make();
        const QList<ChatMessage> conversation{userText(QStringLiteral("keep me"))};
        vm->setChatMessages(conversation);
        vm->setCumulativeInputTokens(5);
        f.chatRepository->saveFailure = QStringLiteral("disk I/O error");
        test::runSync(vm->startNewChat());
        QCOMPARE(vm->chatMessages(), conversation);
        QCOMPARE(vm->cumulativeInputTokens(), 5);
        QVERIFY(vm->sessions()->history().isEmpty());
        QVERIFY(vm->showErrorAlert());
        QCOMPARE(vm->errorMessage(), QStringLiteral("Failed to save chat: disk I/O error"));
    }

    void aReopenedChatIsSavedUnderItsOwnId()
    {
        test::ChatFixture f;
        auto vm = f.make();
        vm->setChatMessages({userText(QStringLiteral("first"))});
        test::runSync(vm->startNewChat());
        // A copy, not a reference, because the history changes below and the old id and times are
        // still needed for comparison.
        const ChatSummary first = vm->sessions()->history().first();

        test::runSync(vm->openStoredChat(first.id));
        QCOMPARE(vm->chatMessages().size(), 1);
        QList<ChatMessage> continued = vm->chatMessages();
        continued.append(userText(QStringLiteral("more")));
        vm->setChatMessages(continued);
        // Moves the virtual clock by 300 seconds, so the second save must show a later last
        // message time while the creation time stays put.
        f.clock.advance(std::chrono::minutes(5));
        test::runSync(vm->startNewChat());

        // The fake repository keeps each write as its own entry, so the same chat appears twice
        // here, while the history holds one entry per id.
        QCOMPARE(f.chatRepository->saved.size(), 2);
        const ChatSession &again = f.chatRepository->saved.last();
        QCOMPARE(again.id, first.id);
        QCOMPARE(again.createdAt, first.createdAt);
        QCOMPARE(again.lastMessageAt, first.lastMessageAt.addSecs(300));
        QCOMPARE(again.messages.size(), 2);
        QCOMPARE(vm->sessions()->history().size(), 1);
        QCOMPARE(vm->sessions()->history().first().messageCount, 2);

        // A chat started afresh gets a new id again.
        vm->setChatMessages({userText(QStringLiteral("other"))});
        // The previous startNewChat() let go of the stored id, so this conversation is saved as a
        // second chat and doesn't overwrite the first.
        test::runSync(vm->startNewChat());
        QVERIFY(f.chatRepository->saved.last().id != first.id);
        QCOMPARE(vm->sessions()->history().size(), 2);
    }

    // Loading replaces the messages, draft and figures together. A credit amount alone is enough
    // to restore the credit usage; the missing balance then reads as an empty string.
    void openingASessionRestoresItsFigures()
    {
        test::ChatFixture f;
        auto vm = f.make();
        ChatSession session;
        session.id = QUuid::createUuid();
        session.messages = {userText(QStringLiteral("old"))};
        session.statsInputTokens = 10;
        session.statsOutputTokens = 20;
        session.statsCachedTokens = 3;
        session.statsReasoningTokens = 4;
        session.statsContextSize = 30;
        session.statsCreditDeducted = QStringLiteral("0.5");
        vm->setNewMessage(QStringLiteral("draft"));
        vm->loadChatSession(session);
        QCOMPARE(vm->chatMessages(), session.messages);
        QCOMPARE(vm->newMessage(), QString());
        QCOMPARE(vm->cumulativeInputTokens(), 10);
        QCOMPARE(vm->cumulativeOutputTokens(), 20);
        QCOMPARE(vm->cachedTokens(), 3);
        QCOMPARE(vm->reasoningTokens(), 4);
        QCOMPARE(vm->currentContextSize(), 30);
        QVERIFY(vm->lastCreditUsage());
        QCOMPARE(vm->lastCreditUsage()->creditDeducted, QStringLiteral("0.5"));
        QCOMPARE(vm->lastCreditUsage()->remainingBalance, QString());

        // A session without a credit amount must clear the usage shown for the one opened before
        // it, not leave it standing.
        session.statsCreditDeducted.reset();
        vm->loadChatSession(session);
        QVERIFY(!vm->lastCreditUsage());
    }

    // A failed load keeps the list already shown and raises no alert, unlike a failed save.
    void theHistoryLoadsFromTheStoreAndSurvivesAFailure()
    {
        test::ChatFixture f;
        ChatSession stored;
        stored.id = QUuid::createUuid();
        stored.title = QStringLiteral("stored");
        f.chatRepository->saved = {stored};
        auto vm = f.make();
        test::runSync(vm->sessions()->loadHistory());
        QCOMPARE(vm->sessions()->history(), QList<ChatSummary>{ChatSummary::of(stored)});
        // The stored chat is still in the repository, so only this failure separates the second
        // load from the first.
        f.chatRepository->historyFailure = QStringLiteral("locked");
        test::runSync(vm->sessions()->loadHistory());
        QCOMPARE(vm->sessions()->history(), QList<ChatSummary>{ChatSummary::of(stored)});
        QVERIFY(!vm->showErrorAlert());
    }
};

} // namespace chat_sessions_test

// The class name is qualified because the macro stands outside the namespace.
TANDRO_TEST_MAIN(chat_sessions_test::ChatSessionsTest)
#include "tst_chat_sessions.moc"
