// Tests of slash commands in the chat: the generator's messages only, stops, commands that cannot be built.
#include "chat/ChatViewModel.h"

#include "agent/CommandMessageBuilder.h"
#include "agent/StreamingResponseHandler.h"
#include "agent/SystemMessageBuilder.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include "support/TestFolder.h"
#include <QTest>

#include <chrono>

namespace chat_slash_commands_test {

using namespace tandro;
using namespace std::chrono_literals;

namespace {

// Sends slash commands through a real ChatViewModel and checks the transcript, the analytics
// events and the HTTP request that come out. CommandChat wires the view model to a command builder
// whose two generator switches a test can flip. When a test passes a provider, the request goes to
// the routing fixture's fake server, which answers with the streamed events built by
// commandAnswer. The commands that fail need no provider, as their answer is written into the chat
// without a request. Routing is set up before each test function and torn down after it, so the
// provider must be taken from m_service inside the test.
const QString commandCompletionsPath = QStringLiteral("/api/v1/ai/completions");

QByteArray commandSseEvent(const QJsonObject &event)
{
    // The blank line ends one server-sent event. Without it the next event's data would run on
    // into this one.
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// The backend's streamed answer of one text block.
QByteArray commandAnswer(const QString &text)
{
    // The events form one complete message in streaming order: message start, block start, one
    // delta with the whole text, block stop, stop reason, message stop. Only the delta carries the
    // text, so a test can stall the answer by cutting the body there.
    QByteArray body = commandSseEvent(
        {{"type", "message_start"},
         {"message", QJsonObject{{"id", "m"}, {"type", "message"}, {"role", "assistant"}, {"content", QJsonArray()},
                                 {"model", "x"}, {"usage", QJsonObject{{"output_tokens", 0}}}}}});
    body += commandSseEvent({{"type", "content_block_start"}, {"index", 0}, {"content_block", QJsonObject{{"type", "text"}}}});
    body += commandSseEvent(
        {{"type", "content_block_delta"}, {"index", 0}, {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}});
    body += commandSseEvent({{"type", "content_block_stop"}, {"index", 0}});
    body += commandSseEvent({{"type", "message_delta"}, {"delta", QJsonObject{{"stop_reason", "end_turn"}}}});
    body += commandSseEvent({{"type", "message_stop"}});
    return body;
}

class CommandTestGenerator final : public TestGeneratorSettingsSourceProtocol {
public:
    bool enabled = true;
    TestGeneratorSettingsEntity getSettings() override
    {
        TestGeneratorSettingsEntity row;
        // The row is built on each call, so a switch flipped after the view model exists counts
        // from the next read.
        row.isEnabled = enabled;
        return row;
    }
};

class CommandDocGenerator final : public DocGeneratorSettingsSourceProtocol {
public:
    bool enabled = true;
    DocGeneratorSettingsEntity getSettings() override
    {
        DocGeneratorSettingsEntity row;
        row.isEnabled = enabled;
        return row;
    }
};

// Holds one view model together with the objects a test steers or inspects. The generator sources
// are shared: the same two objects go to the system message builder and to the command builder, so
// one switch acts on both. They must stay declared above systemMessages, because member
// initializers run in declaration order and its initializer uses them.
struct CommandChat {
    test::ChatFixture fixture;
    std::shared_ptr<CommandTestGenerator> tests = std::make_shared<CommandTestGenerator>();
    std::shared_ptr<CommandDocGenerator> docs = std::make_shared<CommandDocGenerator>();
    std::unique_ptr<ChatViewModel> vm;

    std::shared_ptr<SystemMessageBuilder> systemMessages =
        std::make_shared<SystemMessageBuilder>(nullptr, nullptr, nullptr, docs, tests);

    // provider: the model route of a test that runs the request; none for one that doesn't.
    explicit CommandChat(ProviderAPIService *provider = nullptr, std::optional<QString> projectPath = {})
    {
        fixture.settings->selectedModel = std::pair{QStringLiteral("tandro-large"), QStringLiteral("Large")};
        fixture.chatRepository->models = {
            test::chatModel(QStringLiteral("tandro-large"), QStringLiteral("Large"), QStringLiteral("Tandro"))};
        // The context has to be in the observer before the view model is built, so that the
        // start-up tasks already find the project.
        if (projectPath) {
            CodeContext context;
            context.projectPath = projectPath;
            fixture.observer->context = context;
        }
        ChatServices services = fixture.services();
        services.commandMessageBuilder =
            std::make_shared<CommandMessageBuilder>(systemMessages.get(), tests, docs);
        if (provider) {
            // The empty deleter leaves ownership with the caller: the shared pointer only lends
            // the provider to the services, so the provider has to outlive this object.
            services.providerAPIService = std::shared_ptr<ProviderAPIService>(provider, [](ProviderAPIService *) {});
            services.streamingResponseHandler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        }
        vm = std::make_unique<ChatViewModel>(std::move(services));
        // Start-up work runs to its end here, and the events it reported are then dropped. The
        // tests can therefore compare the whole event list with the command's single event.
        test::ChatFixture::settle();
        fixture.analytics->events.clear();
    }

    // Gives one line per message with its sender in front, so a single comparison covers order,
    // sender and text, and also shows any extra message.
    QStringList transcript() const
    {
        QStringList lines;
        for (const ChatMessage &message : vm->chatMessages()) {
            lines.append((message.isFromUser ? QStringLiteral("user: ") : QStringLiteral("assistant: ")) +
                         message.plainTextContent());
        }
        return lines;
    }
};

} // namespace

class ChatSlashCommandsTest : public QObject, public test::ProviderRoutingFixture {
    Q_OBJECT

