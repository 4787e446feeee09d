// The Secret Service client behind KeychainService, a module of its own that
// is loaded on the first keychain request (see SecretStoreBackend.h).
#include "platform/keychain/SecretStoreBackend.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMap>
#include <QObject>

#include <qt6keychain/keychain.h>

#include <dlfcn.h>

#include <functional>

namespace tandro {

namespace {

class SecretServiceBackend final : public SecretStoreBackend {
public:
    void read(const QString &service, const QString &key, Done done) override
    {
        start([service] { return new QKeychain::ReadPasswordJob(service); }, service, key, std::move(done));
    }

    void write(const QString &service, const QString &key, const QByteArray &data, Done done) override
    {
        start(
            [service, data] {
                auto *job = new QKeychain::WritePasswordJob(service);
                job->setBinaryData(data);
                return job;
            },
            service, key, std::move(done));
    }

    void remove(const QString &service, const QString &key, Done done) override
    {
        start([service] { return new QKeychain::DeletePasswordJob(service); }, service, key, std::move(done));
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

    using MakeJob = std::function<QKeychain::Job *()>;

    // The keyring client library keeps its connection to the Secret Service
    // (and the session opened on it) for the whole process: after the
    // service restarted, every request would fail on the gone session. A
    // refused request lets it go, so that the next one connects afresh.
    // qtkeychain loads the library privately, so its symbols are found only
    // through the library's own handle, never in the global scope.
    static void forgetSecretServiceConnection()
    {
        using Disconnect = void (*)();
        // RTLD_NOLOAD: only a library qtkeychain already loaded; without it there is nothing to forget.
        void *library = dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!library)
            return;
        if (void *symbol = dlsym(library, "secret_service_disconnect"))
            reinterpret_cast<Disconnect>(symbol)();
        dlclose(library);
    }

    // Whether the store holds the item only in a locked keyring. A read or a
    // removal the user declined to unlock the keyring for answers as if there
    // were no item; the search, which prompts for nothing, tells them apart. The
    // attributes are the ones qtkeychain files its items under.
    static void heldLocked(const QString &service, const QString &key, std::function<void(bool)> answer)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            answer(false);
            return;
        }
        QDBusMessage search = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
        Q_UNUSED(registered);
        QMap<QString, QString> attributes;
        attributes.insert(QStringLiteral("user"), key);
        attributes.insert(QStringLiteral("server"), service);
        search << QVariant::fromValue(attributes);
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(search, inspectTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [watcher, answer = std::move(answer)] {
                             watcher->deleteLater();
                             const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> found = *watcher;
                             answer(!found.isError() && found.argumentAt<0>().isEmpty() &&
                                    !found.argumentAt<1>().isEmpty());
                         });
    }

    static SecretStoreAnswer refusal(QString why)
    {
        SecretStoreAnswer answer;
        answer.outcome = SecretStoreAnswer::Outcome::refused;
        answer.errorString = std::move(why);
        return answer;
    }

    static void start(MakeJob make, const QString &service, const QString &key, Done done)
    {
        run(std::move(make), service, key, std::move(done), true);
    }

    static void run(MakeJob make, QString service, QString key, Done done, bool mayRetry)
    {
        QKeychain::Job *job = make();
        // There is deliberately no plain-text fallback.
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [job, make = std::move(make), service = std::move(service), key = std::move(key),
                          done = std::move(done), mayRetry]() mutable {
            // Released later: the job is still emitting finished.
            job->deleteLater();
            SecretStoreAnswer answer;
            // A removal the keyring was not unlocked for removes nothing
            // and still answers as done: the search tells.
            if (qobject_cast<QKeychain::DeletePasswordJob *>(job) &&
                (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)) {
                const bool removed = job->error() == QKeychain::NoError;
                heldLocked(service, key, [done = std::move(done), removed](bool locked) {
                    SecretStoreAnswer removal;
                    removal.outcome = locked    ? SecretStoreAnswer::Outcome::locked
                                      : removed ? SecretStoreAnswer::Outcome::done
                                                : SecretStoreAnswer::Outcome::notFound;
                    done(std::move(removal));
                });
                return;
            }
            switch (job->error()) {
            case QKeychain::NoError:
                answer.outcome = SecretStoreAnswer::Outcome::done;
                if (auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(job))
                    answer.data = reading->binaryData();
                break;
            case QKeychain::EntryNotFound:
                if (qobject_cast<QKeychain::ReadPasswordJob *>(job)) {
                    heldLocked(service, key, [done = std::move(done)](bool locked) {
                        SecretStoreAnswer missing;
                        missing.outcome = locked ? SecretStoreAnswer::Outcome::locked
                                                 : SecretStoreAnswer::Outcome::notFound;
                        done(std::move(missing));
                    });
                    return;
                }
                answer.outcome = SecretStoreAnswer::Outcome::notFound;
                break;
            case QKeychain::AccessDenied:
                // The keyring is locked and the user declined to unlock it:
                // asking again at once would only prompt again.
                answer.outcome = SecretStoreAnswer::Outcome::locked;
                answer.errorString = job->errorString();
                break;
            default:
                forgetSecretServiceConnection();
                // Once more on a fresh connection: a Secret Service that
                // restarted serves it, one that is gone refuses it again.
                if (mayRetry) {
                    run(std::move(make), std::move(service), std::move(key), std::move(done), false);
                    return;
                }
                answer.outcome = SecretStoreAnswer::Outcome::refused;
                answer.errorString = job->errorString();
                break;
            }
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
