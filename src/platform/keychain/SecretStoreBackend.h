// The interface of the loadable module holding the Secret Service client behind KeychainService.
#pragma once

#include "base/ModuleFactory.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// What the Secret Service client of the loadable module "tandro_keychain_backend"
// offers KeychainService. The module is loaded on the first keychain request,
// so the start of the application does not wait for Qt DBus and qtkeychain.
// Only Qt types cross the boundary, and no exceptions: the module links Qt and
// qtkeychain, none of our libraries.
namespace tandro {

struct SecretStoreAnswer {
    // locked: the keyring is locked and was not unlocked (a request whose
    // unlock prompt the user dismissed, or inspectDefault()).
    enum class Outcome { done, notFound, refused, locked };
    Outcome outcome = Outcome::refused;
    // The item's bytes (reads).
    QByteArray data;
    // The store's description of a refusal (never a secret).
    QString errorString;
};

class SecretStoreBackend {
public:
    using Done = std::function<void(SecretStoreAnswer)>;

    virtual ~SecretStoreBackend() = default;
    // Each request answers done once, on the calling (main) thread. A request
    // the Secret Service refuses drops the connection to it and is made once
    // more on a new one (a service that restarted has forgotten the old one).
    virtual void read(const QString &service, const QString &key, Done done) = 0;
    virtual void write(const QString &service, const QString &key, const QByteArray &data, Done done) = 0;
    virtual void remove(const QString &service, const QString &key, Done done) = 0;
    // Looks at the keyring new items go to, asking nothing: done when it is
    // unlocked, locked, notFound when there is none, refused when no Secret
    // Service answers.
    virtual void inspectDefault(Done done) = 0;
};

// The module and its factory, resolved by name.
inline constexpr char secretStoreModule[] = "tandro_keychain_backend";
inline constexpr char secretStoreFactory[] = "tandro_secret_store_backend";

} // namespace tandro

// The module's factory, the one symbol it exports (named with the build's
// id, base/ModuleFactory.h): a backend that lives until
// the process ends. Defined in the module only.
extern "C" Q_DECL_EXPORT tandro::SecretStoreBackend *TANDRO_MODULE_FACTORY(tandro_secret_store_backend)();
