// The tables and making of custom model, memory and prompt rows.
#include "store/UserContentEntities.h"

#include "store/EntityJson.h"

namespace tandro {

using persistence::column;

// Builds new rows for custom models, memories and prompts, converts the provider type and the tags
// between stored text and typed values, and lists the members that make up each table. The make
// functions only fill a fresh value and return it; putting it in the store is the caller's work.
// Reading is lenient: an unknown provider text counts as custom, and tags that cannot be decoded
// count as none.
QString rawValue(CustomModelProviderType type)
{
    switch (type) {
    case CustomModelProviderType::openRouter:
        return QStringLiteral("openRouter");
    case CustomModelProviderType::custom:
        break;
    }
    // Stands after the switch so that custom and a value outside the enum both end here and every
    // path returns.
    return QStringLiteral("custom");
}

// The id is created here, so a caller that files the API key under it can do so only once this has
// returned. hasAPIKey is stored as passed.
CustomModelEntity CustomModelEntity::make(const QString &name, const QString &modelId,
                                          CustomModelProviderType providerType, const std::optional<QString> &baseURL,
                                          bool hasAPIKey, qint64 maxOutputTokens, const QDateTime &now)
{
    CustomModelEntity e;
    e.id = QUuid::createUuid();
    e.name = name;
    e.modelId = modelId;
    e.providerTypeRaw = rawValue(providerType);
    e.baseURL = baseURL;
    e.hasAPIKey = hasAPIKey;
    e.maxOutputTokens = maxOutputTokens;
    e.isEnabled = true;
    e.createdAt = now;
    e.updatedAt = now;
    e.userId = std::nullopt;
    return e;
}

CustomModelProviderType CustomModelEntity::providerType() const
{
    // The comparison is case-sensitive: "OpenRouter" reads as custom. The raw text itself is left
    // as it was.
    return providerTypeRaw == QLatin1String("openRouter") ? CustomModelProviderType::openRouter
                                                          : CustomModelProviderType::custom;
}

const persistence::Table<CustomModelEntity> &CustomModelEntity::table()
{
    using E = CustomModelEntity;
    // Built on the first call and shared by later ones. A new member of the struct needs its own
    // column entry here as well.
    static const persistence::Table<E> t(
        "CustomModelEntity",
        {column("id", &E::id), column("name", &E::name), column("modelId", &E::modelId),
         column("providerTypeRaw", &E::providerTypeRaw), column("baseURL", &E::baseURL),
         column("hasAPIKey", &E::hasAPIKey), column("maxOutputTokens", &E::maxOutputTokens),
         column("isEnabled", &E::isEnabled), column("createdAt", &E::createdAt), column("updatedAt", &E::updatedAt),
         column("userId", &E::userId)},
        {"id"});
    return t;
}

MemoryEntity MemoryEntity::make(const QString &title, const QString &content, const QString &projectPath,
                                const std::optional<QString> &userId, const QStringList &tags, const QDateTime &now)
{
    MemoryEntity e;
    e.id = QUuid::createUuid();
    e.title = title;
    e.content = content;
    e.createdAt = now;
    // A new memory counts as just accessed, so it starts at the top of a list sorted newest first
    // by this time.
    e.lastAccessedAt = now;
    e.projectPath = projectPath;
    e.userId = userId;
    e.tagsStorage = QStringLiteral("[]");
    // Goes through the same encoder as later tag changes and replaces the empty list set above.
    e.setTags(tags);
    return e;
}

QStringList MemoryEntity::tags() const
{
    if (tagsStorage.isEmpty())
        return {};
    // A failed decode gives an empty optional, which becomes an empty list; tagsStorage keeps its
    // text until setTags overwrites it.
    return entityJson::decodeStringList(tagsStorage.toUtf8()).value_or(QStringList());
}

void MemoryEntity::setTags(const QStringList &newTags)
{
    tagsStorage = QString::fromUtf8(entityJson::encodeStringList(newTags));
}

const persistence::Table<MemoryEntity> &MemoryEntity::table()
{
    using E = MemoryEntity;
    // Tags have no table of their own: the whole list travels in the single tagsStorage column.
    static const persistence::Table<E> t(
        "MemoryEntity",
        {column("id", &E::id), column("title", &E::title), column("content", &E::content),
         column("createdAt", &E::createdAt), column("lastAccessedAt", &E::lastAccessedAt),
         column("projectPath", &E::projectPath), column("userId", &E::userId), column("tagsStorage", &E::tagsStorage)},
        {"id"});
    return t;
}

// isGlobal and projectPath are stored as passed and neither is derived from the other, so the
// caller must give a pair that fits together.
PromptEntity PromptEntity::make(const QString &name, const QString &content, const QString &category,
                                const std::optional<QString> &projectPath, bool isGlobal,
                                const std::optional<QString> &userId, const QDateTime &now)
{
    PromptEntity e;
    e.id = QUuid::createUuid();
    e.name = name;
    e.content = content;
    e.category = category;
    e.createdAt = now;
    e.lastUsedAt = std::nullopt;
    e.usageCount = 0;
    e.projectPath = projectPath;
    e.isGlobal = isGlobal;
    e.isActive = true;
    e.userId = userId;
    return e;
}

const persistence::Table<PromptEntity> &PromptEntity::table()
{
    using E = PromptEntity;
    // lastUsedAt, projectPath and userId are optional members, so their columns must be able to
    // hold no value.
    static const persistence::Table<E> t(
        "PromptEntity",
        {column("id", &E::id), column("name", &E::name), column("content", &E::content),
         column("category", &E::category), column("createdAt", &E::createdAt), column("lastUsedAt", &E::lastUsedAt),
         column("usageCount", &E::usageCount), column("projectPath", &E::projectPath),
         column("isGlobal", &E::isGlobal), column("isActive", &E::isActive), column("userId", &E::userId)},
        {"id"});
    return t;
}

} // namespace tandro
