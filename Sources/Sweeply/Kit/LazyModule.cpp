#include "Kit/LazyModule.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace sweeply {

namespace {

// The folder of the running program, from the kernel rather than argv[0] or the working folder.
std::string programFolder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, std::size_t(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

ModuleSymbol loadModuleSymbol(const std::string& file, const std::string& symbol) {
    static std::mutex lock;
    static std::map<std::string, void*> loaded;
    std::lock_guard guard(lock);
    if (file.empty() || file.find('/') != std::string::npos)
        return {nullptr, "\"" + file + "\" is not the name of a module."};
    void*& handle = loaded[file];
    if (!handle) {
        const std::string folder = programFolder();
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
