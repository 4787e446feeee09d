// Tests of sending from the chat input: one user message, refused sends, plan feedback, commands, mentions.
#include "chat/ChatViewModel.h"

#include "support/ChatFixture.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// Flattens a message's parts into one string, so a single comparison checks their kinds, order and
// payload. Code and images show only their kind: captured code, one image and "hi" read "code |
// image | text:hi".
QString partKinds(const QList<MessageContent> &parts)
{
    QStringList kinds;
    for (const MessageContent &part : parts) {
        switch (part.kind()) {
        case MessageContent::Kind::capturedCode: kinds << "code"; break;
        case MessageContent::Kind::image: kinds << "image"; break;
        case MessageContent::Kind::text: kinds << "text:" + part.as<MessageContent::Text>()->text; break;
        case MessageContent::Kind::mentionedFile: kinds << "file:" + part.as<MentionedFileInfo>()->fileName; break;
        case MessageContent::Kind::mentionedDoc: kinds << "doc:" + part.as<MentionedDocInfo>()->framework; break;
        // A kind these tests don't expect still leaves a trace, so a stray part fails the
        // comparison instead of vanishing from it.
        default: kinds << "other";
        }
    }
    return kinds.join(" | ");
}

MentionedFileInfo mentionedFile(const QString &name)
{
    return {name, "/p/" + name, "content of " + name, std::nullopt};
}

} // namespace

// The fixture lives as long as the test object, while the view model is rebuilt for each test
// function and data row. What a test leaves in the fixture (recorded events, observer context,
// clock time) is therefore seen by the next one unless it is undone.
class ChatSendingTest : public QObject {
    Q_OBJECT

    test::ChatFixture m_f;
    // Declared after the fixture it is made from, so it is destroyed first.
    std::unique_ptr<ChatViewModel> m_vm;

private Q_SLOTS:
    // Qt Test runs this before each function and each data row. Events are cleared because tests
    // compare the whole list, and a model is selected because sendMessage() refuses to send while
    // the placeholder is selected.
    void init()
    {
        m_f.analytics->events.clear();
        m_vm = m_f.make();
        m_vm->models()->setSelected(test::chatModel("m1"));
    }
    // Runs after a failed check too, so the old view model is gone before init() makes the next
    // one.
    void cleanup() { m_vm.reset(); }