    tandro::test::TestFolder m_project;

private Q_SLOTS:
    void init() { setUpRouting(); }
    void cleanup() { tearDownRouting(); }

    void aCommandAsksForTheGeneratorsMessagesOnly()
    {
        m_server->on("POST", commandCompletionsPath,
                     test::FakeHttpServer::sequence({test::FakeHttpServer::sse({commandAnswer("Here are tests")})}));
        CommandChat chat(m_service.get(), m_project.path());
        chat.vm->setChatMessages({});
        SelectedCodeInfo selection;
        selection.code = QStringLiteral("func add(a: Int, b: Int) -> Int { a + b }");
        selection.fileName = QStringLiteral("Math.swift");
        chat.vm->setCapturedCodeSelection(selection);
        // The double space and the trailing space are deliberate: the transcript must show the
        // input exactly as typed, while the command and its argument are still recognised.
        chat.vm->setNewMessage(QStringLiteral("/tests  edge cases "));
        chat.vm->sendMessage();
        // Checked before any waiting: the selection is used up by the time sendMessage returns, so
        // it cannot slip into the next message.
        QVERIFY(!chat.vm->capturedCodeSelection());
        // Both flags are awaited, since the request and the sending state are separate and the
        // checks below need the finished answer.
        QVERIFY(test::spinUntil([&chat] { return !chat.vm->hasActiveRequest() && !chat.vm->isSendingMessage(); }, 15000));

        QCOMPARE(chat.transcript(), (QStringList{QStringLiteral("user: /tests  edge cases "),
                                                 QStringLiteral("assistant: Here are tests")}));
        // The event records that an argument was given, not what it said: "edge cases" does not
        // appear in it.
        QCOMPARE(chat.fixture.analytics->events, QStringList{QStringLiteral("chat_command_used /tests argument")});
        const QList<test::RecordedRequest> requests = m_server->requests("POST", commandCompletionsPath);
        QCOMPARE(requests.size(), 1);
        const QJsonObject body = requests.first().json();
        const QJsonArray messages = body.value("messages").toArray();
        // Exactly two messages: the system message and the generator's prompt. A chat turn added
        // to the request would make it three.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).toObject().value("role").toString(), QStringLiteral("system"));
        const QString prompt = messages.at(1).toObject().value("content").toString();
        QVERIFY2(prompt.contains(selection.code) && prompt.contains(QStringLiteral("edge cases")), qPrintable(prompt));
        QVERIFY2(!prompt.contains(QStringLiteral("/tests")), "the conversation is not part of the request");
    }

