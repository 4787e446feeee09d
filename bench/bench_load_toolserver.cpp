// A tool server offering 1,000 tools: its tool list read into tools, turned
// into the definitions offered to the model and written into one request
// body, beside a bare baseline in the same run that parses the same list
// with Qt's JSON classes and writes the same tools back as JSON. Counter
// `ratio`: ours over the baseline.
#include "agent/MCPToolConversion.h"
#include "toolserver/MCPRecords.h"
#include "wire/CompletionRequest.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

using namespace tandro;

namespace {

// The check in the timed loop looks for tool_number_999, the last name at this count; a smaller
// count would end the run there.
constexpr int loadToolCount = 1000;

// A "tools/list" result: tools with five parameters each, a required list,
// an enum and a nested array, as large servers offer them.
QByteArray toolListResult()
{
    // Tools differ only in the number in their name and description; the schema is the same for
    // each, so the work per tool is nearly even.
    QJsonArray tools;
    for (int i = 0; i < loadToolCount; ++i) {
        QJsonObject properties{
            {QStringLiteral("path"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                                 {QStringLiteral("description"), QStringLiteral("The file to read")}}},
            {QStringLiteral("limit"), QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")},
                                                  {QStringLiteral("default"), 100}}},
            {QStringLiteral("mode"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                                 {QStringLiteral("enum"), QJsonArray{QStringLiteral("fast"),
                                                                                     QStringLiteral("full")}}}},
            {QStringLiteral("tags"), QJsonObject{{QStringLiteral("type"), QStringLiteral("array")},
                                                 {QStringLiteral("items"),
                                                  QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}}},
            {QStringLiteral("verbose"), QJsonObject{{QStringLiteral("type"), QStringLiteral("boolean")}}},
        };
        tools.append(QJsonObject{
            {QStringLiteral("name"), QStringLiteral("tool_number_%1").arg(i)},
            {QStringLiteral("description"), QStringLiteral("Does thing %1 to the project's files and reports back").arg(i)},
            {QStringLiteral("inputSchema"), QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                                        {QStringLiteral("properties"), properties},
                                                        {QStringLiteral("required"), QJsonArray{QStringLiteral("path")}}}},
        });
    }
    // Returned as bytes rather than as a JSON value, so that both sides have to parse the list
    // themselves.
    return QJsonDocument(QJsonObject{{QStringLiteral("tools"), tools}}).toJson(QJsonDocument::Compact);
}

// Goes from bytes to bytes: parse the list, read each entry into a tool, build the names over the
// whole list, then take the definitions from them for the request.
QByteArray ourRequest(const QByteArray &listBytes, const QUuid &serverId)
{
    // Bytes that do not parse, or that lack the "tools" key, give an empty array here and no
    // error; the loss shows only in the caller's check for the last tool.
    const QJsonArray list = QJsonDocument::fromJson(listBytes).object().value(u"tools").toArray();
    QList<MCPToolWithServer> tools;
    tools.reserve(list.size());
    // Every tool gets the same server id and server name, as if one server had offered them all.
    for (const QJsonValue &tool : list)
        tools.append({readMCPTool(tool.toObject()), serverId, QStringLiteral("Big Server")});
    // Needs the finished list, since the names are built from all the tools together and not one
    // at a time.
    const MCPToolNames names = MCPToolNames::build(tools);
    CompletionRequest request;
    request.model = QStringLiteral("claude");
    // A single short message, so nearly all of the body is tool definitions.
    MessagePayload message;
    message.role = QStringLiteral("user");
    message.content = MessagePayloadContent::string(QStringLiteral("Hi"));
    request.messages.append(message);
    request.tools = names.definitions();
    return request.toBytes();
}

// Does the same job with JSON values alone: description and schema are passed on as they were
// parsed, without being read into the program's own types.
QByteArray bareRequest(const QByteArray &listBytes)
{
    const QJsonArray list = QJsonDocument::fromJson(listBytes).object().value(u"tools").toArray();
    QJsonArray tools;
    for (const QJsonValue &value : list) {
        const QJsonObject tool = value.toObject();
        // The name gets a fixed prefix, so tool 7 becomes mcp_bigserver_tool_number_7. Nothing
        // here checks for names that clash or run too long.
        tools.append(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("function")},
            {QStringLiteral("function"),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("mcp_bigserver_") + tool.value(u"name").toString()},
                         {QStringLiteral("description"), tool.value(u"description")},
                         {QStringLiteral("parameters"), tool.value(u"inputSchema")}}},
        });
    }
    const QJsonObject request{{QStringLiteral("model"), QStringLiteral("claude")},
                              {QStringLiteral("stream"), true},
                              {QStringLiteral("messages"),
                               QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                      {QStringLiteral("content"), QStringLiteral("Hi")}}}},
                              {QStringLiteral("tools"), tools}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

void toolServer1000Tools(benchmark::State &state)
{
    // The list and the server id are made once, ahead of the loop, so building them is not timed
    // and both sides read the very same bytes.
    const QByteArray listBytes = toolListResult();
    const QUuid serverId = QUuid::createUuid();
    double ours = 0;
    double bare = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Our side runs first and the baseline right after it on the same timer, so t1 is our time
        // and t2 - t1 the baseline's.
        const QByteArray body = ourRequest(listBytes, serverId);
        const qint64 t1 = timer.nsecsElapsed();
        const QByteArray baseline = bareRequest(listBytes);
        const qint64 t2 = timer.nsecsElapsed();
        // Done after the second reading, so searching the two bodies is not timed. The last tool's
        // name is looked for because a list cut short would lose it first; a prefix before the
        // name does not disturb the search.
        if (!body.contains("tool_number_999") || !baseline.contains("tool_number_999"))
            qFatal("a tool went missing");
        ours += double(t1);
        bare += double(t2 - t1);
        // Only our share is handed over as the iteration's time; the baseline shows up just in the
        // counters.
        state.SetIterationTime(double(t1) / 1e9);
    }
    state.counters["tools"] = loadToolCount;
    // The sum is in nanoseconds: 30,000,000 over 3 iterations gives 30 ms in all and 10 ms each.
    // The ratio below takes both sums as they are, since they cover the same iterations.
    state.counters["bare_ms"] = bare / 1e6 / double(state.iterations());
    state.counters["ratio"] = ours / bare;
}

} // namespace

// No iteration count is fixed, so the library chooses one from the manual times; the average above
// therefore divides by state.iterations() and not by a constant.
BENCHMARK(toolServer1000Tools)->Unit(benchmark::kMillisecond)->UseManualTime();

TANDRO_BENCH_MAIN()
