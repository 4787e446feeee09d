// Our shared libraries loaded on first use, from the application's folders only, factory by build id.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <exception>

// Parts of the application that the first window does not need (the
// microphone capture, the Secret Service client) are shared libraries of our
// own, loaded on first use instead of at start. They lie in the application's
// own folder (a build) or in lib/tandro beside its bin/ folder (an
// installation); test programs add the build's module folder. Nothing else is
// searched: neither the working folder nor the system's library path.
namespace tandro::loadable {

// The folders searched, in order: the application's folder, ../lib/tandro
// from it, then the extra ones.
QStringList searchFolders();
// The folders searched after the application's own (test programs set the
// build's module folder); replaces those set before.
void setExtraSearchFolders(const QStringList &folders);

// Loads the module (its base name, e.g. "tandro_keychain_backend", found as
// lib<name>.so) and returns the address of the exported symbol: the factory
// named `symbol` in code, exported under that name joined to this build's id
// (base/ModuleFactory.h). A module stays
// loaded for the rest of the process. Throws Error with the fixed text "A part
// of Tandro could not be loaded" when no folder holds it, it does not load or
// lacks the symbol; the reason is logged.
QFunctionPointer resolve(const QString &module, const char *symbol);

// Resolves a factory, extern "C" Result *TANDRO_MODULE_FACTORY(symbol)(), and calls it.
template <typename Result>
Result *create(const QString &module, const char *symbol)
{
    using Factory = Result *(*)();
    return reinterpret_cast<Factory>(resolve(module, symbol))();
}

// The object a module's factory makes, made on first use and kept for the
// rest of the process (one per Result type); nullptr while the module cannot
// be loaded: the reason is logged, and the next call tries again.
template <typename Result>
Result *createOnce(const QString &module, const char *symbol)
{
    static Result *made = nullptr;
    if (!made) {
        try {
            made = create<Result>(module, symbol);
        } catch (const std::exception &) {
            made = nullptr; // Expected: resolve() logged the reason; the next call tries again.
        }
    }
    return made;
}

} // namespace tandro::loadable
