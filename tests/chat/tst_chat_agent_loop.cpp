// The agent loop: tools answered by the chat or the executor, the offered
// tools, rounds until an answer without calls, token figures, repeated and
// broken calls, failed tool runs, changes refused inside git.
#include "chat/AgentLoopFixture.h"

namespace chat_agent_loop_test {

// Plays scripted model answers from a fake HTTP server to the agent loop and checks both ends of
// the exchange. A test first queues its answers with serve(), builds a LoopChat on the project
// folder, sends a message and spins until the request is done. It then reads what the chat
// recorded, such as parts, failures and end count, and the request bodies the server received. One
// message can use up several queued answers, because an answer that calls tools leads to another
// request. The order matters: answers must be queued before the send, and results hold only after
// the wait.
class ChatAgentLoopTest : public QObject, public AgentLoopFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, and cleanup()
    // after each, so each row starts with fresh routing.
    void init() { setUpRouting(); }
    void cleanup() { tearDownRouting(); }

    // The plan tools go to the chat; any other tool runs through the
    // request's executor. A failure goes back to the model as one JSON
    // object, whatever the tool's name holds.
    void aToolCallIsAnsweredByTheChatOrTheExecutor()
    {
        // A quote, a backslash and a line break all need escaping inside a JSON string. Pasted in
        // unescaped, any of them would break or alter the error object parsed below.
        const QString oddName = QStringLiteral("a\"b\\c\nd");
        // One answer carries all three calls, so their results go back together in the second
        // request. The second answer calls nothing and ends the loop.
        serve({FakeHttpServer::sse({loopAnswer({}, {{"p1", "update_plan_step", "{\"step_index\":0}"},
                                                    {"c1", "list_nothing", "{}"},
                                                    {"c2", oddName, "{}"}})}),
               FakeHttpServer::sse({loopAnswer("done")})});
        LoopChat chat(requestServices(), m_project.path());
        chat.send(QStringLiteral("Go"));
        QVERIFY(chat.waitUntilDone());

        // The list holds every call the chat was asked to answer, so equality also shows that the
        // other two calls did not reach it.
        QCOMPARE(chat.planCalls, QStringList{QStringLiteral("update_plan_step")});
        const QMap<QString, QString> told = toldInTheSecondRequest();
        QCOMPARE(told.value("p1"), QStringLiteral("plan answered"));
        // Compared as text, so the indentation and the key order count too. A QJsonObject writes
        // its keys sorted, which would put "error" first, so building the message that way would
        // fail here.
        QCOMPARE(told.value("c1"),
                 QStringLiteral("{\n    \"status\": \"error\",\n    \"tool\": \"list_nothing\",\n"
                                "    \"error\": \"Unknown tool: list_nothing\",\n"
                                "    \"message\": \"The tool execution failed. Please analyze the error and suggest a "
                                "fix or alternative approach.\"\n}"));
        QJsonParseError error;
        // Parsed rather than compared as text: the name has to come back unchanged after
        // unescaping. Had no result been sent for c2, the empty string would fail the parse check.
        const QJsonObject odd = QJsonDocument::fromJson(told.value("c2").toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(odd.value(QStringLiteral("tool")).toString(), oddName);
        QCOMPARE(odd.value(QStringLiteral("error")).toString(), QStringLiteral("Unknown tool: ") + oddName);
        // Three calls over two rounds still give a single end.
        QCOMPARE(chat.ended, 1);
    }

    // The switched-on tools, the plan tools (both, unless only one is
    // switched off) and the tool servers' switched-on tools, named per server.
    void theOfferedToolsFollowTheSwitches()
    {
        // Declared before the repository and the store because locals are destroyed in reverse
        // order, so the folder outlives what works on its context.
        StoreFolderFixture storeFolder;
        ToolSettingsSwiftDataRepository repository(storeFolder.context());
        auto store = std::make_shared<ToolSettingsStore>(std::make_shared<ToolSettingsRepositoryAdapter>(repository));
        // The store loads asynchronously. Switches are set only after it reports loaded, so the
        // test starts from a settled state.
        QVERIFY(spinUntil([&] { return store->isLoaded(); }));
        auto servers = std::make_shared<FakeToolServers>();
        const QUuid serverId = QUuid::createUuid();
        MCPToolWithServer described{
            {QStringLiteral("search"), QStringLiteral("Searches"), {QStringLiteral("object"), {}, {}}}, serverId,
            QStringLiteral("Docs Server")};
        // Has no description, which makes the loop fall back to a generated one, checked further
        // down.
        MCPToolWithServer bare{{QStringLiteral("fetch"), std::nullopt, {QStringLiteral("object"), {}, {}}}, serverId,
                               QStringLiteral("Docs Server")};
        MCPToolWithServer off{{QStringLiteral("drop"), std::nullopt, {QStringLiteral("object"), {}, {}}}, serverId,
                              QStringLiteral("Docs Server")};
        servers->tools = {described, bare, off};
        // The switch is keyed by server id and tool name together, so the two other tools of the
        // same server stay on.
        store->setMCPToolEnabled(ToolSettingsStore::mcpToolIdentifier(serverId, QStringLiteral("drop")), false);

        ChatServices withTools = requestServices();
        withTools.toolSettingsStore = store;
        withTools.mcpClientService = servers;
        // One answer for each of the three offeredTools() calls below, which each send a request
        // of their own.
        serve({FakeHttpServer::sse({loopAnswer("a")}), FakeHttpServer::sse({loopAnswer("b")}),
               FakeHttpServer::sse({loopAnswer("c")})});
        LoopChat chat(withTools, m_project.path());

        QStringList names = offeredTools(chat);
        QVERIFY(names.contains(QStringLiteral("create_plan")));
        QVERIFY(names.contains(QStringLiteral("update_plan_step")));
        // The server's name goes in lower-cased and without its space: "Docs Server" with "search"
        // gives mcp_docsserver_search. The comparison also fixes the order and shows that "drop"
        // is left out.
        QCOMPARE(names.filter(QStringLiteral("mcp_")), (QStringList{"mcp_docsserver_search", "mcp_docsserver_fetch"}));
        const QJsonArray tools = completionBodies().last().value("tools").toArray();
        // The iterator is used without a check against cend(). That holds because the comparison
        // above returns from the test unless this name was offered.
        const auto bareTool = std::find_if(tools.cbegin(), tools.cend(), [](const QJsonValue &t) {
            return t.toObject().value("function").toObject().value("name") == QLatin1String("mcp_docsserver_fetch");
        });
        QCOMPARE(bareTool->toObject().value("function").toObject().value("description").toString(),
                 QStringLiteral("MCP tool: fetch from Docs Server"));

        // With update_plan_step switched on but create_plan off, neither is added.
        store->setToolEnabled(QStringLiteral("create_plan"), false);
        // The same chat is asked again after the switch changed, so the loop has to read the
        // switches for each request. A list kept from the first request would still hold
        // create_plan.
        names = offeredTools(chat);
        QCOMPARE(names.count(QStringLiteral("update_plan_step")), 1);
        QVERIFY(!names.contains(QStringLiteral("create_plan")));
        // With both off, both are added once.
        store->setToolEnabled(QStringLiteral("update_plan_step"), false);
        // create_plan is still off from the step before, so this is the state with both off.
        // Counting, rather than contains(), would catch a tool offered twice.
        names = offeredTools(chat);
        QCOMPARE(names.count(QStringLiteral("create_plan")), 1);
        QCOMPARE(names.count(QStringLiteral("update_plan_step")), 1);
    }

    // Without tool settings or servers the two plan tools are still offered.
    void thePlanToolsAreAlwaysOffered()
    {
        serve({FakeHttpServer::sse({loopAnswer("a")})});
        LoopChat chat(requestServices(), m_project.path());
        // The whole list is compared, so no other tool may be offered here, and create_plan comes
        // first.
        QCOMPARE(offeredTools(chat), (QStringList{QStringLiteral("create_plan"), QStringLiteral("update_plan_step")}));
        QVERIFY(!chat.loop.isRunning());
        QVERIFY(!chat.loop.hasFailedRequest());
    }

    // Rounds follow each other while the answers call tools, at most
    // maxToolRounds of them; a failed round or a repeated call ends the
    // request, and the code blocks of every round are handed on once. A
    // request the round limit or a repeated call ended says so at its end.
    void roundsRunUntilAnAnswerWithoutTools_data()
    {
        // One answer per expected request, in order. Rows may list more than the loop should ask
        // for; the surplus shows that it stopped by itself.
        QTest::addColumn<QList<QByteArray>>("answers"); // "500" fails that request
        QTest::addColumn<int>("requests");
        QTest::addColumn<QStringList>("failures");
        // One number per hand-over, giving its count of code blocks. {2} means two blocks handed
        // on in one go, and an empty list means no hand-over took place.
        QTest::addColumn<QList<int>>("handedOn");
        QTest::addColumn<QString>("mark"); // the answer's closing mark, if any

        const QString block = QStringLiteral("```@tandro:create(/p/B.swift)\nstruct B {}\n```@tandro:end\n");
        QTest::newRow("no tools") << QList<QByteArray>{loopAnswer("Hi")} << 1 << QStringList{} << QList<int>{}
                                  << QString();
        QList<QByteArray> everyRound;
        // Twelve rounds are more than the limit, so it is the limit and not a lack of answers that
        // ends the request. Each round gets its own number to keep its call different from the
        // earlier ones; equal calls would end the request as a repeat. The mark below spells out
        // 10, so a change to maxToolRounds needs the text changed too, and this count has to stay
        // above it.
        for (int n = 1; n <= 12; ++n)
            everyRound.append(toolRoundAnswer(n));
        QTest::newRow("tools every round") << everyRound << ChatAgentLoop::maxToolRounds << QStringList{}
                                           << QList<int>{} << QStringLiteral("Stopped after 10 tool rounds.");
        // Rounds 1 and 2 each bring one block and the third request fails. The blocks already
        // received are still handed on, together, and the fourth answer is not fetched.
        QTest::newRow("failure in round 3")
            << QList<QByteArray>{toolRoundAnswer(1, block), toolRoundAnswer(2, block), "500", loopAnswer("never")}
            << 3 << QStringList{QStringLiteral("HTTP 500")} << QList<int>{2} << QString();
        // Both rounds use number 1 and so make the same call. The second answer is received, its
        // call is recognised as a repeat, and no third request follows.
        QTest::newRow("loop detected") << QList<QByteArray>{toolRoundAnswer(1), toolRoundAnswer(1), loopAnswer("never")}
                                       << 2 << QStringList{} << QList<int>{}
                                       << QStringLiteral("Stopped: the model repeated the same tool call.");
    }
    void roundsRunUntilAnAnswerWithoutTools()
    {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, requests);
        QFETCH(QStringList, failures);
        QFETCH(QList<int>, handedOn);
        QFETCH(QString, mark);

        QList<FakeResponse> responses;
        // "500" becomes an empty response with that status; anything else is sent as an event
        // stream with a single answer in it.
        for (const QByteArray &a : answers)
            responses.append(a == "500" ? FakeHttpServer::empty(500) : FakeHttpServer::sse({a}));
        serve(responses);
        LoopChat chat(requestServices(), m_project.path());
        const QUuid id = chat.send(QStringLiteral("Do it"));
        QVERIFY(chat.waitUntilDone());

        QCOMPARE(requestCount(), requests);
        const QList<MessageContent> parts = chat.parts(id);
        // Looks for the closing mark in the last part only. Without one, the text compared below
        // is empty, so a row fails both when its expected mark is absent and when an unexpected
        // one appears.
        const bool marked = !parts.isEmpty() && parts.last().as<MessageContent::Text>() &&
                            parts.last().as<MessageContent::Text>()->text.contains(QLatin1String("incomplete"));
        QCOMPARE(marked ? parts.last().as<MessageContent::Text>()->text : QString(),
                 mark.isEmpty() ? QString() : ChatMessage::incompleteMark(mark));
        QCOMPARE(chat.failures, failures);
        QCOMPARE(chat.handedOn, handedOn);
        QCOMPARE(chat.ended, 1);
        // The user's message and one answer: all rounds of a request add to the same answer
        // instead of starting new messages.
        QCOMPARE(chat.transcript.size(), 2);

        // Each further request carries the assistant turn and one tool message per call.
        const QList<QJsonObject> bodies = completionBodies();
        for (qsizetype i = 0; i < bodies.size(); ++i) {
            const QJsonArray messages = bodies.at(i).value("messages").toArray();
            // The first request holds just the user's message, and each round adds two more, the
            // assistant turn and its tool result. The third request (i = 2) therefore has 1 + 2 *
            // 2 = 5.
            QCOMPARE(messages.size(), 1 + 2 * i);
            QCOMPARE(bodies.at(i).value("tool_choice").toString(), QStringLiteral("auto"));
            if (i > 0) {
                // Positions 1 and 2 hold the first round's pair in every later request, since the
                // history only grows at its end. That is why the id is call-1 whatever i is.
                const QJsonObject turn = messages.at(1).toObject();
                QCOMPARE(turn.value("role").toString(), QStringLiteral("assistant"));
                QCOMPARE(turn.value("tool_calls").toArray().size(), 1);
                const QJsonObject result = messages.at(2).toObject();
                QCOMPARE(result.value("role").toString(), QStringLiteral("tool"));
                QCOMPARE(result.value("tool_call_id").toString(), QStringLiteral("call-1"));
            }
        }
    }

