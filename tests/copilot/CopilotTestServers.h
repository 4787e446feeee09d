// The language servers the tests in this folder talk to: the real one from the npm peers and a scripted fake.
#pragma once

#include "base/Json.h"
#include "base/Process.h"
#include "copilot/CopilotLSPClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <chrono>
#include <optional>

// The language servers the Copilot tests talk to: the real one from the npm
// peers, and our fake one (tests/copilot/fake_copilot_server.js), which answers
// from a scenario and needs no network. Both run with node.
namespace tandro::test {

inline QString copilotNode()
{
    return findProgram(QStringLiteral("node"));
}

// Options that run the fake server with the scenario; nullopt without node.
inline std::optional<CopilotLSPClient::Options> fakeCopilotOptions(const QJsonObject &scenario, Clock *clock = nullptr)
{
    const QString node = copilotNode();
    if (node.isEmpty())
        return std::nullopt;
    CopilotLSPClient::Options options;
    options.program = node;
    options.leadingArguments = {QStringLiteral(TANDRO_FAKE_COPILOT_SERVER)};
    options.environment = {{QStringLiteral("TANDRO_FAKE_COPILOT"),
                            QString::fromUtf8(QJsonDocument(scenario).toJson(QJsonDocument::Compact))}};
    options.clock = clock;
    options.stopGrace = std::chrono::milliseconds(500);
    return options;
}

// Options that run the real server from the npm peers; nullopt when it or node is missing.
inline std::optional<CopilotLSPClient::Options> realCopilotOptions()
{
    const QString node = copilotNode();
    const QString script =
        QFileInfo(QStringLiteral(TANDRO_PEERS_DIR) + "/node_modules/.bin/copilot-language-server").canonicalFilePath();
    if (node.isEmpty() || script.isEmpty())
        return std::nullopt;
    CopilotLSPClient::Options options;
    options.program = node;
    options.leadingArguments = {script};
    // Whatever the server tries to reach beyond loopback goes to a closed local port.
    options.environment = {{QStringLiteral("HTTPS_PROXY"), QStringLiteral("http://127.0.0.1:9")},
                           {QStringLiteral("HTTP_PROXY"), QStringLiteral("http://127.0.0.1:9")},
                           {QStringLiteral("https_proxy"), QStringLiteral("http://127.0.0.1:9")},
                           {QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:9")}};
    options.stopGrace = std::chrono::seconds(1);
    return options;
}

} // namespace tandro::test

// Skips a test without node or the peers, except under CI, where they must be present.
#define TANDRO_REQUIRE_COPILOT_PEER(options)                                                                          \
    do {                                                                                                               \
        if (!(options)) {                                                                                              \
            if (qEnvironmentVariableIsEmpty("CI"))                                                                     \
                QSKIP("node or the npm peers are missing (scripts/setup installs them)");                              \
            QFAIL("node or the npm peers are missing");                                                                \
        }                                                                                                              \
    } while (false)
