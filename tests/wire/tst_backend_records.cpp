// Reading and writing of the backend's account, configuration, model list,
// embeddings, editor completion, search, transcription and balance records.
#include "base/Json.h"
#include "support/TestMain.h"
#include "wire/APIError.h"
#include "wire/AppConfigResponse.h"
#include "wire/AuthRecords.h"
#include "wire/AutocompleteRecords.h"
#include "wire/CreditsBalanceResponse.h"
#include "wire/EmbeddingsRecords.h"
#include "wire/ModelsResponse.h"
#include "wire/SearchRecords.h"
#include "wire/TranscriptionResponse.h"

#include <functional>
#include <map>

using namespace tandro;

namespace {

using RoundTrip = std::function<QJsonObject(const QJsonObject &)>;

// Wraps a record type's fromJson and toJson in one closure, so that unrelated record types share
// the RoundTrip signature and fit in one map. T needs a static fromJson that takes a QJsonObject
// and a toJson whose result converts to one.
template <class T>
RoundTrip roundTrip()
{
    return [](const QJsonObject &in) { return T::fromJson(in).toJson(); };
}

// Maps the text of the "record" column to the reader and writer it stands for. A new record type
// needs an entry here before a row can name it, and the key has to match the row's spelling
// exactly.
const std::map<QString, RoundTrip> &records()
{
    // Built on the first call and kept until the program ends, so the references handed out by
    // records() stay valid across rows.
    static const std::map<QString, RoundTrip> all = {
        {QStringLiteral("APIErrorResponse"), roundTrip<APIErrorResponse>()},
        {QStringLiteral("LoginRequest"), roundTrip<LoginRequest>()},
        {QStringLiteral("RegisterRequest"), roundTrip<RegisterRequest>()},
        {QStringLiteral("TokenResponse"), roundTrip<TokenResponse>()},
        {QStringLiteral("RefreshTokenRequest"), roundTrip<RefreshTokenRequest>()},
        {QStringLiteral("AccessTokenResponse"), roundTrip<AccessTokenResponse>()},
        {QStringLiteral("LogoutResponse"), roundTrip<LogoutResponse>()},
        {QStringLiteral("GoogleAuthResponse"), roundTrip<GoogleAuthResponse>()},
        {QStringLiteral("UserRead"), roundTrip<UserRead>()},
        {QStringLiteral("AppConfigResponse"), roundTrip<AppConfigResponse>()},
        {QStringLiteral("ModelsResponse"), roundTrip<ModelsResponse>()},
        {QStringLiteral("EmbeddingsRequest"), roundTrip<EmbeddingsRequest>()},
        {QStringLiteral("EmbeddingsResponse"), roundTrip<EmbeddingsResponse>()},
        {QStringLiteral("AutocompleteRequest"), roundTrip<AutocompleteRequest>()},
        {QStringLiteral("AutocompleteResponse"), roundTrip<AutocompleteResponse>()},
        {QStringLiteral("SearchRequest"), roundTrip<SearchRequest>()},
        {QStringLiteral("SearchResponse"), roundTrip<SearchResponse>()},
        {QStringLiteral("TranscriptionResponse"), roundTrip<TranscriptionResponse>()},
        {QStringLiteral("CreditsBalanceResponse"), roundTrip<CreditsBalanceResponse>()},
    };
    return all;
}

// Has to run before the first row of every data slot. The order here is also the order in which
// ok(), bad() and the local row helpers stream their values, so a column moved here must move
// there too.
void columns()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // the record written back, or empty
    QTest::addColumn<QString>("error");       // the exact error, or empty
}