    void anAnswerWithoutTextSendsNoContentWithItsToolCalls()
    {
        serve({FakeHttpServer::sse({toolRoundAnswer(1)}), FakeHttpServer::sse({loopAnswer("done")})});
        LoopChat chat(requestServices(), m_project.path());
        chat.send(QStringLiteral("Go"));
        QVERIFY(chat.waitUntilDone());
        const QJsonArray second = completionBodies().at(1).value("messages").toArray();
        // The key has to be absent altogether; an empty string or null under "content" would fail
        // as well.
        QVERIFY(!second.at(1).toObject().contains("content"));
        // The unknown tool's failure goes back to the model as a JSON object.
        const QJsonDocument failure =
            QJsonDocument::fromJson(second.at(2).toObject().value("content").toString().toUtf8());
        QCOMPARE(failure.object().value("status").toString(), QStringLiteral("error"));
        QCOMPARE(failure.object().value("tool").toString(), QStringLiteral("list_nothing"));
    }

    // The chat reads each round's token figures when that round ends.
    void tokenFiguresFollowEachRound()
    {
        // The second answer reports 0 for the first figure and leaves the third out. Expected are
        // 0, not the 100 of the round before, and nullopt, not 0 or the earlier 3: a round's
        // figures are neither carried over nor filled in.
        serve({FakeHttpServer::sse({loopAnswer("a", {{"c1", "list_nothing", "{}"}}, 100, 5, 3, 5)}),
               FakeHttpServer::sse({loopAnswer("b", {}, 0, 8, {}, 7)})});
        LoopChat chat(requestServices(), m_project.path());
        chat.send(QStringLiteral("Count"));
        QVERIFY(chat.waitUntilDone());
        QCOMPARE(chat.roundUsage, (QList<std::optional<Usage>>{Usage{100, 5, 3, 5}, Usage{0, 8, std::nullopt, 7}}));
    }

