// The stand-in backend over loopback: the local user's sign-in, the scripted
// chat answer (a tool call, then a code change) read as the app reads its
// events, forwarding chats and embeddings to an OpenAI-compatible server (the
// pinned mock-llm peer), the missing-setting and unknown-route answers.
#include "standin/StandinBackend.h"

#include "base/Process.h"
#include "support/NodePeers.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "wire/AuthRecords.h"
#include "wire/EmbeddingsRecords.h"
#include "wire/StreamChunk.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include "support/TestFolder.h"
#include <QTest>

using namespace tandro;

namespace standin_backend_test {
namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

Answer exchange(const QString &method, const QUrl &url, const QJsonObject &body = {}, bool withToken = true)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (withToken)
        request.setRawHeader("Authorization", "Bearer local");
    QNetworkReply *reply = method == QLatin1String("GET")
                               ? network.get(request)
                               : network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return out;
}

// The events of an event-stream body, read with the app's record.
QList<StreamChunk> events(const QByteArray &body)
{
    QList<StreamChunk> out;
    for (const QByteArray &block : body.split('\n')) {
        if (block.startsWith("data: "))
            out.append(StreamChunk::fromJson(QJsonDocument::fromJson(block.mid(6)).object()));
    }
    return out;
}

QString streamedText(const QList<StreamChunk> &chunks)
{
    QString text;
    for (const StreamChunk &chunk : chunks)
        if (chunk.delta && chunk.delta->text)
            text += *chunk.delta->text;
    return text;
}

QString stopReason(const QList<StreamChunk> &chunks)
{
    for (const StreamChunk &chunk : chunks)
        if (chunk.delta && chunk.delta->stop_reason)
            return *chunk.delta->stop_reason;
    return {};
}

QJsonObject userMessage(const QString &text)
{
    return QJsonObject{{"role", "user"}, {"content", text}};
}

QJsonObject peerRule(const QString &path, const QString &match, const QString &content)
{
    return QJsonObject{{"path", path},
                       {"method", "POST"},
                       {"match", match},
                       {"response", QJsonObject{{"status", 200}, {"content", content}}}};
}

