// The stored rows of the user's own content: custom models, memories and prompts.
#pragma once

#include "platform/sqlite/ModelSchema.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tandro {

enum class CustomModelProviderType { openRouter, custom };

QString rawValue(CustomModelProviderType type);

// A chat model the user added by hand. Its API key is not in the store: it is
// kept in the keychain under the row's id, and the row records only whether
// one was given.
struct CustomModelEntity {
    QUuid id;                              // unique
    QString name;
    QString modelId;
    QString providerTypeRaw;               // "openRouter" or "custom"
    std::optional<QString> baseURL{};
    bool hasAPIKey = false;                // a key for this model is in the keychain
    qint64 maxOutputTokens = 0;
    bool isEnabled = true;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QString> userId{};

    // New id, enabled, createdAt = updatedAt = now, no user.
    static CustomModelEntity make(const QString &name, const QString &modelId, CustomModelProviderType providerType,
                                  const std::optional<QString> &baseURL, bool hasAPIKey, qint64 maxOutputTokens,
                                  const QDateTime &now = QDateTime::currentDateTimeUtc());

    // "openRouter" exactly gives openRouter; every other text gives custom.
    CustomModelProviderType providerType() const;

    friend bool operator==(const CustomModelEntity &a, const CustomModelEntity &b) { return a.id == b.id; }
    static const persistence::Table<CustomModelEntity> &table();
};

// A note the assistant keeps about a project.
struct MemoryEntity {
    QUuid id;                              // unique
    QString title;
    QString content;
    QDateTime createdAt;
    QDateTime lastAccessedAt;              // memories are listed by it, newest first
    QString projectPath;
    std::optional<QString> userId{};
    QString tagsStorage = QStringLiteral("[]"); // JSON array of texts

    static MemoryEntity make(const QString &title, const QString &content, const QString &projectPath,
                             const std::optional<QString> &userId, const QStringList &tags,
                             const QDateTime &now = QDateTime::currentDateTimeUtc());

    // Empty, non-JSON or non-list text reads as no tags.
    QStringList tags() const;
    // Compact JSON, order and duplicates kept.
    void setTags(const QStringList &tags);

    friend bool operator==(const MemoryEntity &a, const MemoryEntity &b) { return a.id == b.id; }
    static const persistence::Table<MemoryEntity> &table();
};

// A custom instruction text, global or for one project.
struct PromptEntity {
    QUuid id;                              // unique
    QString name;
    QString content;
    QString category;
    QDateTime createdAt;
    std::optional<QDateTime> lastUsedAt{};
    qint64 usageCount = 0;
    std::optional<QString> projectPath{};
    bool isGlobal = false;
    bool isActive = true;
    std::optional<QString> userId{};

    // New id, createdAt = now, never used, active.
    static PromptEntity make(const QString &name, const QString &content, const QString &category,
                             const std::optional<QString> &projectPath, bool isGlobal,
                             const std::optional<QString> &userId,
                             const QDateTime &now = QDateTime::currentDateTimeUtc());

    friend bool operator==(const PromptEntity &a, const PromptEntity &b) { return a.id == b.id; }
    static const persistence::Table<PromptEntity> &table();
};

} // namespace tandro
