// What a Copilot conversation exchanges with the server: turns, streamed progress, tools and their replies.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What a Copilot conversation exchanges with the language server: opening a
// conversation or a turn, the progress values that stream its answer, the tool
// registration, and the replies to the server's tool invocations. Same JSON
// rules as the account records.
namespace tandro {

// ---- conversation requests --------------------------------------------------------

struct TurnSchema {
    QString request;
    static TurnSchema fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const TurnSchema &) const = default;
};

struct ConversationCapabilities {
    bool allSkills = false;
    QStringList skills;
    static ConversationCapabilities fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const ConversationCapabilities &) const = default;
};

struct ConversationCreateParams {
    QString workDoneToken;
    QList<TurnSchema> turns;
    ConversationCapabilities capabilities;
    bool computeSuggestions = false;
    QString source;
    std::optional<QString> model;
    std::optional<QString> workspaceFolder;
    std::optional<QString> userLanguage;
    std::optional<QString> chatMode;
    std::optional<bool> needToolCallConfirmation;

    static ConversationCreateParams fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const ConversationCreateParams &) const = default;
};

struct CopilotMessageContent {
    QString type;
    QString content;
    static CopilotMessageContent fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotMessageContent &) const = default;
};

struct TurnCreateParams {
    QString workDoneToken;
    QString conversationId;
    CopilotMessageContent message;
    std::optional<QString> model;
    std::optional<QString> workspaceFolder;

    static TurnCreateParams fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const TurnCreateParams &) const = default;
};

// The result of "conversation/create" and "conversation/turn".
struct ConversationCreateResponse {
    std::optional<QString> conversationId;
    std::optional<QString> turnId;
    // Fails for anything but an object.
    static ConversationCreateResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

// ---- progress ----------------------------------------------------------------------

struct ConversationProgressBegin {
    QString conversationId;
    QString turnId;
    std::optional<QString> parentTurnId;
    static ConversationProgressBegin fromJson(const QJsonObject &object);
};

struct ConversationReference {
    std::optional<QString> uri;
    std::optional<QString> kind;
    static ConversationReference fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct ConversationStep {
    std::optional<QString> id;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> status;
    static ConversationStep fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct EditAgentToolCall {
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> status;
    std::optional<QString> inputMessage;
    std::optional<QString> progressMessage;
    std::optional<QString> toolType;
    std::optional<QString> error;
    static EditAgentToolCall fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct EditAgentRound {
    // Read leniently: a number, or a text of a decimal integer; anything else
    // (never an error) gives no id.
    std::optional<qint64> roundId;
    std::optional<QString> reply;
    std::optional<QStringList> files;
    std::optional<QList<EditAgentToolCall>> toolCalls;
    static EditAgentRound fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct ConversationProgressReport {
    std::optional<QString> reply;
    std::optional<QList<ConversationReference>> references;
    std::optional<QList<ConversationStep>> steps;
    std::optional<QList<EditAgentRound>> editAgentRounds;
    static ConversationProgressReport fromJson(const QJsonObject &object);
};

struct ConversationError {
    std::optional<qint64> code;
    std::optional<QString> message;
    static ConversationError fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct FollowUpSuggestion {
    QString message;
    std::optional<QString> title;
    static FollowUpSuggestion fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const FollowUpSuggestion &) const = default;
};

// Read from one of three shapes, first match wins: an object of texts; an array
// of suggestions; an object of the four fields.
struct ConversationFollowUp {
    std::optional<QString> message;
    std::optional<QString> id;
    std::optional<QString> type;
    std::optional<QList<FollowUpSuggestion>> suggestions;
    static ConversationFollowUp fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const ConversationFollowUp &) const = default;
};

struct ConversationProgressEnd {
    std::optional<ConversationError> error;
    std::optional<ConversationFollowUp> followUp;
    std::optional<QString> title;
    std::optional<QString> suggestedTitle;
    static ConversationProgressEnd fromJson(const QJsonObject &object);
};

// ---- tool registration ---------------------------------------------------------------

// One input parameter. The server checks "type" and "description" of each
// top-level parameter; what an array's elements or an object's members are
// travels whole in "items" and "properties", as the model needs it.
struct CopilotToolProperty {
    QString type;
    QString description;
    std::optional<QJsonObject> items;
    std::optional<QStringList> enumValues; // "enum"
    std::optional<QJsonObject> properties;
    std::optional<QStringList> required;
    std::optional<QJsonValue> defaultValue; // "default"
    static CopilotToolProperty fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotToolProperty &) const = default;
};

struct CopilotToolSchema {
    QString type;
    QMap<QString, CopilotToolProperty> properties;
    // Always sent, empty when nothing is required: the server refuses the
    // whole registration when any tool's schema has no "required" list.
    QStringList required;
    static CopilotToolSchema fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotToolSchema &) const = default;
};

struct CopilotToolConfirmation {
    QString title;
    QString message;
    static CopilotToolConfirmation fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotToolConfirmation &) const = default;
};

struct CopilotToolInformation {
    QString name;
    QString description;
    CopilotToolSchema inputSchema;
    std::optional<CopilotToolConfirmation> confirmationMessages;
    static CopilotToolInformation fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotToolInformation &) const = default;
};

struct RegisterToolsParams {
    QList<CopilotToolInformation> tools;
    QJsonObject toJson() const;
};

struct CopilotRegisteredTool {
    QString displayName;
    QString status;
    std::optional<QString> displayDescription;
    static CopilotRegisteredTool fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

QList<CopilotRegisteredTool> copilotRegisteredToolsFromJson(const QJsonValue &value);

// ---- replies to tool invocations ---------------------------------------------------

enum class ToolInvocationStatus { success, error, cancelled };
QString rawValue(ToolInvocationStatus status);
std::optional<ToolInvocationStatus> toolInvocationStatusFromRaw(QStringView raw);

struct ToolResultContent {
    QString value;
    static ToolResultContent fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const ToolResultContent &) const = default;
};

struct ToolCallResult {
    ToolInvocationStatus status = ToolInvocationStatus::success;
    QList<ToolResultContent> content;
    static ToolCallResult fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const ToolCallResult &) const = default;
};

// The result of a tool invocation goes back as [result, null].
QJsonArray toolResponseWrapper(const ToolCallResult &result);

} // namespace tandro
