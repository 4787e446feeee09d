// The user's per-model switches and the default model, one row per model id.
#pragma once

#include "base/Clock.h"
#include "platform/sqlite/ModelContext.h"
#include "store/SettingsEntities.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tandro {

// The user's per-model switches and the default model, one row per model id.
// The rows belong to the store as a whole, never to a user. Every operation
// runs on the main thread and throws the store's error unchanged.
class ModelSettingsRepository {
public:
    virtual ~ModelSettingsRepository() = default;

    // The row of the model, or none.
    virtual QCoro::Task<std::optional<ModelSettingsEntity>> getModelSettings(QString modelId) = 0;
    // Every row, oldest first.
    virtual QCoro::Task<QList<ModelSettingsEntity>> getAllModelSettings() = 0;
    // The ids of the switched-off models.
    virtual QCoro::Task<QSet<QString>> getDisabledModelIds() = 0;
    // Sets the given flags (an absent flag is left alone) and stamps the row;
    // a model without a row gets one (switched on and not default unless the
    // flags say otherwise).
    virtual QCoro::Task<void> updateModelSettings(QString modelId, std::optional<bool> isEnabled,
                                                  std::optional<bool> isDefault) = 0;
    // Makes the model the one default, switching it on.
    virtual QCoro::Task<void> setDefaultModel(QString modelId) = 0;
    // Seeds an empty store with the ids, the first one default; does nothing
    // when any row exists.
    virtual QCoro::Task<void> initializeModelSettings(QList<QString> modelIds) = 0;
    // Brings the rows in line with the backend's list: missing ids get a row
    // (on, not default), rows of ids no longer listed are deleted, kept rows
    // are untouched. Saves only when something changed.
    virtual QCoro::Task<void> syncModels(QList<QString> modelIds) = 0;
};

class ModelSettingsSwiftDataRepository final : public ModelSettingsRepository {
public:
    explicit ModelSettingsSwiftDataRepository(ModelContext &context, Clock &clock = Clock::system());

    QCoro::Task<std::optional<ModelSettingsEntity>> getModelSettings(QString modelId) override;
    QCoro::Task<QList<ModelSettingsEntity>> getAllModelSettings() override;
    QCoro::Task<QSet<QString>> getDisabledModelIds() override;
    QCoro::Task<void> updateModelSettings(QString modelId, std::optional<bool> isEnabled,
                                          std::optional<bool> isDefault) override;
    QCoro::Task<void> setDefaultModel(QString modelId) override;
    QCoro::Task<void> initializeModelSettings(QList<QString> modelIds) override;
    QCoro::Task<void> syncModels(QList<QString> modelIds) override;

private:
    QList<ModelSettingsEntity> allRows();
    std::optional<ModelSettingsEntity> rowById(const QString &modelId);

    ModelContext &m_context;
    Clock &m_clock;
};

} // namespace tandro
