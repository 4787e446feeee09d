// Tests of the language server's records: statuses, models, conversations, progress, tool registration.
#include "base/Json.h"
#include "copilot/CopilotAccountRecords.h"
#include "copilot/CopilotConversationRecords.h"
#include "copilot/CopilotService.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QTest>

using namespace tandro;

namespace {

// Lets the tests write their records as raw string literals; the result serves both as input to
// fromJson and as the expected value of toJson.
QJsonObject copilotRecordJson(const char *text)
{
    return json::parseObject(QByteArray(text));
}

// A roundId as it may arrive and what must be read from it. A null value stands for a record
// without the key, as progressRecords() then leaves it out.
struct CopilotRoundIdCase {
    QJsonValue value;
    std::optional<qint64> id;
};

// Whole numbers count, also as strings with an optional sign. Spaces, fractions, booleans and a
// lone sign give no id, and so does the 20-digit string, which is beyond the range of qint64.
QList<CopilotRoundIdCase> copilotRoundIdCases()
{
    return {{7, 7},           {"7", 7},         {"+7", 7},          {"-7", -7},          {"", std::nullopt},
            {"7a", std::nullopt}, {" 7", std::nullopt}, {"7.0", std::nullopt}, {7.5, std::nullopt}, {true, std::nullopt},
            {"99999999999999999999", std::nullopt}, {QJsonValue(), std::nullopt}, {"+", std::nullopt}};
}

} // namespace

// The records differ in what they forgive: some values fall back to unknown or unset, others throw
// JsonError. Each slot fixes that line for its records, so loosening or tightening a reader should
// show up here.
class TestCopilotRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusesReadLeniently();
    void modelsReadWholeAndCompareById();
    void initializeRecords();
    void conversationRequests();
    void progressRecords();
    void toolRegistration();
};

void TestCopilotRecords::statusesReadLeniently()
{
    const auto confirm = CopilotSignInConfirmResponse::fromJson(copilotRecordJson(R"({"status":"OK","user":"octo"})"));
    QCOMPARE(confirm.status, CopilotAccountStatus::ok);
    // A confirmed sign-in must name its user, while the status check below can do without one.
    QVERIFY_THROWS_EXCEPTION(json::JsonError, CopilotSignInConfirmResponse::fromJson(copilotRecordJson(R"({"status":"OK"})")));
    // Status names are matched by case: "ok" is not "OK" and becomes unknown instead of throwing.
    // Only a status that is no string, like the 1 below, is an error.
    QCOMPARE(CopilotCheckStatusResponse::fromJson(copilotRecordJson(R"({"status":"ok"})")).status,
             CopilotAccountStatus::unknown);
    QVERIFY(!CopilotCheckStatusResponse::fromJson(copilotRecordJson(R"({"status":"MaybeOK","user":null})")).user);
    QVERIFY_THROWS_EXCEPTION(json::JsonError, CopilotCheckStatusResponse::fromJson(copilotRecordJson(R"({"status":1})")));
    // An optional field may be missing, but if it is there its type must fit, even with a status
    // that needs no code.
    QVERIFY_THROWS_EXCEPTION(json::JsonError, CopilotSignInInitiateResponse::fromJson(
                                                  copilotRecordJson(R"({"status":"AlreadySignedIn","userCode":5})")));
    CopilotSignInInitiateResponse initiate;
    initiate.status = CopilotSignInInitiateStatus::unknown;
    // Unset optional fields are left out of the JSON, not written as null.
    QCOMPARE(initiate.toJson(), copilotRecordJson(R"({"status":"Unknown"})"));
    QuotaDetail quota{1, 2, 3, QStringLiteral("soon")};
    QCOMPARE(quota.toJson()[u"reset_at"].toString(), QStringLiteral("soon"));
}

void TestCopilotRecords::modelsReadWholeAndCompareById()
{
    const QJsonValue list = json::parseValue(R"([{"id":"a","modelFamily":"gpt-4o","scopes":["chat-panel"],"preview":false,
        "billing":{"isPremium":true},"capabilities":{}},{"id":"b","modelFamily":"x","scopes":["Chat"],"preview":true}])");
    const QList<CopilotModel> models = copilotModelsFromJson(list);
    // The display name is made from modelFamily, not from the id "a".
    QCOMPARE(models[0].displayName(), QStringLiteral("GPT 4o"));
    QVERIFY(models[0].isPremium() && models[0].supportsChat());
    // An empty capabilities object is kept as present, with nothing set inside it.
    QVERIFY(!models[0].capabilities->supports);
    // The scope must be exactly "chat-panel", so "Chat" doesn't count. A model without billing is
    // not premium.
    QVERIFY(!models[1].supportsChat() && !models[1].isPremium());
    CopilotModel renamed = models[0];
    renamed.modelFamily = QStringLiteral("other");
    // Equality looks at the id, so a model with a changed family still equals the old one. Code
    // that must notice other changes can't rely on ==.
    QCOMPARE(renamed, models[0]);
    // Here preview is missing. The reader throws and doesn't return a list without the bad model.
    QVERIFY_THROWS_EXCEPTION(json::JsonError,
                             copilotModelsFromJson(json::parseValue(R"([{"id":"a","modelFamily":"f","scopes":[]}])")));
    // Billing may be absent, but once present it must hold isPremium.
    QVERIFY_THROWS_EXCEPTION(json::JsonError, copilotModelsFromJson(json::parseValue(
                                                  R"([{"id":"a","modelFamily":"f","scopes":[],"preview":false,"billing":{}}])")));
}