    // The number in the event is the length of the trimmed text in user-perceived characters.
    // "héllo 👍🏽" gives 5 + 1 + 1 = 7, although the emoji with its skin tone takes four UTF-16
    // units. The mention row gives 24, with the @ signs counted.
    void theInputBecomesOneUserMessage_data()
    {
        QTest::addColumn<bool>("code");
        QTest::addColumn<int>("images");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("parts");
        QTest::addColumn<QString>("event");
        QTest::newRow("code only") << true << 0 << "" << "code" << "chat_message_sent 0 no-images no-mentions m1";
        QTest::newRow("code, images, text") << true << 2 << "  héllo 👍🏽 \n" << "code | image | image | text:héllo 👍🏽"
                                            << "chat_message_sent 7 images no-mentions m1";
        QTest::newRow("mentions follow the text")
            << false << 0 << "see @A.swift and @MapKit" << "text:see @A.swift and @MapKit | file:A.swift | doc:MapKit"
            << "chat_message_sent 24 no-images mentions m1";
    }
    // Each row attaches the same two files and one doc, and the text decides which of them are
    // sent. B.swift is never named as "@B.swift", so it must not appear in any row, and the rows
    // without an @ send no mentions at all.
    void theInputBecomesOneUserMessage()
    {
        QFETCH(bool, code);
        QFETCH(int, images);
        QFETCH(QString, input);
        QFETCH(QString, parts);
        QFETCH(QString, event);
        if (code)
            m_vm->captureCode(SelectedCodeInfo{"let x = 1", "A.swift", "3", std::nullopt, std::nullopt});
        QList<ImageAttachment> attached;
        for (int i = 0; i < images; ++i)
            attached.append(ImageAttachment::fromData(QByteArray("png"), ImageMimeType::png));
        m_vm->attachments()->setAttachedImages(attached);
        // Set beforehand so that the check after sending can tell a cleared error from one that
        // was never there.
        m_vm->attachments()->setImageError(QStringLiteral("too big"));
        m_vm->attachments()->setMentionedFiles({mentionedFile("A.swift"), mentionedFile("B.swift")});
        m_vm->attachments()->addDocMention("MapKit", "https://docs/mapkit");
        CodeContext context;
        context.fullFilePath = "/p/A.swift";
        context.fileName = "A.swift";
        context.fileContent = "let x = 1";
        // The view model reads the editor's state through the observer; the sent message must
        // carry the payload built from this same context.
        m_f.observer->context = context;
        m_vm->setNewMessage(input);

        m_vm->sendMessage();

        // Checked straight after the call, without running the event loop, so the list holds the
        // user's message alone.
        QCOMPARE(m_vm->chatMessages().size(), 1);
        const ChatMessage &message = m_vm->chatMessages().first();
        QVERIFY(message.isFromUser);
        QCOMPARE(partKinds(message.content), parts);
        QCOMPARE(message.fileContextPayload, context.fileContextPayload());
        // Comparing the whole list also rules out a second event for the same send.
        QCOMPARE(m_f.analytics->events, QStringList{event});
        // The input is consumed.
        QVERIFY(m_vm->newMessage().isEmpty());
        QVERIFY(!m_vm->capturedCodeSelection());
        QVERIFY(m_vm->attachments()->attachedImages().isEmpty());
        QVERIFY(!m_vm->attachments()->imageError());
        QVERIFY(m_vm->attachments()->mentionedFiles().isEmpty());
        QVERIFY(m_vm->attachments()->mentionedDocs().isEmpty());
        // The fixture outlives this row, so a context left here would reach the tests that follow.
        m_f.observer->context.reset();
    }

    // Whitespace with no code or images counts as nothing to send. The input is still cleared, but
    // no message, event or request comes of it.
    void nothingToSendOnlyEmptiesTheInput()
    {
        m_vm->setNewMessage(" \n ");
        m_vm->sendMessage();
        QVERIFY(m_vm->newMessage().isEmpty());
        QVERIFY(m_vm->chatMessages().isEmpty());
        QVERIFY(m_f.analytics->events.isEmpty());
        QVERIFY(!m_vm->hasActiveRequest());
        QVERIFY(!m_vm->isSendingMessage());
    }

    void refusedSendsKeepTheInput()
    {
        // The model check comes before the context limit.
        m_vm->models()->setSelected(AIService::placeholder());
        // Both reasons to refuse hold at once, so the alert's text shows which one is checked
        // first.
        m_vm->setIsContextLimitReached(true);
        m_vm->setNewMessage("hello");
        m_vm->sendMessage();
        QCOMPARE(m_vm->errorMessage(), QStringLiteral("Please select a model before sending a message"));
        QVERIFY(m_vm->showErrorAlert());
        QCOMPARE(m_vm->newMessage(), QStringLiteral("hello"));

        // The first alert is cleared so that the second refusal can be seen to raise none: the
        // context limit stops the send silently and leaves the text in place.
        m_vm->setShowErrorAlert(false);
        m_vm->setErrorMessage({});
        m_vm->models()->setSelected(test::chatModel("m1"));
        m_vm->sendMessage();
        QVERIFY(!m_vm->showErrorAlert());
        QCOMPARE(m_vm->newMessage(), QStringLiteral("hello"));
        QVERIFY(m_vm->chatMessages().isEmpty());
    }

