// Tests of the tools that hand work on: semantic search, saved memories, tool-server calls and web search.
#include "agent/tools/DelegatedTools.h"
#include "agent/tools/ToolErrors.h"
#include "agent/tools/ToolExecutor.h"

#include "store/MemoryRepository.h"

#include "ToolRun.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace tandro;

namespace {

// Tests tools that hand their work to a collaborator, with in-memory fakes in its place. A test
// prepares a fake's answer or failure, puts the fake into a ToolContext, runs the tool, then
// compares the text it returns and what the fake recorded. The routing test also goes through a
// ToolExecutor, which supplies the called name to the tool as the _mcp_tool_name argument. The two
// formatting tests need no context: they pass ready answers straight to the static formatting
// functions.
class FakeIndex final : public CodeIndexSearchProtocol {
public:
    QList<SemanticSearchHit> hits;
    // When not empty, search throws this text instead of returning the hits.
    QString failure;
    // Stays -1 until a search has been made, a value no test expects as a limit.
    int askedLimit = -1;
    QCoro::Task<QList<SemanticSearchHit>> search(QString, QString, int limit, std::stop_token) override
    {
        askedLimit = limit;
        if (!failure.isEmpty())
            throw Error(failure);
        QList<SemanticSearchHit> copy = hits;
        co_return copy;
    }
};

// Keeps the tags and project of the last save that succeeded. The other operations do nothing or
// return an empty list.
class FakeMemories final : public MemoryRepository {
public:
    bool fail = false;
    QStringList savedTags;
    QString savedProject;
    QCoro::Task<MemoryEntity> createMemory(QString title, QString, QStringList tags, QString projectPath) override
    {
        // Thrown before anything is recorded, so a failed save leaves savedTags and savedProject
        // as they were.
        if (fail)
            throw Error(QStringLiteral("disk full"));
        savedTags = tags;
        savedProject = projectPath;
        MemoryEntity memory;
        // A fixed id lets the test compare the tool's whole text.
        memory.id = QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
        memory.title = title;
        co_return memory;
    }
    QCoro::Task<QList<MemoryEntity>> getMemories(QString) override { co_return QList<MemoryEntity>{}; }
    QCoro::Task<void> updateMemory(QUuid, std::optional<QString>, std::optional<QString>, std::optional<QStringList>) override
    {
        co_return;
    }
    QCoro::Task<void> deleteMemory(QUuid) override { co_return; }
};

// Switches off tool-server tools by server and tool name.
class MCPSwitches final : public ToolSwitchesProtocol {
public:
    QList<std::pair<QUuid, QString>> off;
    // No tool is off by its plain name, so a refusal in these tests can come only from the pair of
    // server and tool.
    bool isSwitchedOff(const QString &) const override { return false; }
    bool isMCPToolSwitchedOff(const QUuid &serverId, const QString &toolName) const override
    {
        // Both parts must match: a tool of the same name on another server stays on.
        return off.contains(std::make_pair(serverId, toolName));
    }
};

// Gives the same prepared answer to every call and records the calls in order, so a test can tell
// which server was reached, with what, and whether a refused call got through.
class FakeToolServers final : public ToolServerClientProtocol {
public:
    QList<ToolServerConnection> servers;
    ToolServerAnswer answer;
    struct Call {
        QUuid server;
        QString tool;
        QJsonObject arguments;
    };
    QList<Call> calls;

