#pragma once

#include "access/APIService.h"
#include "base/Json.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "support/FakeHttpServer.h"
#include "support/KeychainInMemory.h"
#include "support/TokenFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <memory>

// The code index's tests: a temporary folder for projects and index files, a
// coordinator over it, and the fake backend answering embeddings requests.
namespace tandro::test {

inline const QString indexEmbeddingsPath = QStringLiteral("/api/v1/ai/embeddings");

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
    QTemporaryDir folder;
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

} // namespace tandro::test