    // Feedback mode is looked at before commands. The trimmed text becomes a change request for
    // the active plan, the mode ends, and neither a chat message nor a command results.
    void planFeedbackGoesToThePlanEvenWhenItLooksLikeACommand()
    {
        const Plan plan{QUuid::createUuid(), "Plan", {}, PlanStatus::awaitingApproval};
        m_vm->plans()->setActivePlan(plan);
        m_vm->setIsPlanFeedbackMode(true);
        std::optional<PlanApprovalResult> answer;
        // The lambda writes to a local variable, and the answer is read right after sendMessage(),
        // so the continuation has to run within that call.
        m_vm->plans()->setApprovalContinuation([&answer](PlanApprovalResult r) { answer = r; });
        m_vm->captureCode(SelectedCodeInfo{"code", {}, {}, {}, {}});
        m_vm->setNewMessage(" /tests more cases ");
        m_vm->sendMessage();
        QCOMPARE(answer, std::optional(PlanApprovalResult::requestChanges("/tests more cases")));
        QVERIFY(!m_vm->isPlanFeedbackMode());
        QVERIFY(m_vm->newMessage().isEmpty());
        QVERIFY(m_vm->capturedCodeSelection()); // untouched
        QVERIFY(m_vm->chatMessages().isEmpty());
    }

    // The mode alone doesn't divert a message; an active plan is needed too. The ordinary send
    // leaves the mode switched on.
    void planFeedbackWithoutAPlanSendsAnOrdinaryMessage()
    {
        m_vm->setIsPlanFeedbackMode(true);
        m_vm->setNewMessage("just a message");
        m_vm->sendMessage();
        QCOMPARE(m_vm->chatMessages().size(), 1);
        QVERIFY(m_vm->isPlanFeedbackMode());
    }

    // Command names match in any case: "/TESTS" is recorded as "/tests", while the chat shows the
    // text as typed. The single event proves that the ordinary send's event was not recorded as
    // well.
    void aSlashCommandTakesTheCommandPathNotAnOrdinarySend()
    {
        m_vm->setNewMessage("/TESTS for the parser");
        m_vm->sendMessage();
        QVERIFY(!m_vm->chatMessages().isEmpty());
        QCOMPARE(m_vm->chatMessages().first().plainTextContent(), QStringLiteral("/TESTS for the parser"));
        QCOMPARE(m_f.analytics->events, QStringList{QStringLiteral("chat_command_used /tests argument")});
    }

