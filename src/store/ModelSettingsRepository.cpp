// The per-model switch rows read, updated and stamped, kept in step with the model list, and the default.
#include "store/ModelSettingsRepository.h"

namespace tandro {

using persistence::equals;
using persistence::SortOrder;

// Keeps one settings row per model id, with an enabled flag and a default flag. Lookups go through
// allRows and rowById, and the changing methods build on them, stage their edits in the model
// context and then save. initializeModelSettings fills an empty store and syncModels later follows
// the model list, while setDefaultModel clears old defaults before it hands the chosen id to
// updateModelSettings.
ModelSettingsSwiftDataRepository::ModelSettingsSwiftDataRepository(ModelContext &context, Clock &clock)
    : m_context(context), m_clock(clock)
{
}

QList<ModelSettingsEntity> ModelSettingsSwiftDataRepository::allRows()
{
    return m_context.fetch<ModelSettingsEntity>({{}, {{"createdAt", SortOrder::forward}}, std::nullopt});
}

std::optional<ModelSettingsEntity> ModelSettingsSwiftDataRepository::rowById(const QString &modelId)
{
    const auto rows = m_context.fetch<ModelSettingsEntity>({equals("modelId", modelId), {}, std::nullopt});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

QCoro::Task<std::optional<ModelSettingsEntity>> ModelSettingsSwiftDataRepository::getModelSettings(QString modelId)
{
    std::optional<ModelSettingsEntity> row = rowById(modelId);
    co_return row;
}

QCoro::Task<QList<ModelSettingsEntity>> ModelSettingsSwiftDataRepository::getAllModelSettings()
{
    QList<ModelSettingsEntity> rows = allRows();
    co_return rows;
}

QCoro::Task<QSet<QString>> ModelSettingsSwiftDataRepository::getDisabledModelIds()
{
    // Only stored rows count, so a model without a row is not reported as disabled.
    const auto rows = m_context.fetch<ModelSettingsEntity>({equals("isEnabled", false), {}, std::nullopt});
    QSet<QString> ids;
    ids.reserve(rows.size());
    for (const auto &row : rows)
        ids.insert(row.modelId);
    co_return ids;
}

QCoro::Task<void> ModelSettingsSwiftDataRepository::updateModelSettings(QString modelId, std::optional<bool> isEnabled,
                                                                         std::optional<bool> isDefault)
{
    ModelContext::OwnChanges own(m_context);
    const QDateTime now = m_clock.now();
    if (auto row = rowById(modelId)) {
        if (isEnabled)
            row->isEnabled = *isEnabled;
        if (isDefault)
            row->isDefault = *isDefault;
        // The row is stamped even when both flags are absent or equal to the stored values.
        row->updatedAt = now;
        m_context.update(*row);
    } else {
        m_context.insert(ModelSettingsEntity::make(modelId, isEnabled.value_or(true), isDefault.value_or(false), now));
    }
    m_context.save();
    co_return;
}

QCoro::Task<void> ModelSettingsSwiftDataRepository::setDefaultModel(QString modelId)
{
    ModelContext::OwnChanges own(m_context);
    auto rows = co_await getAllModelSettings();
    const QDateTime now = m_clock.now();
    // Clears every row marked as default, not just the first, so that one default remains even if
    // several were set. Other rows keep their time stamp.
    for (auto &row : rows) {
        if (!row.isDefault)
            continue;
        row.isDefault = false;
        row.updatedAt = now;
        m_context.update(row);
    }
    // Both flags are passed explicitly, so a model that was already the default gets back the flag
    // the loop has just cleared. An id without a row gets one here.
    co_await updateModelSettings(modelId, true, true);
    m_context.save();
}

QCoro::Task<void> ModelSettingsSwiftDataRepository::initializeModelSettings(QList<QString> modelIds)
{
    ModelContext::OwnChanges own(m_context);
    const auto rows = co_await getAllModelSettings();
    // Any existing row, even for an id not in the list, stops the seeding, so the user's choices
    // are not overwritten.
    if (!rows.isEmpty())
        co_return;
    const QDateTime now = m_clock.now();
    // The store keeps one row per id: a repeated id is seeded once, at its
    // first place.
    QSet<QString> seeded;
    // Position 0 can never be a repeat, so a non-empty list always yields one default: [a, b, a]
    // gives a as default and b, two rows in all.
    for (qsizetype p = 0; p < modelIds.size(); ++p) {
        if (seeded.contains(modelIds[p]))
            continue;
        seeded.insert(modelIds[p]);
        m_context.insert(ModelSettingsEntity::make(modelIds[p], true, p == 0, now));
    }
    m_context.save();
}

QCoro::Task<void> ModelSettingsSwiftDataRepository::syncModels(QList<QString> modelIds)
{
    ModelContext::OwnChanges own(m_context);
    // This snapshot is taken before any insert; the removal loop below walks it and so sees only
    // rows that existed beforehand.
    const auto stored = co_await getAllModelSettings();
    QSet<QString> storedIds;
    storedIds.reserve(stored.size());
    for (const auto &row : stored)
        storedIds.insert(row.modelId);

    const QDateTime now = m_clock.now();
    int changed = 0;
    QSet<QString> added;
    for (const QString &id : std::as_const(modelIds)) {
        // The second test catches an id repeated within the list, which the snapshot cannot show.
        if (storedIds.contains(id) || added.contains(id))
            continue;
        added.insert(id);
        m_context.insert(ModelSettingsEntity::make(id, true, false, now));
        ++changed;
    }

    // With a and b stored and the list [b, c, c], c is inserted once, a is removed and b is
    // untouched, so changed is 2. An empty list removes every row.
    const QSet<QString> wanted(modelIds.cbegin(), modelIds.cend());
    for (const auto &row : stored) {
        if (wanted.contains(row.modelId))
            continue;
        // No new default is chosen when the removed row was the default one.
        m_context.remove(row);
        ++changed;
    }

    if (changed > 0)
        m_context.save();
}

} // namespace tandro