// Reads `input` as `record`, writes it back and compares the parsed structures.
void check()
{
    // QFETCH finds a column by the variable's name and checks its type, so these four declarations
    // have to agree with columns().
    QFETCH(QString, record);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);

    // A misspelt record name makes at() throw std::out_of_range. The handler below catches
    // JsonError alone, so such a row cannot pass as an expected read error.
    const RoundTrip &rt = records().at(record);
    // The error text alone decides which way a row is judged. When it is set, the expected bytes
    // are not looked at.
    if (!error.isEmpty()) {
        try {
            const QJsonObject written = rt(json::parseObject(input));
            // Reaching this line means the input was accepted. QFAIL records the failure and
            // leaves check(), and the message shows what was written so that the accepted value
            // can be seen.
            QFAIL(qPrintable(QStringLiteral("read, expected failure; wrote ") + QString::fromUtf8(json::toBytes(written))));
        } catch (const json::JsonError &e) {
            // The whole message is compared, not just the fact of a failure, so a row also pins
            // which key is blamed and for what reason.
            QCOMPARE(e.message(), error);
        }
        return;
    }
    const QJsonObject written = rt(json::parseObject(input));
    // The expected text goes through the same parser and serializer as the result. Line breaks
    // inside the raw literals and the order of keys therefore make no difference, and a mismatch
    // is reported as two readable JSON texts.
    QCOMPARE(QString::fromUtf8(json::toBytes(written)), QString::fromUtf8(json::toBytes(json::parseObject(expected))));
}

// The empty QString at the end is what sends the row down the success branch of check().
void ok(const char *name, const char *record, const char *in, const char *out)
{
    QTest::newRow(name) << QString::fromLatin1(record) << QByteArray(in) << QByteArray(out) << QString();
}

// For input that is already in its written form: nothing may be dropped, added or respelt on the
// way through.
void same(const char *name, const char *record, const char *in)
{
    ok(name, record, in, in);
}

// The error text must not be empty. With an empty one check() would expect success and compare the
// result with the empty expected bytes.
void bad(const char *name, const char *record, const char *in, const char *err)
{
    QTest::newRow(name) << QString::fromLatin1(record) << QByteArray(in) << QByteArray() << QString::fromUtf8(err);
}

} // namespace

// Qt Test pairs each slot with the one named like it plus "_data" and runs it once per row. The
// paired slots all just call check(), so the split only groups the rows by subject; the two slots
// without data run once.
class BackendRecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void accountRecords_data();
    void accountRecords();
    void appConfig_data();
    void appConfig();
    void modelsAndEmbeddings_data();
    void modelsAndEmbeddings();
    void editorCompletion_data();
    void editorCompletion();
    void searchTranscriptionBalance_data();
    void searchTranscriptionBalance();
    // Values the written JSON cannot show: element types and exact instants.
    void heldValues();
    void apiErrorTexts();
};

// The tables come after the class: moc does not read raw string literals reliably.

