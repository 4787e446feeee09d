// How the in-memory keychain stores, reads and removes items, and fails where a test told it to.
#include "support/KeychainInMemory.h"

#include "base/Text.h"

namespace tandro {

// Runs after begin(), so an operation held by the lock is counted only once it gets through.
bool InMemoryKeychainService::shouldFail(Operation op, const QString &key)
{
    ++m_operations;
    ++m_perOperation[op];
    const int code = static_cast<int>(op);
    // An entry with an empty key matches every key: failOn(Operation::store) makes store fail for
    // "a" and "b" alike, while retrieve still works.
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

void InMemoryKeychainService::lock()
{
    // A gate that is still closed is kept, since operations already waiting on it would miss an
    // unlock() that opens a newer one.
    if (!m_unlocked || m_unlocked->isOpen())
        m_unlocked = std::make_shared<Gate>();
}

void InMemoryKeychainService::unlock()
{
    if (m_unlocked)
        m_unlocked->open();
}

QCoro::Task<void> InMemoryKeychainService::begin()
{
    if (m_status)
        m_status->requestStarted();
    // The local copy keeps the gate alive while this waits, even if a later lock() replaces the
    // member.
    if (auto gate = m_unlocked)
        co_await gate->wait();
}

void InMemoryKeychainService::end(bool failed, bool write)
{
    if (m_status)
        m_status->requestFinished(failed, write && !failed);
}

std::optional<QByteArray> InMemoryKeychainService::rawData(const QString &key) const
{
    if (auto it = m_items.constFind(key); it != m_items.cend())
        return *it;
    return std::nullopt;
}

QCoro::Task<void> InMemoryKeychainService::store(QString value, QString key)
{
    co_await begin();
    const bool fail = shouldFail(Operation::store, key);
    // Reported before any throw, so the status sees an end for each request it saw start.
    end(fail, true);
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
    co_await begin();
    const bool fail = shouldFail(Operation::retrieve, key);
    end(fail);
    if (fail)
        throw KeychainError::retrieveFailed();
    const auto it = m_items.constFind(key);
    if (it == m_items.cend())
        co_return std::nullopt;
    // Checked after the lookup: a missing key gives nothing even when the keyring was left locked.
    if (m_leftLocked)
        throw KeychainError::keyringLocked();
    // Planted bytes that are not UTF-8, such as a lone 0xFF, end in invalidData.
    auto text = text::decodeUtf8Strict(*it);
    if (!text)
        throw KeychainError::invalidData();
    co_return text;
}

QCoro::Task<void> InMemoryKeychainService::remove(QString key)
{
    co_await begin();
    const bool fail = shouldFail(Operation::remove, key);
    end(fail);
    if (fail)
        throw KeychainError::deleteFailed();
    m_items.remove(key);
    co_return;
}

QCoro::Task<bool> InMemoryKeychainService::exists(QString key)
{
    co_await begin();
    const bool fail = shouldFail(Operation::exists, key);
    end(fail);
    // A failure here does not throw, so the caller sees the same answer as for a missing key.
    if (fail)
        co_return false;
    co_return m_items.contains(key);
}

} // namespace tandro