    // Same arguments byte for byte, then the same arguments spaced
    // differently: the repeat is not run, and the request ends.
    void aRepeatedCallIsNotRunAgainAndEndsTheRequest()
    {
        // c1 and c2 differ by one space and come in the same answer, after which the request goes
        // on. c3 has exactly c1's bytes and arrives a round later, and that ends it.
        serve({FakeHttpServer::sse(
                   {loopAnswer("", {{"c1", "list_nothing", "{\"a\":1}"}, {"c2", "list_nothing", "{\"a\": 1}"}})}),
               FakeHttpServer::sse({loopAnswer("", {{"c3", "list_nothing", "{\"a\":1}"}})}),
               FakeHttpServer::sse({loopAnswer("never")})});
        LoopChat chat(requestServices(), m_project.path());
        const QUuid id = chat.send(QStringLiteral("Loop"));
        QVERIFY(chat.waitUntilDone());
        // The third queued answer stays unused, so the result of the skipped call is not sent to
        // the model within this request.
        QCOMPARE(requestCount(), 2);
        const CommandExecution repeat = toolRuns(chat.parts(id)).value("c3");
        // The run's output and its error message are separate texts: the output is fixed word for
        // word here, the message only by its beginning.
        QCOMPARE(repeat.output.value_or(QString()),
                 QStringLiteral("Tool execution skipped: Loop detected - this tool was already executed with the same "
                                "arguments."));
        // Drawn as not run, saying why.
        QCOMPARE(repeat.status, CommandExecution::Status::cancelled);
        QVERIFY(repeat.errorMessage.value_or(QString()).startsWith(QLatin1String("Not run:")));
        const QJsonArray second = completionBodies().at(1).value("messages").toArray();
        // Counted from the end: the last two messages are the results of c1 and c2, and the one
        // before them is the assistant turn that holds both calls.
        QCOMPARE(second.at(second.size() - 3).toObject().value("tool_calls").toArray().size(), 2);
        QCOMPARE(chat.ended, 1);
    }

