// Reading and writing the Copilot account, model and handshake records, unknown statuses read leniently.
#include "copilot/CopilotAccountRecords.h"

#include "base/Json.h"
#include "store/ModelCatalogue.h"
#include "wire/WireRecord.h"

#include <QJsonArray>

namespace tandro {

namespace {

// A status read from any JSON string: texts that name no case read as unknown.
template <class E, std::optional<E> (*FromRaw)(QStringView), QString (*Raw)(E)>
struct LenientCopilotStatus {
    using Value = E;
    using Json = QString;
    // Never fails on an unfamiliar text: the raw function's nullopt becomes the unknown case, so a
    // status a newer server invents doesn't cost the rest of the record. The second parameter is
    // part of the codec's read signature and isn't used here.
    static E read(const QString &raw, const QString &) { return FromRaw(raw).value_or(E::unknown); }
    // Writing is lossy for unfamiliar statuses. A text such as "Blocked" reads as unknown and is
    // written back as "Unknown"; the received text is not kept anywhere.
    static QJsonValue toJson(E value) { return Raw(value); }
};

// rawValue is overloaded for both status types; this wrapper and the next give each codec a
// function with a single signature to take as its template argument.
QString accountStatusRaw(CopilotAccountStatus s) { return rawValue(s); }
QString initiateStatusRaw(CopilotSignInInitiateStatus s) { return rawValue(s); }

using AccountStatusCodec =
    LenientCopilotStatus<CopilotAccountStatus, &copilotAccountStatusFromRaw, &accountStatusRaw>;
using InitiateStatusCodec =
    LenientCopilotStatus<CopilotSignInInitiateStatus, &copilotSignInInitiateStatusFromRaw, &initiateStatusRaw>;

// Each table pairs a record's members with their JSON keys, and the macro further down uses the
// same table for reading and writing. The u"..." texts are the wire contract, so a member can be
// renamed freely but a key can't. Only status names its codec here; the other fields take the
// default of wire::field.
constexpr wire::Field<CopilotSignInInitiateResponse> copilotInitiateFields[] = {
    wire::field<&CopilotSignInInitiateResponse::status, InitiateStatusCodec>(u"status"),
    wire::field<&CopilotSignInInitiateResponse::userCode>(u"userCode"),
    wire::field<&CopilotSignInInitiateResponse::verificationUri>(u"verificationUri"),
    wire::field<&CopilotSignInInitiateResponse::expiresIn>(u"expiresIn"),
    wire::field<&CopilotSignInInitiateResponse::interval>(u"interval"),
    wire::field<&CopilotSignInInitiateResponse::user>(u"user"),
};
// Shares its status codec with the check-status table below, so a confirmed sign-in and a later
// status check understand exactly the same account statuses.
constexpr wire::Field<CopilotSignInConfirmResponse> copilotConfirmFields[] = {
    wire::field<&CopilotSignInConfirmResponse::status, AccountStatusCodec>(u"status"),
    wire::field<&CopilotSignInConfirmResponse::user>(u"user"),
};
constexpr wire::Field<CopilotCheckStatusResponse> copilotCheckStatusFields[] = {
    wire::field<&CopilotCheckStatusResponse::status, AccountStatusCodec>(u"status"),
    wire::field<&CopilotCheckStatusResponse::user>(u"user"),
};
constexpr wire::Field<CopilotVersionResponse> copilotVersionFields[] = {
    wire::field<&CopilotVersionResponse::version>(u"version"),
};
// The key reset_at is in snake case, unlike the camel-case keys around it; spelling it like the
// member resetAt would miss the value.
constexpr wire::Field<QuotaDetail> copilotQuotaDetailFields[] = {
    wire::field<&QuotaDetail::used>(u"used"),
    wire::field<&QuotaDetail::limit>(u"limit"),
    wire::field<&QuotaDetail::remaining>(u"remaining"),
    wire::field<&QuotaDetail::resetAt>(u"reset_at"),
};
constexpr wire::Field<CopilotQuotaInfo> copilotQuotaFields[] = {
    wire::field<&CopilotQuotaInfo::chat>(u"chat"),
    wire::field<&CopilotQuotaInfo::completions>(u"completions"),
};

constexpr wire::Field<CopilotModelSupports> copilotSupportsFields[] = {
    wire::field<&CopilotModelSupports::vision>(u"vision"),
};
constexpr wire::Field<CopilotModelCapabilities> copilotCapabilitiesFields[] = {
    wire::field<&CopilotModelCapabilities::supports>(u"supports"),
};
constexpr wire::Field<CopilotModelBilling> copilotBillingFields[] = {
    wire::field<&CopilotModelBilling::isPremium>(u"isPremium"),
    wire::field<&CopilotModelBilling::multiplier>(u"multiplier"),
};
constexpr wire::Field<CopilotModelPolicy> copilotPolicyFields[] = {
    wire::field<&CopilotModelPolicy::state>(u"state"),
    wire::field<&CopilotModelPolicy::terms>(u"terms"),
};
// Two of these members feed the methods below: modelFamily gives displayName() its input, and
// scopes decides supportsChat().
constexpr wire::Field<CopilotModel> copilotModelFields[] = {
    wire::field<&CopilotModel::id>(u"id"),
    wire::field<&CopilotModel::modelFamily>(u"modelFamily"),
    wire::field<&CopilotModel::scopes>(u"scopes"),
    wire::field<&CopilotModel::preview>(u"preview"),
    wire::field<&CopilotModel::isChatFallback>(u"isChatFallback"),
    wire::field<&CopilotModel::isChatDefault>(u"isChatDefault"),
    wire::field<&CopilotModel::capabilities>(u"capabilities"),
    wire::field<&CopilotModel::billing>(u"billing"),
    wire::field<&CopilotModel::modelPolicy>(u"modelPolicy"),
};

using InitParams = CopilotInitializeParams;
// The initialize parameters are nested records, and each nested type has a table of its own, as
// well as its own line in the macro list below. A new nested type needs both.
constexpr wire::Field<InitParams::NameAndVersion> copilotNameVersionFields[] = {
    wire::field<&InitParams::NameAndVersion::name>(u"name"),
    wire::field<&InitParams::NameAndVersion::version>(u"version"),
};
constexpr wire::Field<InitParams::InitializationOptions> copilotInitOptionsFields[] = {
    wire::field<&InitParams::InitializationOptions::editorInfo>(u"editorInfo"),
    wire::field<&InitParams::InitializationOptions::editorPluginInfo>(u"editorPluginInfo"),
};
constexpr wire::Field<InitParams::WorkspaceFolder> copilotWorkspaceFolderFields[] = {
    wire::field<&InitParams::WorkspaceFolder::uri>(u"uri"),
    wire::field<&InitParams::WorkspaceFolder::name>(u"name"),
};
constexpr wire::Field<InitParams::WorkspaceCapabilities> copilotWorkspaceCapabilityFields[] = {
    wire::field<&InitParams::WorkspaceCapabilities::workspaceFolders>(u"workspaceFolders"),
};
constexpr wire::Field<InitParams::ClientCapabilities> copilotClientCapabilityFields[] = {
    wire::field<&InitParams::ClientCapabilities::workspace>(u"workspace"),
    wire::field<&InitParams::ClientCapabilities::textDocument>(u"textDocument"),
};
constexpr wire::Field<InitParams> copilotInitParamsFields[] = {
    wire::field<&InitParams::processId>(u"processId"),
    wire::field<&InitParams::capabilities>(u"capabilities"),
    wire::field<&InitParams::clientInfo>(u"clientInfo"),
    wire::field<&InitParams::rootUri>(u"rootUri"),
    wire::field<&InitParams::rootPath>(u"rootPath"),
    wire::field<&InitParams::initializationOptions>(u"initializationOptions"),
    wire::field<&InitParams::workspaceFolders>(u"workspaceFolders"),
};
constexpr wire::Field<CopilotInitializeResult::ServerInfo> copilotServerInfoFields[] = {
    wire::field<&CopilotInitializeResult::ServerInfo::name>(u"name"),
    wire::field<&CopilotInitializeResult::ServerInfo::version>(u"version"),
};

} // namespace

// The wire spelling of the status, used for writing and, through copilotAccountStatusFromRaw(),
// for recognising it when read. Changing a text here therefore changes both directions at once.
QString rawValue(CopilotAccountStatus status)
{
    switch (status) {
    case CopilotAccountStatus::ok: return QStringLiteral("OK");
    case CopilotAccountStatus::notSignedIn: return QStringLiteral("NotSignedIn");
    case CopilotAccountStatus::maybeOK: return QStringLiteral("MaybeOK");
    case CopilotAccountStatus::notAuthorized: return QStringLiteral("NotAuthorized");
    // Leaves the switch for the shared return below, which also catches a value outside the
    // enumeration. With no default label, a compiler can warn when a new case isn't handled.
    case CopilotAccountStatus::unknown: break;
    }
    return QStringLiteral("Unknown");
}

QString rawValue(CopilotSignInInitiateStatus status)
{
    switch (status) {
    case CopilotSignInInitiateStatus::promptUserDeviceFlow: return QStringLiteral("PromptUserDeviceFlow");
    case CopilotSignInInitiateStatus::alreadySignedIn: return QStringLiteral("AlreadySignedIn");
    case CopilotSignInInitiateStatus::unknown: break;
    }
    return QStringLiteral("Unknown");
}

// The inverse of rawValue(), found by trying each status in turn instead of keeping a second table
// of texts. The list is written by hand: a status added to the enumeration but not here would be
// written correctly yet come back as nullopt, which the codec turns into unknown.
std::optional<CopilotAccountStatus> copilotAccountStatusFromRaw(QStringView raw)
{
    for (auto s : {CopilotAccountStatus::ok, CopilotAccountStatus::notSignedIn, CopilotAccountStatus::maybeOK,
                   CopilotAccountStatus::notAuthorized, CopilotAccountStatus::unknown}) {
        // An exact, case-sensitive comparison: "OK" gives ok, while "ok" matches nothing.
        if (raw == rawValue(s))
            return s;
    }
    // Distinct from the unknown case, which is returned only for the literal text "Unknown".
    // Callers that want the two treated alike do as the codec does, with value_or().
    return std::nullopt;
}

// Works like the account status lookup above, and its list needs the same care when a case is
// added.
std::optional<CopilotSignInInitiateStatus> copilotSignInInitiateStatusFromRaw(QStringView raw)
{
    for (auto s : {CopilotSignInInitiateStatus::promptUserDeviceFlow, CopilotSignInInitiateStatus::alreadySignedIn,
                   CopilotSignInInitiateStatus::unknown}) {
        if (raw == rawValue(s))
            return s;
    }
    return std::nullopt;
}

// The enumerator's own spelling, not the wire's: maybeOK here is "MaybeOK" in rawValue(). The
// results don't read back through copilotAccountStatusFromRaw(), where "notSignedIn" gives
// nullopt.
QString caseName(CopilotAccountStatus status)
{
    switch (status) {
    case CopilotAccountStatus::ok: return QStringLiteral("ok");
    case CopilotAccountStatus::notSignedIn: return QStringLiteral("notSignedIn");
    case CopilotAccountStatus::maybeOK: return QStringLiteral("maybeOK");
    case CopilotAccountStatus::notAuthorized: return QStringLiteral("notAuthorized");
    case CopilotAccountStatus::unknown: break;
    }
    return QStringLiteral("unknown");
}

// Defines a record's fromJson() and toJson() from one table, so a field added to the table is read
// and written together and the two can't drift apart.
#define TANDRO_COPILOT_RECORD_JSON(Type, fields)                                                                       \
    Type Type::fromJson(const QJsonObject &object) { return wire::read(fields, object); }                             \
    QJsonObject Type::toJson() const { return wire::toJson(fields, *this); }

// CopilotInitializeResult itself is missing from this list because its two conversions are written
// by hand at the end; only its ServerInfo goes through a table.
TANDRO_COPILOT_RECORD_JSON(CopilotSignInInitiateResponse, copilotInitiateFields)
TANDRO_COPILOT_RECORD_JSON(CopilotSignInConfirmResponse, copilotConfirmFields)
TANDRO_COPILOT_RECORD_JSON(CopilotCheckStatusResponse, copilotCheckStatusFields)
TANDRO_COPILOT_RECORD_JSON(CopilotVersionResponse, copilotVersionFields)
TANDRO_COPILOT_RECORD_JSON(QuotaDetail, copilotQuotaDetailFields)
TANDRO_COPILOT_RECORD_JSON(CopilotQuotaInfo, copilotQuotaFields)
TANDRO_COPILOT_RECORD_JSON(CopilotModelSupports, copilotSupportsFields)
TANDRO_COPILOT_RECORD_JSON(CopilotModelCapabilities, copilotCapabilitiesFields)
TANDRO_COPILOT_RECORD_JSON(CopilotModelBilling, copilotBillingFields)
TANDRO_COPILOT_RECORD_JSON(CopilotModelPolicy, copilotPolicyFields)
TANDRO_COPILOT_RECORD_JSON(CopilotModel, copilotModelFields)
TANDRO_COPILOT_RECORD_JSON(InitParams::NameAndVersion, copilotNameVersionFields)
TANDRO_COPILOT_RECORD_JSON(InitParams::InitializationOptions, copilotInitOptionsFields)
TANDRO_COPILOT_RECORD_JSON(InitParams::WorkspaceFolder, copilotWorkspaceFolderFields)
TANDRO_COPILOT_RECORD_JSON(InitParams::WorkspaceCapabilities, copilotWorkspaceCapabilityFields)
TANDRO_COPILOT_RECORD_JSON(InitParams::ClientCapabilities, copilotClientCapabilityFields)
TANDRO_COPILOT_RECORD_JSON(InitParams, copilotInitParamsFields)
TANDRO_COPILOT_RECORD_JSON(CopilotInitializeResult::ServerInfo, copilotServerInfoFields)

#undef TANDRO_COPILOT_RECORD_JSON

QString CopilotModel::displayName() const
{
    // Looked up by model family, not by id, so models of the same family get the same name.
    return modelCatalogue::copilotDisplayName(modelFamily);
}

// One matching scope is enough; a model with no scopes doesn't support chat.
bool CopilotModel::supportsChat() const
{
    // Built once, on the first call. Scopes are compared whole and case-sensitively, so
    // "chat-panel" counts but a longer text merely containing "chat" doesn't.
    static const QStringList chatScopes = {QStringLiteral("chat-panel"), QStringLiteral("chat"),
                                           QStringLiteral("copilot-chat"), QStringLiteral("agent-panel"),
                                           QStringLiteral("panel")};
    for (const QString &scope : scopes) {
        if (chatScopes.contains(scope))
            return true;
    }
    return false;
}

QList<CopilotModel> copilotModelsFromJson(const QJsonValue &value)
{
    // Checked explicitly because toArray() on any other value gives an empty array, which would
    // make a malformed reply look like an account without models.
    if (!value.isArray())
        json::fail(QStringLiteral("The model list is not an array"));
    QList<CopilotModel> models;
    for (const QJsonValue &element : value.toArray()) {
        // The same trap for one element: toObject() on a non-object gives an empty object, which
        // would reach the model's reader as if it had been sent.
        if (!element.isObject())
            json::fail(QStringLiteral("A model is not an object"));
        models.append(CopilotModel::fromJson(element.toObject()));
    }
    return models;
}

CopilotInitializeResult CopilotInitializeResult::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        json::fail(QStringLiteral("The initialize result is not an object"));
    const QJsonObject object = value.toObject();
    CopilotInitializeResult result;
    // Only the key's presence is recorded, so even a null value sets capabilities; nothing inside
    // it is read.
    if (object.contains(QStringLiteral("capabilities")))
        result.capabilities = ServerCapabilities{};
    // A missing key gives an undefined value, which fails isObject() just as null or a string
    // does; serverInfo then stays empty without an error.
    const QJsonValue info = object.value(QStringLiteral("serverInfo"));
    if (info.isObject()) {
        try {
            // The assignment happens only once fromJson() has returned, so a JsonError leaves
            // serverInfo empty, not half filled. Other exceptions pass through.
            result.serverInfo = ServerInfo::fromJson(info.toObject());
        } catch (const json::JsonError &) {
            // A server information we cannot read is left out; it is informative only.
        }
    }
    return result;
}

// Writes the server information alone. Capabilities are not part of the output, so a result read
// back from it has none.
QJsonObject CopilotInitializeResult::toJson() const
{
    QJsonObject out;
    // Without server information the key is left out, not written as null, and the object is
    // empty.
    if (serverInfo)
        out.insert(QStringLiteral("serverInfo"), serverInfo->toJson());
    return out;
}

} // namespace tandro
