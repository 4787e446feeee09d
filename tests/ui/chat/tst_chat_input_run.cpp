// The main road through the real widgets: a message with an @-mention typed
// and sent from the input field, a streamed answer with one tool call, and
// the change it carries applied to the project, against the fake backend.

#include "agent/StreamingResponseHandler.h"
#include "chat/ChatViewModel.h"
#include "services/ErrorService.h"
#include "support/ChatFixture.h"
#include "support/ProviderRoutingFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "ui/chat/ChatInputArea.h"
#include "ui/chat/ChatSuggestionViews.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/FileContextBarView.h"
#include "ui/common/ChatTextEditor.h"
#include "ui/common/Screenshot.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_input_run_test {

namespace {

// Scripts the server's side of a chat as event streams and then drives the widgets like a user,
// checking each stage before going on to the next. The helpers build the JSON events of an answer;
// the fixture's server replies with two such answers in order, the first asking for a tool and the
// second carrying a code block. Routing is set up before the test and taken down after it. Most
// stages end asynchronously, so the test waits on a condition of the view model or the file system
// instead of a fixed time.
const QString runCompletionsPath = QStringLiteral("/api/v1/ai/completions");

// Frames one event for the stream: a "data: " field closed by a blank line. Compact JSON matters
// here, since indented output has line breaks, which would split the field.
QByteArray runEvent(const QJsonObject &event)
{
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// One streamed answer: its text (if any), then at most one tool call.
QByteArray runAnswer(const QString &text, const QString &toolName = {}, const QString &arguments = {})
{
    // The message starts with no content and zero output tokens; the text and the tool call follow
    // as numbered blocks, and the final usage comes in the message_delta near the end.
    QByteArray body = runEvent({{"type", "message_start"},
                                {"message", QJsonObject{{"id", "m"}, {"type", "message"}, {"role", "assistant"},
                                                        {"content", QJsonArray()}, {"model", "x"},
                                                        {"usage", QJsonObject{{"output_tokens", 0}}}}}});
    // Blocks are numbered in the order they are sent. With both text and a tool, the text is block
    // 0 and the tool block 1; without text the tool call takes 0.
    int index = 0;
    if (!text.isEmpty()) {
        body += runEvent({{"type", "content_block_start"}, {"index", index}, {"content_block", QJsonObject{{"type", "text"}}}});
        // Two pieces, so the answer arrives as a stream.
        const qsizetype half = text.size() / 2;
        // "Looking for the entry point." has 28 characters, so half is 14 and the pieces are
        // "Looking for th" and "e entry point.". The reader has to join them without adding or
        // losing anything.
        for (const QString &piece : {text.left(half), text.mid(half)})
            body += runEvent({{"type", "content_block_delta"},
                              {"index", index},
                              {"delta", QJsonObject{{"type", "text_delta"}, {"text", piece}}}});
        body += runEvent({{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    if (!toolName.isEmpty()) {
        body += runEvent({{"type", "content_block_start"},
                          {"index", index},
                          {"content_block", QJsonObject{{"type", "tool_use"}, {"id", "call-1"}, {"name", toolName}}}});
        // The arguments travel as a string of JSON text, not as a nested object, so the caller
        // passes them already encoded.
        body += runEvent({{"type", "content_block_delta"},
                          {"index", index},
                          {"delta", QJsonObject{{"type", "input_json_delta"}, {"partial_json", arguments}}}});
        body += runEvent({{"type", "content_block_stop"}, {"index", index}});
    }
    // The stop reason has to agree with the blocks sent: "tool_use" makes the client run the tool
    // and ask again, "end_turn" ends the exchange.
    body += runEvent({{"type", "message_delta"},
                      {"delta", QJsonObject{{"stop_reason", toolName.isEmpty() ? "end_turn" : "tool_use"}}},
                      {"usage", QJsonObject{{"input_tokens", 1200}, {"output_tokens", 40}}}});
    body += runEvent({{"type", "message_stop"}});
    return body;
}

// Stands in for a search of the project and knows a single file. The parameters are taken by value
// because a coroutine keeps its own copies of them, while a reference could outlive what it refers
// to.
QCoro::Task<QList<MentionOption>> projectFileSearch(QString projectPath, QString query, int limit)
{
    Q_UNUSED(limit);
    QList<MentionOption> found;
    // The match ignores case and accepts any part of the name, so "Ma" finds the file; an empty
    // query matches as well.
    if (QStringLiteral("Main.swift").contains(query, Qt::CaseInsensitive)) {
        MentionOption option;
        option.id = QUuid::createUuid();
        option.type = MentionType::file;
        option.displayName = QStringLiteral("Main.swift");
        option.icon = QStringLiteral("swift");
        option.iconColor = SystemColor::orange;
        option.subtitle = QStringLiteral("Sources/Main.swift");
        // The full path is built from the project folder, so the file really exists there and can
        // be read when the mention is taken.
        option.metadata = FileMetadata{projectPath + QStringLiteral("/Main.swift"), QStringLiteral("Main.swift"),
                                       QStringLiteral("swift")};
        found.append(option);
    }
    co_return found;
}

} // namespace

// QObject has to come first among the base classes, as moc requires; the routing fixture adds the
// server and the provider service used below.
class ChatInputRunTest : public QObject, public test::ProviderRoutingFixture {
    Q_OBJECT

    void settle()
    {
        // A fixed number of passes lets events posted by earlier events run too, without hanging
        // if something keeps posting.
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void init() { setUpRouting(); }
    void cleanup() { tearDownRouting(); }

    // The locals depend on each other and are destroyed in reverse order: the view goes before the
    // error service, the observer, the view model and the chat fixture whose clock it uses. Keep
    // that order when adding more.
    void aMentionedMessageGetsAStreamedAnswerWithAToolRunAndAnAppliedChange()
    {
        tandro::test::TestFolder project;
        QFile main(project.filePath(QStringLiteral("Main.swift")));
        QVERIFY(main.open(QIODevice::WriteOnly));
        main.write("print(\"hi\")\n");
        main.close();

        test::ChatFixture chat;
        ChatServices services = chat.services();
        // The fixture owns the service, so this shared pointer gets a deleter that does nothing;
        // an ordinary one would delete the service a second time.
        services.providerAPIService = std::shared_ptr<ProviderAPIService>(m_service.get(), [](ProviderAPIService *) {});
        services.streamingResponseHandler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        CodeContext context;
        context.projectPath = project.path();
        // The project context is in place before the view model is built, and the same context
        // goes to the window's observer below, so both sides work on the same folder.
        chat.observer->context = context;
        services.codeBlockMerger = std::make_shared<test::BlockItselfMerger>();
        ChatViewModel viewModel(services);
        test::ChatFixture::settle();
        viewModel.models()->setSelected(test::chatModel(QStringLiteral("tandro-large"), QStringLiteral("Tandro Large"),
                                                       QStringLiteral("Tandro")));
        // Nothing in the test presses an apply button, so the new file checked near the end can
        // only appear if the change is applied by itself.
        viewModel.changes()->setAutoApply(true);

        const QString created = project.filePath(QStringLiteral("Hello.swift"));
        const QString block = QStringLiteral("```@tandro:create(Hello.swift)\nstruct Hello {}\n```@tandro:end\n");
        // One reply for each expected request: the first ends in a grep_project call, and its
        // result triggers the second request, which gets the greeting with the code block.
        m_server->on("POST", runCompletionsPath,
                     test::FakeHttpServer::sequence(
                         {test::FakeHttpServer::sse({runAnswer(QStringLiteral("Looking for the entry point."),
                                                               QStringLiteral("grep_project"),
                                                               QStringLiteral("{\"pattern\":\"print\"}"))}),
                          test::FakeHttpServer::sse({runAnswer(QStringLiteral("Here is the greeting:\n") + block)})}));

        test::FakeChatWindowObserver observer;
        observer.context = context;
        ErrorService errors(chat.clock);
        ChatView::Dependencies deps(viewModel, observer, errors);
        deps.clock = &chat.clock;
        ChatView view(std::move(deps));
        view.resize(440, 820);
        ChatInputAreaServices areaServices;
        areaServices.errorService = &errors;
        areaServices.clock = &chat.clock;
        const QString projectPath = project.path();
        // The folder is captured by value and handed on by value, so a search keeps its own copy
        // of the path however long it runs.
        areaServices.mentionSearch = [projectPath](QString q, int l) { return projectFileSearch(projectPath, q, l); };
        const ChatInputArea area = installChatInputArea(view, observer, std::move(areaServices));
        view.show();
        settle();
        QVERIFY(view.isShowingChat());
        QVERIFY(!test::saveScreenshots(&view, QStringLiteral("chat-input-run-1-empty")).isEmpty());

        // Type a message with a mention; the suggestion list opens after the pause.
        ChatInputView *input = area.inputSection->input();
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClicks(input->editor()->textView(), QStringLiteral("Greet from @Ma"));
        chat.clock.advance(200ms);
        QVERIFY(test::spinUntil([input] { return input->suggestions().showMentionSuggestions(); }));
        QVERIFY(input->mentionSuggestionsView()->isVisible());
        QVERIFY(!test::saveScreenshots(&view, QStringLiteral("chat-input-run-2-mention")).isEmpty());

        // Return takes the mention; the chip follows once the file was read.
        QTest::keyClick(input->editor()->textView(), Qt::Key_Return);
        // The typed "@Ma" is replaced by the whole name and a space, so the words typed next
        // continue the sentence.
        QCOMPARE(viewModel.newMessage(), QStringLiteral("Greet from @Main.swift "));
        QVERIFY(test::spinUntil([&viewModel] { return viewModel.attachments()->mentionedFiles().size() == 1; }));
        QVERIFY(area.contextBar->chipTexts().contains(QStringLiteral("Main.swift")));
        QTest::keyClicks(input->editor()->textView(), QStringLiteral("in a new file"));
        QVERIFY(!test::saveScreenshots(&view, QStringLiteral("chat-input-run-3-typed")).isEmpty());

        // Send: the answer streams, runs its tool and applies its change.
        QTest::keyClick(input->editor()->textView(), Qt::Key_Return);
        // Sending has to be seen first; otherwise the wait for its end below could succeed before
        // the request had even begun.
        QVERIFY(test::spinUntil([&viewModel] { return viewModel.isSendingMessage(); }));
        QCOMPARE(input->buttonState(), ChatInputView::InputButtonState::loading);
        QVERIFY(test::spinUntil([&viewModel] { return !viewModel.isSendingMessage() && !viewModel.hasActiveRequest(); },
                                15000));
        // The file has a wait of its own, because the end of the request does not promise that the
        // change has been written.
        QVERIFY(test::spinUntil([&created] { return QFileInfo::exists(created); }, 5000));
        QFile result(created);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QVERIFY(result.readAll().contains("struct Hello {}"));

        const auto requests = m_server->requests("POST", runCompletionsPath);
        QCOMPARE(requests.size(), 2);
        const QByteArray firstBody = QJsonDocument(requests.first().json()).toJson(QJsonDocument::Compact);
        QVERIFY(firstBody.contains("@Main.swift"));
        // Inside the JSON body the quotes of the file's text are escaped, so the bytes looked for
        // are print(\"hi\") with the backslashes.
        QVERIFY(firstBody.contains("print(\\\"hi\\\")")); // the mentioned file went with the message
        const QByteArray secondBody = QJsonDocument(requests.at(1).json()).toJson(QJsonDocument::Compact);
        // The id comes from the tool block of the first answer and ties the tool's result to its
        // call.
        QVERIFY(secondBody.contains("call-1")); // the tool's result went back
        QVERIFY(viewModel.newMessage().isEmpty());
        QCOMPARE(input->buttonState(), ChatInputView::InputButtonState::idle);

        view.refreshMessages();
        settle();
        QVERIFY(!test::saveScreenshots(&view, QStringLiteral("chat-input-run-4-answered")).isEmpty());
    }
};

} // namespace chat_input_run_test

TANDRO_TEST_GUI_MAIN(chat_input_run_test::ChatInputRunTest)
#include "tst_chat_input_run.moc"
