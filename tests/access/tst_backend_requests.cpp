// Tests of the backend's model, credits, completion, recording, embedding and search requests as sent.
#include "support/TokenFixture.h"
#include "access/BackendRequests.h"
#include "base/Json.h"
#include "support/KeychainInMemory.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "wire/APIError.h"

#include <QRegularExpression>
#include "support/TestFolder.h"

using namespace tandro;
using test::FakeHttpServer;
using test::FakeResponse;
using test::RecordedRequest;

// A namespace of its own: this file is compiled together with other tests.
namespace backend_requests_test {
namespace {

// Calls the request functions against a fake HTTP server and checks both what the caller gets back
// and what reached the server. In the table-driven tests a row names an operation, run() makes the
// matching call, and outcomeOf() waits for it and flattens the result or the error into one line
// of text to compare. The other tests look at the recorded requests: headers, JSON members and the
// multipart bytes. The recording is written once for the whole class, while the token store is
// rebuilt before each test. A test sets up the server's answers before it makes the call.
const QString modelsPath = QStringLiteral("/api/v1/ai/models");
const QString autocompletePath = QStringLiteral("/api/v1/ai/autocomplete");
const QString transcriptionPath = QStringLiteral("/api/v1/ai/transcriptions");
const QString creditsPath = QStringLiteral("/api/v1/credits/balance");
const QString embeddingsPath = QStringLiteral("/api/v1/ai/embeddings");
const QString searchPath = QStringLiteral("/api/v1/ai/search");
const QString refreshPath = QStringLiteral("/api/v1/auth/refresh");

// Puts the error kind into the compared text, so that two kinds carrying the same message still
// give different outcomes. The switch has no default; a value outside the listed ones falls
// through to an empty string.
QString kindName(APIErrorKind kind)
{
    switch (kind) {
    case APIErrorKind::decodingError: return QStringLiteral("decodingError");
    case APIErrorKind::networkError: return QStringLiteral("networkError");
    case APIErrorKind::serverError: return QStringLiteral("serverError");
    case APIErrorKind::invalidURL: return QStringLiteral("invalidURL");
    case APIErrorKind::noData: return QStringLiteral("noData");
    case APIErrorKind::unauthorized: return QStringLiteral("unauthorized");
    case APIErrorKind::unknown: return QStringLiteral("unknown");
    }
    return {};
}

// Waits for the task and turns either ending into text: the describe function renders a result,
// the handlers render an error. T is deduced from the task and from the describe function, so the
// two must agree on the response type. An exception that matches neither handler leaves the
// function.
template <class T>
QString outcomeOf(QCoro::Task<T> task, QString (*describe)(const T &))
{
    try {
        // Both the wait and the description stay inside the try block, because the task's error
        // surfaces in runSync.
        return describe(test::runSync(std::move(task)));
    } catch (const APIError &e) {
        // Handlers are tried in order, so APIError stands before the more general Error; this
        // keeps the kind in the text, as in "serverError: Bad Gateway".
        return kindName(e.kind()) + QStringLiteral(": ") + e.message();
    } catch (const Error &e) {
        return QStringLiteral("other: ") + e.message();
    }
}

QString describeModels(const ModelsResponse &r)
{
    return QStringLiteral("models %1").arg(r.models.size());
}

QString describeCompletion(const AutocompleteResponse &r)
{
    return QStringLiteral("completion ") + r.completion;
}

QString describeTranscription(const TranscriptionResponse &r)
{
    return QStringLiteral("text ") + r.text;
}

// Shows the total and the date only. A missing date becomes "none", which lets a row tell "no
// date" from a decoded one.
QString describeCredits(const CreditsBalanceResponse &r)
{
    return QStringLiteral("credits %1 %2").arg(r.totalRemaining, r.lastUpdated ? r.lastUpdated->toString(Qt::ISODate) : "none");
}

QString describeEmbeddings(const EmbeddingsResponse &r)
{
    return QStringLiteral("vectors %1").arg(r.embeddings.size());
}

QString describeSearch(const SearchResponse &r)
{
    return QStringLiteral("search ") + r.content;
}

// Builds the answer from the response type's own toJson(), so the member names follow that type.
// The count is set to match the single model.
QJsonObject modelsJson()
{
    ModelsResponse r;
    r.models = {ModelData{"m1", "Model one", std::nullopt, QStringLiteral("1.5")}};
    r.total_count = 1;
    return r.toJson();
}

QJsonObject completionJson()
{
    AutocompleteResponse r;
    r.completion = QStringLiteral("return x");
    r.model = QStringLiteral("m");
    return r.toJson();
}

// The argument has three cases: Undefined leaves the member out, Null sends it as an explicit
// null, and a string is sent as it stands. The amounts are strings, not JSON numbers.
QJsonObject creditsJson(const QJsonValue &lastUpdated)
{
    QJsonObject object{{"total_remaining", "12.5"}, {"monthly_remaining", "10"}, {"purchased_remaining", "2.5"}};
    if (!lastUpdated.isUndefined())
        object.insert("last_updated", lastUpdated);
    return object;
}

// Two vectors, matching the two texts that run() sends. The second holds whole numbers, so
// integers among the values must decode too.
QJsonObject embeddingsJson()
{
    return QJsonObject{{"embeddings", QJsonArray{QJsonArray{0.5, 0.25}, QJsonArray{1, 2}}}};
}

QJsonObject searchJson()
{
    SearchResponse r;
    r.content = QStringLiteral("found");
    return r.toJson();
}

// An error body with a "detail" member, whose value the rows expect as the message in place of the
// raw JSON.
QByteArray detailBody(const QString &detail)
{
    return json::toBytes(QJsonObject{{"detail", detail}});
}

QByteArray htmlPage()
{
    return QByteArrayLiteral("<html><body><h1>502 Bad Gateway</h1></body></html>");
}

// Maps an operation name to its call with fixed arguments, so that one table can cover six
// functions with different signatures. Only the transcription uses the audio URL. A name that is
// not listed gives a text that matches no expected outcome, so a typing error in a row fails the
// test.
QString run(const QString &operation, APIService &api, const QUrl &audio)
{
    if (operation == u"models")
        return outcomeOf(getModels(api), describeModels);
    if (operation == u"autocomplete")
        return outcomeOf(autocomplete(api, "let x = ", "", 64), describeCompletion);
    if (operation == u"transcription")
        return outcomeOf(transcribeAudio(api, audio), describeTranscription);
    if (operation == u"credits")
        return outcomeOf(getCreditsBalance(api), describeCredits);
    if (operation == u"embeddings")
        return outcomeOf(generateEmbeddings(api, {"a", "b"}), describeEmbeddings);
    if (operation == u"search")
        return outcomeOf(search(api, "q", "sonar", 0.2, 100, true, false, true, "week"), describeSearch);
    return QStringLiteral("unknown operation");
}

// Gives the route the fake server must answer for an operation. The table is built on the first
// call and kept; an unlisted name gives an empty path.
QString pathOf(const QString &operation)
{
    static const QHash<QString, QString> paths{{"models", modelsPath},         {"autocomplete", autocompletePath},
                                               {"transcription", transcriptionPath}, {"credits", creditsPath},
                                               {"embeddings", embeddingsPath}, {"search", searchPath}};
    return paths.value(operation);
}

QByteArray methodOf(const QString &operation)
{
    return (operation == u"models" || operation == u"credits") ? "GET" : "POST";
}

// The values are streamed in the order in which answerMapping_data() adds its columns: operation,
// answer, expected. Changing one order means changing the other.
void addRow(const char *name, const char *operation, const FakeResponse &answer, const QString &expected)
{
    QTest::newRow(name) << QString::fromLatin1(operation) << answer << expected;
}

void addAnswerRows()
{
    const auto json = [](int status, const QJsonObject &object) { return FakeHttpServer::json(status, object); };
    const auto text = [](int status, const QByteArray &bytes) { return FakeHttpServer::text(status, bytes); };

    // The standard mapping: models, editor completion, embeddings, search.
    addRow("models 200", "models", json(200, modelsJson()), "models 1");
    // The list is present but the count is not, so the status is fine and decoding fails; the
    // message names the missing key.
    addRow("models 200 undecodable", "models", json(200, QJsonObject{{"models", QJsonArray()}}),
           "decodingError: Failed to decode response: Key \"total_count\" is missing");
    addRow("models 502 text", "models", text(502, "Bad Gateway"), "serverError: Bad Gateway");
    // A 2xx status alone is not success here: 204 comes out as a server error, and its empty body
    // leaves the message empty after the colon.
    addRow("models 204", "models", FakeHttpServer::empty(204), "serverError: ");
    // The bytes FF FE are not valid UTF-8, so the body cannot serve as the message and the status
    // takes its place. The length is passed explicitly.
    addRow("models not UTF-8", "models", text(500, QByteArray("\xff\xfe", 2)), "serverError: HTTP 500");
    addRow("autocomplete 200", "autocomplete", json(200, completionJson()), "completion return x");
    addRow("autocomplete 429 detail", "autocomplete", text(429, detailBody("Slow down")), "serverError: Slow down");
    addRow("embeddings 200", "embeddings", json(200, embeddingsJson()), "vectors 2");
    addRow("embeddings 200 without vectors", "embeddings", json(200, QJsonObject{{"model", "e"}}),
           "decodingError: Failed to decode response: Key \"embeddings\" is missing");
    addRow("search 200", "search", json(200, searchJson()), "search found");
    addRow("search 422 detail", "search", text(422, detailBody("bad filter")), "serverError: bad filter");
    // In the standard mapping a body without a detail becomes the message whole, markup included.
    addRow("search 502 HTML", "search", text(502, htmlPage()), QStringLiteral("serverError: ") + htmlPage());

    // Their own mapping: never the body text.
    addRow("credits 200 whole seconds", "credits", json(200, creditsJson("2025-03-01T09:30:00Z")),
           "credits 12.5 2025-03-01T09:30:00Z");
    // 11:30 at an offset of +02:00 is 09:30 UTC, so the expected text equals that of the row
    // above.
    addRow("credits 200 offset", "credits", json(200, creditsJson("2025-03-01T11:30:00+02:00")),
           "credits 12.5 2025-03-01T09:30:00Z");
    addRow("credits 200 without date", "credits", json(200, creditsJson(QJsonValue::Undefined)), "credits 12.5 none");
    addRow("credits 200 null date", "credits", json(200, creditsJson(QJsonValue::Null)), "credits 12.5 none");
    // The date is optional, but one that is present must parse: fractional seconds fail the whole
    // response and do not count as "no date".
    addRow("credits 200 fractional seconds", "credits", json(200, creditsJson("2025-03-01T09:30:00.250Z")),
           "decodingError: Failed to decode response: Cannot decode date: 2025-03-01T09:30:00.250Z");
    // The same answer gives "Bad Gateway" for models; here only the status is reported.
    addRow("credits 502 text", "credits", text(502, "Bad Gateway"), "serverError: HTTP 502");
    // A detail is still taken from the body in this mapping; only plain body text is dropped.
    addRow("credits 500 detail", "credits", text(500, detailBody("ledger down")), "serverError: ledger down");
    addRow("transcription 200", "transcription", json(200, QJsonObject{{"text", "hello"}}), "text hello");
    addRow("transcription 200 undecodable", "transcription", json(200, QJsonObject{{"language", "en"}}),
           "decodingError: Failed to decode response: Key \"text\" is missing");
    addRow("transcription 413 text", "transcription", text(413, "Too large"), "serverError: HTTP 413");
    addRow("transcription 400 detail", "transcription", text(400, detailBody("Unsupported audio")),
           "serverError: Unsupported audio");
}

// Accepts an upper-case UUID in groups of 8, 4, 4, 4 and 12 hex digits, 36 characters with the
// hyphens. The anchors rule out further parameters or quotes around the boundary, and group 1
// hands the boundary to the body check.
const QRegularExpression &boundaryPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
    return pattern;
}

// Looks for one unbroken run from the file name through the blank line to the first audio bytes,
// so a wrong header order or an extra header in between fails.
bool holdsWavPart(const QByteArray &body)
{
    return body.contains("filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n\r\nRIFF");
}

// Spells out the expected bytes by hand instead of calling transcriptionBody(), so that a change
// in that function cannot alter both sides of the comparison. The closing boundary carries two
// extra hyphens, and the CR LF before it belongs to the framing, not to the audio.
QByteArray expectedBody(const QByteArray &boundary, const QByteArray &audio)
{
    return "--" + boundary + "\r\n" +
           "Content-Disposition: form-data; name=\"audio_file\"; filename=\"audio.m4a\"\r\n" +
           "Content-Type: audio/mp4\r\n\r\n" + audio + "\r\n--" + boundary + "--\r\n";
}

} // namespace

