// A keep-alive HTTP/1.1 load client for the capture benchmark: direct, through the engine as a plain
// proxy, or through a CONNECT tunnel the engine decrypts (which wrk cannot do).
//   capture-load --target 127.0.0.1:PORT [--proxy PORT] [--tls --cafile F --sni NAME] [--path /]
//                [--conns 16] [--secs 10]
// Prints "requests/s p50-ms p99-ms bytes/s exchanges failures". Two other measures:
//   --idle N --hold S: N keep-alive clients make one request each, print "held N failures seconds-taken",
//     stay silent for S seconds, then each makes one more; prints "served-again failures
//     longest-silence-seconds" (a client's silence runs from its first answer to its second request).
//   --connect-latency N: N CONNECTs one after another; prints "p50-ms p99-ms failures".
//   --burst N --rounds R: R rounds of N clients at once, each one request on a connection of its own;
//     prints "p50-ms p90-ms failures".
//   --beside S: for S seconds keeps the processes of --hoard P:F (P processes holding F descriptors each,
//     and with --hoard-at N one numbered N too) and --unfindable K (K clients at a time to --proxy whose process no one can find); prints "ready"
//     once they are under way.
//   --fresh: in the first measure, each request on a connection of its own (the engine looks up every one).
//   --clients N --start-file F --secs S --pause MS: N client processes, started at once, wait for F to
//     hold the proxy's port, then each makes requests on connections of their own for S seconds, MS apart;
//     prints "ready" once they exist, then "p50-ms p99-ms failures requests". --holding K:D,K:D… gives the
//     first K clients D descriptors each (the next K the next D, the rest none) held for their whole run,
//     as a browser holds thousands; each asks for --path followed by "-D", and a line "holding D p50-ms
//     p99-ms failures requests" per group comes before the last. With --close-before, a client holding
//     descriptors closes a random one of them before each request and opens a file again after it (its
//     socket takes that number); with --churn F:S it closes and opens again F files and S sockets a second
//     meanwhile, as a browser's cache and network service do.
//   --curls N --rounds R [--exiting K]: R rounds of N curl processes at once (each one request through
//     --proxy), beside K processes a round that connect to the proxy and exit at once; prints "p50-ms
//     p90-ms failures" of the curls' run times.
//   --storm RATE --secs S [--storm-fds D --storm-life MS]: RATE processes a second that exit at once, for
//     S seconds; or each holding D descriptors for MS milliseconds first, as a build's compilers do.
//   --early N --secs S: N CONNECTs through --proxy over S seconds, each closed right after its 200;
//     prints "answered failures".
// Loopback only: it connects to 127.0.0.1 alone.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::uint16_t port = 0, proxy = 0;
    bool tls = false;
    std::string cafile, sni = "localhost", path = "/";
    int conns = 16;
    double secs = 10;
    int idle = 0, connects = 0;
    double hold = 10;
    int burst = 0, rounds = 10, hoarders = 0, hoarded = 0, unfindable = 0;
    double beside = 0;
    bool fresh = false;
    int clients = 0, curls = 0, exiting = 0, storm = 0, early = 0, stormFds = 0;
    double pause = 10, stormLife = 0;
    std::vector<std::pair<int, int>> holding; // clients, descriptors
    std::string startFile;
    int hoardAt = -1;
    bool closeBefore = false;
    int churnFiles = 0, churnSockets = 0;
};