    QList<ToolServerConnection> connections() const override { return servers; }
    // Lists no tools, so a name is tied to a server only by the connections and by the name table
    // in the context.
    QList<MCPToolWithServer> allTools() const override { return {}; }
    QCoro::Task<ToolServerAnswer> callTool(QUuid serverId, QString toolName, QJsonObject arguments, std::stop_token) override
    {
        calls.append({serverId, toolName, arguments});
        ToolServerAnswer copy = answer;
        co_return copy;
    }
};

// The path and excerpt are built from the name, "notes" giving "/p/notes" and "excerpt of notes".
// expectedSemanticText() spells out the same strings, so the two must change together.
SemanticSearchHit hit(const QString &name, std::optional<QString> language, float similarity)
{
    return {QStringLiteral("/p/") + name, name, QStringLiteral("content"), std::move(language), similarity,
            QStringLiteral("excerpt of ") + name};
}

// The text for the two hits of semanticSearch(), in the order the index returned them. Similarity
// is shown as a percentage with two decimals, 0.8734 as 87.34%, and a hit without a language is
// shown as "unknown".
QString expectedSemanticText()
{
    return QStringLiteral(
        "## Semantic Search Results\n\n**Query:** login\n\n**Results:** 2 files found\n\n"
        "### 1. Auth.swift\n- **Path:** `/p/Auth.swift`\n- **Language:** swift\n- **Similarity:** 100.00%\n"
        "- **Excerpt:**\n```\nexcerpt of Auth.swift\n```\n\n"
        "### 2. notes\n- **Path:** `/p/notes`\n- **Language:** unknown\n- **Similarity:** 87.34%\n"
        "- **Excerpt:**\n```\nexcerpt of notes\n```\n\n"
        "**Note:** Use the `read_files` tool to read the full content of relevant files.\n");
}

// Text and MIME type stay unset unless given, which is how the rendering test reaches the fallback
// for each kind of item.
ToolServerContent item(const QString &type, std::optional<QString> text = {}, std::optional<QString> mime = {})
{
    return {type, std::move(text), std::nullopt, std::move(mime)};
}

// The model's arguments, with a name of its own that the executor replaces.
QString spoofedArguments()
{
    return QStringLiteral(R"({"q":"x","_mcp_tool_name":"spoof"})");
}

} // namespace

// The two helpers build a new tool for each call, so whatever lasts from one call to the next sits
// in the fakes and the context.
class TestDelegatedTools : public QObject {
    Q_OBJECT

    template <class Tool>
    QString run(const ToolArguments &arguments, const ToolContext &context)
    {
        Tool tool;
        return test::runTool(tool, arguments, context);
    }
    template <class Tool>
    QString failure(const ToolArguments &arguments, const ToolContext &context)
    {
        Tool tool;
        // A call that succeeds gives "<no failure>", so comparing with an error text also proves
        // that the call failed.
        return test::toolFailure(tool, arguments, context);
    }

private Q_SLOTS:
    void semanticSearch()
    {
        auto index = std::make_shared<FakeIndex>();
        ToolContext context;
        // The context shares the fake with the test, so later changes to hits and failure take
        // effect without building the context again.
        context.codeIndex = index;
        const ToolArguments query{{QStringLiteral("query"), QStringLiteral("login")}};

        index->hits = {hit(QStringLiteral("Auth.swift"), QStringLiteral("swift"), 1.0f), hit(QStringLiteral("notes"), std::nullopt, 0.8734f)};
        QCOMPARE(run<SemanticSearchTool>(query, context), expectedSemanticText());
        // Without a limit the tool asks for 5 hits.
        QCOMPARE(index->askedLimit, 5);
        // A limit given as text is not converted: "9" leaves the default of 5, while the number 9
        // below is passed on.
        run<SemanticSearchTool>({{QStringLiteral("query"), QStringLiteral("x")}, {QStringLiteral("limit"), QStringLiteral("9")}}, context);
        QCOMPARE(index->askedLimit, 5);
        run<SemanticSearchTool>({{QStringLiteral("query"), QStringLiteral("x")}, {QStringLiteral("limit"), 9}}, context);
        QCOMPARE(index->askedLimit, 9);

        index->hits.clear();
        QCOMPARE(run<SemanticSearchTool>(query, context),
                 QStringLiteral("## Semantic Search Results\n\n**Query:** login\n\n**Status:** No results found. The "
                                "project may not be indexed yet. Ask the user to index the project first."));

        // This failure becomes a normal answer that tells the model what is wrong. run() does not
        // catch, so a thrown error would end the test.
        index->failure = QStringLiteral("Project has not been indexed yet");
        QVERIFY(run<SemanticSearchTool>(query, context)
                    .startsWith(QLatin1String("## Semantic Search Error\n\n**Query:** login\n\n**Error:** Project not indexed yet.")));
        // Other failures leave the tool with their text unchanged.
        index->failure = QStringLiteral("Failed to generate embedding for search query");
        QCOMPARE(failure<SemanticSearchTool>(query, context), index->failure);
        // The index is still set to fail, yet the missing parameter is what gets reported: it is
        // checked before the search starts.
        QCOMPARE(failure<SemanticSearchTool>({}, context), QStringLiteral("Missing required parameter: query"));
    }