void BackendRecordsTest::accountRecords_data()
{
    columns();
    same("error body with detail", "APIErrorResponse", R"({"detail":"Invalid credentials"})");
    // A null optional member reads as absent and is left out when written, so the null itself does
    // not survive the trip.
    ok("error body: null detail, message", "APIErrorResponse", R"({"detail":null,"message":"Nope"})",
       R"({"message":"Nope"})");
    same("error body empty", "APIErrorResponse", R"({})");
    ok("error body with other keys only", "APIErrorResponse", R"({"code":7})", R"({})");
    // Empty text is a value, unlike null: it stays in the written record.
    same("error body with empty detail", "APIErrorResponse", R"({"detail":""})");
    // A detail of the wrong type fails the whole read. It is not skipped in the way an unknown key
    // such as "code" is.
    bad("error body with list detail", "APIErrorResponse", R"({"detail":[{"msg":"field required"}]})",
        R"(Key "detail" is not a text)");

    // The spaces around the password have to survive, so neither reading nor writing may trim it.
    same("login", "LoginRequest", R"({"email":"a@b.c","password":" p w "})");
    same("register has three keys", "RegisterRequest", R"({"name":"Ann","email":"a@b.c","password":"x"})");
    same("token", "TokenResponse", R"({"access_token":"A","refresh_token":"R","token_type":"bearer"})");
    bad("token without refresh token", "TokenResponse", R"({"access_token":"A","token_type":"bearer"})",
        R"(Key "refresh_token" is missing)");
    // The same answer shape without a refresh token is a record of its own. An extra refresh_token
    // is ignored on reading and so is missing from the output.
    ok("access token needs no refresh token", "AccessTokenResponse",
       R"({"access_token":"A","token_type":"bearer","refresh_token":"ignored"})",
       R"({"access_token":"A","token_type":"bearer"})");
    same("refresh request", "RefreshTokenRequest", R"({"refresh_token":"R"})");
    same("logout", "LogoutResponse", R"({"message":"Logged out"})");
    same("google", "GoogleAuthResponse", R"({"authorization_url":"accounts.example/o?x=1"})");

    // Ids are written in upper case whatever the case they arrived in: 0f8e2c4a comes back as
    // 0F8E2C4A. The comparison in check() is case-sensitive, so the expected text has to be in
    // upper case.
    ok("user: lower-case id, no name", "UserRead",
       R"({"id":"0f8e2c4a-1b2c-4d5e-8f90-a1b2c3d4e5f6","email":"a@b.c","is_active":true,"is_verified":false})",
       R"({"id":"0F8E2C4A-1B2C-4D5E-8F90-A1B2C3D4E5F6","email":"a@b.c","is_active":true,"is_verified":false})");
    ok("user: null name", "UserRead",
       R"({"id":"0F8E2C4A-1B2C-4D5E-8F90-A1B2C3D4E5F6","email":"a@b.c","name":null,"is_active":true,"is_verified":true})",
       R"({"id":"0F8E2C4A-1B2C-4D5E-8F90-A1B2C3D4E5F6","email":"a@b.c","is_active":true,"is_verified":true})");
    same("user with name", "UserRead",
         R"({"id":"0F8E2C4A-1B2C-4D5E-8F90-A1B2C3D4E5F6","email":"a@b.c","name":"Ann","is_active":false,"is_verified":true})");
    bad("user id not a UUID", "UserRead", R"({"id":"42","email":"a@b.c","is_active":true,"is_verified":true})",
        R"(Key "id" is not a UUID text)");
    // Qt's own QUuid parsing takes the braced form, but the record reader has to turn it down, so
    // handing the text straight to QUuid would not be enough.
    bad("user id with braces", "UserRead",
        R"({"id":"{0F8E2C4A-1B2C-4D5E-8F90-A1B2C3D4E5F6}","email":"a@b.c","is_active":true,"is_verified":true})",
        R"(Key "id" is not a UUID text)");
    bad("user without is_verified", "UserRead",
        R"({"id":"0F8E2C4A-1B2C-4D5E-8F90-A1B2C3D4E5F6","email":"a@b.c","is_active":true})",
        R"(Key "is_verified" is missing)");
    bad("user with text flag", "UserRead",
        R"({"id":"0F8E2C4A-1B2C-4D5E-8F90-A1B2C3D4E5F6","email":"a@b.c","is_active":"true","is_verified":true})",
        R"(Key "is_active" is not a flag)");
}

void BackendRecordsTest::accountRecords()
{
    check();
}