void TestCopilotRecords::initializeRecords()
{
    CopilotInitializeParams params;
    // QJsonObject::keys() returns sorted names, so the expected lists here and in
    // conversationRequests() must be in alphabetical order.
    QCOMPARE(params.toJson().keys(), (QStringList{"capabilities", "clientInfo", "initializationOptions"}));
    params.workspaceFolders = QList<CopilotInitializeParams::WorkspaceFolder>{};
    params.capabilities.textDocument = CopilotInitializeParams::TextDocumentCapabilities{};
    QCOMPARE(params.toJson()[u"workspaceFolders"].toArray(), QJsonArray());
    // An optional that is set but has nothing in it is written as {}, which differs from leaving
    // the key out.
    QCOMPARE(params.toJson()[u"capabilities"].toObject(), copilotRecordJson(R"({"textDocument":{}})"));

    const auto result = CopilotInitializeResult::fromJson(copilotRecordJson(R"({"capabilities":null,"serverInfo":{"name":3}})"));
    // A null capabilities still counts as given, whereas a serverInfo with a wrongly typed name is
    // dropped without failing the whole result.
    QVERIFY(result.capabilities && !result.serverInfo);
    // The null capabilities is not written back, so reading and writing this record is no exact
    // round trip.
    QVERIFY(result.toJson().isEmpty());
    QVERIFY(!CopilotInitializeResult::fromJson(QJsonObject()).capabilities);
    // The leniency covers the fields only: an answer that is no object at all throws.
    QVERIFY_THROWS_EXCEPTION(json::JsonError, CopilotInitializeResult::fromJson(QJsonArray()));
    QVERIFY_THROWS_EXCEPTION(json::JsonError, CopilotInitializeResult::fromJson(QJsonValue()));
}

void TestCopilotRecords::conversationRequests()
{
    ConversationCreateParams create;
    QCOMPARE(create.toJson().keys(),
             (QStringList{"capabilities", "computeSuggestions", "source", "turns", "workDoneToken"}));
    QCOMPARE(create.toJson()[u"capabilities"].toObject(), copilotRecordJson(R"({"allSkills":false,"skills":[]})"));
    create.needToolCallConfirmation = false;
    // An explicit false is sent, while the unset value above left the key out. Testing the flag
    // for truth instead of presence would lose it.
    QCOMPARE(create.toJson().value(QStringLiteral("needToolCallConfirmation")), QJsonValue(false));
    QCOMPARE(TurnCreateParams().toJson().keys(), (QStringList{"conversationId", "message", "workDoneToken"}));

    const auto response = ConversationCreateResponse::fromJson(copilotRecordJson(R"({"turnId":null,"extra":1})"));
    // A null id reads like a missing one and unknown keys are ignored, but an id of the wrong type
    // throws.
    QVERIFY(!response.conversationId && !response.turnId);
    QVERIFY_THROWS_EXCEPTION(json::JsonError, ConversationCreateResponse::fromJson(copilotRecordJson(R"({"conversationId":4})")));
    QVERIFY_THROWS_EXCEPTION(json::JsonError, ConversationCreateResponse::fromJson(QJsonValue()));
}

