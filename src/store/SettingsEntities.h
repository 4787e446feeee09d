// The stored rows of the app-wide settings, the per-model settings and the tool switches.
#pragma once

#include "platform/sqlite/ModelSchema.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tandro {

// The application-wide settings: one row, never deleted.
struct AppSettingsEntity {
    QUuid id;                                        // unique
    QString selectedModelId;
    QString selectedModelName;
    QDateTime lastUpdated;
    bool thinkingModeEnabled = true;                 // the schema's default too
    bool automaticErrorCorrectionEnabled = false;
    bool automaticErrorCorrectionShowPreview = false;
    QString excludedTypesStorage = QStringLiteral("[]"); // JSON array of error-type texts

    // A new row: new id, lastUpdated = now, thinking on, corrections off, no excluded types.
    static AppSettingsEntity make(const QString &selectedModelId, const QString &selectedModelName,
                                  const QDateTime &now = QDateTime::currentDateTimeUtc());

    // Empty, non-JSON or non-list text reads as no types.
    QStringList excludedTypes() const;
    // Compact JSON, order and duplicates kept.
    void setExcludedTypes(const QStringList &types);

    friend bool operator==(const AppSettingsEntity &a, const AppSettingsEntity &b) { return a.id == b.id; }
    static const persistence::Table<AppSettingsEntity> &table();
};

// Whether one model is offered in the picker and whether it is the default.
struct ModelSettingsEntity {
    QString modelId;                 // unique (not per user)
    bool isEnabled = false;
    bool isDefault = false;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QString> userId{};

    static ModelSettingsEntity make(const QString &modelId, bool isEnabled, bool isDefault,
                                    const QDateTime &now = QDateTime::currentDateTimeUtc());

    friend bool operator==(const ModelSettingsEntity &a, const ModelSettingsEntity &b)
    {
        return a.modelId == b.modelId;
    }
    static const persistence::Table<ModelSettingsEntity> &table();
};

// Whether one built-in tool is offered to the model.
struct ToolSettingsEntity {
    QString toolId;                  // unique
    bool isEnabled = false;
    QDateTime lastToggled;
    QDateTime createdAt;

    static ToolSettingsEntity make(const QString &toolId, bool isEnabled,
                                   const QDateTime &now = QDateTime::currentDateTimeUtc());

    friend bool operator==(const ToolSettingsEntity &a, const ToolSettingsEntity &b) { return a.toolId == b.toolId; }
    static const persistence::Table<ToolSettingsEntity> &table();
};

} // namespace tandro
