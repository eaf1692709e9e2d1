#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

// The argv/envp form of v: pointers to its strings, then a null; valid while v is left unchanged.
inline std::vector<char*> cStrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts argv[0] (a full path) with this process's environment, where each "NAME=value" of extraEnv
// replaces or adds that variable; its output goes to `output` (created 0600 when missing), /dev/null unless
// given. Returns 0 when it could not start.
inline pid_t spawnWithEnv(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
                          const std::string& output = "/dev/null") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        const auto key = v.substr(0, v.find('='));
        bool replaced = false;
        for (const auto& x : extraEnv) replaced |= std::string_view(x).substr(0, x.find('=')) == key;
        if (!replaced) env.emplace_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto a = cStrings(argv);
    auto v = cStrings(env);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), v.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : 0;
}

// The name the kernel keeps for a process (its comm); absent once the process is gone.
inline std::optional<std::string> processName(std::int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name)) return std::nullopt;
    return name;
}
