// The Secret Service client behind KeychainService, a module of its own that
// is loaded on the first keychain request (see SecretStoreBackend.h).
#include "platform/keychain/SecretStoreBackend.h"

#include <QObject>

#include <qt6keychain/keychain.h>

namespace tandro {

namespace {

class SecretServiceBackend final : public SecretStoreBackend {
public:
    void read(const QString &service, const QString &key, Done done) override
    {
        start(new QKeychain::ReadPasswordJob(service), key, std::move(done));
    }

    void write(const QString &service, const QString &key, const QByteArray &data, Done done) override
    {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setBinaryData(data);
        start(job, key, std::move(done));
    }

    void remove(const QString &service, const QString &key, Done done) override
    {
        start(new QKeychain::DeletePasswordJob(service), key, std::move(done));
    }

private:
    static void start(QKeychain::Job *job, const QString &key, Done done)
    {
        // There is deliberately no plain-text fallback.
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, job, [job, done = std::move(done)] {
            SecretStoreAnswer answer;
            switch (job->error()) {
            case QKeychain::NoError:
                answer.outcome = SecretStoreAnswer::Outcome::done;
                if (auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(job))
                    answer.data = reading->binaryData();
                break;
            case QKeychain::EntryNotFound:
                answer.outcome = SecretStoreAnswer::Outcome::notFound;
                break;
            default:
                answer.outcome = SecretStoreAnswer::Outcome::refused;
                answer.errorString = job->errorString();
                break;
            }
            // Released later: the job is still emitting finished.
            job->deleteLater();
            done(std::move(answer));
        });
        job->start();
    }
};

} // namespace

} // namespace tandro

extern "C" Q_DECL_EXPORT tandro::SecretStoreBackend *tandro_secret_store_backend()
{
    // Never destroyed: answers may still arrive while the process ends.
    static auto *backend = new tandro::SecretServiceBackend;
    return backend;
}
