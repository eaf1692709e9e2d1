#include "Base/AppLayout.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace sweeply::AppLayout {

namespace {

// The installed tree's folders relative to its program folder, as the build configured them.
#include "InstallLayout.inc"

} // namespace

Places of(const std::string& program) {
    Places p;
    if (program.empty() || program.front() != '/') return p;
    const std::filesystem::path self(program);
    const auto folder = self.parent_path();
    p.program = program;
    p.companions = p.data = folder.string();
    std::error_code ec;
    if (std::filesystem::is_directory(folder / companionsFromProgram, ec)) {
        p.installed = true;
        p.companions = (folder / companionsFromProgram).lexically_normal().string();
        p.data = (folder / dataFromProgram).lexically_normal().string();
    }
    return p;
}

const Places& self() {
    static const Places places = [] {
        std::error_code ec;
        std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        // A program replaced while it runs (a package upgrade) reads as "<path> (deleted)": its new copy
        // and companions are at the same place.
        constexpr std::string_view replaced = " (deleted)";
        if (exe.ends_with(replaced)) exe.resize(exe.size() - replaced.size());
        return of(ec ? std::string() : exe);
    }();
    return places;
}

std::string companion(std::string_view name) {
    const auto& folder = self().companions;
    return folder.empty() ? std::string() : folder + "/" + std::string(name);
}

} // namespace sweeply::AppLayout
