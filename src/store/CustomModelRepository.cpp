// The custom model rows and their API keys kept in the keychain, one account per model.
#include "store/CustomModelRepository.h"

#include "base/Log.h"
#include "store/Logging.h"

namespace tandro {

using persistence::equals;
using persistence::SortOrder;

// Keeps custom models in two places: the row in the store and the API key in the keychain, tied
// together by an account name built from the model's id in upper case without braces. Changing
// that format would cut existing models off from their keys. Creating and updating store the key
// before saving the row, while deleting saves the row's removal before touching the key. Each
// change emits modelsDidChange() last, once the store has been saved.
QString CustomModelRepository::keychainAccount(const QUuid &id)
{
    return QStringLiteral("customModel.") + id.toString(QUuid::WithoutBraces).toUpper();
}

CustomModelSwiftDataRepository::CustomModelSwiftDataRepository(ModelContext &context,
                                                                 std::shared_ptr<KeychainServiceProtocol> keychain,
                                                                 Clock &clock, QObject *parent)
    : CustomModelRepository(parent), m_context(context), m_keychain(std::move(keychain)), m_clock(clock)
{
}

std::optional<CustomModelEntity> CustomModelSwiftDataRepository::rowById(const QUuid &id)
{
    const auto rows = m_context.fetch<CustomModelEntity>({equals("id", id), {}, std::nullopt});
    if (rows.isEmpty())
        return std::nullopt;
    // This is a copy, so edits to it reach the store only through m_context.update() and save().
    return rows.first();
}

QCoro::Task<QList<CustomModelEntity>> CustomModelSwiftDataRepository::getAllModels()
{
    QList<CustomModelEntity> rows =
        m_context.fetch<CustomModelEntity>({{}, {{"createdAt", SortOrder::reverse}}, std::nullopt});
    co_return rows;
}

QCoro::Task<QList<CustomModelEntity>> CustomModelSwiftDataRepository::getEnabledModels()
{
    QList<CustomModelEntity> rows = m_context.fetch<CustomModelEntity>(
        {equals("isEnabled", true), {{"createdAt", SortOrder::reverse}}, std::nullopt});
    co_return rows;
}

QCoro::Task<void> CustomModelSwiftDataRepository::createModel(QString name, QString modelId,
                                                              CustomModelProviderType providerType,
                                                              std::optional<QString> baseURL,
                                                              std::optional<QString> apiKey, qint64 maxOutputTokens,
                                                              QUuid id)
{
    // Lives until the coroutine ends, so it spans the wait for the keychain as well as the insert
    // and save.
    ModelContext::OwnChanges own(m_context);
    // The flag records that a key was given, not what it contains.
    CustomModelEntity row =
        CustomModelEntity::make(name, modelId, providerType, baseURL, apiKey.has_value(), maxOutputTokens, m_clock.now());
    // Must come before the key is stored, because the account name is built from the final id.
    if (!id.isNull())
        row.id = id;
    // The key goes first: a row never claims a key that the keychain refused.
    if (apiKey) {
        const QString account = keychainAccount(row.id);
        co_await m_keychain->store(*apiKey, account);
    }
    m_context.insert(row);
    m_context.save();
    Q_EMIT modelsDidChange();
}

QCoro::Task<void> CustomModelSwiftDataRepository::updateModel(QUuid id, QString name, QString modelId,
                                                              std::optional<QString> baseURL,
                                                              std::optional<QString> apiKey, qint64 maxOutputTokens)
{
    ModelContext::OwnChanges own(m_context);
    // Looked up before the keychain is touched, so an unknown id stores no key.
    auto row = rowById(id);
    if (!row)
        throw CustomModelError::modelNotFound();
    // If the keychain throws here, the row has not been changed yet.
    if (apiKey) {
        const QString account = keychainAccount(id);
        co_await m_keychain->store(*apiKey, account);
    }
    row->name = name;
    row->modelId = modelId;
    // An absent address keeps the old one, so this call cannot clear it.
    if (baseURL)
        row->baseURL = baseURL;
    // The flag is only ever raised here; an update without a key leaves it as it was.
    if (apiKey)
        row->hasAPIKey = true;
    row->maxOutputTokens = maxOutputTokens;
    row->updatedAt = m_clock.now();
    m_context.update(*row);
    m_context.save();
    Q_EMIT modelsDidChange();
}

QCoro::Task<void> CustomModelSwiftDataRepository::deleteModel(QUuid id)
{
    ModelContext::OwnChanges own(m_context);
    auto row = rowById(id);
    if (!row)
        throw CustomModelError::modelNotFound();
    m_context.remove(*row);
    m_context.save();
    // The copy still holds the id and key flag after the row is gone, which is all removeKeys()
    // needs.
    const QList<CustomModelEntity> removed{*row};
    co_await removeKeys(removed);
    Q_EMIT modelsDidChange();
}

QCoro::Task<void> CustomModelSwiftDataRepository::deleteModels(CustomModelProviderType providerType)
{
    ModelContext::OwnChanges own(m_context);
    const auto rows =
        m_context.fetch<CustomModelEntity>({equals("providerTypeRaw", rawValue(providerType)), {}, std::nullopt});
    // The removals share the one save() below. When no row matches, the save and the signal still
    // happen.
    for (const auto &row : rows)
        m_context.remove(row);
    m_context.save();
    co_await removeKeys(rows);
    Q_EMIT modelsDidChange();
}

QCoro::Task<std::optional<QString>> CustomModelSwiftDataRepository::apiKey(QUuid id)
{
    auto row = rowById(id);
    // The row's flag decides first, so the keychain is not asked about a model that has no key or
    // no longer exists.
    if (!row || !row->hasAPIKey)
        co_return std::nullopt;
    const QString account = keychainAccount(id);
    std::optional<QString> key = co_await m_keychain->retrieve(account);
    co_return key;
}

// The list is taken by value so that the coroutine owns its rows while it waits for the keychain.
QCoro::Task<void> CustomModelSwiftDataRepository::removeKeys(QList<CustomModelEntity> rows)
{
    for (const auto &row : std::as_const(rows)) {
        if (!row.hasAPIKey)
            continue;
        // The try sits inside the loop, so with three keys a failure on the first still lets the
        // other two be removed, and the caller goes on to emit its signal.
        try {
            const QString account = keychainAccount(row.id);
            co_await m_keychain->remove(account);
        } catch (const std::exception &e) {
            logLine(lcStore(), QStringLiteral("⚠️"), QStringLiteral("[CUSTOM-MODELS]"),
                    QStringLiteral("Could not remove the API key of a deleted custom model: ") + errorMessage(e));
        }
    }
}

} // namespace tandro
