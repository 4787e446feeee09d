// How the registry builds an instance on resolve: lazily, on the main thread where a key requires it.
#include "app/ServiceRegistry.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

namespace tandro {

namespace {

// With no application object yet, every thread counts as the main one, so keys can be resolved
// before QCoreApplication exists.
bool onTheMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

void stopProcess(const char *text, SourceLocation where)
{
    QMessageLogger(where.file_name(), static_cast<int>(where.line()), where.function_name()).fatal("%s", text);
}

ServiceRegistry::ServiceRegistry() = default;
ServiceRegistry::~ServiceRegistry() = default;

// The declared build is stored only when the name is new. A later resolve therefore keeps a build
// put in by registerDeclared instead of restoring the declared one.
ServiceRegistry::Entry &ServiceRegistry::entryFor(const ServiceDeclaration &declaration)
{
    auto [it, inserted] = m_entries.try_emplace(declaration.name);
    if (inserted)
        it->second.build = declaration.build;
    return it->second;
}

std::shared_ptr<void> ServiceRegistry::resolveDeclared(const ServiceDeclaration &declaration)
{
    // Held through the build as well, so two threads cannot both build a singleton. A build that
    // resolves other keys takes it again on the same thread, so the lock must allow re-entry.
    const std::lock_guard lock(m_lock);
    Entry &entry = entryFor(declaration);
    // Comes before the thread check: a singleton already built is handed out on any thread. The
    // flag, not the pointer, is tested, so a null result is kept too and not built again.
    if (declaration.scope == ServiceScope::singleton && entry.holdsInstance)
        return entry.instance;
    if (declaration.mainThread && !onTheMainThread())
        stopProcess("Incorrect actor executor assumption; Expected same executor as the main thread.",
                    *declaration.mainThread);
    // The build may resolve other keys, which can add entries: copy the
    // function and look the entry up again afterwards.
    const auto build = entry.build;
    std::shared_ptr<void> instance = build(*this);
    if (declaration.scope == ServiceScope::singleton) {
        Entry &built = m_entries.at(declaration.name);
        built.instance = instance;
        built.holdsInstance = true;
    }
    return instance;
}

void ServiceRegistry::registerDeclared(const ServiceDeclaration &declaration,
                                       std::function<std::shared_ptr<void>(ServiceRegistry &)> build)
{
    const std::lock_guard lock(m_lock);
    Entry &entry = entryFor(declaration);
    entry.build = std::move(build);
    // Drops only the registry's share: whoever resolved the old instance keeps it, and the next
    // resolve runs the new build.
    entry.instance.reset();
    entry.holdsInstance = false;
}

void registerXcodeObserver(ServiceRegistry &registry, std::shared_ptr<XcodeObserverProtocol> observer)
{
    const ServiceFactory<XcodeObserverProtocol> key = registry.xcodeObserver();
    // The builder captures the observer, so each run of it returns this same object.
    key.registerBuilder([observer = std::move(observer)](ServiceRegistry &) { return observer; });
    key.resolve();
}

void registerXcodeObserver(std::shared_ptr<XcodeObserverProtocol> observer)
{
    registerXcodeObserver(ServiceRegistry::shared(), std::move(observer));
}

std::shared_ptr<XcodeObserverProtocol> requireXcodeObserver(ServiceRegistry &registry, const char *stopText)
{
    std::shared_ptr<XcodeObserverProtocol> observer = registry.xcodeObserver().resolve();
    if (!observer)
        stopProcess(stopText);
    return observer;
}

} // namespace tandro
