// Small chat types: the agent and plan modes, a plan's answer, checkpoints and change details.
#pragma once

#include "model/ChangeSet.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>

namespace tandro {

// How the agent works: `agent` lets the model propose a plan for complex
// tasks, `plan` requires an approved plan before any change or tool run.
enum class ChatMode { agent, plan };

// "agent" or "plan".
QString rawValue(ChatMode mode);
// Exactly "agent" or "plan" (case-sensitive); any other text gives no mode.
std::optional<ChatMode> chatModeFromRaw(const QString &raw);

inline size_t qHash(ChatMode mode, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(mode), seed);
}

// The user's answer to a plan the agent proposed and waits on.
struct PlanApprovalResult {
    enum class Kind { approved, rejected, requestChanges };
    Kind kind = Kind::rejected;
    // requestChanges: the user's text.
    QString feedback;

    static PlanApprovalResult approved() { return {Kind::approved, {}}; }
    static PlanApprovalResult rejected() { return {Kind::rejected, {}}; }
    static PlanApprovalResult requestChanges(QString feedback) { return {Kind::requestChanges, std::move(feedback)}; }
    bool operator==(const PlanApprovalResult &) const = default;
};

// One named git checkpoint of the project. Entries are told apart by id.
struct ChatCheckpoint {
    QUuid id;
    QString name;
    QString description;
    QDateTime date;
    QString branch;
    std::optional<QString> commitHash;
    bool operator==(const ChatCheckpoint &) const = default;
};

// The change set whose details are shown, with the change to scroll to.
struct DetailChangeInfo {
    ChangeSet set;
    std::optional<QUuid> scrollToId;
    bool operator==(const DetailChangeInfo &) const = default;
};

} // namespace tandro
