// The language server's answers on the Copilot account, its models and the "initialize" handshake.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// What the Copilot language server answers about the account, its models and
// its start: the sign-in and status results, the model records, and the
// "initialize" handshake. Each record reads from and writes to one JSON object;
// optional fields are left out when absent and read a missing key or null as
// absent; a required field that is missing, null or of another kind fails.
namespace tandro {

// ---- sign-in and status ------------------------------------------------------

// Read from a JSON string: an unknown text reads as unknown (a value of another
// kind fails); unknown is written as "Unknown".
enum class CopilotAccountStatus { ok, notSignedIn, maybeOK, notAuthorized, unknown };
enum class CopilotSignInInitiateStatus { promptUserDeviceFlow, alreadySignedIn, unknown };

QString rawValue(CopilotAccountStatus status);
QString rawValue(CopilotSignInInitiateStatus status);
std::optional<CopilotAccountStatus> copilotAccountStatusFromRaw(QStringView raw);
std::optional<CopilotSignInInitiateStatus> copilotSignInInitiateStatusFromRaw(QStringView raw);
// The case's own name ("notSignedIn", "maybeOK", ...), as sign-in failures name it.
QString caseName(CopilotAccountStatus status);

struct CopilotSignInInitiateResponse {
    CopilotSignInInitiateStatus status = CopilotSignInInitiateStatus::unknown;
    std::optional<QString> userCode;
    std::optional<QString> verificationUri;
    std::optional<qint64> expiresIn;
    std::optional<qint64> interval;
    std::optional<QString> user;

    static CopilotSignInInitiateResponse fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotSignInInitiateResponse &) const = default;
};

struct CopilotSignInConfirmResponse {
    CopilotAccountStatus status = CopilotAccountStatus::unknown;
    QString user;

    static CopilotSignInConfirmResponse fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct CopilotCheckStatusResponse {
    CopilotAccountStatus status = CopilotAccountStatus::unknown;
    std::optional<QString> user;

    static CopilotCheckStatusResponse fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct CopilotVersionResponse {
    QString version;

    static CopilotVersionResponse fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct QuotaDetail {
    qint64 used = 0;
    qint64 limit = 0;
    qint64 remaining = 0;
    std::optional<QString> resetAt; // "reset_at"

    static QuotaDetail fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const QuotaDetail &) const = default;
};

struct CopilotQuotaInfo {
    std::optional<QuotaDetail> chat;
    std::optional<QuotaDetail> completions;

    static CopilotQuotaInfo fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

// ---- models --------------------------------------------------------------------

struct CopilotModelSupports {
    std::optional<bool> vision;
    static CopilotModelSupports fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotModelSupports &) const = default;
};

struct CopilotModelCapabilities {
    std::optional<CopilotModelSupports> supports;
    static CopilotModelCapabilities fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotModelCapabilities &) const = default;
};

struct CopilotModelBilling {
    bool isPremium = false;
    std::optional<double> multiplier;
    static CopilotModelBilling fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotModelBilling &) const = default;
};

struct CopilotModelPolicy {
    std::optional<QString> state;
    std::optional<QString> terms;
    static CopilotModelPolicy fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotModelPolicy &) const = default;
};

// One model of "copilot/models". Models are identified by id: two models with
// the same id are equal whatever their other fields.
struct CopilotModel {
    QString id;
    QString modelFamily;
    QStringList scopes;
    bool preview = false;
    std::optional<bool> isChatFallback;
    std::optional<bool> isChatDefault;
    std::optional<CopilotModelCapabilities> capabilities;
    std::optional<CopilotModelBilling> billing;
    std::optional<CopilotModelPolicy> modelPolicy;

    QString displayName() const;
    bool isPremium() const { return billing && billing->isPremium; }
    // Offered in one of the chat scopes.
    bool supportsChat() const;

    static CopilotModel fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotModel &other) const { return id == other.id; }
};

// The answer of "copilot/models": one model that does not read fails the list.
QList<CopilotModel> copilotModelsFromJson(const QJsonValue &value);

// ---- initialize ----------------------------------------------------------------

struct CopilotInitializeParams {
    struct NameAndVersion {
        QString name;
        QString version;
        static NameAndVersion fromJson(const QJsonObject &object);
        QJsonObject toJson() const;
        bool operator==(const NameAndVersion &) const = default;
    };
    using EditorInfo = NameAndVersion;
    using EditorPluginInfo = NameAndVersion;
    using ClientInfo = NameAndVersion;

    struct InitializationOptions {
        EditorInfo editorInfo;
        EditorPluginInfo editorPluginInfo;
        static InitializationOptions fromJson(const QJsonObject &object);
        QJsonObject toJson() const;
        bool operator==(const InitializationOptions &) const = default;
    };
    struct WorkspaceFolder {
        QString uri;
        QString name;
        static WorkspaceFolder fromJson(const QJsonObject &object);
        QJsonObject toJson() const;
        bool operator==(const WorkspaceFolder &) const = default;
    };
    struct WorkspaceCapabilities {
        std::optional<bool> workspaceFolders;
        static WorkspaceCapabilities fromJson(const QJsonObject &object);
        QJsonObject toJson() const;
        bool operator==(const WorkspaceCapabilities &) const = default;
    };
    // No fields: written as {}, and any value but null reads as present.
    struct TextDocumentCapabilities {
        static TextDocumentCapabilities fromJson(const QJsonValue &) { return {}; }
        QJsonObject toJson() const { return {}; }
        bool operator==(const TextDocumentCapabilities &) const = default;
    };
    struct ClientCapabilities {
        std::optional<WorkspaceCapabilities> workspace;
        std::optional<TextDocumentCapabilities> textDocument;
        static ClientCapabilities fromJson(const QJsonObject &object);
        QJsonObject toJson() const;
        bool operator==(const ClientCapabilities &) const = default;
    };

    std::optional<qint64> processId;
    ClientCapabilities capabilities;
    ClientInfo clientInfo;
    std::optional<QString> rootUri;
    std::optional<QString> rootPath;
    InitializationOptions initializationOptions;
    std::optional<QList<WorkspaceFolder>> workspaceFolders;

    static CopilotInitializeParams fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const CopilotInitializeParams &) const = default;
};

// The result of "initialize", read leniently: any JSON object reads; a bad
// "serverInfo" reads as absent; "capabilities" is only noted as present.
struct CopilotInitializeResult {
    struct ServerCapabilities {
        bool operator==(const ServerCapabilities &) const = default;
    };
    struct ServerInfo {
        std::optional<QString> name;
        std::optional<QString> version;
        static ServerInfo fromJson(const QJsonObject &object);
        QJsonObject toJson() const;
        bool operator==(const ServerInfo &) const = default;
    };

    std::optional<ServerCapabilities> capabilities;
    std::optional<ServerInfo> serverInfo;

    // Fails for anything but an object.
    static CopilotInitializeResult fromJson(const QJsonValue &value);
    // Never writes "capabilities".
    QJsonObject toJson() const;
};

} // namespace tandro