void BackendRecordsTest::appConfig_data()
{
    columns();
    // The id "u1" is not a UUID and is still accepted here. The user inside the configuration
    // takes plain text as its id, where UserRead insists on a UUID.
    const char *user = R"("user":{"id":"u1","email":"a@b.c","is_active":true,"is_verified":false})";
    // Puts the fixed user together with the given credits and models. Starting from a QByteArray
    // matters, because adding two char pointers would not compile.
    auto doc = [&](const char *credits, const char *models) {
        return QByteArray("{") + user + R"(,"credits":)" + credits + R"(,"models":)" + models + "}";
    };
    auto row = [&](const char *name, const QByteArray &in, const QByteArray &out, const char *err) {
        QTest::newRow(name) << QStringLiteral("AppConfigResponse") << in << out << QString::fromUtf8(err);
    };
    const char *credits = R"({"monthly_remaining":"10.5","purchased_remaining":"0","total_remaining":"10.5"})";
    // The expected credits of three rows below. A fractional, a whole-second and an offset
    // spelling of the date all have to come out as this one UTC text.
    const char *whole =
        R"({"monthly_remaining":"1","purchased_remaining":"2","total_remaining":"3","reset_date":"2025-02-01T10:20:30Z"})";

    row("empty model list", doc(credits, "[]"), doc(credits, "[]"), "");
    row("model descriptions missing and null",
        doc(credits, R"([{"id":"m1","name":"M1"},{"id":"m2","name":"M2","description":null},{"id":"m3","name":"M3","description":"d"}])"),
        doc(credits, R"([{"id":"m1","name":"M1"},{"id":"m2","name":"M2"},{"id":"m3","name":"M3","description":"d"}])"), "");
    row("null reset date", doc(R"({"monthly_remaining":"1","purchased_remaining":"2","total_remaining":"3","reset_date":null})", "[]"),
        doc(R"({"monthly_remaining":"1","purchased_remaining":"2","total_remaining":"3"})", "[]"), "");
    // The 250 ms are lost when writing, not when reading; heldValues() shows that they are still
    // held after the read.
    row("fractional reset date loses its fraction",
        doc(R"({"monthly_remaining":"1","purchased_remaining":"2","total_remaining":"3","reset_date":"2025-02-01T10:20:30.250Z"})", "[]"),
        doc(whole, "[]"), "");
    row("whole-second reset date", doc(whole, "[]"), doc(whole, "[]"), "");
    // 12:20:30 at two hours ahead of UTC is 10:20:30 UTC, which is why the expected text is the
    // same as for the whole-second row.
    row("numeric zone offset",
        doc(R"({"monthly_remaining":"1","purchased_remaining":"2","total_remaining":"3","reset_date":"2025-02-01T12:20:30+02:00"})", "[]"),
        doc(whole, "[]"), "");
    // A calendar date alone is not taken as midnight. The message quotes the rejected text and
    // does not name the key, unlike the type errors.
    row("reset date without time",
        doc(R"({"monthly_remaining":"1","purchased_remaining":"2","total_remaining":"3","reset_date":"2025-02-01"})", "[]"), {},
        "Cannot decode date: 2025-02-01");
    // Credit amounts travel as text, so even a plain JSON 1 is refused and not converted.
    row("numeric credit amount",
        doc(R"({"monthly_remaining":1,"purchased_remaining":"2","total_remaining":"3"})", "[]"), {},
        R"(Key "monthly_remaining" is not a text)");
    // A required key that is present but null is reported differently from one that is missing, so
    // the two messages must stay apart.
    row("null models", doc(credits, "null"), {}, R"(Key "models" is null)");
    row("model without name", doc(credits, R"([{"id":"m1"}])"), {}, R"(Key "name" is missing)");
    // Built by hand because doc() puts in a complete user. The null name is harmless, as the next
    // row proves, so the error has to come from the missing is_active.
    QTest::newRow("user name null, no is_active")
        << QStringLiteral("AppConfigResponse")
        << QByteArray(R"({"user":{"id":"u","email":"e","name":null,"is_verified":true},"credits":)") + credits +
               R"(,"models":[]})"
        << QByteArray() << QStringLiteral(R"(Key "is_active" is missing)");
    QTest::newRow("user name null")
        << QStringLiteral("AppConfigResponse")
        << QByteArray(R"({"user":{"id":"u","email":"e","name":null,"is_active":true,"is_verified":true},"credits":)") +
               credits + R"(,"models":[]})"
        << QByteArray(R"({"user":{"id":"u","email":"e","is_active":true,"is_verified":true},"credits":)") + credits +
               R"(,"models":[]})"
        << QString();
}

void BackendRecordsTest::appConfig()
{
    check();
}

