#include "Capture/MissingProgram.hpp"

#include <filesystem>

namespace sweeply {

namespace {

// A path as a shell takes it: quoted only when it holds more than plain path characters.
std::string shellWord(const std::string& path) {
    const bool plain =
        !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789/._-+") == std::string::npos;
    if (plain) return path;
    std::string out = "'";
    for (const char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::string missingProgramText(MissingProgram which, const std::string& path, bool buildFolder,
                               ProgramFault fault) {
    const std::filesystem::path p(path);
    const std::string what =
        which == MissingProgram::engine ? "Sweeply's capture engine" : "Sweeply's helper";
    const std::string first = fault == ProgramFault::missing
                                  ? what + " is missing: Sweeply looks for it at " + path + "."
                                  : what + " cannot run: " + path + " is not an executable program.";
    if (!buildFolder)
        return first + (fault == ProgramFault::missing ? " Install Sweeply again to bring it back."
                                                       : " Install Sweeply again to repair it.");
    return first + " Build it with: cmake --build " + shellWord(p.parent_path().string()) + " --target " +
           p.filename().string();
}

std::string missingProgramText(MissingProgram which, const std::string& path) {
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    // Anything at the path that is there (a file without the execute bit, a folder) is no program.
    const auto fault =
        std::filesystem::exists(path, ec) ? ProgramFault::notExecutable : ProgramFault::missing;
    return missingProgramText(which, path, std::filesystem::exists(folder / "CMakeCache.txt", ec), fault);
}

} // namespace sweeply