int dial(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

class Conn {
  public:
    Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Conn() {
        if (ssl_) SSL_free(ssl_);
        ::close(fd_);
    }
    bool write(const std::string& s) {
        std::size_t at = 0;
        while (at < s.size()) {
            const long n = ssl_ ? SSL_write(ssl_, s.data() + at, int(s.size() - at))
                                : ::send(fd_, s.data() + at, s.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += std::size_t(n);
        }
        return true;
    }
    bool fill() {
        if (buf_.size() - start_ == 0) buf_.clear(), start_ = 0;
        char tmp[65536];
        const long n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, std::size_t(n));
        return true;
    }
    // One response; the body is counted, not kept.
    bool response(std::uint64_t& bodyBytes) {
        std::size_t end;
        while ((end = buf_.find("\r\n\r\n", start_)) == std::string::npos)
            if (!fill()) return false;
        std::string head = buf_.substr(start_, end - start_);
        start_ = end + 4;
        for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
        const auto cl = head.find("\r\ncontent-length:");
        if (cl == std::string::npos) return false;
        std::uint64_t left = std::strtoull(head.c_str() + cl + 17, nullptr, 10);
        bodyBytes += left;
        while (left) {
            if (buf_.size() == start_ && !fill()) return false;
            const auto n = std::min<std::uint64_t>(left, buf_.size() - start_);
            start_ += n;
            left -= n;
        }
        if (start_ > (1u << 20)) buf_.erase(0, start_), start_ = 0;
        return true;
    }
    bool head() { // the proxy's answer to CONNECT
        std::size_t end;
        while ((end = buf_.find("\r\n\r\n", start_)) == std::string::npos)
            if (!fill()) return false;
        const bool ok = buf_.compare(start_, 12, "HTTP/1.1 200") == 0 || buf_.compare(start_, 12, "HTTP/1.0 200") == 0;
        start_ = end + 4;
        return ok;
    }
    void attach(SSL* ssl) { ssl_ = ssl; }
    int fd() const { return fd_; }

  private:
    int fd_;
    SSL* ssl_;
    std::string buf_;
    std::size_t start_ = 0;
};

// Raises this process's descriptor limit to hold `fds` more, and opens them; returns them.
std::vector<int> holdDescriptors(int fds) {
    rlimit lim{rlim_t(fds + 64), rlim_t(fds + 64)};
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_max < lim.rlim_max) lim.rlim_cur = lim.rlim_max = now.rlim_max;
    if (now.rlim_cur < lim.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &lim);
    std::vector<int> held{::open("/dev/null", O_RDONLY)};
    for (int n = 1; n < fds; ++n) {
        const int fd = ::dup(held.front());
        if (fd < 0) break;
        held.push_back(fd);
    }
    return held;
}

// Closes and opens again, for as long as the process lives, `files` of `held` and `sockets` sockets of its
// own a second: a number closed stays free until the next turn, so a connection made meanwhile takes it.
void churn(std::vector<int> held, int files, int sockets) {
    std::thread([held, files, sockets]() mutable {
        std::vector<int> mine;
        for (int i = 0; i < sockets; ++i) mine.push_back(::socket(AF_INET, SOCK_STREAM, 0));
        unsigned seed = unsigned(::getpid());
        const auto every = std::chrono::microseconds(1000000 / std::max(1, files + sockets));
        int closed = -1; // the index of the file closed last turn
        for (long turn = 0;; ++turn) {
            if (closed >= 0) {
                held[std::size_t(closed)] = ::open("/dev/null", O_RDONLY);
                closed = -1;
            }
            if (files && (!sockets || turn % (files + sockets) < files) && !held.empty()) {
                closed = int(rand_r(&seed) % held.size());
                ::close(held[std::size_t(closed)]);
            } else if (!mine.empty()) {
                auto& fd = mine[rand_r(&seed) % mine.size()];
                ::close(fd);
                fd = ::socket(AF_INET, SOCK_STREAM, 0);
            }
            std::this_thread::sleep_for(every);
        }
    }).detach();
}

// Processes that each hold `fds` descriptors until this one ends; returned once all hold them.
std::vector<pid_t> hoard(int procs, int fds, int at) {
    std::vector<pid_t> out;
    for (int i = 0; i < procs; ++i) {
        int ready[2];
        if (::pipe(ready) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            rlimit lim{rlim_t(std::max(fds, at + 1) + 64), rlim_t(std::max(fds, at + 1) + 64)};
            rlimit now{};
            ::getrlimit(RLIMIT_NOFILE, &now);
            if (now.rlim_max < lim.rlim_max) lim.rlim_cur = lim.rlim_max = now.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &lim);
            const int null = ::open("/dev/null", O_RDONLY);
            for (int n = 1; n < fds && ::dup(null) >= 0; ++n) {
            }
            if (at >= 0) ::dup2(null, at);
            (void)!::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c;
        if (pid > 0 && ::read(ready[0], &c, 1) == 1) out.push_back(pid);
        ::close(ready[0]);
    }
    return out;
}