    // A tool that failed is shown failed with its reason; one that ran is
    // completed. The model gets every result text.
    void aFailedToolRunIsMarkedFailed()
    {
        // Gives one of the two read_files calls below a file to find, so the same tool both
        // succeeds and fails within one answer.
        writeFile(QStringLiteral("A.swift"), "struct A {}\n");
        // The failing call stands first on purpose of the check: "read" must still complete after
        // it, so one failed run does not stop the rest of its round.
        serve({FakeHttpServer::sse({loopAnswer("", {{"missing", "read_files", "{\"file_paths\":[\"Missing.swift\"]}"},
                                                    {"read", "read_files", "{\"file_paths\":[\"A.swift\"]}"},
                                                    {"noquery", "search_file_names", "{}"},
                                                    {"unknown", "list_nothing", "{}"}})}),
               FakeHttpServer::sse({loopAnswer("done")})});
        LoopChat chat(requestServices(), m_project.path());
        const QUuid id = chat.send(QStringLiteral("Look"));
        QVERIFY(chat.waitUntilDone());

        const QMap<QString, CommandExecution> runs = toolRuns(chat.parts(id));
        QCOMPARE(runs.size(), 4);
        QCOMPARE(runs.value("read").status, CommandExecution::Status::completed);
        QCOMPARE(runs.value("read").errorMessage, std::nullopt);
        // Only beginnings are compared, because the text that follows "Error reading file: " is
        // not fixed by this test.
        const QMap<QString, QString> reasons{{"missing", "Error reading file: "},
                                             {"noquery", "Missing required parameter: query"},
                                             {"unknown", "Unknown tool: list_nothing"}};
        for (auto it = reasons.cbegin(); it != reasons.cend(); ++it) {
            const CommandExecution run = runs.value(it.key());
            // The call id is printed on failure, since the line alone would not tell which of the
            // three runs was wrong.
            QVERIFY2(run.status == CommandExecution::Status::failed, qPrintable(it.key()));
            QVERIFY2(run.errorMessage && run.errorMessage->startsWith(it.value()), qPrintable(it.key()));
        }

        // The model was told of each failure.
        QStringList told;
        // Collects the tool messages in the order they were sent, which follows the order of the
        // calls: 0 is "missing", 1 "read", 2 "noquery" and 3 "unknown".
        for (const QJsonValue &value : completionBodies().at(1).value("messages").toArray())
            if (value.toObject().value("role").toString() == QLatin1String("tool"))
                told << value.toObject().value("content").toString();
        QCOMPARE(told.size(), 4);
        QVERIFY(told.at(0).contains(QStringLiteral("Error reading file: ")));
        QVERIFY(told.at(2).contains(QStringLiteral("Missing required parameter: query")));
        QVERIFY(told.at(3).contains(QStringLiteral("Unknown tool: list_nothing")));
    }