    void saveMemory()
    {
        auto memories = std::make_shared<FakeMemories>();
        ToolContext context;
        context.projectPath = QStringLiteral("/p");
        const ToolArguments plain{{QStringLiteral("title"), QStringLiteral("Style")}, {QStringLiteral("content"), QStringLiteral("tabs")}};

        // Must run before the repository is set on the next line, as it tests the context without
        // one.
        QCOMPARE(failure<SaveMemoryTool>(plain, context), QStringLiteral("Tool execution failed: Memory repository not available"));
        context.memoryRepository = memories;
        // The id appears in upper case and without braces, and there is no Tags line when no tags
        // were given.
        QCOMPARE(run<SaveMemoryTool>(plain, context),
                 QStringLiteral("## Memory Saved Successfully\n\n**Title:** Style\n**ID:** 0F8FAD5B-D9CB-469F-A165-70867728950E\n"
                                "\nThe memory has been saved and can be retrieved later."));
        QCOMPARE(memories->savedProject, QStringLiteral("/p"));

        ToolArguments tagged = plain;
        tagged.insert(QStringLiteral("tags"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")});
        // With tags, their line follows directly after the id, joined by ", ".
        QVERIFY(run<SaveMemoryTool>(tagged, context).contains(QLatin1String("-70867728950E\n**Tags:** a, b\n\nThe memory")));
        QCOMPARE(memories->savedTags, QStringList({"a", "b"}));

        memories->fail = true;
        // The repository's own message is kept at the end, behind the tool's two prefixes.
        QCOMPARE(failure<SaveMemoryTool>(plain, context), QStringLiteral("Tool execution failed: Failed to save memory: disk full"));
        // The repository still fails here, but the missing content is reported first, so nothing
        // is saved with half its parameters.
        QCOMPARE(failure<SaveMemoryTool>({{QStringLiteral("title"), QStringLiteral("x")}}, context),
                 QStringLiteral("Missing required parameter: content"));
    }

    void mcpToolRouting()
    {
        auto servers = std::make_shared<FakeToolServers>();
        const QUuid docs = QUuid::createUuid();
        const QUuid xcode = QUuid::createUuid();
        const QUuid underscored = QUuid::createUuid();
        // The names cover the cases of routing: a plain one, one with a space, one with an
        // underscore, and a server that is not ready.
        servers->servers = {{docs, QStringLiteral("Docs"), ToolServerState::ready, {}},
                            {xcode, QStringLiteral("Xcode Native"), ToolServerState::ready, {}},
                            {underscored, QStringLiteral("my_server"), ToolServerState::ready, {}},
                            {QUuid::createUuid(), QStringLiteral("Sleepy"), ToolServerState::connecting, {}}};
        servers->answer.content = {item(QStringLiteral("text"), QStringLiteral("done"))};

        ToolContext context;
        context.toolServers = servers;
        // The request offered my_server's tool; its offered name reaches it.
        MCPToolWithServer offered;
        offered.tool.name = QStringLiteral("run");
        offered.serverId = underscored;
        offered.serverName = QStringLiteral("my_server");
        // The table is needed because the name alone is ambiguous: cut at the first underscore,
        // "mcp_my_server_run" would mean server "my" and tool "server_run".
        context.mcpToolNames = MCPToolNames::build({offered});

        auto executor = std::make_unique<ToolExecutor>(std::make_unique<ToolRegistry>(), context);
        // Each call carries the spoofed name in its arguments, so the checks on the server reached
        // also prove that the called name wins.
        auto runName = [&](const QString &name) {
            ToolCall call;
            call.function = {name, spoofedArguments()};
            return test::runSync(executor->execute(call));
        };

        // The server "Xcode Native" is matched by its name in lower case without the space. The
        // heading shows that form, not the connection's own name.
        QCOMPARE(runName(QStringLiteral("mcp_xcodenative_XcodeListWindows")),
                 QStringLiteral("## MCP Tool Result\n\n**Server:** xcodenative\n**Tool:** XcodeListWindows\n\ndone"));
        QCOMPARE(servers->calls.last().server, xcode);
        // Only the tool's real arguments go to the server; the _mcp_tool_name entry is taken out
        // first.
        QCOMPARE(servers->calls.last().arguments, QJsonObject({{QStringLiteral("q"), QStringLiteral("x")}}));

        // This name is not in the table, so it is cut at the first underscore after "mcp_": server
        // "docs", with the tool keeping its own underscore.
        runName(QStringLiteral("mcp_docs_search_symbols"));
        QCOMPARE(servers->calls.last().server, docs);
        QCOMPARE(servers->calls.last().tool, QStringLiteral("search_symbols"));

        runName(QStringLiteral("mcp_my_server_run"));
        QCOMPARE(servers->calls.last().server, underscored);
        QCOMPARE(servers->calls.last().tool, QStringLiteral("run"));

        // From here on each call must be refused before it reaches a server. The count is compared
        // again at the end.
        const qsizetype callsBefore = servers->calls.size();
        // In turn: nothing after the prefix, no tool part, and an empty server part.
        for (const QString &bad : {QStringLiteral("mcp_"), QStringLiteral("mcp_x"), QStringLiteral("mcp__tool")}) {
            ToolArguments arguments{{QStringLiteral("_mcp_tool_name"), bad}};
            QCOMPARE(failure<MCPExecutorTool>(arguments, context),
                     QStringLiteral("Invalid MCP tool name format: %1. Expected format: mcp_servername_toolname").arg(bad));
        }
        // Only the part up to the first underscore is taken as the server, "my", and no connection
        // has that name.
        QCOMPARE(failure<MCPExecutorTool>({{QStringLiteral("_mcp_tool_name"), QStringLiteral("mcp_my_other_run")}}, context),
                 QStringLiteral("MCP server 'my' is not connected"));
        // Sleepy is in the list but still connecting, and only a ready server counts as connected.
        QCOMPARE(failure<MCPExecutorTool>({{QStringLiteral("_mcp_tool_name"), QStringLiteral("mcp_sleepy_nap")}}, context),
                 QStringLiteral("MCP server 'sleepy' is not connected"));

        // A switched-off tool is refused however the model names it.
        auto switches = std::make_shared<MCPSwitches>();
        // The switch holds the server's id and the tool's own name, whereas the refusal below
        // quotes the full name that was called.
        switches->off.append({docs, QStringLiteral("search_symbols")});
        context.toolSwitches = switches;
        QCOMPARE(failure<MCPExecutorTool>({{QStringLiteral("_mcp_tool_name"), QStringLiteral("mcp_docs_search_symbols")}}, context),
                 QStringLiteral("Tool is switched off in the settings: mcp_docs_search_symbols"));
        QCOMPARE(servers->calls.size(), callsBefore);
    }

    void mcpAnswerRendering()
    {
        // Items are joined by line breaks. Text without content leaves an empty line, audio
        // without a MIME type is "unknown", and a resource shows its text or else a bare label. An
        // unfamiliar type gets a label with its name, followed by its text if it has one.
        const ToolServerAnswer mixed{{item(QStringLiteral("text"), QStringLiteral("one")), item(QStringLiteral("text"), QStringLiteral("two")),
                                      item(QStringLiteral("image"), {}, QStringLiteral("image/png")), item(QStringLiteral("audio")),
                                      item(QStringLiteral("resource")), item(QStringLiteral("resource"), QStringLiteral("file body")),
                                      item(QStringLiteral("text")), item(QStringLiteral("video")),
                                      item(QStringLiteral("resource_link"), QStringLiteral("file:///p/Docs/Guide.md")),
                                      item(QStringLiteral("widget"), QStringLiteral("its text"))},
                                     false};
        // A link reaches the model with its address.
        QCOMPARE(MCPExecutorTool::formatAnswer(QStringLiteral("docs"), QStringLiteral("get"), mixed),
                 QStringLiteral("## MCP Tool Result\n\n**Server:** docs\n**Tool:** get\n\none\ntwo\n[Image: image/png]\n"
                                "[Audio: unknown]\n[Resource]\nfile body\n\n[Content: video]\n"
                                "[Resource link: file:///p/Docs/Guide.md]\n[Content: widget] its text"));
        // The flag true marks an error: the heading changes and the text moves behind the Error
        // label.
        const ToolServerAnswer error{{item(QStringLiteral("text"), QStringLiteral("bad input"))}, true};
        QCOMPARE(MCPExecutorTool::formatAnswer(QStringLiteral("docs"), QStringLiteral("get"), error),
                 QStringLiteral("## MCP Tool Error\n\n**Server:** docs\n**Tool:** get\n**Error:** bad input"));
        // An error without content still says something to the model.
        QCOMPARE(MCPExecutorTool::formatAnswer(QStringLiteral("docs"), QStringLiteral("get"), {{}, true}),
                 QStringLiteral("## MCP Tool Error\n\n**Server:** docs\n**Tool:** get\n**Error:** Unknown error"));
    }

    void webSearchFormatting()
    {
        SearchResponse response;
        response.content = QStringLiteral("Swift 6 is out.");
        response.model = QStringLiteral("sonar");
        response.provider = QStringLiteral("search-co");
        response.usage.output_tokens = 40;
        response.latency_ms = 812;
        // Sources and related questions are empty here, and their sections are left out, headings
        // included. The input tokens are not set, so the total is the 40 output tokens.
        QCOMPARE(WebSearchTool::formatResponse(QStringLiteral("swift"), response),
                 QStringLiteral("## Web Search Results\n\n**Query:** swift\n\n**Content:**\nSwift 6 is out.\n\n"
                                "**Search Info:**\n- Model: sonar\n- Provider: search-co\n- Tokens used: 40\n- Latency: 812ms\n"));
        response.citations = {QStringLiteral("https://a.example"), QStringLiteral("https://b.example")};
        response.related_questions = {QStringLiteral("What changed?")};
        // The total adds both directions: 2 + 40 = 42.
        response.usage.input_tokens = 2;
        QCOMPARE(WebSearchTool::formatResponse(QStringLiteral("swift"), response),
                 QStringLiteral("## Web Search Results\n\n**Query:** swift\n\n**Content:**\nSwift 6 is out.\n\n"
                                "**Sources:**\n1. https://a.example\n2. https://b.example\n\n"
                                "**Related Questions:**\n1. What changed?\n\n"
                                "**Search Info:**\n- Model: sonar\n- Provider: search-co\n- Tokens used: 42\n- Latency: 812ms\n"));
    }
};

TANDRO_TEST_MAIN(TestDelegatedTools)
#include "tst_delegated_tools.moc"
