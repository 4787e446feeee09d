// A keychain in memory for tests: it behaves like the real store and fails on the operations a test names.
#pragma once

#include "base/Gate.h"
#include "platform/keychain/KeychainService.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>

namespace tandro {

// A keychain that lives in memory, for tests. It behaves like the real store
// and can be told to fail: an operation fails for every key, or only for the
// keys named. Raw bytes can be planted to model items that are not text.
class InMemoryKeychainService final : public KeychainServiceProtocol {
public:
    enum class Operation { store, retrieve, remove, exists };

    QCoro::Task<void> store(QString value, QString key) override;
    QCoro::Task<std::optional<QString>> retrieve(QString key) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<bool> exists(QString key) override;

    // Makes op fail for key (or for every key when key is empty) until cleared.
    void failOn(Operation op, const QString &key = {});
    void clearFailures();

    // A locked keyring: every operation asked from now on waits until unlock().
    void lock();
    void unlock();
    // A locked keyring whose unlock the user dismissed: reading a stored item
    // throws keyringLocked (as the real store does) until told otherwise.
    void setLeftLocked(bool leftLocked) { m_leftLocked = leftLocked; }
    // Operations report to status as the real store's requests do.
    void setStatus(KeyringStatus *status) { m_status = status; }

    // Direct access to the items, bypassing failures and counters.
    void setRawData(const QString &key, const QByteArray &data) { m_items.insert(key, data); }
    std::optional<QByteArray> rawData(const QString &key) const;
    QStringList keys() const { return m_items.keys(); }

    // How many operations were asked of the store (failed ones included).
    int operationCount() const { return m_operations; }
    int operationCount(Operation op) const { return m_perOperation.value(op); }

private:
    bool shouldFail(Operation op, const QString &key);
    // Waits while locked, reporting to the status; the guard reports the end.
    QCoro::Task<void> begin();
    void end(bool failed, bool write = false);

    QMap<QString, QByteArray> m_items;
    QSet<QPair<int, QString>> m_failures;
    int m_operations = 0;
    QMap<Operation, int> m_perOperation;
    std::shared_ptr<Gate> m_unlocked;
    KeyringStatus *m_status = nullptr;
    bool m_leftLocked = false;
};

} // namespace tandro
