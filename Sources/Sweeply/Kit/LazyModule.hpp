#pragma once
// Code that needs a large library the first window does not (the traffic chart, HTTP, certificates) is
// built as a module among the program's companions (AppLayout) and loaded when first used, so start-up neither loads nor
// relocates that library. A module exports one C function returning its table of entry points; the
// table's type is declared in a header under Modules/ that both sides include.
#include <string>

namespace sweeply {

struct ModuleSymbol {
    void* address = nullptr;
    // Why the module or its entry point could not be had (empty when `address` is set).
    std::string error;
};

// Loads "<companions folder>/<file>" once (later calls reuse it; it stays loaded) and looks up `symbol`.
// Thread-safe.
ModuleSymbol loadModuleSymbol(const std::string& file, const std::string& symbol);

// The module's table: its entry point called once, the answer kept. Null (with `error` set when given)
// when the module cannot be loaded.
template <class Api>
const Api* moduleApi(const char* file, const char* entry, std::string* error = nullptr) {
    const ModuleSymbol found = loadModuleSymbol(file, entry);
    if (!found.address) {
        if (error) *error = found.error;
        return nullptr;
    }
    return reinterpret_cast<const Api* (*)()>(found.address)();
}

} // namespace sweeply
