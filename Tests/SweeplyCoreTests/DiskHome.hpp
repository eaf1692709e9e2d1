#pragma once
// A temporary home folder for disk-scanner tests: real files of chosen ages and sizes, and fake tools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Disk/DiskEnvironment.hpp"
#include "Disk/DiskScanner.hpp"

namespace sweeply::testing {

class DiskHome : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "sweeply-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Real path, so that containment tests compare like with like.
        home = std::filesystem::canonical(pattern).string();
        now = currentDate();
    }
    void TearDown() override {
        for (const auto& p : locked) ::chmod(p.c_str(), 0755);
        std::filesystem::remove_all(home);
    }

    std::string at(const std::string& rel) const { return home + "/" + rel; }
    Date ago(double days) const { return addSeconds(now, -days * 86400); }

    // Sets the item's own modification date; links are not followed.
    void age(const std::string& rel, double days) const {
        const auto us = ago(days).time_since_epoch().count();
        const timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, at(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
    }
    // A file of `bytes` written bytes (so allocated on disk), modified `days` ago.
    std::string file(const std::string& rel, std::size_t bytes = 1, double days = 0) const {
        std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
        std::ofstream(at(rel), std::ios::binary) << std::string(bytes, 'x');
        age(rel, days);
        return at(rel);
    }
    std::string folder(const std::string& rel, double days = 0) const {
        std::filesystem::create_directories(at(rel));
        age(rel, days);
        return at(rel);
    }
    std::string link(const std::string& rel, const std::string& target, double days = 0) const {
        std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
        std::filesystem::create_symlink(target, at(rel));
        age(rel, days);
        return at(rel);
    }
    // Makes a folder unreadable; false when that cannot stop this process (root reads anyway).
    bool lock(const std::string& rel) {
        if (::geteuid() == 0) return false;
        ::chmod(at(rel).c_str(), 0);
        locked.push_back(at(rel));
        return true;
    }

    // The environment over this home: `tools` are the installed tools, `run` answers from `outputs`
    // by the command's arguments after the tool and records every command.
    DiskEnvironment env(std::vector<std::string> kept = {}) {
        auto tool = [this](const std::string& name) -> std::optional<std::string> {
            const auto it = tools.find(name);
            if (it == tools.end()) return std::nullopt;
            return it->second;
        };
        auto run = [this](const std::vector<std::string>& command) -> std::optional<ShellResult> {
            commands.push_back(command);
            if (realRun)
                return Shell::run(command, Environment{{"PATH", "/usr/bin:/bin"}, {"HOME", home}}, 20);
            const auto it = outputs.find(command.back());
            if (it == outputs.end()) return std::nullopt;
            return it->second;
        };
        auto spotlight = [this](std::int64_t) { return found; };
        DiskEnvironment::Added addedFn;
        if (!added.empty())
            addedFn = [this](const std::string& path) -> std::optional<Date> {
                const auto it = added.find(path);
                if (it == added.end()) return std::nullopt;
                return it->second;
            };
        return DiskEnvironment(home, now, roots, bundles, names, open, kept, ignored, tool, run, spotlight,
                               addedFn);
    }

    std::string home;
    Date now;
    std::vector<std::string> roots;
    std::set<std::string> bundles, names, open, ignored;
    std::map<std::string, std::string> tools;
    std::map<std::string, ShellResult> outputs; // by the command's last argument
    bool realRun = false;                       // run the commands for real (git)
    std::vector<std::vector<std::string>> commands;
    std::vector<Suggestion> found;
    std::map<std::string, Date> added;
    std::vector<std::string> locked;
};

inline std::vector<std::string> paths(const std::vector<DiskItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.path);
    return out;
}

inline std::int64_t sum(const std::vector<DiskItem>& items) {
    std::int64_t total = 0;
    for (const auto& i : items) total += i.bytes;
    return total;
}

} // namespace sweeply::testing
