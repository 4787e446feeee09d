// The JSON fields of the Copilot conversation records, read and written, round ids read leniently.
#include "copilot/CopilotConversationRecords.h"

#include "base/Json.h"
#include "wire/WireRecord.h"

namespace tandro {

namespace {

// Each table ties a member to its JSON key, and the macros below hand that one table to both the
// reader and the writer. A key changed here therefore changes in both directions at once, and a
// member left out of its table is neither read nor written.
constexpr wire::Field<TurnSchema> copilotTurnSchemaFields[] = {
    wire::field<&TurnSchema::request>(u"request"),
};
constexpr wire::Field<ConversationCapabilities> copilotConversationCapabilityFields[] = {
    wire::field<&ConversationCapabilities::allSkills>(u"allSkills"),
    wire::field<&ConversationCapabilities::skills>(u"skills"),
};
constexpr wire::Field<ConversationCreateParams> copilotCreateParamsFields[] = {
    wire::field<&ConversationCreateParams::workDoneToken>(u"workDoneToken"),
    wire::field<&ConversationCreateParams::turns>(u"turns"),
    wire::field<&ConversationCreateParams::capabilities>(u"capabilities"),
    wire::field<&ConversationCreateParams::computeSuggestions>(u"computeSuggestions"),
    wire::field<&ConversationCreateParams::source>(u"source"),
    wire::field<&ConversationCreateParams::model>(u"model"),
    wire::field<&ConversationCreateParams::workspaceFolder>(u"workspaceFolder"),
    wire::field<&ConversationCreateParams::userLanguage>(u"userLanguage"),
    wire::field<&ConversationCreateParams::chatMode>(u"chatMode"),
    wire::field<&ConversationCreateParams::needToolCallConfirmation>(u"needToolCallConfirmation"),
};
constexpr wire::Field<CopilotMessageContent> copilotMessageContentFields[] = {
    wire::field<&CopilotMessageContent::type>(u"type"),
    wire::field<&CopilotMessageContent::content>(u"content"),
};
constexpr wire::Field<TurnCreateParams> copilotTurnParamsFields[] = {
    wire::field<&TurnCreateParams::workDoneToken>(u"workDoneToken"),
    wire::field<&TurnCreateParams::conversationId>(u"conversationId"),
    wire::field<&TurnCreateParams::message>(u"message"),
    wire::field<&TurnCreateParams::model>(u"model"),
    wire::field<&TurnCreateParams::workspaceFolder>(u"workspaceFolder"),
};
// Both ids are optional members, so an empty object still reads as a response, with neither id
// set. The caller has to check for them.
constexpr wire::Field<ConversationCreateResponse> copilotCreateResponseFields[] = {
    wire::field<&ConversationCreateResponse::conversationId>(u"conversationId"),
    wire::field<&ConversationCreateResponse::turnId>(u"turnId"),
};

// Used for reading only, as the record has no toJson. The two plain ids must be there, while a
// turn without a parent simply leaves parentTurnId unset.
constexpr wire::Field<ConversationProgressBegin> copilotBeginFields[] = {
    wire::field<&ConversationProgressBegin::conversationId>(u"conversationId"),
    wire::field<&ConversationProgressBegin::turnId>(u"turnId"),
    wire::field<&ConversationProgressBegin::parentTurnId>(u"parentTurnId"),
};
constexpr wire::Field<ConversationReference> copilotReferenceFields[] = {
    wire::field<&ConversationReference::uri>(u"uri"),
    wire::field<&ConversationReference::kind>(u"kind"),
};
constexpr wire::Field<ConversationStep> copilotStepFields[] = {
    wire::field<&ConversationStep::id>(u"id"),
    wire::field<&ConversationStep::title>(u"title"),
    wire::field<&ConversationStep::description>(u"description"),
    wire::field<&ConversationStep::status>(u"status"),
};
constexpr wire::Field<EditAgentToolCall> copilotAgentToolCallFields[] = {
    wire::field<&EditAgentToolCall::id>(u"id"),
    wire::field<&EditAgentToolCall::name>(u"name"),
    wire::field<&EditAgentToolCall::status>(u"status"),
    wire::field<&EditAgentToolCall::inputMessage>(u"inputMessage"),
    wire::field<&EditAgentToolCall::progressMessage>(u"progressMessage"),
    wire::field<&EditAgentToolCall::toolType>(u"toolType"),
    wire::field<&EditAgentToolCall::error>(u"error"),
};
// The round id is read on its own, leniently.
constexpr wire::Field<EditAgentRound> copilotAgentRoundFields[] = {
    wire::field<&EditAgentRound::reply>(u"reply"),
    wire::field<&EditAgentRound::files>(u"files"),
    wire::field<&EditAgentRound::toolCalls>(u"toolCalls"),
};
// Every member is optional, so one report may carry just a piece of the reply, just steps, or
// nothing: {} reads as a report with all four unset.
constexpr wire::Field<ConversationProgressReport> copilotReportFields[] = {
    wire::field<&ConversationProgressReport::reply>(u"reply"),
    wire::field<&ConversationProgressReport::references>(u"references"),
    wire::field<&ConversationProgressReport::steps>(u"steps"),
    wire::field<&ConversationProgressReport::editAgentRounds>(u"editAgentRounds"),
};
constexpr wire::Field<ConversationError> copilotConversationErrorFields[] = {
    wire::field<&ConversationError::code>(u"code"),
    wire::field<&ConversationError::message>(u"message"),
};
constexpr wire::Field<FollowUpSuggestion> copilotSuggestionFields[] = {
    wire::field<&FollowUpSuggestion::message>(u"message"),
    wire::field<&FollowUpSuggestion::title>(u"title"),
};
// Serves the last of the shapes that ConversationFollowUp::fromJson tries, and all writing. The
// text-only shape there names its keys by hand, so a new text field has to be added in both
// places.
constexpr wire::Field<ConversationFollowUp> copilotFollowUpFields[] = {
    wire::field<&ConversationFollowUp::message>(u"message"),
    wire::field<&ConversationFollowUp::id>(u"id"),
    wire::field<&ConversationFollowUp::type>(u"type"),
    wire::field<&ConversationFollowUp::suggestions>(u"suggestions"),
};
constexpr wire::Field<ConversationProgressEnd> copilotEndFields[] = {
    wire::field<&ConversationProgressEnd::error>(u"error"),
    wire::field<&ConversationProgressEnd::followUp>(u"followUp"),
    wire::field<&ConversationProgressEnd::title>(u"title"),
    wire::field<&ConversationProgressEnd::suggestedTitle>(u"suggestedTitle"),
};

// The keys "enum" and "default" are reserved words in C++, which is why those two members are
// named differently from their keys.
constexpr wire::Field<CopilotToolProperty> copilotToolPropertyFields[] = {
    wire::field<&CopilotToolProperty::type>(u"type"),
    wire::field<&CopilotToolProperty::description>(u"description"),
    wire::field<&CopilotToolProperty::items>(u"items"),
    wire::field<&CopilotToolProperty::enumValues>(u"enum"),
    wire::field<&CopilotToolProperty::properties>(u"properties"),
    wire::field<&CopilotToolProperty::required>(u"required"),
    wire::field<&CopilotToolProperty::defaultValue>(u"default"),
};
constexpr wire::Field<CopilotToolSchema> copilotToolSchemaFields[] = {
    wire::field<&CopilotToolSchema::type>(u"type"),
    wire::field<&CopilotToolSchema::properties>(u"properties"),
    wire::field<&CopilotToolSchema::required>(u"required", wire::orDefault),
};
constexpr wire::Field<CopilotToolConfirmation> copilotToolConfirmationFields[] = {
    wire::field<&CopilotToolConfirmation::title>(u"title"),
    wire::field<&CopilotToolConfirmation::message>(u"message"),
};
constexpr wire::Field<CopilotToolInformation> copilotToolInformationFields[] = {
    wire::field<&CopilotToolInformation::name>(u"name"),
    wire::field<&CopilotToolInformation::description>(u"description"),
    wire::field<&CopilotToolInformation::inputSchema>(u"inputSchema"),
    wire::field<&CopilotToolInformation::confirmationMessages>(u"confirmationMessages"),
};
constexpr wire::Field<RegisterToolsParams> copilotRegisterToolsFields[] = {
    wire::field<&RegisterToolsParams::tools>(u"tools"),
};
constexpr wire::Field<CopilotRegisteredTool> copilotRegisteredToolFields[] = {
    wire::field<&CopilotRegisteredTool::displayName>(u"displayName"),
    wire::field<&CopilotRegisteredTool::status>(u"status"),
    wire::field<&CopilotRegisteredTool::displayDescription>(u"displayDescription"),
};

// The name rawValue is overloaded for other enums in this namespace. This wrapper gives the table
// below one definite function whose address can be a template argument.
QString toolStatusRaw(ToolInvocationStatus s) { return rawValue(s); }

constexpr wire::Field<ToolResultContent> copilotToolContentFields[] = {
    wire::field<&ToolResultContent::value>(u"value"),
};
// The status travels as text: toolInvocationStatusFromRaw turns it into the enum on reading and
// toolStatusRaw turns it back on writing. Unlike the account statuses, this enum has no unknown
// case to fall back on.
constexpr wire::Field<ToolCallResult> copilotToolResultFields[] = {
    wire::field<&ToolCallResult::status, wire::Enum<ToolInvocationStatus, &toolInvocationStatusFromRaw, &toolStatusRaw>>(
        u"status"),
    wire::field<&ToolCallResult::content>(u"content"),
};

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<qint64> parseLenientRoundId(const QString &text)
{
    QStringView digits(text);
    // Takes off one sign at most, so "+-5" leaves "-5" and is turned down at the '-' by the loop
    // below.
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.mid(1);
    // Catches both an empty text and a lone sign.
    if (digits.isEmpty())
        return std::nullopt;
    // Checked by hand because toLongLong by itself accepts surrounding spaces. With this loop "
    // 7", "7.0" and digits of other scripts all give no id.
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // After a '+' the bare digits are parsed, otherwise the whole text with its minus. The minus
    // has to stay for the lowest value: -9223372036854775808 fits in 64 bits, but its digits alone
    // do not. A number out of range, such as 9223372036854775808, leaves ok false and gives no id.
    const qint64 value = text.startsWith(u'+') ? digits.toLongLong(&ok) : QStringView(text).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Tries a number first, then a text, so 7 and "7" both give 7. A missing key, null, a bool, a list
// or an object falls through to no id.
std::optional<qint64> readLenientRoundId(const QJsonValue &value)
{
    if (auto number = json::as<qint64>(value))
        return number;
    if (auto text = json::as<QString>(value))
        return parseLenientRoundId(*text);
    return std::nullopt;
}

} // namespace

// Defines both members for a record whose table says all there is to say. Records that need a
// check or a step of their own are written out after the list instead.
#define TANDRO_COPILOT_RECORD_JSON(Type, fields)                                                                       \
    Type Type::fromJson(const QJsonObject &object) { return wire::read(fields, object); }                             \
    QJsonObject Type::toJson() const { return wire::toJson(fields, *this); }
// For the progress records that declare fromJson alone; the macro above would define a toJson that
// their structs do not have.
#define TANDRO_COPILOT_RECORD_READ(Type, fields)                                                                       \
    Type Type::fromJson(const QJsonObject &object) { return wire::read(fields, object); }

TANDRO_COPILOT_RECORD_JSON(TurnSchema, copilotTurnSchemaFields)
TANDRO_COPILOT_RECORD_JSON(ConversationCapabilities, copilotConversationCapabilityFields)
TANDRO_COPILOT_RECORD_JSON(ConversationCreateParams, copilotCreateParamsFields)
TANDRO_COPILOT_RECORD_JSON(CopilotMessageContent, copilotMessageContentFields)
TANDRO_COPILOT_RECORD_JSON(TurnCreateParams, copilotTurnParamsFields)
TANDRO_COPILOT_RECORD_READ(ConversationProgressBegin, copilotBeginFields)
TANDRO_COPILOT_RECORD_JSON(ConversationReference, copilotReferenceFields)
TANDRO_COPILOT_RECORD_JSON(ConversationStep, copilotStepFields)
TANDRO_COPILOT_RECORD_JSON(EditAgentToolCall, copilotAgentToolCallFields)
TANDRO_COPILOT_RECORD_READ(ConversationProgressReport, copilotReportFields)
TANDRO_COPILOT_RECORD_JSON(ConversationError, copilotConversationErrorFields)
TANDRO_COPILOT_RECORD_JSON(FollowUpSuggestion, copilotSuggestionFields)
TANDRO_COPILOT_RECORD_READ(ConversationProgressEnd, copilotEndFields)
TANDRO_COPILOT_RECORD_JSON(CopilotToolProperty, copilotToolPropertyFields)
TANDRO_COPILOT_RECORD_JSON(CopilotToolSchema, copilotToolSchemaFields)
TANDRO_COPILOT_RECORD_JSON(CopilotToolConfirmation, copilotToolConfirmationFields)
TANDRO_COPILOT_RECORD_JSON(CopilotToolInformation, copilotToolInformationFields)
TANDRO_COPILOT_RECORD_JSON(CopilotRegisteredTool, copilotRegisteredToolFields)
TANDRO_COPILOT_RECORD_JSON(ToolResultContent, copilotToolContentFields)
TANDRO_COPILOT_RECORD_JSON(ToolCallResult, copilotToolResultFields)

#undef TANDRO_COPILOT_RECORD_JSON
#undef TANDRO_COPILOT_RECORD_READ

ConversationCreateResponse ConversationCreateResponse::fromJson(const QJsonValue &value)
{
    // The check must come before toObject, which turns any other value into an empty object. As
    // both ids are optional, that would pass as a response without ids instead of failing.
    if (!value.isObject())
        json::fail(QStringLiteral("The conversation result is not an object"));
    return wire::read(copilotCreateResponseFields, value.toObject());
}

QJsonObject ConversationCreateResponse::toJson() const
{
    return wire::toJson(copilotCreateResponseFields, *this);
}

EditAgentRound EditAgentRound::fromJson(const QJsonObject &object)
{
    EditAgentRound round = wire::read(copilotAgentRoundFields, object);
    // Kept out of the table so that an odd id costs only the id: {"roundId":"x","reply":"Hi"}
    // still gives a round with its reply. The other fields keep the strict rules.
    round.roundId = readLenientRoundId(object.value(QStringLiteral("roundId")));
    return round;
}

QJsonObject EditAgentRound::toJson() const
{
    QJsonObject out = wire::toJson(copilotAgentRoundFields, *this);
    // Written as a number even when it was read from a text, so "7" comes in and 7 goes out. An id
    // that could not be read is left out.
    if (roundId)
        out.insert(QStringLiteral("roundId"), *roundId);
    return out;
}

// The order of the shapes matters, since an object can fit both the text-only shape and the
// four-field one. Each shape either returns a complete follow-up or leaves the value to the next
// test.
ConversationFollowUp ConversationFollowUp::fromJson(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        bool allText = true;
        // Looks at every value, known key or not, and stops at the first that is no text. An empty
        // object passes and gives a follow-up with nothing set.
        for (auto it = object.begin(); it != object.end() && allText; ++it)
            allText = it.value().isString();
        // Suggestions stay unset here, and even a text under "suggestions" is passed over without
        // an error. One null is enough to leave this path: {"message":"Hi","id":null} is read by
        // the table at the end, where null counts as absent.
        if (allText) {
            ConversationFollowUp followUp;
            followUp.message = json::optional<QString>(object, "message");
            followUp.id = json::optional<QString>(object, "id");
            followUp.type = json::optional<QString>(object, "type");
            return followUp;
        }
    }
    if (value.isArray()) {
        // The list is all or nothing: one bad element throws and the suggestions gathered so far
        // are dropped. An array is never an object, so the caller then gets the general "followUp"
        // error below, not the one about the element.
        try {
            QList<FollowUpSuggestion> suggestions;
            for (const QJsonValue &element : value.toArray()) {
                if (!element.isObject())
                    json::fail(QStringLiteral("A follow-up suggestion is not an object"));
                suggestions.append(FollowUpSuggestion::fromJson(element.toObject()));
            }
            ConversationFollowUp followUp;
            // An empty array ends up as a list that is present but empty, which is not equal to a
            // follow-up without suggestions.
            followUp.suggestions = std::move(suggestions);
            return followUp;
        } catch (const json::JsonError &) {
            // Not the list shape: the object shape below decides.
        }
    }
    if (!value.isObject())
        json::fail(QStringLiteral("Key \"followUp\" holds neither an object nor a list of suggestions"));
    // Reached by objects with at least one value that is no text, such as
    // {"message":"Hi","suggestions":[{"message":"Why?"}]}.
    return wire::read(copilotFollowUpFields, value.toObject());
}

// Writes the object form whichever shape was read: a bare array of suggestions comes back as an
// object holding it under "suggestions".
QJsonObject ConversationFollowUp::toJson() const
{
    return wire::toJson(copilotFollowUpFields, *this);
}

QJsonObject RegisterToolsParams::toJson() const
{
    return wire::toJson(copilotRegisterToolsFields, *this);
}

// Keeps the server's order and gives an empty list for an empty array. One entry that does not
// read fails the whole answer.
QList<CopilotRegisteredTool> copilotRegisteredToolsFromJson(const QJsonValue &value)
{
    // Without this test toArray would turn any other value into an empty array, and a wrong answer
    // would look like a registration of no tools.
    if (!value.isArray())
        json::fail(QStringLiteral("The tool registration result is not an array"));
    QList<CopilotRegisteredTool> tools;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject())
            json::fail(QStringLiteral("A registered tool is not an object"));
        tools.append(CopilotRegisteredTool::fromJson(element.toObject()));
    }
    return tools;
}

QString rawValue(ToolInvocationStatus status)
{
    // There is no default label, so a compiler that warns about unhandled enum cases can point
    // here when a status is added. Cancelled leaves the switch and shares the final return.
    switch (status) {
    case ToolInvocationStatus::success: return QStringLiteral("success");
    case ToolInvocationStatus::error: return QStringLiteral("error");
    case ToolInvocationStatus::cancelled: break;
    }
    return QStringLiteral("cancelled");
}

// Compares against rawValue, so each spelling is kept in one place. The match is exact: "Success"
// gives no status. A new status must also join the list in the loop, or its own text will not read
// back.
std::optional<ToolInvocationStatus> toolInvocationStatusFromRaw(QStringView raw)
{
    for (auto s : {ToolInvocationStatus::success, ToolInvocationStatus::error, ToolInvocationStatus::cancelled}) {
        if (raw == rawValue(s))
            return s;
    }
    return std::nullopt;
}

// The array has two elements whatever the outcome. An error or a cancelled call also goes in the
// first, told apart by its status, and the second stays null.
QJsonArray toolResponseWrapper(const ToolCallResult &result)
{
    return QJsonArray{result.toJson(), QJsonValue(QJsonValue::Null)};
}

} // namespace tandro
