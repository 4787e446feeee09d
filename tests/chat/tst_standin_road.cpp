// The chat's whole road through the stand-in backend to a scripted
// OpenAI-compatible upstream, as real servers answer: cut-off and foreign
// tool-call arguments, two calls sharing one id, reasoning and comments before
// the answer, a page instead of a stream and a redirect. Each row checks the
// rows shown, what was saved and what the next request carries.
#include "chat/ChatViewModel.h"

#include "agent/StreamingResponseHandler.h"
#include "chat/LoopAnswers.h"
#include "standin/StandinBackend.h"
#include "support/ChatFixture.h"
#include "support/EarlyHintsServer.h"
#include "support/ProviderRoutingFixture.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <chrono>

using namespace tandro;
using test::FakeHttpServer;
using test::FakeResponse;

namespace standin_road_test {
namespace {

const QString roadCompletions = QStringLiteral("/api/v1/ai/completions");
const QString upstreamCompletions = QStringLiteral("/v1/chat/completions");

// Builds one server-sent event holding a single choice with index 0. The blank line at its end is
// what closes the event for the reader, so pieces can be sent one after another without
// separators.
QByteArray upstreamChunk(const QJsonObject &delta, const char *finishReason = nullptr)
{
    QJsonObject choice{{"index", 0}, {"delta", delta}};
    // An empty QJsonValue is JSON null, so a chunk in mid-answer still carries "finish_reason":
    // null instead of lacking the key.
    choice.insert("finish_reason", finishReason ? QJsonValue(QLatin1String(finishReason)) : QJsonValue());
    return "data: " +
           QJsonDocument(QJsonObject{{"id", "c"}, {"object", "chat.completion.chunk"}, {"choices", QJsonArray{choice}}})
               .toJson(QJsonDocument::Compact) +
           "\n\n";
}

// Builds one piece of a streamed tool call. An empty id or name leaves its key out, as in a
// continuation piece: upstreamCall(1, {}, {}, "[\"src/A.swift\"]}") sends only the index and more
// argument text, and the index alone says which call it continues.
QByteArray upstreamCall(int index, const QString &id, const QString &name, const QString &arguments)
{
    QJsonObject function{{"arguments", arguments}};
    if (!name.isEmpty())
        function.insert("name", name);
    QJsonObject piece{{"index", index}, {"function", function}};
    if (!id.isEmpty())
        piece.insert("id", id);
    return upstreamChunk(QJsonObject{{"tool_calls", QJsonArray{piece}}});
}

// Closes the pieces with a chunk that has an empty delta and the finish reason, then the [DONE]
// event. Pieces passed in must therefore not bring an ending of their own. A row that needs other
// line ends or slower pieces calls FakeHttpServer::sse directly.
FakeResponse upstreamAnswer(QList<QByteArray> pieces, const char *finishReason)
{
    pieces << upstreamChunk(QJsonObject{}, finishReason) << "data: [DONE]\n\n";
    return FakeHttpServer::sse(pieces, std::chrono::milliseconds(2));
}

// The tool rows of an answer: "<tool> <status>[: <reason>]", in order.
QStringList roadRows(const ChatMessage &answer)
{
    QStringList rows;
    for (const MessageContent &part : answer.content) {
        const auto *run = part.as<CommandExecution>();
        if (!run)
            continue;
        // Indexed by the numeric value of the run's status, so the words must stay in the order of
        // that enum, and a status added there needs its word here.
        static const char *const statuses[] = {"running", "completed", "failed", "cancelled"};
        QString row = run->command + u' ' + QLatin1String(statuses[int(run->status)]);
        if (run->errorMessage)
            row += QStringLiteral(": ") + *run->errorMessage;
        rows << row;
    }
    return rows;
}

// This reason and the next are expected twice: in the tool row the user sees, and in the tool
// result the following request carries to the model.
const QString cutText = QStringLiteral("The model's answer ended before this call's arguments were complete");
const QString notObjectText = QStringLiteral("This call's arguments were not a JSON object");
// The marks are built with ChatMessage::incompleteMark, so these rows check which reason is given
// and do not depend on how the mark is worded around it.
const QString lengthMark = ChatMessage::incompleteMark(QStringLiteral("The answer reached the model's length limit."));
const QString noAnswerMark = ChatMessage::incompleteMark(QStringLiteral("The model returned no answer."));
const QString filterMark =
    ChatMessage::incompleteMark(QStringLiteral("The answer was stopped by the provider's content filter."));
// Only the start of the alert. The test recognises this exact value and then compares with
// startsWith; the other alerts are compared whole.
const QString unreadable = QStringLiteral("The chat server sent an event that could not be read: ");

// A chunk whose choices are given whole.
QByteArray upstreamChoices(const QJsonArray &choices)
{
    // Unlike upstreamChunk it adds no index or finish_reason, so a row can send several choices in
    // one event, or one whose index is not 0.
    return "data: " +
           QJsonDocument(QJsonObject{{"id", "c"}, {"object", "chat.completion.chunk"}, {"choices", choices}})
               .toJson(QJsonDocument::Compact) +
           "\n\n";
}

// The same events with CR alone ending each line.
QByteArray crOnly(QByteArray events)
{
    // Compact JSON escapes line feeds inside strings, so the only ones replaced are those that end
    // lines: "\n\n" after an event becomes "\r\r".
    return events.replace('\n', '\r');
}

} // namespace

// Each test joins the same chain: a ChatViewModel posts to m_server, whose handler calls a
// StandinBackend, which asks a scripted upstream. The handlers hold the backend by reference, so
// it has to outlive the chat's requests; declaring the chat after it makes the chat go first. The
// routing is set up anew for each row, while m_chat and m_project last for the whole run.
class StandinRoadTest : public QObject, public test::ProviderRoutingFixture {
    Q_OBJECT

