// The Secret Service client behind KeychainService, a module of its own that
// is loaded on the first keychain request (see SecretStoreBackend.h).
#include "platform/keychain/SecretStoreBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

#include <qt6keychain/keychain.h>

#include <dlfcn.h>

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

    void inspectDefault(Done done) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            done(refusal(QStringLiteral("there is no session bus")));
            return;
        }
        QDBusMessage readAlias = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
        readAlias << QStringLiteral("default");
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(readAlias, inspectTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, bus, done]() {
            watcher->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> alias = *watcher;
            if (alias.isError()) {
                done(refusal(alias.error().message()));
                return;
            }
            const QString collection = alias.value().path();
            if (collection.isEmpty() || collection == QLatin1String("/")) {
                SecretStoreAnswer none;
                none.outcome = SecretStoreAnswer::Outcome::notFound;
                done(none);
                return;
            }
            QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), collection,
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
            auto *locking = new QDBusPendingCallWatcher(bus.asyncCall(get, inspectTimeoutMs));
            QObject::connect(locking, &QDBusPendingCallWatcher::finished, locking, [locking, done]() {
                locking->deleteLater();
                const QDBusPendingReply<QDBusVariant> locked = *locking;
                if (locked.isError()) {
                    done(refusal(locked.error().message()));
                    return;
                }
                SecretStoreAnswer answer;
                answer.outcome = locked.value().variant().toBool() ? SecretStoreAnswer::Outcome::locked
                                                                   : SecretStoreAnswer::Outcome::done;
                done(answer);
            });
        });
    }

private:
    static constexpr int inspectTimeoutMs = 5000;

    // The keyring client library keeps its connection to the Secret Service
    // (and the session opened on it) for the whole process: after the
    // service restarted, every request would fail on the gone session. A
    // refused request lets it go, so that the next one connects afresh.
    static void forgetSecretServiceConnection()
    {
        using Disconnect = void (*)();
        // The library is loaded (or not) by qtkeychain itself; without it there is nothing to forget.
        if (void *symbol = dlsym(RTLD_DEFAULT, "secret_service_disconnect"))
            reinterpret_cast<Disconnect>(symbol)();
    }

    static SecretStoreAnswer refusal(QString why)
    {
        SecretStoreAnswer answer;
        answer.outcome = SecretStoreAnswer::Outcome::refused;
        answer.errorString = std::move(why);
        return answer;
    }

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
                forgetSecretServiceConnection();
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

extern "C" Q_DECL_EXPORT tandro::SecretStoreBackend *TANDRO_MODULE_FACTORY(tandro_secret_store_backend)()
{
    // Never destroyed: answers may still arrive while the process ends.
    static auto *backend = new tandro::SecretServiceBackend;
    return backend;
}
