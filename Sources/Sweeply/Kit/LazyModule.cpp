#include "Kit/LazyModule.hpp"
#include "Base/AppLayout.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace sweeply {

ModuleSymbol loadModuleSymbol(const std::string& file, const std::string& symbol) {
    static std::mutex lock;
    static std::map<std::string, void*> loaded;
    std::lock_guard guard(lock);
    if (file.empty() || file.find('/') != std::string::npos)
        return {nullptr, "\"" + file + "\" is not the name of a module."};
    void*& handle = loaded[file];
    if (!handle) {
        const std::string& folder = AppLayout::self().companions;
        if (folder.empty())
            return {nullptr, "The program's folder cannot be found, so \"" + file + "\" cannot be loaded."};
        // Local: the module's own symbols never stand in for the program's or another module's.
        handle = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            loaded.erase(file);
            return {nullptr, "Sweeply's module \"" + file +
                                 "\" could not be loaded: " + (why ? why : "unknown error")};
        }
    }
    dlerror();
    void* address = dlsym(handle, symbol.c_str());
    if (!address)
        return {nullptr, "Sweeply's module \"" + file + "\" has no entry point \"" + symbol + "\"."};
    return {address, {}};
}

} // namespace sweeply