    test::ChatFixture m_chat;
    // Holds src/A.swift for the tools, which really run against it: the results expected in the
    // rows come from this folder.
    tandro::test::TestFolder m_project;

    // Starts from the fixture's services and puts in the fixture's provider service, which talks
    // to m_server, and a real streaming handler. It needs the routing to be set up, and the chat
    // it returns must be gone before tearDownRouting, because it borrows m_service.
    std::unique_ptr<ChatViewModel> makeRoadChat()
    {
        ChatServices services = m_chat.services();
        // The deleter does nothing because the fixture keeps ownership of m_service; an ordinary
        // shared_ptr would delete it a second time.
        services.providerAPIService = std::shared_ptr<ProviderAPIService>(m_service.get(), [](ProviderAPIService *) {});
        services.streamingResponseHandler = std::make_shared<StreamingResponseHandler>(CodeBlockDetector());
        CodeContext context;
        context.projectPath = m_project.path();
        // The project path reaches the chat through the observed context. Relative tool paths such
        // as "src/A.swift" are resolved against it.
        m_chat.observer->context = context;
        auto chat = std::make_unique<ChatViewModel>(services);
        test::ChatFixture::settle();
        chat->models()->setSelected(test::chatModel(QStringLiteral("tandro-large"), QStringLiteral("Large"),
                                                   QStringLiteral("Tandro")));
        return chat;
    }

private Q_SLOTS:
    // Runs once, before the first row. The rows only read the project, so they can share it.
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(m_project.filePath(QStringLiteral("src"))));
        QFile source(m_project.filePath(QStringLiteral("src/A.swift")));
        // The write is tried only if the open succeeded. The file is closed, and its text flushed
        // to disk, when source goes out of scope, which is before any tool reads it.
        QVERIFY(source.open(QIODevice::WriteOnly) && source.write("struct A {}\n") > 0);
    }
    // Qt Test calls this before each data row as well as before each plain test.
    void init()
    {
        // m_chat outlives the rows, so without this saved.last() could find an answer saved by an
        // earlier row.
        m_chat.chatRepository->saved.clear();
        setUpRouting();
    }
    // Runs after a failed check or an early return too, so the tests need not take the routing
    // down themselves.
    void cleanup() { tearDownRouting(); }

    // Each row scripts only the first upstream answer; a second one, "done", is fixed in the test.
    // Tool rows listed in "rows" mean that a second request must follow, and an empty list means
    // that none may. When "alert" is set, the test stops after comparing it, so the other columns
    // of such a row are not checked.
    void serversAsTheyAnswer_data()
    {
        QTest::addColumn<FakeResponse>("first");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("text");      // the answer's text parts, joined
        QTest::addColumn<QString>("alert");     // the failure shown, if any
        // Each entry must occur somewhere in the joined tool results; it need not be a whole
        // result, and the number of entries is not compared with the number of calls.
        QTest::addColumn<QStringList>("toldModel"); // the tool results the next request carries
        // One entry for each call, in order. Its length is also the number of different call ids
        // expected.
        QTest::addColumn<QStringList>("sentArguments");

        // The arguments stop inside a string, so the call fails without running. The turn still
        // goes on: the next request carries "{}" in place of the broken text, with the reason as
        // the tool's result, and the second answer adds "done" after the length mark.
        QTest::newRow("cut at the length limit")
            << upstreamAnswer({upstreamChunk(QJsonObject{{"content", "Listing."}}),
                               upstreamCall(0, "call_a", "file_tree", "{\"path\": \"sr")},
                              "length")
            << QStringList{"file_tree failed: " + cutText} << "Listing.\n" + lengthMark + "\ndone" << QString()
            << QStringList{cutText} << QStringList{"{}"};
        // "[1,2]" is valid JSON, so parsing alone does not catch it. The call has its own reason,
        // and "{}" goes back in place of the array.
        QTest::newRow("arguments that are no object")
            << upstreamAnswer({upstreamCall(0, "call_a", "file_tree", "[1,2]")}, "tool_calls")
            << QStringList{"file_tree failed: " + notObjectText} << "done" << QString() << QStringList{notObjectText}
            << QStringList{"{}"};
        // The index keeps the calls apart, and the second call's arguments come in two pieces.
        // Both calls must run, and the next request must give them different ids, or their results
        // could not be told apart.
        QTest::newRow("two calls sharing one id")
            << upstreamAnswer({upstreamCall(0, "call_same", "file_tree", "{}"),
                               upstreamCall(1, "call_same", "read_files", "{\"file_paths\":"),
                               upstreamCall(1, {}, {}, "[\"src/A.swift\"]}")},
                              "tool_calls")
            << QStringList{"file_tree completed", "read_files completed"} << "done" << QString()
            << QStringList{"A.swift", "struct A {}"} << QStringList{"{}", "{\"file_paths\":[\"src/A.swift\"]}"};
        // A line that starts with a colon is a comment in an event stream and makes no event. The
        // reasoning arrives as a Thinking part, which the test joins with the text parts by a line
        // feed.
        QTest::newRow("reasoning and comments first")
            << upstreamAnswer({": waiting\n\n", upstreamChunk(QJsonObject{{"reasoning_content", "Thinking it over."}}),
                               ": still waiting\n\n", upstreamChunk(QJsonObject{{"content", "Answer."}})},
                              "stop")
            << QStringList() << "Thinking it over.\nAnswer." << QString() << QStringList() << QStringList();
        // The status is 200, so only the content type tells this page from an answer; the alert
        // names that type.
        QTest::newRow("a page, not a stream")
            << FakeHttpServer::text(200, "<html>Sign in to the hotel network</html>", "text/html")
            << QStringList() << QString() << "The chat server did not answer with an event stream (text/html)"
            << QStringList() << QStringList();
        const QByteArray oneThree = upstreamChunk(QJsonObject{{"content", "one three"}});
        // A byte-order mark may stand once at the start of an event stream. Left in place, it
        // would become part of the first field's name, and "one three" would be lost.
        QTest::newRow("a byte-order mark first")
            << upstreamAnswer({"\xEF\xBB\xBF" + oneThree}, "stop") << QStringList() << "one three" << QString()
            << QStringList() << QStringList();
        // The reader joins the two data lines with a line feed. Here it falls between two JSON
        // members, where white space is allowed, so the joined text parses.
        QTest::newRow("one event over two data lines")
            << upstreamAnswer({"data: {\"choices\":[{\"index\":0,\n", "data: \"delta\":{\"content\":\"one three\"}}]}\n\n"},
                              "stop")
            << QStringList() << "one three" << QString() << QStringList() << QStringList();
        // Built without upstreamAnswer, whose closing events end in line feeds. Here "\r\r" has to
        // be read as a line end followed by a blank line.
        QTest::newRow("line ends of CR alone")
            << FakeHttpServer::sse({crOnly(oneThree), crOnly(upstreamChunk(QJsonObject{}, "stop")), "data: [DONE]\r\r"})
            << QStringList() << "one three" << QString() << QStringList() << QStringList();
        // Good events stand before and after the broken one. The failure must still be shown, not
        // passed over in favour of the text around it.
        QTest::newRow("an event that is not JSON")
            << upstreamAnswer({upstreamChunk(QJsonObject{{"content", "one"}}), "data: {\"choices\": [tw\n\n", oneThree},
                              "stop")
            << QStringList() << QString() << unreadable << QStringList() << QStringList();
        // The brackets balance, so only the depth is wrong. It has to end in the same alert as
        // broken JSON.
        QTest::newRow("an event nested 100,000 deep")
            << upstreamAnswer({"data: " + QByteArray(100000, '[') + QByteArray(100000, ']') + "\n\n", oneThree}, "stop")
            << QStringList() << QString() << unreadable << QStringList() << QStringList();
        // The data of this error event is plain text, so it is shown as it stands after the fixed
        // opening words.
        QTest::newRow("a plain-text error event")
            << FakeHttpServer::sse({"event: error\ndata: Upstream overloaded, try later\n\n"}) << QStringList()
            << QString() << "The chat server reported an error: Upstream overloaded, try later" << QStringList()
            << QStringList();
        // The protocol sends arguments as a string, but this server sends the object itself. The
        // call must run all the same, and the next request carries the arguments as compact JSON
        // text.
        QTest::newRow("arguments sent as an object")
            << upstreamAnswer({upstreamChunk(QJsonObject{
                                  {"tool_calls", QJsonArray{QJsonObject{
                                                     {"index", 0},
                                                     {"id", "call_a"},
                                                     {"function", QJsonObject{{"name", "file_tree"},
                                                                              {"arguments", QJsonObject{{"path", "src"}}}}}}}}})},
                              "tool_calls")
            << QStringList{"file_tree completed"} << "done" << QString() << QStringList{"A.swift"}
            << QStringList{"{\"path\":\"src\"}"};
        const QString readA = QStringLiteral("{\"file_paths\":[\"src/A.swift\"]}");
        // Both calls run, because a repeat within one answer is allowed. A repeat in a later round
        // is what ends the turn, as aCallRepeatedFromAnEarlierRoundEndsTheTurn checks.
        QTest::newRow("two identical calls in one answer")
            << upstreamAnswer({upstreamCall(0, "call_a", "read_files", readA), upstreamCall(1, "call_b", "read_files", readA)},
                              "tool_calls")
            << QStringList{"read_files completed", "read_files completed"} << "done" << QString()
            << QStringList{"struct A {}"} << QStringList{readA, readA};
        // The "error" key is present but null, so testing for the key alone would turn a good
        // answer into a failure.
        QTest::newRow("\"error\": null beside the answer")
            << upstreamAnswer({"data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"one three\"}}],"
                               "\"error\":null}\n\n"},
                              "stop")
            << QStringList() << "one three" << QString() << QStringList() << QStringList();
        // The text parts are joined with nothing between them, "one " and "three" giving "one
        // three", and the image part is left out.
        QTest::newRow("content as an array of parts")
            << upstreamAnswer({upstreamChunk(QJsonObject{
                                  {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "one "}},
                                                         QJsonObject{{"type", "image_url"}, {"image_url", "x"}},
                                                         QJsonObject{{"type", "text"}, {"text", "three"}}}}})},
                              "stop")
            << QStringList() << "one three" << QString() << QStringList() << QStringList();
        // "read_" and "files" must be joined into one name. The next row demands the opposite for
        // a repeated name, so a change to how names are gathered has to satisfy both.
        QTest::newRow("a tool name in two pieces")
            << upstreamAnswer({upstreamCall(0, "call_a", "read_", ""), upstreamCall(0, {}, "files", readA)}, "tool_calls")
            << QStringList{"read_files completed"} << "done" << QString() << QStringList{"struct A {}"}
            << QStringList{readA};
        // Plain joining would give "read_filesread_files" here. The repeated name has to count
        // once while the arguments are still joined.
        QTest::newRow("every piece repeating the call's id and name")
            << upstreamAnswer({upstreamCall(0, "call_a", "read_files", "{\"file_paths\":"),
                               upstreamCall(0, "call_a", "read_files", "[\"src/A.swift\"]}")},
                              "tool_calls")
            << QStringList{"read_files completed"} << "done" << QString() << QStringList{"struct A {}"}
            << QStringList{readA};
        QTest::newRow("a refusal")
            << upstreamAnswer({upstreamChunk(QJsonObject{{"refusal", "I can't help with that."}})}, "stop")
            << QStringList() << "I can't help with that." << QString() << QStringList() << QStringList();
        // Only choice 0 is the answer. "other" shares an event with it and " too" comes in an
        // event of its own, and neither may show.
        QTest::newRow("choice 1 of two")
            << upstreamAnswer({upstreamChoices({QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", "mine"}}}},
                                                QJsonObject{{"index", 1}, {"delta", QJsonObject{{"content", "other"}}}}}),
                               upstreamChoices({QJsonObject{{"index", 1}, {"delta", QJsonObject{{"content", " too"}}}}})},
                              "stop")
            << QStringList() << "mine" << QString() << QStringList() << QStringList();
        QTest::newRow("stopped by the content filter")
            << upstreamAnswer({upstreamChunk(QJsonObject{{"content", "Part"}})}, "content_filter") << QStringList()
            << "Part\n" + filterMark << QString() << QStringList() << QStringList();
        // Nothing but the finish chunk arrives. That is no error alert: the answer is saved with a
        // mark, so the user does not see an empty message.
        QTest::newRow("an empty stop") << upstreamAnswer({}, "stop") << QStringList() << noAnswerMark << QString()
                                       << QStringList() << QStringList();
        // The finish reason promises calls, but there are none. The turn has to end here, since
        // another request would have no tool result to carry.
        QTest::newRow("tool_calls without calls") << upstreamAnswer({}, "tool_calls") << QStringList() << noAnswerMark
                                                  << QString() << QStringList() << QStringList();
        // This call has a "custom" object and no "function", so there is nothing to run. It gives
        // no tool row and counts as no answer.
        QTest::newRow("a custom tool call")
            << upstreamAnswer({upstreamChunk(QJsonObject{
                                  {"tool_calls", QJsonArray{QJsonObject{{"index", 0},
                                                                        {"id", "call_c"},
                                                                        {"type", "custom"},
                                                                        {"custom", QJsonObject{{"name", "x"}, {"input", "y"}}}}}}})},
                              "tool_calls")
            << QStringList() << noAnswerMark << QString() << QStringList() << QStringList();
        // The alert takes the page's readable message once, without markup or the server's name at
        // the foot.
        QTest::newRow("a proxy's error page")
            << FakeHttpServer::text(502,
                                    "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center>"
                                    "<h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>",
                                    "text/html")
            << QStringList() << QString() << "The chat server answered HTTP 502: 502 Bad Gateway" << QStringList()
            << QStringList();
        // With no body there is no reason to add, so the alert ends after the status with no
        // trailing colon.
        QTest::newRow("500 without a body") << FakeHttpServer::empty(500) << QStringList() << QString()
                                            << "The chat server answered HTTP 500" << QStringList() << QStringList();
        // The request is not sent on to the new place. The alert names only its host, leaving out
        // the scheme and path.
        QTest::newRow("a redirect")
            << FakeHttpServer::empty(307).withHeader("Location", "http://portal.example/login")
            << QStringList() << QString() << "The chat server redirected the request to portal.example (not followed)"
            << QStringList() << QStringList();
    }
    void serversAsTheyAnswer()
    {
        QFETCH(FakeResponse, first);
        QFETCH(QStringList, rows);
        QFETCH(QString, text);
        QFETCH(QString, alert);
        QFETCH(QStringList, toldModel);
        QFETCH(QStringList, sentArguments);

        FakeHttpServer upstream;
        // The second answer is asked for only when the first one led to tool calls; a row without
        // them leaves it unused.
        upstream.on("POST", upstreamCompletions,
                    FakeHttpServer::sequence(
                        {first, upstreamAnswer({upstreamChunk(QJsonObject{{"content", "done"}})}, "stop")}));
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        standin::StandinBackend backend(settings);
        m_server->on("POST", roadCompletions,
                     [&backend](const test::RecordedRequest &request) { return backend.completion(request); });

        auto chat = makeRoadChat();
        chat->setNewMessage(QStringLiteral("Look at the project"));
        chat->sendMessage();
        // Both conditions are needed: the turn is over only when the chat has stopped sending and
        // no request is still open.
        QVERIFY(test::spinUntil([&] { return !chat->isSendingMessage() && !chat->hasActiveRequest(); }, 15000));
        test::ChatFixture::settle();

        QCOMPARE(chat->showErrorAlert(), !alert.isEmpty());
        // After a failure there is no finished answer to compare, so the alert is the last thing
        // checked.
        if (!alert.isEmpty()) {
            // An unreadable event's reason ends with the reader's own words.
            if (alert == unreadable)
                QVERIFY2(chat->errorMessage().startsWith(alert), qPrintable(chat->errorMessage()));
            else
                QCOMPARE(chat->errorMessage(), alert);
            return;
        }
        const ChatMessage answer = chat->chatMessages().last();
        QCOMPARE(roadRows(answer), rows);
        // Reasoning and text are gathered together in the order shown. Empty text parts are
        // skipped, as they would put blank lines into the joined text.
        QStringList texts;
        for (const MessageContent &part : answer.content) {
            if (const auto *t = part.as<MessageContent::Text>(); t && !t->text.isEmpty())
                texts << t->text;
            if (const auto *thinking = part.as<MessageContent::Thinking>())
                texts << thinking->text;
        }
        QCOMPARE(texts.join(u'\n'), text);
        // The saved chat must hold the same tool rows as the one on screen, reasons included.
        QCOMPARE(roadRows(m_chat.chatRepository->saved.last().messages.last()), rows);

        const auto requests = m_server->requests("POST", roadCompletions);
        // An exact count, so a needless retry or an extra round fails the row as well.
        QCOMPARE(requests.size(), rows.isEmpty() ? 1 : 2);
        if (rows.isEmpty())
            return;
        // The second request holds the history the model is told: its own calls with their
        // arguments, and a "tool" message with each result.
        const QJsonArray messages = requests.at(1).json().value("messages").toArray();
        QStringList arguments;
        // A set drops duplicates, so two calls that still shared an id would give a size of 1
        // against two arguments.
        QSet<QString> ids;
        QString results;
        for (const QJsonValue &value : messages) {
            const QJsonObject message = value.toObject();
            for (const QJsonValue &call : message.value("tool_calls").toArray()) {
                arguments << call.toObject().value("function").toObject().value("arguments").toString();
                ids.insert(call.toObject().value("id").toString());
            }
            if (message.value("role").toString() == QLatin1String("tool"))
                results += message.value("content").toString();
        }
        QCOMPARE(arguments, sentArguments);
        QCOMPARE(ids.size(), sentArguments.size()); // every call answerable by its own id
        for (const QString &told : toldModel)
            QVERIFY2(results.contains(told), qPrintable(results));
        // The mark is meant for the user. In the length-limit row the answer contains one, and the
        // model must not get it back as its own words.
        QVERIFY(!QJsonDocument(messages).toJson().contains("This answer is incomplete"));
    }

    // An upstream on this computer that hints before it answers: the hint
    // is passed over (its connection is the stand-in's own, read here), so
    // each question, in a chat of its own, gets its own answer, never
    // another's.
    void earlyHintsLeaveEachQuestionItsOwnAnswer()
    {
        test::EarlyHintsServer upstream;
        upstream.setEventStream(true);
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        standin::StandinBackend backend(settings);
        m_server->on("POST", roadCompletions,
                     [&backend](const test::RecordedRequest &request) { return backend.completion(request); });

        // A fresh chat for each number keeps the first question out of the second one's history,
        // so a wrong reply can only come from mixed-up connections.
        for (const QString &number : {QStringLiteral("1"), QStringLiteral("2")}) {
            auto chat = makeRoadChat();
            chat->setNewMessage(QStringLiteral("Question ") + number);
            chat->sendMessage();
            QVERIFY(test::spinUntil([&] { return !chat->isSendingMessage() && !chat->hasActiveRequest(); }, 15000));
            test::ChatFixture::settle();
            QVERIFY2(!chat->showErrorAlert(), qPrintable(chat->errorMessage()));
            QString answered;
            for (const MessageContent &part : chat->chatMessages().last().content) {
                if (const auto *t = part.as<MessageContent::Text>())
                    answered += t->text;
            }
            QCOMPARE(answered, QStringLiteral("answer ") + number);
            // The first chat is closed and its pending work run before the next one starts, as
            // both use the same provider service.
            chat.reset();
            test::ChatFixture::settle();
        }
        // One request for each question: the right text must not come from asking again.
        QCOMPARE(upstream.requests(), 2);
    }

    // The model asks again for what an earlier round already gave it: the
    // turn ends, and says why.
    void aCallRepeatedFromAnEarlierRoundEndsTheTurn()
    {
        const QString readA = QStringLiteral("{\"file_paths\":[\"src/A.swift\"]}");
        FakeHttpServer upstream;
        // The ids differ, call_a and call_b, so the repeat has to be recognised by tool name and
        // arguments. The third answer is there to catch a turn that goes on: "done" would then
        // appear and the request count would be 3.
        upstream.on("POST", upstreamCompletions,
                    FakeHttpServer::sequence({upstreamAnswer({upstreamCall(0, "call_a", "read_files", readA)}, "tool_calls"),
                                              upstreamAnswer({upstreamCall(0, "call_b", "read_files", readA)}, "tool_calls"),
                                              upstreamAnswer({upstreamChunk(QJsonObject{{"content", "done"}})}, "stop")}));
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        standin::StandinBackend backend(settings);
        m_server->on("POST", roadCompletions,
                     [&backend](const test::RecordedRequest &request) { return backend.completion(request); });

        auto chat = makeRoadChat();
        chat->setNewMessage(QStringLiteral("Read A"));
        chat->sendMessage();
        QVERIFY(test::spinUntil([&] { return !chat->isSendingMessage() && !chat->hasActiveRequest(); }, 15000));
        test::ChatFixture::settle();
        QVERIFY2(!chat->showErrorAlert(), qPrintable(chat->errorMessage()));
        const ChatMessage answer = chat->chatMessages().last();
        QCOMPARE(roadRows(answer),
                 (QStringList{"read_files completed",
                              "read_files cancelled: Not run: the same call with the same arguments ran in an earlier "
                              "round."}));
        const QString stopped = ChatMessage::incompleteMark(QStringLiteral("Stopped: the model repeated the same tool call."));
        // The mark must be the last part, after the cancelled row, both on screen and in the saved
        // chat.
        QCOMPARE(answer.content.last().as<MessageContent::Text>()->text, stopped);
        QCOMPARE(m_chat.chatRepository->saved.last().messages.last().content.last().as<MessageContent::Text>()->text,
                 stopped);
        QCOMPARE(upstream.requests().size(), 2);
    }

    // Reasoning shown with an answer is not sent back as the model's words.
    void reasoningIsNotSentBackAsTheAnswer()
    {
        // The first answer has reasoning and text; the second exists only so that the second
        // question produces a request that can be read.
        FakeHttpServer upstream;
        upstream.on("POST", upstreamCompletions,
                    FakeHttpServer::sequence(
                        {upstreamAnswer({upstreamChunk(QJsonObject{{"reasoning_content", "Thinking it over."}}),
                                         upstreamChunk(QJsonObject{{"content", "Answer."}})},
                                        "stop"),
                         upstreamAnswer({upstreamChunk(QJsonObject{{"content", "done"}})}, "stop")}));
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        standin::StandinBackend backend(settings);
        m_server->on("POST", roadCompletions,
                     [&backend](const test::RecordedRequest &request) { return backend.completion(request); });

        auto chat = makeRoadChat();
        // One chat asks both questions, so the second request carries the first answer as history.
        // Each turn has to finish before the next message is sent.
        for (const char *question : {"Think", "And then?"}) {
            chat->setNewMessage(QLatin1String(question));
            chat->sendMessage();
            QVERIFY(test::spinUntil([&] { return !chat->isSendingMessage() && !chat->hasActiveRequest(); }, 15000));
            test::ChatFixture::settle();
        }
        const QList<test::RecordedRequest> asked = upstream.requests();
        QCOMPARE(asked.size(), 2);
        const QByteArray sent = QJsonDocument(asked.last().json().value("messages").toArray()).toJson();
        // Finding "Answer." proves that the history was sent at all; without this check, the
        // missing reasoning below would prove nothing.
        QVERIFY2(sent.contains("Answer."), sent.constData());
        QVERIFY2(!sent.contains("Thinking it over."), sent.constData());
    }

    // An answer the backend signed its reasoning for goes back to it as a
    // thinking item with its signature, first in the assistant turn; the
    // stand-in leaves the item out of what it sends to an OpenAI-compatible
    // server, which knows no such thing.
    void signedReasoningGoesBackAsReasoningAndNeverUpstream()
    {
        FakeHttpServer upstream;
        upstream.on("POST", upstreamCompletions, upstreamAnswer({upstreamChunk(QJsonObject{{"content", "done"}})}, "stop"));
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        standin::StandinBackend backend(settings);
        int answered = 0;
        m_server->on("POST", roadCompletions, [&backend, &answered](const test::RecordedRequest &request) {
            if (answered++ == 0)
                return FakeHttpServer::sse({test::withThinking(test::loopAnswer(QStringLiteral("Answer.")),
                                                               QStringLiteral("Thinking it over."),
                                                               QStringLiteral("EqQBsig+/=="))});
            return backend.completion(request);
        });

        auto chat = makeRoadChat();
        for (const char *question : {"Think", "And then?"}) {
            chat->setNewMessage(QLatin1String(question));
            chat->sendMessage();
            QVERIFY(test::spinUntil([&] { return !chat->isSendingMessage() && !chat->hasActiveRequest(); }, 15000));
            test::ChatFixture::settle();
        }
        const QList<test::RecordedRequest> road = m_server->requests("POST", roadCompletions);
        QCOMPARE(road.size(), 2);
        const QJsonArray messages = road.last().json().value("messages").toArray();
        // By the second question the history has a single assistant message, the signed answer, so
        // the first match is the one wanted.
        const auto answer = std::find_if(messages.begin(), messages.end(), [](const QJsonValue &m) {
            return m.toObject().value("role").toString() == u"assistant";
        });
        QVERIFY(answer != messages.end());
        // Compares the whole array, which fixes the order, thinking before text, and requires the
        // signature to come back unchanged.
        QCOMPARE(answer->toObject().value("content").toArray(),
                 (QJsonArray{QJsonObject{{"type", "thinking"}, {"thinking", "Thinking it over."}, {"signature", "EqQBsig+/=="}},
                             QJsonObject{{"type", "text"}, {"text", "Answer."}}}));

        const QList<test::RecordedRequest> asked = upstream.requests();
        QCOMPARE(asked.size(), 1);
        const QByteArray sent = QJsonDocument(asked.last().json().value("messages").toArray()).toJson();
        QVERIFY2(sent.contains("Answer."), sent.constData());
        QVERIFY2(!sent.contains("Thinking it over.") && !sent.contains("EqQBsig"), sent.constData());
    }

    // A model that thinks for longer than the app's idle limit (shortened
    // here to a second): its reasoning, relayed as it comes, keeps the
    // request alive and the answer arrives after it; real silence as long
    // still ends the request.
    void reasoningLongerThanTheIdleLimitKeepsTheRequestAlive_data()
    {
        QTest::addColumn<bool>("silentFirst");
        QTest::newRow("reasoning throughout") << false;
        QTest::newRow("silence") << true;
    }
    void reasoningLongerThanTheIdleLimitKeepsTheRequestAlive()
    {
        using namespace std::chrono_literals;
        QFETCH(bool, silentFirst);
        QList<QByteArray> pieces;
        QString reasoning;
        // At 100 ms apart, the 25 steps take about 2.5 s, well over the one-second idle limit,
        // while each single gap stays far below it. Only a limit that restarts with arriving data
        // lets the answer through.
        for (int i = 0; i < 25; ++i) {
            const QString step = QStringLiteral("Step %1. ").arg(i);
            reasoning += step;
            pieces << upstreamChunk(QJsonObject{{"reasoning_content", step}});
        }
        // The ending is written out here because upstreamAnswer sends its pieces only 2 ms apart,
        // which would be over long before the limit.
        pieces << upstreamChunk(QJsonObject{{"content", "Answer."}}) << upstreamChunk(QJsonObject{}, "stop")
               << "data: [DONE]\n\n";
        FakeResponse thinking = FakeHttpServer::sse(pieces, 100ms);
        // The silence outlasts the idle limit by far more than any load can
        // delay a timer: only the time-out can end this request in the test's
        // time, however busy the machine.
        if (silentFirst)
            thinking = thinking.withDelay(120s);
        FakeHttpServer upstream;
        upstream.on("POST", upstreamCompletions, thinking);
        standin::StandinSettings settings;
        settings.chatURL = upstream.url();
        standin::StandinBackend backend(settings);
        m_server->on("POST", roadCompletions,
                     [&backend](const test::RecordedRequest &request) { return backend.completion(request); });
        // Only the idle limit is shortened; the total limit is passed back as it was, so a
        // time-out in the silent row comes from the idle limit. It must be set before the message
        // is sent.
        m_api->session().setTimeouts(1s, m_api->session().totalTimeout());

        auto chat = makeRoadChat();
        chat->setNewMessage(QStringLiteral("Think hard"));
        chat->sendMessage();
        // The 20 s allow for the time-out and for the slow answer, but end well before the 120 s
        // silence would.
        QVERIFY(test::spinUntil([&] { return !chat->isSendingMessage() && !chat->hasActiveRequest(); }, 20000));
        test::ChatFixture::settle();
        // The silent row expects exactly this error and has no answer to read.
        if (silentFirst) {
            QCOMPARE(chat->errorMessage(), QStringLiteral("The request timed out."));
            return;
        }
        QVERIFY2(!chat->showErrorAlert(), qPrintable(chat->errorMessage()));
        QString thought;
        QString text;
        for (const MessageContent &part : chat->chatMessages().last().content) {
            if (const auto *t = part.as<MessageContent::Thinking>())
                thought += t->text;
            if (const auto *t = part.as<MessageContent::Text>())
                text += t->text;
        }
        // Compares the whole reasoning, from "Step 0. " to "Step 24. ", so a step lost, doubled or
        // out of order on the way fails the test.
        QCOMPARE(thought, reasoning);
        QCOMPARE(text, QStringLiteral("Answer."));
    }
};

} // namespace standin_road_test

TANDRO_TEST_MAIN(standin_road_test::StandinRoadTest)
#include "tst_standin_road.moc"
