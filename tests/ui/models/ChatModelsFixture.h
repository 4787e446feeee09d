// The chat models page's services: a model list the test sets and a real settings store that can fail.
#pragma once

// The chat models page's services: the backend's model list as the test sets
// it, and the real model-settings repository in a temporary store that can be
// told to fail.

#include "base/Error.h"
#include "store/AppConfigRepository.h"
#include "store/ModelSettingsRepository.h"
#include "support/StoreFolderFixture.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

namespace tandro::test {

class ChatModelsTestError : public Error {
public:
    using Error::Error;
};

// The configuration the test gives, or its failure.
class ChatModelsAppConfigRepository final : public AppConfigRepository {
public:
    QCoro::Task<AppConfigResponse> getAppConfig(bool) override
    {
        if (failure)
            throw ChatModelsTestError(*failure);
        AppConfigResponse copy = config;
        co_return copy;
    }
    QCoro::Task<void> invalidateCache() override { co_return; }

    void setModels(const QStringList &ids)
    {
        config.models.clear();
        for (const QString &id : ids)
            config.models.append({id, id.toUpper(), std::nullopt});
    }

    AppConfigResponse config;
    std::optional<QString> failure;
};

// The real repository; the operations named in failing throw instead, and
// every write is recorded in order ("default:<id>", "update:<id>:<on>").
class FailingModelSettingsRepository final : public ModelSettingsRepository {
public:
    explicit FailingModelSettingsRepository(ModelContext &context) : m_real(context) {}

    QCoro::Task<std::optional<ModelSettingsEntity>> getModelSettings(QString modelId) override
    {
        return m_real.getModelSettings(modelId);
    }
    QCoro::Task<QList<ModelSettingsEntity>> getAllModelSettings() override
    {
        check(QStringLiteral("all"));
        return m_real.getAllModelSettings();
    }
    QCoro::Task<QSet<QString>> getDisabledModelIds() override { return m_real.getDisabledModelIds(); }
    QCoro::Task<void> updateModelSettings(QString modelId, std::optional<bool> isEnabled,
                                          std::optional<bool> isDefault) override
    {
        writes << QStringLiteral("update:%1:%2").arg(modelId, isEnabled.value_or(true) ? u"on" : u"off");
        check(QStringLiteral("update"));
        return m_real.updateModelSettings(modelId, isEnabled, isDefault);
    }
    QCoro::Task<void> setDefaultModel(QString modelId) override
    {
        writes << QStringLiteral("default:") + modelId;
        check(QStringLiteral("default"));
        return m_real.setDefaultModel(modelId);
    }
    QCoro::Task<void> initializeModelSettings(QList<QString> modelIds) override
    {
        return m_real.initializeModelSettings(modelIds);
    }
    QCoro::Task<void> syncModels(QList<QString> modelIds) override { return m_real.syncModels(modelIds); }

    QStringList failing;
    QStringList writes;

private:
    void check(const QString &operation) const
    {
        if (failing.contains(operation))
            throw ChatModelsTestError(QStringLiteral("store refused"));
    }
    ModelSettingsSwiftDataRepository m_real;
};

struct ChatModelsFixture {
    ChatModelsFixture()
        : config(std::make_shared<ChatModelsAppConfigRepository>()),
          settings(std::make_shared<FailingModelSettingsRepository>(store.context()))
    {
    }
    // Lets the alert timers that a view model's end stopped finish on the
    // clock before it goes.
    ~ChatModelsFixture() { QCoreApplication::processEvents(); }
    StoreFolderFixture store;
    VirtualClock clock;
    std::shared_ptr<ChatModelsAppConfigRepository> config;
    std::shared_ptr<FailingModelSettingsRepository> settings;
};

} // namespace tandro::test
