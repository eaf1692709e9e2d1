// A stand-in for the capture engine in the app's tests. The name it is started under (a link to this
// program) picks its part; files it leaves for the test sit beside that link: <name>.pid once it runs,
// <name>.stdin with every byte of its input once that ends, <name>.signals for each SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string self;

void writeFile(const std::string& path, const std::string& text) {
    const auto tmp = path + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
}

void put(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

std::string device(int n) {
    return R"({"type":"device","ip":"10.0.0.)" + std::to_string(n) + "\"}\n";
}

void gap() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::string readInput() {
    std::string all;
    char buf[4096];
    for (;;) {
        const auto n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, std::size_t(n));
    }
    return all;
}

void onTerm(int) {
    const auto path = self + ".signals";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] auto w = ::write(fd, "TERM\n", 5);
        ::close(fd);
    }
}

} // namespace

int main(int, char** argv) {
    self = argv[0];
    const auto slash = self.rfind('/');
    const std::string role = self.substr(slash == std::string::npos ? 0 : slash + 1);
    writeFile(self + ".pid", std::to_string(::getpid()));

    if (role == "record") { // keeps its input, ends with it
        writeFile(self + ".stdin", readInput());
        return 0;
    }
    if (role == "chatty") { // writes events without pause until its input ends
        std::thread([] {
            for (int i = 0;; ++i) {
                put(1, device(i % 200));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).detach();
        writeFile(self + ".stdin", readInput());
        return 0;
    }
    if (role == "events") {
        put(1, device(1) + device(2) + device(3)); // one write
        gap();
        put(1, "\n\nnot an event\n" + device(4) + R"({"type":"device","ip":"10.0.0.5")");
        return 0;
    }
    if (role == "stderr") {
        put(2, "starting\nwarming up\n");
        gap();
        put(2, "  \nlistening failed\nport 9090 busy  \n\n");
        gap();
        return 1;
    }
    if (role == "blank") {
        put(2, " \n\n\t\n");
        gap();
        return 3;
    }
    if (role == "killed") {
        ::kill(::getpid(), SIGKILL);
        return 0;
    }
    if (role == "stubborn") { // ignores the end of its input and SIGTERM
        struct sigaction sa {};
        sa.sa_handler = onTerm;
        ::sigaction(SIGTERM, &sa, nullptr);
        writeFile(self + ".stdin", readInput());
        for (;;) ::pause();
    }
    std::fprintf(stderr, "unknown part %s\n", role.c_str());
    return 2;
}