    // The rule is a case-sensitive search for "@" plus the file or framework name. It has no word
    // boundary, so "@Foo.swift.bak" keeps Foo.swift.
    void pruningKeepsMentionsWhoseAtFormIsInTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("docs");
        QTest::newRow("one kept") << "look at @Foo.swift" << QStringList{"Foo.swift"} << QStringList{};
        QTest::newRow("case differs") << "@foo.swift" << QStringList{} << QStringList{};
        QTest::newRow("substring keeps") << "@Foo.swift.bak" << QStringList{"Foo.swift"} << QStringList{};
        QTest::newRow("doc by framework") << "@MapKit @Bar.swift" << QStringList{"Bar.swift"} << QStringList{"MapKit"};
        QTest::newRow("no at sign") << "Foo.swift MapKit" << QStringList{} << QStringList{};
    }
    // Both files and the doc are attached before each row, so the expected lists name what
    // survives the pruning.
    void pruningKeepsMentionsWhoseAtFormIsInTheText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        QFETCH(QStringList, docs);
        m_vm->attachments()->setMentionedFiles({mentionedFile("Foo.swift"), mentionedFile("Bar.swift")});
        m_vm->attachments()->setMentionedDocs({MentionedDocInfo{"MapKit", "https://x/mapkit"}});
        m_vm->setNewMessage(text);
        m_vm->pruneMentionsNotInText();
        QStringList keptFiles;
        for (const auto &f : m_vm->attachments()->mentionedFiles())
            keptFiles << f.fileName;
        QStringList keptDocs;
        for (const auto &d : m_vm->attachments()->mentionedDocs())
            keptDocs << d.framework;
        QCOMPARE(keptFiles, files);
        QCOMPARE(keptDocs, docs);
    }

    // Both signals fire even though nothing was attached or removed, so a listener can't take them
    // as proof that a list differs.
    void pruningNotifiesEachListOnceEvenWhenEmpty()
    {
        QSignalSpy files(m_vm->attachments(), &ChatAttachments::mentionedFilesChanged);
        QSignalSpy docs(m_vm->attachments(), &ChatAttachments::mentionedDocsChanged);
        m_vm->pruneMentionsNotInText();
        QCOMPARE(files.count(), 1);
        QCOMPARE(docs.count(), 1);
    }

    // The framework name is the key. A repeat is dropped with its new URL, the first URL stays,
    // and the order of adding is kept.
    void aDocMentionIsAddedOncePerFramework()
    {
        m_vm->attachments()->addDocMention("MapKit", "https://first");
        m_vm->attachments()->addDocMention("MapKit", "https://second");
        m_vm->attachments()->addDocMention("SwiftUI", "https://third");
        QCOMPARE(m_vm->attachments()->mentionedDocs(),
                 (QList<MentionedDocInfo>{{"MapKit", "https://first"}, {"SwiftUI", "https://third"}}));
    }

    // The result depends on how the output ends. A "Compilation failed" line closed by LF is
    // returned itself; without the LF, or with CR LF, the error line before it is returned, or
    // nothing if there is none. The search for "error:" is case-sensitive, so "Error: nope" is
    // passed over, and the Unicode line and paragraph separators also end a line.
    void extractBuildErrorPicksTheLineWorthShowing_data()
    {
        QTest::addColumn<QString>("output"); // "<none>" for no output
        QTest::addColumn<QString>("excerpt"); // "<none>" for no excerpt
        QTest::newRow("no output") << "<none>" << "<none>";
        QTest::newRow("no marker") << "all good\n" << "<none>";
        QTest::newRow("build failed cut before marker") << "** BUILD FAILED **\n" << "BUILD FAILED **";
        QTest::newRow("compilation failed last line with LF")
            << "a.swift:1: error: bad\nCompilation failed: 1 error\n" << "Compilation failed: 1 error";
        QTest::newRow("compilation failed last line without LF")
            << "a.swift:1: error: bad\nCompilation failed: 1 error" << "a.swift:1: error: bad";
        QTest::newRow("compilation failed with CR LF")
            << "  a.swift:2: error: worse  \r\nCompilation failed\r\n" << "a.swift:2: error: worse";
        QTest::newRow("CR LF and nothing else") << "Compilation failed\r\n" << "<none>";
        QTest::newRow("capital Error and a cross") << "Error: nope\n  ❌ Tests failed  \nend" << "❌ Tests failed";
        QTest::newRow("error line split at a line separator") << QString("ok\u2028x error: y\u2029z") << "x error: y";
    }
    void extractBuildErrorPicksTheLineWorthShowing()
    {
        QFETCH(QString, output);
        QFETCH(QString, excerpt);
        // The marker stands for an absent value in both directions, which keeps "no excerpt"
        // distinct from an empty one.
        const std::optional<QString> in = output == "<none>" ? std::nullopt : std::optional(output);
        const std::optional<QString> out = ChatViewModel::extractBuildError(in);
        QCOMPARE(out.value_or("<none>"), excerpt);
    }

    // Calls come at 0, 100 and 301 ms of virtual time. The second is dropped and doesn't restart
    // the wait: counted from it, the third would come after only 201 ms and be dropped too.
    void theScrollIsAskedForAtMostEveryThreeTenths()
    {
        QSignalSpy scrolls(m_vm.get(), &ChatViewModel::scrollToBottomRequested);
        m_vm->scrollToBottomThrottled();
        m_f.clock.advance(100ms);
        m_vm->scrollToBottomThrottled();
        QCOMPARE(scrolls.count(), 1);
        m_f.clock.advance(201ms);
        m_vm->scrollToBottomThrottled();
        QCOMPARE(scrolls.count(), 2);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
TANDRO_TEST_MAIN(ChatSendingTest)
#include "tst_chat_sending.moc"