void TestCopilotRecords::progressRecords()
{
    for (const CopilotRoundIdCase &c : copilotRoundIdCases()) {
        QJsonObject round{{"reply", "r"}};
        // Leaves the key out for the null case, so the record is read without any roundId.
        if (!c.value.isNull())
            round.insert("roundId", c.value);
        const EditAgentRound read = EditAgentRound::fromJson(round);
        QVERIFY2(read.roundId == c.id, qPrintable(QString::fromUtf8(json::toBytes(c.value))));
        // A bad roundId must not cost the round its text.
        QCOMPARE(read.reply, std::optional<QString>(QStringLiteral("r")));
    }
    // Unlike in ConversationCreateResponse, a null turnId is an error here.
    QVERIFY_THROWS_EXCEPTION(json::JsonError, ConversationProgressBegin::fromJson(copilotRecordJson(R"({"conversationId":"c","turnId":null})")));

    // Reads a whole end record and hands back just its followUp, so a fault in another field, such
    // as error below, throws through it as well.
    const auto end = [](const char *followUp) {
        return ConversationProgressEnd::fromJson(copilotRecordJson(followUp)).followUp;
    };
    // The title is not kept, and without a suggestions key the last member stays unset.
    QCOMPARE(*end(R"({"followUp":{"message":"m","id":"i","type":"t","title":"x"}})"),
             (ConversationFollowUp{"m", "i", "t", std::nullopt}));
    // A bare array is taken as the suggestions of a follow-up that has no message of its own; the
    // object form below can carry both.
    QCOMPARE(end(R"({"followUp":[{"message":"a"},{"message":"b","title":"B"}]})")->suggestions->size(), 2);
    QCOMPARE(end(R"({"followUp":{"message":"m","suggestions":[{"message":"a"}]}})")->suggestions->size(), 1);
    // An empty object or array still gives a follow-up, the array one with an empty suggestions
    // list. Only null, or no key, gives none.
    QCOMPARE(*end(R"({"followUp":{}})"), ConversationFollowUp{});
    QCOMPARE(end(R"({"followUp":[]})")->suggestions->size(), 0);
    QVERIFY(!end(R"({"followUp":null})"));
    QVERIFY_THROWS_EXCEPTION(json::JsonError, end(R"({"followUp":"x"})"));
    QVERIFY_THROWS_EXCEPTION(json::JsonError, end(R"({"followUp":{"id":3}})"));
    // No leniency as for roundId: a number in a string is refused as an error code, though the
    // code may be missing.
    QVERIFY_THROWS_EXCEPTION(json::JsonError, end(R"({"error":{"code":"12"}})"));
    QVERIFY(!ConversationProgressEnd::fromJson(copilotRecordJson(R"({"error":{"message":"m"}})")).error->code);
}

void TestCopilotRecords::toolRegistration()
{
    ToolDefinition tool;
    tool.function.name = QStringLiteral("grep");
    tool.function.description = QStringLiteral("Search");
    // Without parameters the schema is still written in full, with empty properties and required.
    QCOMPARE(CopilotService::toolInformation(tool).toJson(),
             copilotRecordJson(R"({"name":"grep","description":"Search","inputSchema":{"type":"object","properties":{},"required":[]}})"));
    tool.function.parameters.required = QStringList();
    // The members are type, description, allowed values and item type, in that order.
    tool.function.parameters.properties = QMap<QString, ToolDefinition::ParameterProperty>{
        {"paths", {"array", std::nullopt, std::nullopt, ToolDefinition::ParameterItem{"string"}}},
        {"mode", {"string", QStringLiteral("How"), QStringList{"a", "b"}, std::nullopt}}};
    // An array of objects keeps its members; a default travels too.
    ToolDefinition::ParameterProperty edit{"object"};
    edit.properties = QMap<QString, ToolDefinition::ParameterProperty>{{"oldText", {"string"}}, {"newText", {"string"}}};
    edit.required = QStringList{"oldText", "newText"};
    ToolDefinition::ParameterProperty edits{"array", QStringLiteral("Edits"), std::nullopt, edit};
    // Set to an empty array, which must be sent as "default":[] and not be taken for having no
    // default.
    edits.defaultValue = QJsonValue(QJsonArray());
    tool.function.parameters.properties->insert("edits", edits);
    // A parameter without a description gets an empty one, as "paths" shows, but array items and
    // the members of an object go without the key.
    QCOMPARE(CopilotService::toolInformation(tool).toJson()[u"inputSchema"].toObject(),
             copilotRecordJson(R"({"type":"object","required":[],"properties":{
                 "paths":{"type":"array","description":"","items":{"type":"string"}},
                 "mode":{"type":"string","description":"How","enum":["a","b"]},
                 "edits":{"type":"array","description":"Edits","default":[],"items":{"type":"object",
                     "properties":{"oldText":{"type":"string"},"newText":{"type":"string"}},
                     "required":["oldText","newText"]}}}})"));
    QCOMPARE(RegisterToolsParams().toJson(), copilotRecordJson(R"({"tools":[]})"));

    const auto registered = copilotRegisteredToolsFromJson(json::parseValue(R"([{"displayName":"grep","status":"enabled"}])"));
    // The description may be missing; the status may not, since the next check expects a throw.
    QVERIFY(!registered[0].displayDescription);
    QVERIFY_THROWS_EXCEPTION(json::JsonError, copilotRegisteredToolsFromJson(json::parseValue(R"([{"displayName":"grep"}])")));
    // The answer is an array of two: the result object and then null. Empty content is written as
    // [], not left out.
    QCOMPARE(toolResponseWrapper({ToolInvocationStatus::success, {}}),
             (QJsonArray{copilotRecordJson(R"({"status":"success","content":[]})"), QJsonValue()}));
}

TANDRO_TEST_MAIN(TestCopilotRecords)
#include "tst_records.moc"