    // Arguments that are not one whole JSON object never run: the row says
    // why, the model is told the same and its turn goes back with "{}", and
    // an answer the model ended at its length limit says so under it; that
    // line is never sent to the model.
    void callsWithBrokenArgumentsDoNotRun_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QByteArray>("stopReason");
        QTest::addColumn<QString>("reason");
        // The text breaks off inside a string and the stop reason is the length limit, so the
        // reason speaks of an answer that ended early. The other two rows are complete JSON of the
        // wrong kind and get the other reason.
        QTest::newRow("cut at the length limit")
            << "{\"path\": \"sr" << QByteArray("max_tokens")
            << "The model's answer ended before this call's arguments were complete";
        // The next row wraps the same array in a JSON string. Unwrapping that string still yields
        // an array, so it has to be refused for the same reason.
        QTest::newRow("an array") << "[1,2]" << QByteArray("tool_use") << "This call's arguments were not a JSON object";
        QTest::newRow("an array in a string")
            << "\"[1,2]\"" << QByteArray("tool_use") << "This call's arguments were not a JSON object";
    }
    void callsWithBrokenArgumentsDoNotRun()
    {
        QFETCH(QString, arguments);
        QFETCH(QByteArray, stopReason);
        QFETCH(QString, reason);
        // Gives file_tree something to list. Without this file, the later check that its path is
        // absent from the result would pass even if the tool had run.
        writeFile(QStringLiteral("src/A.swift"), "struct A {}\n");
        // The first two answers belong to the first message, as a refused call still leads to
        // another round. The third is for the message sent at the end.
        serve({FakeHttpServer::sse(
                   {withStopReason(loopAnswer("Looking.", {{"c1", "file_tree", arguments}}), stopReason)}),
               FakeHttpServer::sse({loopAnswer("done")}), FakeHttpServer::sse({loopAnswer("ok")})});
        LoopChat chat(requestServices(), m_project.path());
        const QUuid id = chat.send(QStringLiteral("List it"));
        QVERIFY(chat.waitUntilDone());

        const QList<MessageContent> answer = chat.parts(id);
        const CommandExecution row = toolRuns(answer).value(QStringLiteral("c1"));
        QCOMPARE(row.status, CommandExecution::Status::failed);
        QCOMPARE(row.errorMessage.value_or(QString()), reason);
        const MessageContent lengthMark = MessageContent::text(
            ChatMessage::incompleteMark(QStringLiteral("The answer reached the model's length limit.")));
        // An equality, so it works both ways: the mark must be there in the max_tokens row and
        // must be absent in the tool_use rows. All parts are searched because a second round
        // follows the cut answer.
        QCOMPARE(answer.contains(lengthMark), stopReason == "max_tokens");
        // A refused call is the row's failure, not the request's.
        QVERIFY(chat.failures.isEmpty());

        const QJsonArray second = completionBodies().at(1).value("messages").toArray();
        // With one call in the turn, the tool result is the last message and the assistant turn
        // the one before it. The arguments are a string holding "{}", not a JSON object.
        const QJsonObject turn = second.at(second.size() - 2).toObject();
        QCOMPARE(turn.value("tool_calls").toArray().at(0).toObject().value("function").toObject().value("arguments"),
                 QJsonValue(QStringLiteral("{}")));
        const QString told = second.last().toObject().value("content").toString();
        QCOMPARE(QJsonDocument::fromJson(told.toUtf8()).object().value("error").toString(), reason);
        QVERIFY(!told.contains(QStringLiteral("src/A.swift"))); // the tree was never listed

        // The next request carries the answer without the line.
        chat.send(QStringLiteral("Again"));
        QVERIFY(chat.waitUntilDone());
        // The whole body is searched as text, so the line may not turn up in any message. Finding
        // "Looking." first proves that the earlier answer is in the history at all.
        const QByteArray third = QJsonDocument(completionBodies().at(2)).toJson();
        QVERIFY(third.contains("Looking."));
        QVERIFY(!third.contains("This answer is incomplete"));
    }

    // An answer that would change the repository's own files: every block
    // fails before anything is read or written, its card names the reason,
    // and the next request tells the model the same.
    void changesInsideGitAreRefusedAndTheModelIsTold()
    {
        writeFile(QStringLiteral(".git/config"), "[core]\n");
        // Covers two kinds of change: rewriting a file that exists and creating one in a folder
        // that does not.
        const QString answer =
            QStringLiteral("```@tandro:rewrite(.git/config)\n[core]\n\tfsmonitor = touch x\n```@tandro:end\n"
                           "```@tandro:create(.git/hooks/pre-commit)\n#!/bin/sh\n```@tandro:end\n");
        serve({FakeHttpServer::sse({loopAnswer(answer)}), FakeHttpServer::sse({loopAnswer("understood")})});
        ChatServices services = requestServices();
        // Supplied so that the rewrite cannot fail merely for want of a processor; the reason
        // checked below has to come from the path.
        services.morphLLMProcessor = std::make_shared<MorphLLMProcessor>(*m_api, *m_chat.observer);
        LoopChat chat(services, m_project.path(), LoopChat::Blocks::merged);
        // With auto-apply on, a block that was accepted would be applied without any further step
        // in this test.
        chat.changes->setAutoApply(true);
        const QUuid id = chat.send(QStringLiteral("speed up git"));
        QVERIFY(chat.waitUntilDone());

        QStringList cards;
        // A card that did not fail adds "not failed", which makes the comparison show it rather
        // than leave it out. Two entries are expected, so refusing the first block does not keep
        // the second from getting its own reason.
        for (const MessageContent &part : chat.parts(id))
            if (const auto *progress = part.as<CodeApplicationProgress>())
                cards << (progress->status.isError() ? progress->status.errorMessage() : QStringLiteral("not failed"));
        QCOMPARE(cards, (QStringList{QStringLiteral("Changes inside .git are not applied: .git/config"),
                                     QStringLiteral("Changes inside .git are not applied: .git/hooks/pre-commit")}));
        QFile file(m_project.filePath(QStringLiteral(".git/config")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[core]\n"));
        // Checks the folder, not just the file in it: even creating the parent directory would
        // count as a write.
        QVERIFY(!QFileInfo::exists(m_project.filePath(QStringLiteral(".git/hooks"))));
        QVERIFY(chat.changes->appliedIds().isEmpty());

        chat.send(QStringLiteral("why?"));
        QVERIFY(chat.waitUntilDone());
        // The first answer called no tools and took one request, so body 1 belongs to the question
        // just sent. It is searched as text and printed if the refusal is absent.
        const QString told = QString::fromUtf8(QJsonDocument(completionBodies().at(1)).toJson());
        QVERIFY2(told.contains(QStringLiteral("(.git/config) [FAILED: Changes inside .git are not applied: .git/config]")),
                 qPrintable(told));
        QVERIFY(told.contains(QStringLiteral("[FAILED: Changes inside .git are not applied: .git/hooks/pre-commit]")));
        // Leaves no .git folder behind in the project.
        QDir(m_project.filePath(QStringLiteral(".git"))).removeRecursively();
    }
};

} // namespace chat_agent_loop_test

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included here, after
// the definition, or its meta-object code would be undefined at link time.
TANDRO_TEST_MAIN(chat_agent_loop_test::ChatAgentLoopTest)
#include "tst_chat_agent_loop.moc"
