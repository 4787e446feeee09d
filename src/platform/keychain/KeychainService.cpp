// Running keychain requests through the loaded Secret Service client, their errors and the keyring check.
#include "platform/keychain/KeychainService.h"

#include "base/LoadableModule.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/keychain/Logging.h"
#include "platform/keychain/SecretStoreBackend.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <optional>

namespace tandro {

namespace {

using Outcome = SecretStoreAnswer::Outcome;

// The Secret Service client, loaded on the first request. nullptr when the
// module cannot be loaded (the reason is logged, and the next request tries
// again): the request then fails as one the store refused.
SecretStoreBackend *secretStore()
{
    return loadable::createOnce<SecretStoreBackend>(QString::fromLatin1(secretStoreModule), secretStoreFactory);
}

// Selects the backend call in run(). Only write uses the data argument, and only write can report
// a successful store to the status.
enum class Request { read, write, remove };

// Runs one request and waits for its answer, telling status how long it
// takes and whether the keyring refused it.
QCoro::Task<SecretStoreAnswer> run(Request request, QString service, QString key, KeyringStatus *status,
                                   QByteArray data = {})
{
    // Reported before the client is fetched, so the time spent loading the module on the first
    // request counts as part of the request.
    status->requestStarted();
    SecretStoreBackend *backend = secretStore();
    SecretStoreAnswer answer;
    if (!backend) {
        answer.errorString = QStringLiteral("the Secret Service client could not be loaded");
    } else {
        // The callback owns the promise: dropped unanswered (the client going
        // away), it cancels the future and the wait ends all the same. The
        // slot outlives this frame when the caller is gone before the answer.
        auto slot = std::make_shared<std::optional<SecretStoreAnswer>>();
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> arrived = promise->future();
        promise->start();
        // The reply is put into the slot before the promise finishes, since finishing lets the
        // waiting coroutine go on and read the slot. Both are shared pointers because the callback
        // may run after this frame has gone.
        SecretStoreBackend::Done done = [slot, promise](SecretStoreAnswer reply) {
            *slot = std::move(reply);
            promise->finish();
        };
        switch (request) {
        case Request::read:
            backend->read(service, key, std::move(done));
            break;
        case Request::write:
            backend->write(service, key, data, std::move(done));
            break;
        case Request::remove:
            backend->remove(service, key, std::move(done));
            break;
        }
        co_await arrived;
        // No answer counts as a refusal.
        if (*slot)
            answer = std::move(**slot);
        else
            answer.errorString = QStringLiteral("the Secret Service client gave no answer");
    }
    const bool refused = answer.outcome == Outcome::refused;
    const bool locked = answer.outcome == Outcome::locked;
    // The second argument is true only for a write that was neither refused nor locked. A
    // successful read passes false, false; a successful write false, true; a locked write false,
    // false, because a locked keyring is not counted as a refusal.
    status->requestFinished(refused, request == Request::write && !refused && !locked);
    if (!backend)
        status->clientMissing();
    // Reported after requestFinished(), so the status has closed the request before it hears why
    // it did not succeed.
    if (locked)
        status->keyringFoundLocked();
    co_return answer;
}

void logFailure(const QString &what, const QString &key, const SecretStoreAnswer &answer)
{
    // The key is an account name, never a secret; the error string describes the store.
    logLine(lcPlatformKeychain(), QStringLiteral("❌"), QStringLiteral("[KEYCHAIN]"),
            QStringLiteral("%1 \"%2\" failed: %3").arg(what, key, answer.errorString));
}

} // namespace

// Asks about the default keyring without reading or writing an item, and so does not report a
// request to the status. The status is held by reference across the wait and must outlive the
// task.
QCoro::Task<void> inspectKeyring(KeyringStatus &status)
{
    SecretStoreBackend *backend = secretStore();
    if (!backend) {
        status.clientMissing();
        co_return;
    }
    auto slot = std::make_shared<std::optional<SecretStoreAnswer>>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> arrived = promise->future();
    promise->start();
    backend->inspectDefault([slot, promise](SecretStoreAnswer reply) {
        *slot = std::move(reply);
        promise->finish();
    });
    co_await arrived;
    const Outcome outcome = *slot ? (*slot)->outcome : Outcome::refused;
    // Locked is kept apart from the two unusable cases, since a locked keyring exists and can
    // still be unlocked. A missing keyring and an unreachable one differ only in the log line. A
    // usable one changes nothing in the status.
    switch (outcome) {
    case Outcome::done:
        break;
    case Outcome::locked:
        logLine(lcPlatformKeychain(), QStringLiteral("🔒"), QStringLiteral("[KEYCHAIN]"), QStringLiteral("The keyring is locked"));
        status.keyringFoundLocked();
        break;
    case Outcome::notFound:
        logLine(lcPlatformKeychain(), QStringLiteral("❌"), QStringLiteral("[KEYCHAIN]"), QStringLiteral("There is no keyring"));
        status.keyringFoundUnusable();
        break;
    case Outcome::refused:
        logLine(lcPlatformKeychain(), QStringLiteral("❌"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("The keyring could not be reached: ") +
                    (*slot ? (*slot)->errorString : QStringLiteral("no answer")));
        status.keyringFoundUnusable();
        break;
    }
}

// Builds the error through the factory of its kind, so the message is the same as when that
// factory is called directly. retrieveFailed() is called without a reason here, as a kind alone
// carries none.
KeychainError KeychainError::fromKind(Kind kind)
{
    switch (kind) {
    case Kind::storeFailed:
        return storeFailed();
    case Kind::retrieveFailed:
        return retrieveFailed();
    case Kind::deleteFailed:
        return deleteFailed();
    case Kind::clearFailed:
        return clearFailed();
    case Kind::invalidData:
        return invalidData();
    case Kind::keyringLocked:
        return keyringLocked();
    case Kind::itemNotFound:
        break;
    }
    // Reached for itemNotFound and for a value outside the enum, so every path returns an error.
    return itemNotFound();
}

// QString::toUtf8() replaces a lone surrogate with another character, so the stored text would
// silently differ from the given one. This returns nullopt instead. An empty string is valid and
// gives empty bytes.
std::optional<QByteArray> encodeUtf8Lossless(const QString &value)
{
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A high surrogate directly followed by a low one is one character, so both units are
        // skipped: D83D DE00 passes as a pair, while D83D at the end of the text or before a plain
        // letter falls through to the check below.
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return std::nullopt;
    }
    return value.toUtf8();
}

// A null status selects the shared one. The pointer is not owned, so a status passed in must
// outlive the service and its running requests.
KeychainService::KeychainService(QString serviceName, KeyringStatus *status)
    : m_serviceName(std::move(serviceName)), m_status(status ? status : &KeyringStatus::shared())
{
}

// The value is checked before any request is made, so invalid text neither reaches the store nor
// touches the status. The parameters are taken by value because the coroutine still needs the key
// after the wait.
QCoro::Task<void> KeychainService::store(QString value, QString key)
{
    const auto bytes = encodeUtf8Lossless(value);
    if (!bytes)
        throw KeychainError::invalidData();
    const SecretStoreAnswer answer = co_await run(Request::write, m_serviceName, key, m_status, *bytes);
    // A locked keyring also ends as storeFailed here, unlike in retrieve(). The status has already
    // been told about the lock by run().
    if (answer.outcome != Outcome::done) {
        logFailure(QStringLiteral("Storing"), key, answer);
        throw KeychainError::storeFailed();
    }
}

// Tells three results apart: the text, nullopt when there is no such item, and an exception when
// the store could not say. Callers can therefore treat nullopt as a real absence.
QCoro::Task<std::optional<QString>> KeychainService::retrieve(QString key)
{
    const SecretStoreAnswer answer = co_await run(Request::read, m_serviceName, key, m_status);
    if (answer.outcome == Outcome::notFound)
        co_return std::nullopt;
    // Checked before the general failure so that callers can tell a locked keyring, where the item
    // may well exist, from a failed read.
    if (answer.outcome == Outcome::locked) {
        logLine(lcPlatformKeychain(), QStringLiteral("🔒"), QStringLiteral("[KEYCHAIN]"),
                QStringLiteral("Reading \"%1\": the keyring stayed locked").arg(key));
        throw KeychainError::keyringLocked();
    }
    if (answer.outcome != Outcome::done) {
        logFailure(QStringLiteral("Reading"), key, answer);
        throw KeychainError::retrieveFailed(answer.errorString.isEmpty() ? QStringLiteral("no answer")
                                                                         : answer.errorString);
    }
    // The bytes are decoded strictly, so data that is not valid UTF-8 raises invalidData instead
    // of returning altered text.
    auto text = text::decodeUtf8Strict(answer.data);
    if (!text)
        throw KeychainError::invalidData();
    co_return text;
}

QCoro::Task<void> KeychainService::remove(QString key)
{
    const SecretStoreAnswer answer = co_await run(Request::remove, m_serviceName, key, m_status);
    // notFound passes as success: the item is gone either way, so removing the same key twice does
    // not throw.
    if (answer.outcome == Outcome::refused || answer.outcome == Outcome::locked) {
        logFailure(QStringLiteral("Deleting"), key, answer);
        throw KeychainError::deleteFailed();
    }
}

// Does a full read and drops the data. It does not throw for a store that refuses or is locked:
// that is logged and gives false, so false means "not found or not known". Use retrieve() where
// the difference matters.
QCoro::Task<bool> KeychainService::exists(QString key)
{
    const SecretStoreAnswer answer = co_await run(Request::read, m_serviceName, key, m_status);
    if (answer.outcome == Outcome::refused || answer.outcome == Outcome::locked)
        logFailure(QStringLiteral("Looking up"), key, answer);
    co_return answer.outcome == Outcome::done;
}

} // namespace tandro
