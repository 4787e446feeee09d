#include "platform/keychain/KeychainService.h"

#include "base/Log.h"
#include "base/Text.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

namespace tandro {

namespace {

// Jobs are released with deleteLater: the coroutine resumes from the queued
// delivery of the job's finished signal and must not delete it there directly.
struct LaterDeleter {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

template <class JobType>
std::unique_ptr<JobType, LaterDeleter> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<JobType, LaterDeleter> job(new JobType(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits until it has finished, telling status how long it
// takes and whether the keyring refused it.
QCoro::Task<void> run(QKeychain::Job *job, KeyringStatus *status, bool write = false)
{
    auto finished = qCoro(job, &QKeychain::Job::finished);
    status->requestStarted();
    job->start();
    co_await finished;
    const bool failed = job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound;
    status->requestFinished(failed, write && !failed);
}

void logFailure(const QString &what, const QString &key, const QKeychain::Job &job)
{
    // The key is an account name, never a secret; errorString() describes the store.
    logLine(QStringLiteral("❌"), QStringLiteral("[KEYCHAIN]"),
            QStringLiteral("%1 \"%2\" failed: %3").arg(what, key, job.errorString()));
}

} // namespace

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
    case Kind::itemNotFound:
        break;
    }
    return itemNotFound();
}

std::optional<QByteArray> encodeUtf8Lossless(const QString &value)
{
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return std::nullopt;
    }
    return value.toUtf8();
}

KeychainService::KeychainService(QString serviceName, KeyringStatus *status)
    : m_serviceName(std::move(serviceName)), m_status(status ? status : &KeyringStatus::shared())
{
}

QCoro::Task<void> KeychainService::store(QString value, QString key)
{
    const auto bytes = encodeUtf8Lossless(value);
    if (!bytes)
        throw KeychainError::invalidData();
    auto job = makeJob<QKeychain::WritePasswordJob>(m_serviceName, key);
    job->setBinaryData(*bytes);
    co_await run(job.get(), m_status, true);
    if (job->error() != QKeychain::NoError) {
        logFailure(QStringLiteral("Storing"), key, *job);
        throw KeychainError::storeFailed();
    }
}

QCoro::Task<std::optional<QString>> KeychainService::retrieve(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_serviceName, key);
    co_await run(job.get(), m_status);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError) {
        logFailure(QStringLiteral("Reading"), key, *job);
        throw KeychainError::retrieveFailed();
    }
    auto text = text::decodeUtf8Strict(job->binaryData());
    if (!text)
        throw KeychainError::invalidData();
    co_return text;
}

QCoro::Task<void> KeychainService::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_serviceName, key);
    co_await run(job.get(), m_status);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        logFailure(QStringLiteral("Deleting"), key, *job);
        throw KeychainError::deleteFailed();
    }
}

QCoro::Task<bool> KeychainService::exists(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_serviceName, key);
    co_await run(job.get(), m_status);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        logFailure(QStringLiteral("Looking up"), key, *job);
    co_return job->error() == QKeychain::NoError;
}

} // namespace tandro
