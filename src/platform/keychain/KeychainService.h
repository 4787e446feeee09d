// KeychainService: secrets kept in the desktop's secret store, one string per account name.
#pragma once

#include "base/Error.h"
#include "platform/keychain/KeyringStatus.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Secrets (session tokens, the user's provider keys) are kept in the desktop's
// secret store, one string per account name under one service name.
namespace tandro {

enum class KeychainErrorKind {
    storeFailed,
    retrieveFailed,
    deleteFailed,
    clearFailed,
    invalidData,
    itemNotFound,
    keyringLocked,
};

class KeychainError : public KindError<KeychainError, KeychainErrorKind> {
public:
    using KindError::KindError;
    static KeychainError storeFailed() { return {Kind::storeFailed, QStringLiteral("Failed to store token in Keychain")}; }
    static KeychainError retrieveFailed()
    {
        return {Kind::retrieveFailed, QStringLiteral("Failed to retrieve token from Keychain")};
    }
    // The same, with the keyring's own reason.
    static KeychainError retrieveFailed(const QString &reason)
    {
        return {Kind::retrieveFailed, QStringLiteral("Failed to retrieve token from Keychain: ") + reason};
    }
    static KeychainError deleteFailed()
    {
        return {Kind::deleteFailed, QStringLiteral("Failed to delete token from Keychain")};
    }
    static KeychainError clearFailed() { return {Kind::clearFailed, QStringLiteral("Failed to clear Keychain")}; }
    static KeychainError invalidData() { return {Kind::invalidData, QStringLiteral("Invalid data format")}; }
    static KeychainError itemNotFound() { return {Kind::itemNotFound, QStringLiteral("Item not found in Keychain")}; }
    // The item is there, in a keyring the user did not unlock when asked.
    static KeychainError keyringLocked()
    {
        return {Kind::keyringLocked,
                QStringLiteral("The keyring is locked: Tandro cannot read your sign-in until it is unlocked. "
                               "Try again to unlock it.")};
    }

    static KeychainError fromKind(Kind kind);
};

// A string store over one keychain service, addressed by account name. The
// secret store answers asynchronously, so every operation is a task; all of
// them run on the main thread.
class KeychainServiceProtocol {
public:
    virtual ~KeychainServiceProtocol() = default;

    // Writes value under key, replacing what was there. Throws invalidData when
    // the value cannot be written as UTF-8 without loss (nothing is written),
    // storeFailed when the store refuses.
    virtual QCoro::Task<void> store(QString value, QString key) = 0;
    // The value, or nullopt when there is no item. Throws retrieveFailed when
    // the store refuses, keyringLocked when the item is in a keyring left
    // locked (its unlock prompt dismissed), invalidData when the item is not
    // UTF-8 text.
    virtual QCoro::Task<std::optional<QString>> retrieve(QString key) = 0;
    // Removes the item; a missing item is no error. Throws deleteFailed (also
    // when the keyring stayed locked: the item is still there).
    virtual QCoro::Task<void> remove(QString key) = 0;
    // Whether an item exists (whatever its data). Never throws: any failure is false.
    virtual QCoro::Task<bool> exists(QString key) = 0;
};

// The real store: the Secret Service of the desktop session (through
// qtkeychain). There is deliberately no plain-text fallback: without a secret
// service every operation fails, and the reason is logged.
class KeychainService final : public KeychainServiceProtocol {
public:
    static QString defaultServiceName() { return QStringLiteral("app.tandro.Tandro"); }

    // Every request is reported to status (the process's shared one unless given).
    explicit KeychainService(QString serviceName = defaultServiceName(), KeyringStatus *status = nullptr);

    const QString &serviceName() const { return m_serviceName; }

    QCoro::Task<void> store(QString value, QString key) override;
    QCoro::Task<std::optional<QString>> retrieve(QString key) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<bool> exists(QString key) override;

private:
    QString m_serviceName;
    KeyringStatus *m_status;
};

// Looks at the keyring new items go to, before any sign-in, asking nothing:
// a locked one, or none usable (no keyring, no Secret Service), is told to
// status, so the window says so before a sign-in fails on it. Never throws.
QCoro::Task<void> inspectKeyring(KeyringStatus &status);

// The bytes of value as UTF-8, or nullopt when the text holds something that
// UTF-8 cannot carry (an unpaired surrogate).
std::optional<QByteArray> encodeUtf8Lossless(const QString &value);

} // namespace tandro
