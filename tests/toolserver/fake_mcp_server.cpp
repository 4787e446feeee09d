// A small tool server for the tests: newline-delimited JSON-RPC on standard
// input and output, with the editor's window, write and remove tools (which
// answer with content only, as the editor's bridge does) and tools and modes
// that show what real servers rarely do on demand: errors, a crash, a slow
// answer, a paged tool list, requests of its own and a flood of log text.
//
//   fake_mcp_server [--silent] [--paged] [--list-error] [--flood] [--ask-first]
//
// The tool "grow" (not listed) adds the tool "grown" to the list and tells
// the client with "notifications/tools/list_changed".
//
// FAKE_MCP_WINDOWS: the text XcodeListWindows answers with.
// FAKE_MCP_RECORD: a file that gets one JSON line per tool call.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "support/FakeSecrets.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex fakeOutputMutex;

void emitMessage(const QJsonObject &message)
{
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    const std::lock_guard<std::mutex> lock(fakeOutputMutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void answer(const QJsonValue &id, const QJsonObject &result)
{
    emitMessage({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

void answerError(const QJsonValue &id, int code, const QString &message)
{
    emitMessage({{"jsonrpc", "2.0"}, {"id", id}, {"error", QJsonObject{{"code", code}, {"message", message}}}});
}

QJsonObject textContent(const QString &text, bool isError = false)
{
    QJsonObject result{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    if (isError)
        result.insert("isError", true);
    return result;
}

QJsonObject fakeTool(const QString &name, const QJsonObject &properties = {})
{
    return {{"name", name},
            {"description", name + " for tests"},
            {"inputSchema", QJsonObject{{"type", "object"}, {"properties", properties}}}};
}

QJsonArray fakeTools()
{
    const QJsonObject text{{"type", "string"}};
    return {
        fakeTool("XcodeListWindows"),
        fakeTool("XcodeWrite", {{"tabIdentifier", text}, {"filePath", text}, {"content", text}}),
        fakeTool("XcodeRM", {{"tabIdentifier", text}, {"path", text}, {"deleteFiles", QJsonObject{{"type", "boolean"}}}}),
        fakeTool("echo", {{"value", QJsonObject{{"type", "object"}}}}),
        fakeTool("fail"),
        fakeTool("crash"),
        fakeTool("slow"),
    };
}

void record(const QString &tool, const QJsonObject &arguments)
{
    const QByteArray path = qgetenv("FAKE_MCP_RECORD");
    if (path.isEmpty())
        return;
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(QJsonObject{{"tool", tool}, {"arguments", arguments}}).toJson(QJsonDocument::Compact) + '\n');
}

bool hasFlag(int argc, char **argv, const char *flag)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == flag)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const bool silent = hasFlag(argc, argv, "--silent");
    const bool paged = hasFlag(argc, argv, "--paged");
    const bool listError = hasFlag(argc, argv, "--list-error");
    const bool askFirst = hasFlag(argc, argv, "--ask-first");
    const bool dieOnInitialize = hasFlag(argc, argv, "--die-on-initialize");
    std::atomic<bool> running{true};
    std::thread flood;
    if (hasFlag(argc, argv, "--flood")) {
        flood = std::thread([&running] {
            const std::string line(200, 'x');
            for (long n = 0; running; ++n) {
                const std::string text = "log line " + std::to_string(n) + " " + line + "\n";
                std::fwrite(text.data(), 1, text.size(), stderr);
            }
        });
        flood.detach();
    }
    if (hasFlag(argc, argv, "--leak-on-stderr")) {
        // Secrets on standard error, each line in pieces that arrive apart.
        using namespace tandro::test::fakesecret;
        const std::string password = urlPassword.toStdString();
        const std::string token = gitHubToken.toStdString();
        const std::string pieces[] = {"connecting to postgresql://app:" + password.substr(0, 9),
                                      password.substr(9) + "@db/prod\nusing gh",
                                      token.substr(2, 12),
                                      token.substr(14) + " for the API\nmysql -u root -p " + password + " -h db\n"
                                      "GET https://api.example/v1?access_token=" + password + "&page=2\n"};
        for (const std::string &piece : pieces) {
            std::fwrite(piece.data(), 1, piece.size(), stderr);
            std::fflush(stderr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A server that says what it was started with, as many do: at its start
    // and as the last words of its failure.
    std::string startedWith;
    if (hasFlag(argc, argv, "--echo-arguments")) {
        startedWith = "started with";
        for (int i = 1; i < argc; ++i)
            startedWith += std::string(" ") + argv[i];
        startedWith += "\n";
        std::fputs(startedWith.c_str(), stderr);
        std::fflush(stderr);
    }
    std::fprintf(stderr, "fake server ready\n");
    std::fflush(stderr);

    std::string raw;
    bool grown = false;
    QJsonValue heldCallId(QJsonValue::Undefined);
    while (std::getline(std::cin, raw)) {
        const QJsonObject message = QJsonDocument::fromJson(QByteArray::fromStdString(raw)).object();
        const QString method = message.value("method").toString();
        const QJsonValue id = message.value("id");
        if (method.isEmpty()) {
            // Our client's reply to the ping sent in --ask-first mode.
            if (!heldCallId.isUndefined() && message.contains("result")) {
                answer(heldCallId, textContent("answered after the ping"));
                heldCallId = QJsonValue(QJsonValue::Undefined);
            }
            continue;
        }
        if (id.isUndefined())
            continue; // notifications
        if (silent)
            continue;
        if (method == "initialize" && dieOnInitialize) {
            // A server that cannot start: its reasons on standard error, one
            // of them holding the secret it was given.
            const char *token = std::getenv("FAKE_SERVER_TOKEN");
            std::fprintf(stderr, "reading configuration\nusing token %s\n\nfatal: the configuration is invalid\n",
                         token ? token : "");
            std::fputs(startedWith.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(7);
        } else if (method == "initialize") {
            answer(id, {{"protocolVersion", "2025-06-18"},
                        {"capabilities", QJsonObject{{"tools", QJsonObject()}, {"logging", QJsonObject()}}},
                        {"serverInfo", QJsonObject{{"name", "fake"}, {"version", "1.2"}}}});
        } else if (method == "tools/list") {
            if (listError) {
                answerError(id, -32603, "Tool list unavailable");
                continue;
            }
            QJsonArray tools = fakeTools();
            if (grown)
                tools.append(fakeTool("grown"));
            if (!paged) {
                answer(id, {{"tools", tools}});
                continue;
            }
            // Three pages: two tools, two tools, the rest.
            const QString cursor = message.value("params").toObject().value("cursor").toString();
            const int page = cursor.isEmpty() ? 0 : cursor.mid(4).toInt();
            QJsonArray slice;
            for (int i = page * 2; i < tools.size() && (page == 2 || i < page * 2 + 2); ++i)
                slice.append(tools[i]);
            QJsonObject result{{"tools", slice}};
            if (page < 2)
                result.insert("nextCursor", QStringLiteral("page%1").arg(page + 1));
            answer(id, result);
        } else if (method == "tools/call") {
            const QJsonObject params = message.value("params").toObject();
            const QString tool = params.value("name").toString();
            const QJsonObject arguments = params.value("arguments").toObject();
            record(tool, arguments);
            if (askFirst && heldCallId.isUndefined()) {
                // A request of our own with the same integer id as the call.
                heldCallId = id;
                emitMessage({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
                continue;
            }
            if (tool == "XcodeListWindows") {
                answer(id, textContent(QString::fromLocal8Bit(qgetenv("FAKE_MCP_WINDOWS"))));
            } else if (tool == "XcodeWrite") {
                if (arguments.value("filePath").toString().contains("locked"))
                    answer(id, textContent("Permission denied", true));
                else
                    answer(id, textContent("Wrote " + arguments.value("filePath").toString()));
            } else if (tool == "XcodeRM") {
                answer(id, textContent("Removed " + arguments.value("path").toString()));
            } else if (tool == "echo") {
                answer(id, textContent(QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))));
            } else if (tool == "grow") {
                grown = true;
                emitMessage({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
                answer(id, textContent("grown"));
            } else if (tool == "fail") {
                answer(id, {{"content", QJsonArray()}, {"isError", true}});
            } else if (tool == "crash") {
                std::fprintf(stderr, "crashing on purpose\n");
                std::fflush(stderr);
                std::_Exit(3);
            } else if (tool == "slow") {
                std::this_thread::sleep_for(std::chrono::seconds(30));
                answer(id, textContent("late"));
            } else {
                answerError(id, -32602, "Unknown tool: " + tool);
            }
        } else {
            answerError(id, -32601, "Method not found");
        }
    }
    running = false;
    return 0;
}