void BackendRecordsTest::modelsAndEmbeddings_data()
{
    columns();
    same("empty model list", "ModelsResponse", R"({"models":[],"total_count":0})");
    // Two entries stand beside a total_count of 7. The count is carried through as received and
    // must not be replaced by the length of the list.
    same("count is not checked", "ModelsResponse",
         R"({"models":[{"id":"a","name":"A"},{"id":"b","name":"B","description":"d","pricing_multiplier":"1.5"}],"total_count":7})");
    bad("numeric multiplier", "ModelsResponse",
        R"({"models":[{"id":"a","name":"A","pricing_multiplier":1.5}],"total_count":1})",
        R"(Key "pricing_multiplier" is not a text)");
    bad("models without count", "ModelsResponse", R"({"models":[]})", R"(Key "total_count" is missing)");
    bad("model entry not an object", "ModelsResponse", R"({"models":["a"],"total_count":1})",
        R"(Key "models" holds an element that is not an object)");

    same("embeddings request without model", "EmbeddingsRequest", R"({"texts":["one","two"]})");
    same("embeddings request with model", "EmbeddingsRequest", R"({"texts":["one"],"model":"small"})");
    // 0.5 and -0.25 are exact in binary, so they come back unchanged from the float elements that
    // heldValues() checks. A value such as 0.1 would be rounded on the way. Vectors of different
    // lengths, even empty ones, are accepted.
    same("bare embeddings answer", "EmbeddingsResponse", R"({"embeddings":[[0.5,-0.25],[]]})");
    // credit_deducted is text in this record, while the completion answer below requires a number
    // under the same key.
    same("full embeddings answer", "EmbeddingsResponse",
         R"({"embeddings":[[1]],"model":"small","usage":{"input_tokens":4,"output_tokens":0},
             "credit_usage":{"credit_deducted":"0.01","amount_deducted":"0.01","remaining_balance":"9",
             "monthly_remaining":"9","purchased_remaining":"0"}})");
    bad("credit usage without remaining balance", "EmbeddingsResponse",
        R"({"embeddings":[],"credit_usage":{"credit_deducted":"0.01","amount_deducted":"0.01",
            "monthly_remaining":"9","purchased_remaining":"0"}})",
        R"(Key "remaining_balance" is missing)");
    // The bad value sits one level down, in the inner vector, yet the message names the outer key.
    bad("text inside a vector", "EmbeddingsResponse", R"({"embeddings":[[0.5,"x"]]})",
        R"(Key "embeddings" holds an element that is not a number)");
    bad("null embeddings", "EmbeddingsResponse", R"({"embeddings":null})", R"(Key "embeddings" is null)");
}

void BackendRecordsTest::modelsAndEmbeddings()
{
    check();
}

void BackendRecordsTest::editorCompletion_data()
{
    columns();
    same("request with prefix only", "AutocompleteRequest", R"({"prefix":"let x = "})");
    same("request with empty suffix", "AutocompleteRequest", R"({"prefix":"a","suffix":""})");
    same("full request", "AutocompleteRequest",
         R"({"prefix":"a","suffix":"b","max_tokens":100,"session_id":"s","trace_id":"t","stop":["\n\n","}"],"temperature":0.2})");
    same("empty stop list", "AutocompleteRequest", R"({"prefix":"a","stop":[]})");
    // The opposite of the embeddings answer: credit_deducted is a JSON number here, and the
    // amounts beside it are still text.
    const char *credit = R"("credit_usage":{"credit_deducted":1,"amount_deducted":"0.001","remaining_balance":"9.5",
                            "monthly_remaining":"4.5","purchased_remaining":"5"})";
    const QByteArray answer = QByteArray(R"({"completion":"","model":"fast","usage":{"input_tokens":10,"output_tokens":0},)") +
                              credit + "}";
    QTest::newRow("empty completion, integer credit") << QStringLiteral("AutocompleteResponse") << answer << answer
                                                      << QString();
    bad("text credit_deducted", "AutocompleteResponse",
        R"({"completion":"x","model":"m","usage":{"input_tokens":1,"output_tokens":1},"credit_usage":{"credit_deducted":"0.5",
            "amount_deducted":"0","remaining_balance":"1","monthly_remaining":"1","purchased_remaining":"0"}})",
        R"(Key "credit_deducted" is not a number)");
    bad("numeric amount", "AutocompleteResponse",
        R"({"completion":"x","model":"m","usage":{"input_tokens":1,"output_tokens":1},"credit_usage":{"credit_deducted":0.5,
            "amount_deducted":0,"remaining_balance":"1","monthly_remaining":"1","purchased_remaining":"0"}})",
        R"(Key "amount_deducted" is not a text)");
    // credit_usage is required in this answer, although the embeddings answer may leave it out.
    bad("answer without credit usage", "AutocompleteResponse",
        R"({"completion":"x","model":"m","usage":{"input_tokens":1,"output_tokens":1}})", R"(Key "credit_usage" is missing)");
    // The credit_usage that follows is an empty object, so the row also expects the problem in
    // usage to be the one reported.
    bad("usage without input tokens", "AutocompleteResponse",
        R"({"completion":"x","model":"m","usage":{"output_tokens":1},"credit_usage":{}})", R"(Key "input_tokens" is missing)");
}

