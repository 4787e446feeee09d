// The tables and first values of the app settings, model settings and tool settings rows.
#include "store/SettingsEntities.h"

#include "store/EntityJson.h"

namespace tandro {

using persistence::column;

// Builds new settings rows in memory and describes how each row type maps to its table. The make()
// functions only fill a struct from the given time and values, so a row reaches the store when a
// caller inserts it. Each table() pairs column names with struct members and names the identifying
// column. The excluded error types are held as JSON text in one column and converted on each read
// and write.
AppSettingsEntity AppSettingsEntity::make(const QString &modelId, const QString &modelName, const QDateTime &now)
{
    AppSettingsEntity e;
    e.id = QUuid::createUuid();
    e.selectedModelId = modelId;
    e.selectedModelName = modelName;
    e.lastUpdated = now;
    e.excludedTypesStorage = QStringLiteral("[]");
    e.setExcludedTypes({});
    return e;
}

QStringList AppSettingsEntity::excludedTypes() const
{
    if (excludedTypesStorage.isEmpty())
        return {};
    // Text that cannot be decoded as a string list gives an empty list, so a reader can't tell it
    // from a row with no exclusions.
    return entityJson::decodeStringList(excludedTypesStorage.toUtf8()).value_or(QStringList());
}

void AppSettingsEntity::setExcludedTypes(const QStringList &types)
{
    excludedTypesStorage = QString::fromUtf8(entityJson::encodeStringList(types));
}

const persistence::Table<AppSettingsEntity> &AppSettingsEntity::table()
{
    using E = AppSettingsEntity;
    // Built on the first call and shared afterwards. The names and their order must match the
    // CREATE TABLE statement for this entity in the store schema, so a new field needs a change in
    // both places.
    static const persistence::Table<E> t(
        "AppSettingsEntity",
        {column("id", &E::id), column("selectedModelId", &E::selectedModelId),
         column("selectedModelName", &E::selectedModelName), column("lastUpdated", &E::lastUpdated),
         column("thinkingModeEnabled", &E::thinkingModeEnabled),
         column("automaticErrorCorrectionEnabled", &E::automaticErrorCorrectionEnabled),
         column("automaticErrorCorrectionShowPreview", &E::automaticErrorCorrectionShowPreview),
         column("excludedTypesStorage", &E::excludedTypesStorage)},
        {"id"});
    return t;
}

ModelSettingsEntity ModelSettingsEntity::make(const QString &modelId, bool isEnabled, bool isDefault,
                                              const QDateTime &now)
{
    // Designated initializers must follow the order in which the struct declares its members. Both
    // times start equal, so updatedAt is never empty in a new row.
    return {.modelId = modelId, .isEnabled = isEnabled, .isDefault = isDefault, .createdAt = now, .updatedAt = now,
            .userId = std::nullopt};
}

const persistence::Table<ModelSettingsEntity> &ModelSettingsEntity::table()
{
    using E = ModelSettingsEntity;
    // Only modelId identifies a row; userId is an ordinary column, so two users cannot each have a
    // row for the same model.
    static const persistence::Table<E> t("ModelSettingsEntity",
                                         {column("modelId", &E::modelId), column("isEnabled", &E::isEnabled),
                                          column("isDefault", &E::isDefault), column("createdAt", &E::createdAt),
                                          column("updatedAt", &E::updatedAt), column("userId", &E::userId)},
                                         {"modelId"});
    return t;
}

ToolSettingsEntity ToolSettingsEntity::make(const QString &toolId, bool isEnabled, const QDateTime &now)
{
    // lastToggled starts at the creation time although nothing has been toggled yet.
    return {.toolId = toolId, .isEnabled = isEnabled, .lastToggled = now, .createdAt = now};
}

const persistence::Table<ToolSettingsEntity> &ToolSettingsEntity::table()
{
    using E = ToolSettingsEntity;
    static const persistence::Table<E> t("ToolSettingsEntity",
                                         {column("toolId", &E::toolId), column("isEnabled", &E::isEnabled),
                                          column("lastToggled", &E::lastToggled), column("createdAt", &E::createdAt)},
                                         {"toolId"});
    return t;
}

} // namespace tandro
