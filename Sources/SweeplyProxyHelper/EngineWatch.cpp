#include "EngineWatch.hpp"
#include "FileSystem.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace sweeply::EngineWatch {
namespace {

std::optional<std::string> readProc(const std::string& path) {
    return helperfs::readProcFile(path);
}

} // namespace

std::optional<std::uint64_t> startTime(std::string_view stat) {
    // The name in parentheses may hold anything; the fields follow the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::istringstream fields{std::string(stat.substr(close + 1))};
    std::string field;
    std::string state;
    // Field 3 is the state, field 22 the start time.
    for (int n = 3; n <= 22; ++n) {
        if (!(fields >> field)) return std::nullopt;
        if (n == 3) state = field;
    }
    if (state == "Z" || state == "X") return std::nullopt;
    std::uint64_t start = 0;
    std::istringstream value(field);
    if (!(value >> start)) return std::nullopt;
    return start;
}

std::optional<ProcessMark> mark(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readProc("/proc/" + std::to_string(pid) + "/stat");
    const auto start = stat ? startTime(*stat) : std::nullopt;
    if (!start) return std::nullopt;
    return ProcessMark{pid, *start};
}

bool stillRuns(const ProcessMark& m) {
    return mark(m.pid) == m;
}

std::optional<ProcessMark> engineOf(pid_t app, const std::string& engineProgram) {
    struct stat program {};
    if (app <= 0 || ::stat(engineProgram.c_str(), &program) != 0) return std::nullopt;
    const auto tasks = "/proc/" + std::to_string(app) + "/task/";
    // Every thread's children: the app may start the engine from any of them.
    std::vector<pid_t> children;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tasks.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    while (const auto* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        const auto text = readProc(tasks + e->d_name + "/children");
        if (!text) continue;
        std::istringstream ids(*text);
        long id = 0;
        while (ids >> id) children.push_back(static_cast<pid_t>(id));
    }
    std::optional<ProcessMark> found;
    for (const auto pid : children) {
        struct stat running {};
        if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) continue;
        if (running.st_dev != program.st_dev || running.st_ino != program.st_ino) continue;
        if (auto m = mark(pid)) found = m;
    }
    return found;
}

} // namespace sweeply::EngineWatch
