// Finding, checking and loading our modules from the allowed folders only, and keeping them loaded.
#include "base/LoadableModule.h"

#include "base/ElfExports.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/Logging.h"
#include "base/ModuleFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>

#include <map>
#include <memory>

namespace tandro::loadable {

namespace {

struct ModuleRegistry {
    QMutex mutex;
    QStringList addedFolders;
    // By file; never unloaded: objects the modules made may live until the process ends.
    std::map<QString, std::unique_ptr<QLibrary>> loaded;
};

ModuleRegistry &registry()
{
    static auto *modules = new ModuleRegistry;
    return *modules;
}

QString moduleFileName(const QString &module)
{
    return QStringLiteral("lib") + module + QStringLiteral(".so");
}

[[noreturn]] void fail(const QString &module, const QString &reason)
{
    logLine(lcBase(), QStringLiteral("❌"), QStringLiteral("[MODULES]"),
            QStringLiteral("Loading %1 failed: %2").arg(moduleFileName(module), reason));
    throw Error(QStringLiteral("A part of Tandro could not be loaded"));
}

} // namespace

QStringList searchFolders()
{
    QStringList folders;
    if (QCoreApplication::instance()) {
        // Beside the program in a build folder; under lib/tandro of the
        // prefix an installed program's bin/ lies in.
        const QString programFolder = QCoreApplication::applicationDirPath();
        folders.append(programFolder);
        folders.append(QDir::cleanPath(programFolder + QStringLiteral("/../lib/tandro")));
    }
    QMutexLocker lock(&registry().mutex);
    for (const QString &folder : registry().addedFolders) {
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

void setExtraSearchFolders(const QStringList &folders)
{
    QMutexLocker lock(&registry().mutex);
    registry().addedFolders = folders;
}

QFunctionPointer resolve(const QString &module, const char *symbol)
{
    const QStringList folders = searchFolders();
    QString path;
    for (const QString &folder : folders) {
        const QFileInfo candidate(folder + QLatin1Char('/') + moduleFileName(module));
        if (candidate.isFile()) {
            path = candidate.absoluteFilePath();
            break;
        }
    }
    if (path.isEmpty())
        fail(module, QStringLiteral("not found in ") + folders.join(QStringLiteral(", ")));

    // The name carries this build's id: a module of another build has none of ours.
    const QByteArray exported = QByteArray(symbol) + '_' + QByteArrayLiteral(TANDRO_MODULE_BUILD_ID_TEXT);
    const QString notOfThisBuild =
        QStringLiteral("%1 has no %2 (not a module of this build)").arg(path, QString::fromLatin1(exported));

    ModuleRegistry &modules = registry();
    QMutexLocker lock(&modules.mutex);
    auto found = modules.loaded.find(path);
    if (found == modules.loaded.end()) {
        // Its symbols are read as data first: loading runs the module's
        // constructors (and a sanitizer build's runtime), so a module of
        // another build must be refused before the loader sees it.
        const elf::ExportCheck check = elf::exportsSymbol(path, exported);
        if (check.error)
            fail(module, path + QStringLiteral(": ") + *check.error);
        if (!check.exported)
            fail(module, notOfThisBuild);
        // An absolute file name: the loader searches no other place for it.
        auto library = std::make_unique<QLibrary>(path);
        if (!library->load())
            fail(module, library->errorString());
        found = modules.loaded.emplace(path, std::move(library)).first;
    }
    const QFunctionPointer address = found->second->resolve(exported.constData());
    if (!address)
        fail(module, notOfThisBuild);
    return address;
}

} // namespace tandro::loadable