// A process keeping `clients` connections at a time to the proxy whose process cannot be found: each one,
// once its request is sent, is left only in flight on a local socket, held by no process, and dropped a
// moment later. The process is not dumpable either, which hides it from an engine of another user.
pid_t unfindable(std::uint16_t proxy, const std::string& request, int clients) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_DUMPABLE, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            for (;;) {
                const int fd = dial(proxy);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                int pair[2];
                if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) {
                    ::close(fd);
                    continue;
                }
                char one = 0;
                iovec io{&one, 1};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
                msghdr m{};
                m.msg_iov = &io;
                m.msg_iovlen = 1;
                m.msg_control = control;
                m.msg_controllen = sizeof control;
                cmsghdr* c = CMSG_FIRSTHDR(&m);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
                (void)!::sendmsg(pair[0], &m, 0);
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                ::close(pair[0]);
                ::close(pair[1]);
            }
        });
    for (auto& t : threads) t.join();
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--target") {
            const auto t = next();
            o.port = std::uint16_t(std::atoi(t.substr(t.rfind(':') + 1).c_str()));
        } else if (a == "--proxy") o.proxy = std::uint16_t(std::atoi(next().c_str()));
        else if (a == "--tls") o.tls = true;
        else if (a == "--cafile") o.cafile = next();
        else if (a == "--sni") o.sni = next();
        else if (a == "--path") o.path = next();
        else if (a == "--conns") o.conns = std::atoi(next().c_str());
        else if (a == "--secs") o.secs = std::atof(next().c_str());
        else if (a == "--idle") o.idle = std::atoi(next().c_str());
        else if (a == "--hold") o.hold = std::atof(next().c_str());
        else if (a == "--connect-latency") o.connects = std::atoi(next().c_str());
        else if (a == "--burst") o.burst = std::atoi(next().c_str());
        else if (a == "--rounds") o.rounds = std::atoi(next().c_str());
        else if (a == "--unfindable") o.unfindable = std::atoi(next().c_str());
        else if (a == "--beside") o.beside = std::atof(next().c_str());
        else if (a == "--fresh") o.fresh = true;
        else if (a == "--clients") o.clients = std::atoi(next().c_str());
        else if (a == "--start-file") o.startFile = next();
        else if (a == "--pause") o.pause = std::atof(next().c_str());
        else if (a == "--curls") o.curls = std::atoi(next().c_str());
        else if (a == "--exiting") o.exiting = std::atoi(next().c_str());
        else if (a == "--storm") o.storm = std::atoi(next().c_str());
        else if (a == "--storm-fds") o.stormFds = std::atoi(next().c_str());
        else if (a == "--storm-life") o.stormLife = std::atof(next().c_str());
        else if (a == "--holding") {
            const auto t = next();
            for (std::size_t at = 0; at < t.size();) {
                const auto end = std::min(t.find(',', at), t.size());
                const auto item = t.substr(at, end - at);
                o.holding.emplace_back(std::atoi(item.c_str()), std::atoi(item.substr(item.find(':') + 1).c_str()));
                at = end + 1;
            }
        }
        else if (a == "--early") o.early = std::atoi(next().c_str());
        else if (a == "--hoard-at") o.hoardAt = std::atoi(next().c_str());
        else if (a == "--close-before") o.closeBefore = true;
        else if (a == "--churn") {
            const auto t = next();
            o.churnFiles = std::atoi(t.c_str());
            o.churnSockets = std::atoi(t.substr(t.find(':') + 1).c_str());
        } else if (a == "--hoard") {
            const auto t = next();
            o.hoarders = std::atoi(t.c_str());
            o.hoarded = std::atoi(t.substr(t.find(':') + 1).c_str());
        }
    }
    rlimit fds{};
    ::getrlimit(RLIMIT_NOFILE, &fds);
    fds.rlim_cur = fds.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &fds);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!o.cafile.empty()) SSL_CTX_load_verify_locations(ctx, o.cafile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

    const std::string hostPort = o.sni + ":" + std::to_string(o.port);
    const std::string target = o.proxy && !o.tls ? "http://127.0.0.1:" + std::to_string(o.port) + o.path : o.path;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + hostPort + "\r\nUser-Agent: capture-load\r\n\r\n";

    const auto percentile = [](std::vector<double>& ms, double p) {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * p))];
    };
    if (o.clients) {
        int results[2];
        if (::pipe(results) != 0) return 1;
        std::vector<pid_t> children;
        // Each client's group: the descriptors it holds.
        std::vector<int> holds;
        for (const auto& [count, fds] : o.holding)
            for (int i = 0; i < count; ++i) holds.push_back(fds);
        holds.resize(std::size_t(o.clients), 0);
        struct Result {
            double ms;
            int holds;
        };
        int readyPipe[2];
        if (::pipe(readyPipe) != 0) return 1;
        for (int c = 0; c < o.clients; ++c) {
            const pid_t pid = ::fork();
            if (pid != 0) {
                children.push_back(pid);
                continue;
            }
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(results[0]);
            ::close(readyPipe[0]);
            std::vector<int> held;
            if (holds[std::size_t(c)] > 0) held = holdDescriptors(holds[std::size_t(c)]);
            if (!held.empty() && (o.churnFiles || o.churnSockets)) churn(held, o.churnFiles, o.churnSockets);
            unsigned seed = unsigned(::getpid());
            (void)!::write(readyPipe[1], "x", 1);
            ::close(readyPipe[1]);
            const std::string mine = o.holding.empty()
                                         ? request
                                         : "GET " + target + "-" + std::to_string(holds[std::size_t(c)]) +
                                               " HTTP/1.1\r\nHost: " + hostPort + "\r\nUser-Agent: capture-load\r\n\r\n";
            std::uint16_t proxy = 0;
            while (!proxy) {
                if (FILE* f = std::fopen(o.startFile.c_str(), "r")) {
                    int port = 0;
                    if (std::fscanf(f, "%d", &port) == 1) proxy = std::uint16_t(port);
                    std::fclose(f);
                }
                if (!proxy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.secs));
            while (Clock::now() < until) {
                std::size_t closed = held.size();
                if (o.closeBefore && !held.empty()) {
                    closed = rand_r(&seed) % held.size();
                    ::close(held[closed]);
                }
                const auto t0 = Clock::now();
                double ms = -1;
                if (const int fd = dial(proxy); fd >= 0) {
                    Conn conn(fd, nullptr);
                    std::uint64_t got = 0;
                    if (conn.write(mine) && conn.response(got))
                        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                }
                if (closed < held.size()) held[closed] = ::open("/dev/null", O_RDONLY);
                const Result r{ms, holds[std::size_t(c)]};
                (void)!::write(results[1], &r, sizeof r);
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(o.pause));
            }
            ::_exit(0);
        }
        ::close(results[1]);
        ::close(readyPipe[1]);
        for (int c = 0; c < o.clients; ++c) {
            char x;
            if (::read(readyPipe[0], &x, 1) != 1) break;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        std::vector<double> ms;
        std::map<int, std::vector<double>> byGroup;
        std::map<int, int> failedByGroup;
        int failed = 0;
        for (Result r; ::read(results[0], &r, sizeof r) == sizeof r;) {
            if (r.ms < 0) {
                ++failed;
                ++failedByGroup[r.holds];
            } else {
                ms.push_back(r.ms);
                byGroup[r.holds].push_back(r.ms);
            }
        }
        for (const auto pid : children) ::waitpid(pid, nullptr, 0);
        if (!o.holding.empty())
            for (auto& [holds, v] : byGroup)
                std::printf("holding %d %.3f %.3f %d %zu\n", holds, percentile(v, 0.5), percentile(v, 0.99),
                            failedByGroup[holds], v.size());
        const std::size_t n = ms.size();
        std::printf("%.3f %.3f %d %zu\n", percentile(ms, 0.5), percentile(ms, 0.99), failed, n);
        return 0;
    }
    if (o.curls) {
        const std::string proxyArg = "127.0.0.1:" + std::to_string(o.proxy);
        const std::string url = "http://127.0.0.1:" + std::to_string(o.port) + o.path;
        std::vector<double> ms;
        int failed = 0;
        for (int r = 0; r < o.rounds; ++r) {
            std::vector<std::pair<pid_t, Clock::time_point>> running;
            for (int c = 0; c < o.curls; ++c) {
                const auto t0 = Clock::now();
                const pid_t pid = ::fork();
                if (pid == 0) {
                    const int null = ::open("/dev/null", O_WRONLY);
                    ::dup2(null, 1);
                    ::execl("/usr/bin/curl", "curl", "-s", "-o", "/dev/null", "--max-time", "30", "--proxy",
                            proxyArg.c_str(), url.c_str(), static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                if (pid > 0) running.emplace_back(pid, t0);
            }
            for (int k = 0; k < o.exiting; ++k)
                if (::fork() == 0) {
                    dial(o.proxy); // and gone at once
                    ::_exit(0);
                }
            for (auto& [pid, t0] : running) {
                int status = 0;
                ::waitpid(pid, &status, 0);
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                else
                    ++failed;
            }
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
        std::printf("%.3f %.3f %d\n", percentile(ms, 0.5), percentile(ms, 0.9), failed);
        return 0;
    }
    if (o.storm) {
        ::signal(SIGCHLD, SIG_IGN); // no zombies to reap
        const auto gap = std::chrono::duration<double>(1.0 / o.storm);
        const auto began = Clock::now();
        for (long i = 0; std::chrono::duration<double>(Clock::now() - began).count() < o.secs; ++i) {
            if (::fork() == 0) {
                if (o.stormFds > 0) {
                    holdDescriptors(o.stormFds);
                    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(o.stormLife));
                }
                ::_exit(0);
            }
            std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(gap * double(i + 1)));
        }
        return 0;
    }
    if (o.early) {
        const std::string connect = "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n";
        std::atomic<int> answered{0}, failed{0};
        std::vector<std::thread> threads;
        const auto began = Clock::now();
        for (int i = 0; i < o.early; ++i) {
            std::this_thread::sleep_until(began + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(o.secs * i / o.early)));
            threads.emplace_back([&] {
                const int fd = dial(o.proxy);
                if (fd < 0) {
                    ++failed;
                    return;
                }
                Conn conn(fd, nullptr); // closed as soon as the 200 is read
                if (conn.write(connect) && conn.head()) ++answered;
                else ++failed;
            });
        }
        for (auto& t : threads) t.join();
        std::printf("%d %d\n", answered.load(), failed.load());
        return 0;
    }
    if (o.connects) {
        const std::string connect = "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n";
        std::vector<double> ms;
        int failed = 0;
        for (int i = 0; i < o.connects; ++i) {
            const auto t0 = Clock::now();
            const int fd = dial(o.proxy);
            if (fd < 0) {
                ++failed;
                continue;
            }
            Conn conn(fd, nullptr);
            if (conn.write(connect) && conn.head())
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            else
                ++failed;
        }
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, std::size_t(ms.size() * p))]; };
        std::printf("%.3f %.3f %d\n", at(0.5), at(0.99), failed);
        return ms.empty() ? 1 : 0;
    }
    if (o.beside) {
        std::vector<pid_t> children = hoard(o.hoarders, o.hoarded, o.hoardAt);
        if (o.unfindable && o.proxy) children.push_back(unfindable(o.proxy, request, o.unfindable));
        std::printf("ready\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(o.beside));
        for (const auto pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return 0;
    }
    if (o.burst) {
        std::vector<double> ms;
        std::mutex mutex;
        std::atomic<int> failed{0};
        for (int r = 0; r < o.rounds; ++r) {
            std::vector<std::thread> threads;
            for (int c = 0; c < o.burst; ++c)
                threads.emplace_back([&] {
                    const auto t0 = Clock::now();
                    const int fd = dial(o.proxy ? o.proxy : o.port);
                    std::uint64_t got = 0;
                    if (fd < 0) {
                        ++failed;
                        return;
                    }
                    Conn conn(fd, nullptr);
                    if (!conn.write(request) || !conn.response(got)) {
                        ++failed;
                        return;
                    }
                    std::lock_guard lock(mutex);
                    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                });
            for (auto& t : threads) t.join();
        }
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, std::size_t(ms.size() * p))]; };
        std::printf("%.3f %.3f %d\n", at(0.5), at(0.9), failed.load());
        return ms.empty() ? 1 : 0;
    }
    if (o.idle) {
        std::vector<std::unique_ptr<Conn>> held;
        std::vector<Clock::time_point> answered;
        std::uint64_t got = 0;
        int failed = 0;
        const auto began = Clock::now();
        for (int i = 0; i < o.idle; ++i) {
            const int fd = dial(o.proxy ? o.proxy : o.port);
            if (fd < 0) {
                ++failed;
                continue;
            }
            auto conn = std::make_unique<Conn>(fd, nullptr);
            if (conn->write(request) && conn->response(got)) {
                held.push_back(std::move(conn));
                answered.push_back(Clock::now());
            } else {
                ++failed;
            }
        }
        std::printf("held %zu %d %.1f\n", held.size(), failed,
                    std::chrono::duration<double>(Clock::now() - began).count());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(o.hold));
        int again = 0;
        double longest = 0;
        for (std::size_t i = 0; i < held.size(); ++i) {
            longest = std::max(longest, std::chrono::duration<double>(Clock::now() - answered[i]).count());
            again += held[i]->write(request) && held[i]->response(got);
        }
        std::printf("%d %d %.1f\n", again, int(held.size()) - again + failed, longest);
        return 0;
    }

    std::mutex mutex;
    std::vector<double> latencies; // ms
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<int> failures{0};
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.secs));
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < o.conns; ++c)
        threads.emplace_back([&] {
            std::vector<double> mine;
            std::uint64_t got = 0;
            while (Clock::now() < until) {
                const int fd = dial(o.proxy ? o.proxy : o.port);
                if (fd < 0) {
                    ++failures;
                    return;
                }
                Conn conn(fd, nullptr);
                if (o.tls) {
                    if (o.proxy && !(conn.write("CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n") &&
                                     conn.head())) {
                        ++failures;
                        return;
                    }
                    SSL* ssl = SSL_new(ctx);
                    SSL_set_fd(ssl, fd);
                    SSL_set_tlsext_host_name(ssl, o.sni.c_str());
                    SSL_set1_host(ssl, o.sni.c_str());
                    conn.attach(ssl);
                    if (SSL_connect(ssl) != 1) {
                        ++failures;
                        return;
                    }
                }
                while (Clock::now() < until) {
                    const auto t0 = Clock::now();
                    if (!conn.write(request) || !conn.response(got)) {
                        ++failures;
                        break;
                    }
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    if (o.fresh) break;
                }
            }
            bytes += got;
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    for (auto& t : threads) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - began).count();
    std::sort(latencies.begin(), latencies.end());
    const auto pct = [&](double p) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, std::size_t(latencies.size() * p))];
    };
    std::printf("%.0f %.3f %.3f %.0f %llu %d\n", double(latencies.size()) / secs, pct(0.5), pct(0.99),
                double(bytes.load()) / secs, static_cast<unsigned long long>(latencies.size()), failures.load());
    SSL_CTX_free(ctx);
    return latencies.empty() ? 1 : 0;
}
