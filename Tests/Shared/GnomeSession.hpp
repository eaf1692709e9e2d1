#pragma once
// A headless GNOME Shell with XWayland for the tests that need the real shell. Like the Sway session it
// runs in private mount and network namespaces (its own /tmp and loopback, so XWayland's display number
// never collides with another session's), inside as an ordinary user. It has its own session bus, and a
// second private bus as the system bus, which the shell needs to start at all. The shell starts only once
// start() is called, so a test can install and turn on extensions first; programs are started inside the
// session with launch().
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Shared/Namespaces.hpp"
#include "Shared/Spawn.hpp"

namespace sweeply::testing {

class GnomeSession {
  public:
    static bool available() {
        for (const char* tool : {"/usr/bin/gnome-shell", "/usr/bin/unshare", "/usr/bin/Xwayland",
                                 "/usr/bin/dbus-daemon", relayProgram, "/usr/bin/nsenter"})
            if (::access(tool, X_OK) != 0) return false;
        return !ipTool().empty() && !namespacesRefused();
    }

    GnomeSession() {
        if (!available()) return;
        char tmpl[] = "/var/tmp/sweeply-gnome-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        root_ = tmpl;
        for (const char* d : {"/run", "/home", "/home/.local/share", "/home/.config", "/home/.cache"})
            std::filesystem::create_directories(root_ + d);
        ::chmod((root_ + "/run").c_str(), 0700);
        // A fixed script; the paths reach it as arguments. It starts the two buses, waits for the go file,
        // starts the shell, then starts each program named on the launch pipe (only the few the tests use),
        // detached, so that a program that ends is reaped at once and not left a zombie of the script.
        const std::string inner =
            "R=$1; export XDG_RUNTIME_DIR=$R/run HOME=$R/home XDG_DATA_HOME=$R/home/.local/share "
            "XDG_CONFIG_HOME=$R/home/.config XDG_CACHE_HOME=$R/home/.cache "
            "DBUS_SESSION_BUS_ADDRESS=unix:path=$R/run/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$R/run/system; "
            "dbus-daemon --session --nofork --address=$DBUS_SESSION_BUS_ADDRESS & "
            "dbus-daemon --session --nofork --address=$DBUS_SYSTEM_BUS_ADDRESS & "
            "while [ ! -e $R/run/bus ]; do sleep 0.1; done; "
            "xdg-dbus-proxy $DBUS_SESSION_BUS_ADDRESS $R/run/app-bus & echo $! > $R/relay.pid; "
            "while [ ! -e $R/go ]; do sleep 0.1; done; "
            "gnome-shell --headless --wayland --virtual-monitor 1280x800 --wayland-display wayland-1 & "
            "auth=; while [ -z \"$auth\" ]; do sleep 0.1; auth=$(ls $R/run/.mutter-Xwaylandauth.* "
            "2>/dev/null); done; "
            "export XAUTHORITY=$auth DISPLAY=:0 WAYLAND_DISPLAY=wayland-1 GDK_BACKEND=wayland,x11; "
            "mkfifo $R/launch; while true; do read -r prog < $R/launch; case $prog in "
            "gtk3-demo|xlogo|foot|xterm) (/usr/bin/$prog &) ;; esac; done";
        std::vector<std::string> argv = {
            "/usr/bin/unshare", "-U", "-r", "-m", "-n", "--propagation", "private", "/bin/sh", "-c",
            "mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix && \"$1\" link set lo up && "
            "shift && exec /usr/bin/unshare -U --map-user=1000 --map-group=1000 /bin/sh -c \"$@\"",
            "sh", ipTool(), inner, "inner", root_};
        std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + root_ + "/home"};
        auto a = cStrings(argv);
        auto e = cStrings(env);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (root_ + "/log").c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        // A group of its own, so that the buses, the shell and the programs all end with the session.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (::posix_spawn(&pid_, a[0], &fa, &attr, a.data(), e.data()) != 0) pid_ = 0;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        if (pid_ <= 0) return;
        for (int i = 0; i < 1000 && !std::filesystem::exists(root_ + "/run/app-bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~GnomeSession() {
        if (pid_ > 0) {
            signalSession(SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    // The program the test's own connections to the session bus come from, as the bus and the shell see
    // them: a relay inside the session's user namespace. The shell cannot tell which program a process
    // outside its namespace runs, so our extension answers this one when it is named at install.
    static constexpr const char* relayProgram = "/usr/bin/xdg-dbus-proxy";

    // The session bus's address, through the relay; empty when the session did not come up.
    std::string bus() const {
        return std::filesystem::exists(root_ + "/run/app-bus") ? "unix:path=" + root_ + "/run/app-bus"
                                                               : std::string();
    }
    // The bus itself, for a program run inside the session (see inside()).
    std::string directBus() const { return "unix:path=" + root_ + "/run/bus"; }
    // argv run as the session's user inside its user namespace, as any other program of the session is.
    std::vector<std::string> inside(std::vector<std::string> argv) const {
        std::ifstream in(root_ + "/relay.pid");
        std::string pid;
        std::getline(in, pid);
        argv.insert(argv.begin(), {"/usr/bin/nsenter", "--target", pid, "--user", "--preserve-credentials"});
        return argv;
    }
    // The user's data folder inside the session (XDG_DATA_HOME).
    std::string dataHome() const { return root_ + "/home/.local/share"; }
    // The session's user folders and bus, for a process outside that acts as the session's user: dconf's
    // clients read the settings file from the configuration folder themselves.
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"HOME", root_ + "/home"},
                {"XDG_DATA_HOME", dataHome()},
                {"XDG_CONFIG_HOME", root_ + "/home/.config"},
                {"XDG_CACHE_HOME", root_ + "/home/.cache"},
                {"XDG_RUNTIME_DIR", root_ + "/run"},
                {"DBUS_SESSION_BUS_ADDRESS", bus()}};
    }

    // Starts the shell; true once its Wayland socket is there.
    bool start() {
        std::ofstream(root_ + "/go").close();
        for (int i = 0; i < 6000; ++i) {
            if (std::filesystem::exists(root_ + "/run/wayland-1") && std::filesystem::exists(root_ + "/launch"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Starts one of the programs the session knows (gtk3-demo, xlogo, foot, xterm) inside it.
    void launch(const std::string& program) {
        const int fd = ::open((root_ + "/launch").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const std::string line = program + "\n";
        [[maybe_unused]] const auto n = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
    std::string log() const {
        std::ifstream in(root_ + "/log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    // Each process of the session's group by its id (the buses, the shell, the programs and the services
    // the bus started), never this one.
    void signalSession(int signal) const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "stat");
            std::string stat;
            std::getline(in, stat);
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            pid_t parent = 0, group = 0;
            rest >> state >> parent >> group;
            const pid_t pid = std::stoi(name);
            if (group == pid_ && pid != ::getpid()) ::kill(pid, signal);
        }
    }

    static std::string ipTool() {
        for (const char* ip : {"/usr/sbin/ip", "/bin/ip", "/sbin/ip"})
            if (::access(ip, X_OK) == 0) return ip;
        return {};
    }

    pid_t pid_ = 0;
    std::string root_;
};

} // namespace sweeply::testing