// Qt Test runs initTestCase() once, then init() before each test function and each data row. The
// recording is therefore shared and must not be changed by a test, while tokens may be cleared or
// renewed freely.
class BackendRequestsTest : public QObject {
    Q_OBJECT
private:
    std::shared_ptr<InMemoryKeychainService> m_keychain;
    std::shared_ptr<TokenStore> m_tokens;
    tandro::test::TestFolder m_dir;
    QUrl m_audio;
    QByteArray m_audioBytes;

private Q_SLOTS:
    void initTestCase()
    {
        // Bytes of every value, a CR LF and the look of a boundary included.
        for (int i = 0; i < 1000; ++i)
            m_audioBytes.append(char(i % 256));
        // Adds 20 bytes to the 1000 above, 1020 in all. Text that resembles a delimiter must pass
        // through the upload unchanged.
        m_audioBytes.append("\r\n--not-a-boundary\r\n");
        QFile file(m_dir.filePath("recording-7.m4a"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_audioBytes);
        file.close();
        m_audio = QUrl::fromLocalFile(file.fileName());
    }

    // A new store for each run, holding A1 as the token that requests carry. Without it, the
    // cleared or renewed tokens of one test would reach the next.
    void init()
    {
        m_keychain = std::make_shared<InMemoryKeychainService>();
        m_tokens = test::tokenStoreInMemory(m_keychain, QStringLiteral("A1"), QStringLiteral("R1"));
    }

    void answerMapping_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("expected");
        addAnswerRows();
    }

