// The building blocks of the registry's keys: declaring a key, holding an object with its dependencies.
#pragma once

// The building blocks of the registry's keys: declaring a key and holding an
// object together with the dependencies it takes by reference. Included by
// the files that declare the keys (app/AppServices.cpp, app/AgentServices.cpp).

#include "app/ServiceRegistry.h"
#include "base/SourceLocation.h"
#include "store/SwiftDataContainer.h"

#include <memory>
#include <optional>

namespace tandro::serviceBuilding {

constexpr auto perResolve = ServiceScope::perResolve;
constexpr auto singleton = ServiceScope::singleton;
const std::optional<SourceLocation> anyThreadKey = std::nullopt;

template <class T>
ServiceFactory<T> declareKey(ServiceRegistry &registry, const char *name, ServiceScope scope,
                             std::optional<SourceLocation> mainThread,
                             std::shared_ptr<T> (*build)(ServiceRegistry &))
{
    return ServiceFactory<T>(registry, ServiceDeclaration{name, scope, mainThread,
                                                          [build](ServiceRegistry &r) -> std::shared_ptr<void> {
                                                              return build(r);
                                                          }});
}

// An object that lives inside a holder which keeps its dependencies alive,
// handed out as a pointer that owns the holder.
template <class Interface, class Holder>
std::shared_ptr<Interface> heldBy(const std::shared_ptr<Holder> &holder, Interface &object)
{
    return std::shared_ptr<Interface>(holder, &object);
}

// An object built over the one dependency it takes by reference.
template <class Interface, class Impl, class Dependency>
std::shared_ptr<Interface> builtOver(std::shared_ptr<Dependency> dependency)
{
    struct Held {
        std::shared_ptr<Dependency> dependency;
        Impl object;
        explicit Held(std::shared_ptr<Dependency> d) : dependency(std::move(d)), object(*dependency) {}
    };
    auto held = std::make_shared<Held>(std::move(dependency));
    return heldBy<Interface>(held, held->object);
}

// A repository over the store's main context.
template <class Interface, class Impl>
std::shared_ptr<Interface> repositoryOverContext(ServiceRegistry &registry)
{
    return builtOver<Interface, Impl>(registry.modelContext().resolve());
}

// A per-user repository over the main context and the session manager.
template <class Interface, class Impl>
std::shared_ptr<Interface> userRepositoryOverContext(ServiceRegistry &registry)
{
    struct Held {
        std::shared_ptr<ModelContext> context;
        std::shared_ptr<UserSessionManager> session;
        Impl repository;
        Held(std::shared_ptr<ModelContext> c, std::shared_ptr<UserSessionManager> s)
            : context(std::move(c)), session(std::move(s)), repository(*context, *session)
        {
        }
    };
    auto context = registry.modelContext().resolve();
    auto held = std::make_shared<Held>(std::move(context), registry.userSessionManager().resolve());
    return heldBy<Interface>(held, held->repository);
}

// A repository seen through one of the agent pipeline's interfaces.
template <class Adapter, class Source, class Repository>
std::shared_ptr<Source> adaptedRepository(std::shared_ptr<Repository> repository)
{
    return builtOver<Source, Adapter>(std::move(repository));
}

// A repository over the main context that keeps its secrets in the keychain.
template <class Interface, class Impl>
std::shared_ptr<Interface> repositoryOverContextAndKeychain(ServiceRegistry &registry)
{
    struct Held {
        std::shared_ptr<ModelContext> context;
        Impl repository;
        Held(std::shared_ptr<ModelContext> c, std::shared_ptr<KeychainServiceProtocol> keychain)
            : context(std::move(c)), repository(*context, std::move(keychain))
        {
        }
    };
    auto context = registry.modelContext().resolve();
    auto held = std::make_shared<Held>(std::move(context), registry.keychainService().resolve());
    return heldBy<Interface>(held, held->repository);
}

} // namespace tandro::serviceBuilding