// The upstream answers: an embedding per text, and a chat reply naming the model.
QJsonObject peerConfiguration()
{
    QJsonArray rules;
    rules << peerRule("/v1/embeddings", "body.model == 'embed-small' && length(body.input) == `2`",
                      "{\"object\":\"list\",\"model\":\"embed-small\",\"data\":["
                      "{\"object\":\"embedding\",\"index\":1,\"embedding\":[0.5,0.25]},"
                      "{\"object\":\"embedding\",\"index\":0,\"embedding\":[1.0,0.0]}]}");
    rules << peerRule("/v1/chat/completions", "body.stream == `false` && body.messages[-1].content == 'hello'",
                      "{\"id\":\"c\",\"object\":\"chat.completion\",\"created\":1,\"model\":\"m\",\"choices\":[{"
                      "\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"Hi from {{jmes request "
                      "body.model}}\"},\"finish_reason\":\"stop\"}]}");
    return QJsonObject{{"rules", rules}};
}

const char *const standinCreateDirective = "```@tandro:create(StandinGreeting.swift)\n";
const char *const standinEndDirective = "```@tandro:end";

quint16 standinFreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QCoro::Task<bool> standinWaitForLine(Channel<QByteArray> *output, QByteArray needle, QByteArray *seen)
{
    while (std::optional<QByteArray> chunk = co_await output->next()) {
        seen->append(*chunk);
        if (seen->contains(needle))
            co_return true;
    }
    co_return false;
}

} // namespace

class StandinBackendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void signsTheLocalUserIn()
    {
        standin::StandinBackend backend({});
        const Answer tokens = exchange("POST", QUrl(backend.url() + "/api/v1/auth/login"),
                                       QJsonObject{{"email", "me@example.com"}, {"password", "any"}}, false);
        QCOMPARE(tokens.status, 200);
        const TokenResponse parsed = TokenResponse::parse(tokens.body);
        QCOMPARE(parsed.access_token.count(u'.'), 2);
        const Answer me = exchange("GET", QUrl(backend.url() + "/api/v1/users/me"));
        QCOMPARE(me.status, 200);
        QCOMPARE(UserRead::parse(me.body).email, QStringLiteral("developer@standin.local"));
        QCOMPARE(exchange("GET", QUrl(backend.url() + "/api/v1/users/me"), {}, false).status, 401);
        const Answer models = exchange("GET", QUrl(backend.url() + "/api/v1/ai/models"));
        QCOMPARE(models.json().value("models").toArray().size(), 1);
        // Nothing of what was sent (a password) stays behind.
        QTRY_VERIFY(backend.server().requests().isEmpty());
    }

    void scriptedChatCallsAToolThenChangesCode()
    {
        standin::StandinBackend backend({});
        const QUrl url(backend.url() + "/api/v1/ai/completions");
        const QJsonObject first{{"model", "standin-model"}, {"messages", QJsonArray{userMessage("Add a greeting")}}};
        const Answer toolTurn = exchange("POST", url, first);
        QCOMPARE(toolTurn.status, 200);
        const QList<StreamChunk> toolEvents = events(toolTurn.body);
        QCOMPARE(stopReason(toolEvents), QStringLiteral("tool_use"));
        bool sawTool = false;
        for (const StreamChunk &chunk : toolEvents)
            if (chunk.content_block && chunk.content_block->name == QStringLiteral("search_file_names"))
                sawTool = true;
        QVERIFY(sawTool);

        QJsonArray history{userMessage("Add a greeting")};
        history << QJsonObject{{"role", "user"},
                               {"content", QJsonArray{QJsonObject{{"type", "tool_result"},
                                                                  {"tool_use_id", "toolu_1"},
                                                                  {"content", "App.swift"}}}}};
        const Answer changeTurn = exchange("POST", url, QJsonObject{{"model", "standin-model"}, {"messages", history}});
        const QList<StreamChunk> changeEvents = events(changeTurn.body);
        QCOMPARE(stopReason(changeEvents), QStringLiteral("end_turn"));
        QVERIFY(streamedText(changeEvents).contains(QLatin1String(standinCreateDirective)));
        QVERIFY(streamedText(changeEvents).contains(QLatin1String(standinEndDirective)));
    }

    void missingSettingsAndUnknownRoutes()
    {
        standin::StandinBackend backend({});
        const Answer embeddings = exchange("POST", QUrl(backend.url() + "/api/v1/ai/embeddings"),
                                           QJsonObject{{"texts", QJsonArray{"a"}}});
        QCOMPARE(embeddings.status, 503);
        QVERIFY(embeddings.json().value("detail").toString().contains(standin::embeddingsURLVariable));
        const Answer other = exchange("GET", QUrl(backend.url() + "/api/v1/credits/balance"));
        QCOMPARE(other.status, 501);
        QCOMPARE(other.json().value("detail").toString(),
                 QStringLiteral("The local stand-in backend does not offer GET /api/v1/credits/balance"));
    }

    void forwardsToAnOpenAICompatibleServer()
    {
        TANDRO_REQUIRE_NODE_PEER(peer, "@dwmkerr/mock-llm");
        tandro::test::TestFolder dir;
        QFile config(dir.filePath("mock-llm.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(peerConfiguration()).toJson());
        config.close();
        const quint16 port = standinFreePort();
        ProcessSpec spec;
        spec.program = peer.node;
        spec.arguments = {peer.script, QStringLiteral("--config"), config.fileName()};
        spec.workingDirectory = dir.path();
        spec.environment = {{"HOST", "127.0.0.1"}, {"PORT", QString::number(port)}};
        spec.mergeStandardError = true;
        spec.stopGrace = std::chrono::milliseconds(500);
        ChildProcess server;
        server.start(spec);
        Channel<QByteArray> output = server.takeStandardOutput();
        QByteArray seen;
        QVERIFY2(test::runSync(standinWaitForLine(&output, "server running on", &seen), 20000), seen.constData());

        standin::StandinSettings settings;
        settings.embeddingsURL = QStringLiteral("http://127.0.0.1:%1").arg(port);
        settings.embeddingsModel = QStringLiteral("embed-small");
        settings.chatURL = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
        settings.chatModel = QStringLiteral("local-coder");
        standin::StandinBackend backend(settings);

        const Answer embeddings = exchange("POST", QUrl(backend.url() + "/api/v1/ai/embeddings"),
                                           QJsonObject{{"texts", QJsonArray{"first", "second"}}});
        QCOMPARE(embeddings.status, 200);
        const EmbeddingsResponse vectors = EmbeddingsResponse::parse(embeddings.body);
        QCOMPARE(vectors.embeddings, (QList<QList<float>>{{1.0f, 0.0f}, {0.5f, 0.25f}})); // back in the texts' order
        QCOMPARE(vectors.model, std::optional<QString>(QStringLiteral("embed-small")));

        const Answer chat = exchange("POST", QUrl(backend.url() + "/api/v1/ai/completions"),
                                     QJsonObject{{"model", "standin-model"}, {"messages", QJsonArray{userMessage("hello")}}});
        QCOMPARE(chat.status, 200);
        QCOMPARE(streamedText(events(chat.body)), QStringLiteral("Hi from local-coder"));
        test::runSync(server.stop());
    }
};

} // namespace standin_backend_test

TANDRO_TEST_MAIN(standin_backend_test::StandinBackendTest)
#include "tst_standin_backend.moc"