void BackendRecordsTest::editorCompletion()
{
    check();
}

void BackendRecordsTest::searchTranscriptionBalance_data()
{
    columns();
    same("search request", "SearchRequest",
         R"({"query":"swift actors","model":"sonar","temperature":0.2,"max_tokens":1000,"return_citations":true,
             "return_images":false,"return_related_questions":true,"search_recency_filter":"month"})");

    const char *breakdown = R"({"input_credits":1,"input_credits_precise":0.5,"output_credits":1,"output_credits_precise":1.25,
                                "total_credits":2,"total_credits_precise":1.75})";
    // The first two arguments are bare lists of members without an outer comma, since the commas
    // are supplied here. A QByteArray passed as the last argument converts to a pointer into its
    // own bytes, which stay alive for the call.
    auto answer = [&](const char *lists, const char *consumed, const char *info) {
        return QByteArray("{\"content\":\"Answer\",") + lists +
               R"(,"model":"sonar","provider":"p","finish_reason":"stop","usage":{"input_tokens":5,"output_tokens":9},)" +
               consumed + R"(,"credit_info":)" + info + R"(,"latency_ms":812})";
    };
    const QByteArray info = QByteArray(R"({"consumed":2,"consumed_precise":1.75,"remaining":98,"remaining_precise":98.25,"breakdown":)") +
                            breakdown + "}";
    const char *lists = R"("citations":[],"images":[],"related_questions":[])";
    const char *consumed = R"("credits_consumed":2,"credits_consumed_precise":2)";
    auto row = [](const char *name, const QByteArray &in, const QByteArray &out, const char *err) {
        QTest::newRow(name) << QStringLiteral("SearchResponse") << in << out << QString::fromUtf8(err);
    };
    row("empty lists, no warning, integer precise figure", answer(lists, consumed, info), answer(lists, consumed, info), "");
    // Cuts off the closing brace, adds the warning and closes the object again. chopped() returns
    // a new array, so the rows that use info are unaffected.
    const QByteArray warned = info.chopped(1) + R"(,"warning":"Low balance"})";
    row("warning", answer(R"("citations":["a.example/1"],"images":["i.example/1.png"],"related_questions":["q?"])", consumed, warned),
        answer(R"("citations":["a.example/1"],"images":["i.example/1.png"],"related_questions":["q?"])", consumed, warned), "");
    row("missing images", answer(R"("citations":[],"related_questions":[])", consumed, info), {},
        R"(Key "images" is missing)");
    // Both figures are 2.5, but only the whole-number one is at fault. It is refused, not rounded,
    // and the message must name it.
    row("fractional whole-number figure", answer(lists, R"("credits_consumed":2.5,"credits_consumed_precise":2.5)", info), {},
        R"(Key "credits_consumed" is not an integer)");
    // Works on a copy, leaving info intact. The replacement looks for the exact spelling used in
    // breakdown; if the spacing there changes, nothing is removed and the row no longer has a
    // missing key.
    QByteArray shortBreakdown = info;
    shortBreakdown.replace(R"(,"total_credits_precise":1.75)", "");
    row("breakdown without total precise", answer(lists, consumed, shortBreakdown), {},
        R"(Key "total_credits_precise" is missing)");

    same("transcript only", "TranscriptionResponse", R"({"text":"Hello there"})");
    same("empty transcript with details", "TranscriptionResponse",
         R"({"text":"","language":"en","duration":3,"model":"whisper"})");
    bad("null transcript", "TranscriptionResponse", R"({"text":null})", R"(Key "text" is null)");

    same("balance without date", "CreditsBalanceResponse",
         R"({"total_remaining":"10","monthly_remaining":"4","purchased_remaining":"6"})");
    ok("balance with null date", "CreditsBalanceResponse",
       R"({"total_remaining":"10","monthly_remaining":"4","purchased_remaining":"6","last_updated":null})",
       R"({"total_remaining":"10","monthly_remaining":"4","purchased_remaining":"6"})");
    same("balance with whole-second date", "CreditsBalanceResponse",
         R"({"total_remaining":"10","monthly_remaining":"4","purchased_remaining":"6","last_updated":"2025-03-04T05:06:07Z"})");
    // This date reader is stricter than the one for the reset date: there a fraction is read and
    // dropped on writing, here it fails the read.
    bad("balance date with fraction", "CreditsBalanceResponse",
        R"({"total_remaining":"10","monthly_remaining":"4","purchased_remaining":"6","last_updated":"2025-03-04T05:06:07.5Z"})",
        "Cannot decode date: 2025-03-04T05:06:07.5Z");
    bad("numeric balance", "CreditsBalanceResponse",
        R"({"total_remaining":10,"monthly_remaining":"4","purchased_remaining":"6"})", R"(Key "total_remaining" is not a text)");
}

