#pragma once
// The desktop's proxy settings as `gsettings`, in a process of its own, reports them.
#include <optional>
#include <string>
#include <vector>

#include "Model/Shell.hpp"

// The tool's output for args, without trailing newlines; "(gsettings failed)" when it fails.
inline std::string gsettings(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/gsettings");
    const auto r = sweeply::Shell::run(args, std::nullopt, 20);
    if (!r || r->status != 0) return "(gsettings failed)";
    auto out = r->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Every key of the proxy schemas with its value.
inline std::string gsettingsList() {
    std::string out;
    for (const char* schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.https"})
        out += gsettings({"list-recursively", schema}) + "\n";
    return out;
}
