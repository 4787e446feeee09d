#include "support/KeychainInMemory.h"

#include "base/Text.h"

namespace tandro {

bool InMemoryKeychainService::shouldFail(Operation op, const QString &key)
{
    ++m_operations;
    ++m_perOperation[op];
    const int code = static_cast<int>(op);
    return m_failures.contains({code, QString()}) || m_failures.contains({code, key});
}

void InMemoryKeychainService::failOn(Operation op, const QString &key)
{
    m_failures.insert({static_cast<int>(op), key});
}

void InMemoryKeychainService::clearFailures()
{
    m_failures.clear();
}

std::optional<QByteArray> InMemoryKeychainService::rawData(const QString &key) const
{
    if (auto it = m_items.constFind(key); it != m_items.cend())
        return *it;
    return std::nullopt;
}

QCoro::Task<void> InMemoryKeychainService::store(QString value, QString key)
{
    const bool fail = shouldFail(Operation::store, key);
    const auto bytes = encodeUtf8Lossless(value);
    if (!bytes)
        throw KeychainError::invalidData();
    if (fail)
        throw KeychainError::storeFailed();
    m_items.insert(key, *bytes);
    co_return;
}

QCoro::Task<std::optional<QString>> InMemoryKeychainService::retrieve(QString key)
{
    if (shouldFail(Operation::retrieve, key))
        throw KeychainError::retrieveFailed();
    const auto it = m_items.constFind(key);
    if (it == m_items.cend())
        co_return std::nullopt;
    auto text = text::decodeUtf8Strict(*it);
    if (!text)
        throw KeychainError::invalidData();
    co_return text;
}

QCoro::Task<void> InMemoryKeychainService::remove(QString key)
{
    if (shouldFail(Operation::remove, key))
        throw KeychainError::deleteFailed();
    m_items.remove(key);
    co_return;
}

QCoro::Task<bool> InMemoryKeychainService::exists(QString key)
{
    if (shouldFail(Operation::exists, key))
        co_return false;
    co_return m_items.contains(key);
}

} // namespace tandro
