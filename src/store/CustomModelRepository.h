// The models the user added by hand, their rows in the store and their keys in the keychain.
#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "platform/keychain/KeychainService.h"
#include "platform/sqlite/ModelContext.h"
#include "store/UserContentEntities.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tandro {

enum class CustomModelErrorKind { modelNotFound };

class CustomModelError : public KindError<CustomModelError, CustomModelErrorKind> {
public:
    using KindError::KindError;
    static CustomModelError modelNotFound() { return {Kind::modelNotFound, QStringLiteral("Custom model not found")}; }
};

// The models the user added by hand (an OpenRouter model or a model on a
// server of their choice). Rows are shared by all users. A model's API key is
// kept in the keychain, one account per model (keychainAccount()); the row
// records only whether there is one. Every operation runs on the main thread
// and throws the store's or the keychain's error unchanged.
class CustomModelRepository : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // All rows, newest first.
    virtual QCoro::Task<QList<CustomModelEntity>> getAllModels() = 0;
    // The switched-on rows, newest first.
    virtual QCoro::Task<QList<CustomModelEntity>> getEnabledModels() = 0;
    // A new switched-on row without a user, under id (a new one when null).
    virtual QCoro::Task<void> createModel(QString name, QString modelId, CustomModelProviderType providerType,
                                          std::optional<QString> baseURL, std::optional<QString> apiKey,
                                          qint64 maxOutputTokens, QUuid id = {}) = 0;
    // Changes name, model id and token limit; the base address and the key only
    // when given. Throws CustomModelError::modelNotFound for an unknown id.
    virtual QCoro::Task<void> updateModel(QUuid id, QString name, QString modelId, std::optional<QString> baseURL,
                                          std::optional<QString> apiKey, qint64 maxOutputTokens) = 0;
    // Throws CustomModelError::modelNotFound for an unknown id.
    virtual QCoro::Task<void> deleteModel(QUuid id) = 0;
    // Deletes every row whose stored kind is exactly the given one.
    virtual QCoro::Task<void> deleteModels(CustomModelProviderType providerType) = 0;
    // The model's API key from the keychain; none when it has none.
    virtual QCoro::Task<std::optional<QString>> apiKey(QUuid id) = 0;

    // The keychain account of a model's key.
    static QString keychainAccount(const QUuid &id);

Q_SIGNALS:
    // After every successful create, update and delete (one signal per call).
    void modelsDidChange();
};

class CustomModelSwiftDataRepository final : public CustomModelRepository {
public:
    // keychain: the application's keychain service.
    CustomModelSwiftDataRepository(ModelContext &context, std::shared_ptr<KeychainServiceProtocol> keychain,
                                   Clock &clock = Clock::system(), QObject *parent = nullptr);

    QCoro::Task<QList<CustomModelEntity>> getAllModels() override;
    QCoro::Task<QList<CustomModelEntity>> getEnabledModels() override;
    QCoro::Task<void> createModel(QString name, QString modelId, CustomModelProviderType providerType,
                                  std::optional<QString> baseURL, std::optional<QString> apiKey,
                                  qint64 maxOutputTokens, QUuid id = {}) override;
    QCoro::Task<void> updateModel(QUuid id, QString name, QString modelId, std::optional<QString> baseURL,
                                  std::optional<QString> apiKey, qint64 maxOutputTokens) override;
    QCoro::Task<void> deleteModel(QUuid id) override;
    QCoro::Task<void> deleteModels(CustomModelProviderType providerType) override;
    QCoro::Task<std::optional<QString>> apiKey(QUuid id) override;

private:
    std::optional<CustomModelEntity> rowById(const QUuid &id);
    // Removes the keys of deleted rows. The rows are gone already, so a key
    // that cannot be removed is reported, not thrown.
    QCoro::Task<void> removeKeys(QList<CustomModelEntity> rows);

    ModelContext &m_context;
    std::shared_ptr<KeychainServiceProtocol> m_keychain;
    Clock &m_clock;
};

} // namespace tandro