    void answerMapping()
    {
        QFETCH(QString, operation);
        QFETCH(FakeResponse, answer);
        QFETCH(QString, expected);
        FakeHttpServer server;
        server.on(methodOf(operation), pathOf(operation), answer);
        APIService api(server.url(), m_tokens);
        QCOMPARE(run(operation, api, m_audio), expected);
        // Exactly one request, also for the 429 and 5xx rows: these answers are reported at once
        // and not tried again.
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest sent = server.requests().first();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer A1"));
        QCOMPARE(sent.method, methodOf(operation));
    }

    void withoutATokenNothingIsSent_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *operation : {"models", "autocomplete", "transcription", "credits", "embeddings", "search"})
            QTest::newRow(operation) << QString::fromLatin1(operation);
    }

    void withoutATokenNothingIsSent()
    {
        QFETCH(QString, operation);
        FakeHttpServer server;
        APIService api(server.url(), m_tokens);
        // The tokens are cleared after the service is built, so the test also shows that the
        // service looks them up when a call is made, not when it is constructed.
        test::runSync(m_tokens->clearTokens());
        // A missing recording: the file is not even looked at without a token.
        const QUrl missing = QUrl::fromLocalFile(m_dir.filePath("missing.m4a"));
        // For the transcription, reading the missing file first would have given a networkError,
        // so this text also proves the order of the two checks.
        QCOMPARE(run(operation, api, missing), QStringLiteral("unauthorized: Unauthorized. Please login again."));
        QVERIFY(server.requests().isEmpty());
    }

    // The first try gets 401, the refresh route hands out A2, and the second try gets 200. The
    // caller sees only the final text.
    void aRenewalSendsTheSameRequestAgain()
    {
        FakeHttpServer server;
        server.on("POST", transcriptionPath,
                  FakeHttpServer::sequence({FakeHttpServer::json(401, QJsonObject{}),
                                            FakeHttpServer::json(200, QJsonObject{{"text", "hello"}})}));
        server.on("POST", refreshPath, FakeHttpServer::json(200, QJsonObject{{"access_token", "A2"}, {"token_type", "b"}}));
        APIService api(server.url(), m_tokens);
        QCOMPARE(run("transcription", api, m_audio), QStringLiteral("text hello"));
        // Filtered by method and path, so the refresh request between the two tries is not
        // counted.
        const auto tries = server.requests("POST", transcriptionPath);
        QCOMPARE(tries.size(), 2);
        QCOMPARE(tries[1].header("Authorization"), QByteArray("Bearer A2"));
        // The content type holds the boundary, so equal headers and equal bodies mean that the
        // multipart body was reused and not built anew with another boundary.
        QCOMPARE(tries[1].header("Content-Type"), tries[0].header("Content-Type"));
        QCOMPARE(tries[1].body, tries[0].body);
    }

    // Uploads the same recording twice: each body must match byte for byte, and the boundary must
    // differ between the uploads.
    void theRecordingIsOneMultipartPart()
    {
        FakeHttpServer server;
        server.on("POST", transcriptionPath, FakeHttpServer::json(200, QJsonObject{{"text", "hello"}}));
        APIService api(server.url(), m_tokens);
        QCOMPARE(run("transcription", api, m_audio), QStringLiteral("text hello"));
        QCOMPARE(run("transcription", api, m_audio), QStringLiteral("text hello"));

        QList<QByteArray> boundaries;
        for (const RecordedRequest &sent : server.requests()) {
            const auto match = boundaryPattern().match(QString::fromLatin1(sent.header("Content-Type")));
            QVERIFY2(match.hasMatch(), sent.header("Content-Type").constData());
            const QByteArray boundary = match.captured(1).toLatin1();
            // The framing takes 184 bytes with a 36-character boundary: 40 for the opening line,
            // 73 and 27 for the two headers with the blank line, 44 for the closing. With 1020
            // bytes of audio the body is 1204 bytes long.
            QCOMPARE(sent.body.size(), m_audioBytes.size() + 184);
            QCOMPARE(sent.body, expectedBody(boundary, m_audioBytes));
            boundaries.append(boundary);
        }
        QVERIFY(boundaries[0] != boundaries[1]);
        // With no audio only the framing remains, which confirms the 184 used above. Any boundary
        // of 36 characters gives this length.
        QCOMPARE(transcriptionBody(QString(36, u'A'), QByteArray()).size(), 184);
    }

    // The label comes from the file's extension, whatever its case: ".WAV" gives "audio.wav". The
    // recording's own name is replaced by a fixed one and does not appear in the label.
    void theUploadIsLabelledAfterTheFile()
    {
        const AudioUploadLabel wav = audioUploadLabel(QUrl::fromLocalFile(QStringLiteral("/clips/tandro_audio_X.WAV")));
        QCOMPARE(wav.fileName, QByteArray("audio.wav"));
        QCOMPARE(wav.contentType, QByteArray("audio/wav"));
        const QByteArray body = transcriptionBody(QStringLiteral("B"), QByteArray("RIFF"), wav);
        QVERIFY(holdsWavPart(body));
        QCOMPARE(audioUploadLabel(QUrl::fromLocalFile(QStringLiteral("/clips/a.m4a"))).contentType, QByteArray("audio/mp4"));
    }

    // A valid token is in place here, so the failure comes from reading the file, and it comes
    // before anything is sent.
    void anUnreadableRecordingIsANetworkError()
    {
        FakeHttpServer server;
        APIService api(server.url(), m_tokens);
        const QString outcome = run("transcription", api, QUrl::fromLocalFile(m_dir.filePath("missing.m4a")));
        // Only the start is compared, which leaves the reason at the end of the message open. A
        // local file is named without its folder.
        QVERIFY2(outcome.startsWith(u"networkError: Network error: The recording missing.m4a could not be read: "),
                 qPrintable(outcome));
        // A URL that is not local is refused rather than downloaded, and the message shows it in
        // full.
        QCOMPARE(run("transcription", api, QUrl("https://example.com/a.m4a")),
                 QStringLiteral("networkError: Network error: The recording https://example.com/a.m4a could not be "
                                "read: not a local file"));
        QVERIFY(server.requests().isEmpty());
    }

    // The first call gives only the required arguments, the second all of them. Whole objects are
    // compared, so an optional member sent as null or with a default value would fail the test.
    void editorCompletionSendsOnlyWhatIsGiven()
    {
        FakeHttpServer server;
        server.on("POST", autocompletePath, FakeHttpServer::json(200, completionJson()));
        APIService api(server.url(), m_tokens);
        test::runSync(autocomplete(api, "let x = ", "", 64));
        test::runSync(autocomplete(api, "p", "s", 8, QStringList{"\n"}, 0.2, QStringLiteral("S"), QStringLiteral("T")));
        const auto sent = server.requests();
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/json"));
        // The empty suffix is still sent, because it was given; stop, temperature, session_id and
        // trace_id are absent.
        QCOMPARE(sent[0].json(), (QJsonObject{{"prefix", "let x = "}, {"suffix", ""}, {"max_tokens", 64}}));
        QCOMPARE(sent[1].json(), (QJsonObject{{"prefix", "p"},
                                              {"suffix", "s"},
                                              {"max_tokens", 8},
                                              {"stop", QJsonArray{"\n"}},
                                              {"temperature", 0.2},
                                              {"session_id", "S"},
                                              {"trace_id", "T"}}));
    }

    // The server returns two vectors whatever number of texts it gets; only the sent bodies are
    // checked. The model appears only when the caller names one.
    void embeddingsLeaveTheModelOut()
    {
        FakeHttpServer server;
        server.on("POST", embeddingsPath, FakeHttpServer::json(200, embeddingsJson()));
        APIService api(server.url(), m_tokens);
        test::runSync(generateEmbeddings(api, {"one", "two", "three"}));
        test::runSync(generateEmbeddings(api, {}));
        test::runSync(generateEmbeddings(api, {"x"}, QStringLiteral("e-small")));
        const auto sent = server.requests();
        QCOMPARE(sent[0].json(), (QJsonObject{{"texts", QJsonArray{"one", "two", "three"}}}));
        // An empty list is still sent as an empty array; the call does not return early.
        QCOMPARE(sent[1].json(), (QJsonObject{{"texts", QJsonArray()}}));
        QCOMPARE(sent[2].json(), (QJsonObject{{"texts", QJsonArray{"x"}}, {"model", "e-small"}}));
    }

    // Every argument is zero, false or empty, the values that a check for "not set" would drop.
    // All of them must still appear in the body.
    void searchSendsAllEightMembers()
    {
        FakeHttpServer server;
        server.on("POST", searchPath, FakeHttpServer::json(200, searchJson()));
        APIService api(server.url(), m_tokens);
        test::runSync(search(api, "", "", 0, 0, false, false, false, ""));
        QCOMPARE(server.requests().last().json(), (QJsonObject{{"query", ""},
                                                               {"model", ""},
                                                               {"temperature", 0},
                                                               {"max_tokens", 0},
                                                               {"return_citations", false},
                                                               {"return_images", false},
                                                               {"return_related_questions", false},
                                                               {"search_recency_filter", ""}}));
    }

    // Both are GET requests without a body, yet they differ: models carries no Content-Type and
    // credits does. The indexes below rely on the order of the two calls.
    void headersOfTheBodilessRequests()
    {
        FakeHttpServer server;
        server.on("GET", modelsPath, FakeHttpServer::json(200, modelsJson()));
        server.on("GET", creditsPath, FakeHttpServer::json(200, creditsJson(QJsonValue::Undefined)));
        APIService api(server.url(), m_tokens);
        run("models", api, m_audio);
        run("credits", api, m_audio);
        QVERIFY(!server.requests()[0].hasHeader("Content-Type"));
        QCOMPARE(server.requests()[1].header("Content-Type"), QByteArray("application/json"));
    }
};

} // namespace backend_requests_test

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after it; the
// included name must follow this file's name.
TANDRO_TEST_MAIN(backend_requests_test::BackendRequestsTest)
#include "tst_backend_requests.moc"