void BackendRecordsTest::searchTranscriptionBalance()
{
    check();
}

void BackendRecordsTest::heldValues()
{
    const auto embeddings = EmbeddingsResponse::parse(R"({"embeddings":[[0.1,0.2]]})");
    // The expected list is spelt with float elements because the JSON output cannot show the
    // element type. The extra parentheses keep the commas in the template and the braces from
    // splitting the macro's arguments.
    QCOMPARE(embeddings.embeddings, (QList<QList<float>>{{0.1f, 0.2f}}));
    QVERIFY(!embeddings.model && !embeddings.usage && !embeddings.creditUsage);

    const auto fraction = AppConfigResponse::parse(
        R"({"user":{"id":"u","email":"e","is_active":true,"is_verified":true},"credits":{"monthly_remaining":"1",
            "purchased_remaining":"2","total_remaining":"3","reset_date":"2025-02-01T10:20:30.250Z"},"models":[]})");
    QCOMPARE(fraction.credits.resetDate->toMSecsSinceEpoch() % 1000, 250);
    // Writes and reads the record once more. The text holds whole seconds, so the second instant
    // lies exactly 250 ms before the first.
    const auto cached = AppConfigResponse::fromJson(fraction.toJson());
    QCOMPARE(cached.credits.resetDate->toMSecsSinceEpoch(), fraction.credits.resetDate->toMSecsSinceEpoch() - 250);

    const auto user = UserRead::parse(
        R"({"id":"0f8e2c4a-1b2c-4d5e-8f90-a1b2c3d4e5f6","email":"a","is_active":true,"is_verified":true})");
    // Only one flag differs between the two users, so the comparison has to look at more than the
    // id.
    UserRead other = user;
    other.is_verified = false;
    QVERIFY(user != other);
}

void BackendRecordsTest::apiErrorTexts()
{
    // Runs at once to catch a real parse error. std::current_exception() has to be called inside
    // the handler, and the pointer it returns keeps the exception alive afterwards.
    const auto wrapped = [] {
        try {
            json::parseObject("[1]");
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    }();
    QCOMPARE(APIError::decodingError(wrapped).message(), QStringLiteral("Failed to decode response: Expected a JSON object"));
    QCOMPARE(APIError::decodingError(wrapped).kind(), APIErrorKind::decodingError);
    // Comparing two exception_ptr values asks whether they refer to the same exception object, so
    // the error has to hold on to the pointer it was given.
    QVERIFY(APIError::decodingError(wrapped).underlying() == wrapped);
    QCOMPARE(APIError::networkError(std::make_exception_ptr(std::runtime_error("Connection refused"))).message(),
             QStringLiteral("Network error: Connection refused"));
    // Server text is passed on word for word, without a prefix like those of the decoding and
    // network errors above.
    QCOMPARE(APIError::serverError(QStringLiteral("❌ API Error: Bad")).message(), QStringLiteral("❌ API Error: Bad"));
    QCOMPARE(APIError::invalidURL().message(), QStringLiteral("Invalid URL"));
    QCOMPARE(APIError::noData().message(), QStringLiteral("No data received from server"));
    QCOMPARE(APIError::unauthorized().message(), QStringLiteral("Unauthorized. Please login again."));
    QCOMPARE(APIError::unknown().message(), QStringLiteral("An unknown error occurred"));
}

// The class with Q_OBJECT is declared in a source file, so the generated moc code has to be
// included after it, where the class is visible.
TANDRO_TEST_MAIN(BackendRecordsTest)
#include "tst_backend_records.moc"