    void stopEndsARunningCommand()
    {
        const QByteArray slow = commandAnswer("slow tests");
        // QJsonObject writes its keys in sorted order, so the cut falls inside the delta event,
        // after its text but before its closing blank line. The first piece thus ends in an
        // unfinished event, and the rest is held back for five seconds.
        const qsizetype cut = slow.indexOf("content_block_delta");
        m_server->on("POST", commandCompletionsPath,
                     test::FakeHttpServer::sequence({test::FakeHttpServer::sse({slow.left(cut), slow.mid(cut)}, 5000ms)}));
        CommandChat chat(m_service.get(), m_project.path());
        SelectedCodeInfo selection;
        selection.code = QStringLiteral("func f() {}");
        chat.vm->setCapturedCodeSelection(selection);
        chat.vm->setNewMessage(QStringLiteral("/tests"));
        chat.vm->sendMessage();
        // Stopping before the request has reached the server would test a different case, so the
        // test waits for its arrival first.
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(chat.vm->hasActiveRequest());
        chat.vm->stopStreaming();
        // Both flags must be down as soon as stopStreaming returns; nothing is awaited in between.
        QVERIFY(!chat.vm->hasActiveRequest());
        QVERIFY(!chat.vm->isSendingMessage());
        // The stalled answer's connection is closed: its second piece can never arrive.
        QVERIFY(test::spinUntil([this] { return m_server->interruptedAnswers() == 1; }, 5000));
        // Gives work that is still queued a chance to run, so text delivered late would show up in
        // the transcript check.
        test::ChatFixture::settle();
        QVERIFY(!chat.transcript().join(QLatin1Char('\n')).contains(QStringLiteral("slow tests")));
    }

    void aCommandThatCannotBeBuiltAnswersWithTheReason_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("generatorOn");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("answer");
        // The generator is on here, so the only thing lacking is code: this chat gets neither a
        // selection nor a project.
        QTest::newRow("tests without code") << QStringLiteral("/tests") << true
                                            << QStringLiteral("chat_command_used /tests no-argument")
                                            << QStringLiteral("No code available. Please select code in Xcode or "
                                                              "open a file.");
        // No code is selected in this row either, yet the expected answer names the switch. The
        // event shows the command in its lower-case form, whatever the user typed.
        QTest::newRow("docs switched off, typed in capitals")
            << QStringLiteral("  /DOCS  for the public API ") << false
            << QStringLiteral("chat_command_used /docs argument")
            << QStringLiteral("Doc Generator is disabled. Enable it in Settings > AI Features.");
    }
    void aCommandThatCannotBeBuiltAnswersWithTheReason()
    {
        QFETCH(QString, input);
        QFETCH(bool, generatorOn);
        QFETCH(QString, event);
        QFETCH(QString, answer);
        // No provider is passed: the command has to fail while its messages are being built,
        // before a request is needed.
        CommandChat chat;
        chat.tests->enabled = generatorOn;
        chat.docs->enabled = generatorOn;
        // Attached before the send, so the count below covers the whole exchange: two messages are
        // added but only one scroll is asked for.
        QSignalSpy scrolls(&*chat.vm, &ChatViewModel::scrollToBottomRequested);
        chat.vm->setNewMessage(input);
        chat.vm->sendMessage();
        // The input is emptied at once, even though the command fails.
        QCOMPARE(chat.vm->newMessage(), QString());
        QVERIFY(test::spinUntil([&chat] { return chat.vm->chatMessages().size() == 2; }));

        QCOMPARE(chat.transcript(),
                 (QStringList{QStringLiteral("user: ") + input,
                              QStringLiteral("assistant: ❌ Failed to execute command: ") + answer}));
        QCOMPARE(chat.fixture.analytics->events, QStringList{event});
        QVERIFY(!chat.vm->isSendingMessage());
        QCOMPARE(scrolls.count(), 1);
    }
};

} // namespace chat_slash_commands_test

TANDRO_TEST_MAIN(chat_slash_commands_test::ChatSlashCommandsTest)
#include "tst_chat_slash_commands.moc"
