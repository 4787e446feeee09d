// The code index tests' support: a temporary folder, a coordinator over it and the fake embeddings backend.
#pragma once

#include "access/APIService.h"
#include "base/Process.h"
#include "base/Json.h"
#include "index/IndexingStatus.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "support/FakeHttpServer.h"
#include "support/KeychainInMemory.h"
#include "support/NodePeers.h"
#include "support/Sync.h"
#include "support/TokenFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include "support/TestFolder.h"
#include <QTest>

#include <memory>

// The code index's tests: a temporary folder for projects and index files, a
// coordinator over it, and the fake backend answering embeddings requests.
namespace tandro::test {

inline const QString indexEmbeddingsPath = QStringLiteral("/api/v1/ai/embeddings");

// The file names of a list of files, in its order.
inline QStringList namesOf(const QList<FileIndexingStatus> &files)
{
    QStringList names;
    for (const FileIndexingStatus &file : files)
        names.append(file.fileName);
    return names;
}

// A small vector that tests can reason about: how often "a", "b", "c" and "d"
// occur in the text.
inline QJsonArray letterVector(const QString &text)
{
    return QJsonArray{double(text.count(u'a')), double(text.count(u'b')), double(text.count(u'c')),
                      double(text.count(u'd'))};
}

// Answers every embeddings request with one letter vector per text.
inline FakeResponse letterEmbeddings(const RecordedRequest &request)
{
    QJsonArray vectors;
    for (const QJsonValue &text : request.json().value(QStringLiteral("texts")).toArray())
        vectors.append(letterVector(text.toString()));
    return FakeHttpServer::json(200, QJsonObject{{"embeddings", vectors}});
}

// The texts of one recorded embeddings request.
inline QStringList embeddedTexts(const RecordedRequest &request)
{
    QStringList texts;
    for (const QJsonValue &text : request.json().value(QStringLiteral("texts")).toArray())
        texts.append(text.toString());
    return texts;
}

struct IndexFixture {
    tandro::test::TestFolder folder;
    FakeHttpServer server;
    std::shared_ptr<ProjectDatabaseCoordinator> coordinator;
    std::shared_ptr<APIService> api;

    IndexFixture()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        coordinator = std::make_shared<ProjectDatabaseCoordinator>(indexesFolder());
        api = std::make_shared<APIService>(server.url(),
                                           tokenStoreInMemory(std::make_shared<InMemoryKeychainService>(),
                                                              QStringLiteral("access"), QStringLiteral("refresh")));
        server.on("POST", indexEmbeddingsPath, &letterEmbeddings);
    }

    QString indexesFolder() const { return folder.path() + QStringLiteral("/Indexes"); }
    QString projectPath(const QString &name = QStringLiteral("App")) const
    {
        return folder.path() + QLatin1Char('/') + name;
    }

    // Writes a file below the folder, making its folders.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(bytes);
    }

    QList<RecordedRequest> embeddingRequests() const { return server.requests("POST", indexEmbeddingsPath); }
};

// A loopback port nothing listens on yet; 0 when none could be found.
inline quint16 unusedLoopbackPort()
{
    QTcpServer listener;
    return listener.listen(QHostAddress::LocalHost, 0) ? listener.serverPort() : 0;
}

// Whether the server on port answers its health route as the mock server does
// (another test's server may have taken a port between our pick and its bind).
inline bool answersAsMockLlm(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(200))
        return false;
    socket.write("GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    QDeadlineTimer deadline(2000);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.waitForReadyRead(100))
            answer += socket.readAll();
    }
    answer += socket.readAll();
    return answer.contains("healthy");
}

// Starts the pinned OpenAI-compatible mock server with a rules file on a free
// loopback port; returns the port once it answers as the mock server, 0 when
// it did not come up. A port taken by someone else between the pick and the
// server's bind is given up for another one.
inline quint16 startMockLlmServer(std::unique_ptr<ChildProcess> &server, const NodePeer &peer, const QString &configPath,
                                  const QString &workingDirectory)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = unusedLoopbackPort();
        if (port == 0)
            return 0;
        if (server && server->isRunning())
            runSync(server->stop());
        server = std::make_unique<ChildProcess>();
        ProcessSpec spec;
        spec.program = peer.node;
        spec.arguments = {peer.script, QStringLiteral("--config"), configPath};
        spec.workingDirectory = workingDirectory;
        spec.environment = {{"HOST", "127.0.0.1"}, {"PORT", QString::number(port)}};
        spec.stopGrace = std::chrono::milliseconds(500);
        server->start(spec);
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && server->isRunning()) {
            if (answersAsMockLlm(port)) {
                // A server that lost the port to another exits once it
                // tries to bind; ours stays.
                QTest::qWait(1000);
                if (server->isRunning() && answersAsMockLlm(port))
                    return port;
                break;
            }
            QTest::qWait(100);
        }
    }
    return 0;
}

} // namespace tandro::test
