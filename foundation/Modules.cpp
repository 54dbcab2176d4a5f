#include "foundation/Modules.h"

#include "foundation/DebugLog.h"
#include "foundation/ModulesTesting.h"
#include "platform/Folders.h"

#include <QLibrary>

#include <map>
#include <memory>
#include <set>
#include <string>

ORV_DBG_MODULE("Modules")

namespace {

struct Loader
{
    std::string folderForTesting;
    // Each module once: a failed load is not tried again.
    std::map<std::string, std::unique_ptr<QLibrary>> modules;
    std::set<std::string> reportedSymbols;
};

Loader& loader()
{
    static Loader* instance = new Loader(); // never destroyed: modules stay loaded
    return *instance;
}

QLibrary* moduleNamed(const std::string& name)
{
    Loader& state = loader();
    const auto found = state.modules.find(name);
    if (found != state.modules.end())
        return found->second.get();
    const std::string folder =
        state.folderForTesting.empty() ? platform::programModuleFolder() : state.folderForTesting;
    const QString path = QString::fromStdString(folder + "/tessalypad-" + name + ".so");
    auto library = std::make_unique<QLibrary>(path);
    // Every symbol bound now: a module that does not fit the program fails
    // here, with a reason, instead of at a later call.
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    QLibrary* kept = nullptr;
    if (folder.empty()) {
        KTXLOG("Cannot load the %s module: the program's folder is unknown", name.c_str());
    } else if (!library->load()) {
        KTXLOG("Cannot load the %s module %s: %s", name.c_str(), qUtf8Printable(path),
               qUtf8Printable(library->errorString()));
    } else {
        KTXLOG("Loaded the %s module %s", name.c_str(), qUtf8Printable(path));
        kept = library.get();
    }
    state.modules[name] = kept ? std::move(library) : nullptr;
    return kept;
}

} // namespace

QFunctionPointer KTXModuleFunction(const char* name, const char* symbol)
{
    QLibrary* module = moduleNamed(name);
    if (!module)
        return nullptr;
    const QFunctionPointer function = module->resolve(symbol);
    if (!function && loader().reportedSymbols.insert(std::string(name) + '/' + symbol).second)
        KTXLOG("The %s module has no %s: %s", name, symbol, qUtf8Printable(module->errorString()));
    return function;
}

bool KTXModuleLoaded(const char* name)
{
    const auto found = loader().modules.find(name);
    return found != loader().modules.end() && found->second;
}

void KTXModules_SetFolderForTesting(const std::string& folder)
{
    loader().folderForTesting = folder;
}
