#include "Harness.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Shared/Loopback.hpp"
#include "Shared/Spawn.hpp"

extern char** environ;

namespace sweeply::test {
namespace {

std::vector<std::string> baseEnv() {
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "HOME"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    return env;
}

// Whether `fd` has data within `ms`.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string pemOf(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, std::size_t(n));
    BIO_free(b);
    return out;
}

std::string pemOf(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, std::size_t(n));
    BIO_free(b);
    return out;
}

X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca, const char* san) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), long(RAND_bytes(nullptr, 0) + std::rand() % 100000 + 1));
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(x));
    X509_set_pubkey(x, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    const auto add = [&](int nid, const char* v) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, v);
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
    if (san) add(NID_subject_alt_name, san);
    X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256());
    return x;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Blocking I/O over a plain socket or a TLS session.
struct Conn {
    int fd;
    SSL* ssl = nullptr;
    std::string pending;

    long readSome(char* buf, std::size_t n) {
        if (ssl) {
            const int r = SSL_read(ssl, buf, int(n));
            return r > 0 ? r : 0;
        }
        const ssize_t r = ::recv(fd, buf, n, 0);
        return r > 0 ? long(r) : 0;
    }
    bool fill() {
        char buf[65536];
        const long n = readSome(buf, sizeof buf);
        if (n <= 0) return false;
        pending.append(buf, std::size_t(n));
        return true;
    }
    bool writeAll(const std::string& s) {
        std::size_t at = 0;
        while (at < s.size()) {
            const long n = ssl ? SSL_write(ssl, s.data() + at, int(s.size() - at))
                               : long(::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL));
            if (n <= 0) return false;
            at += std::size_t(n);
        }
        return true;
    }
    std::optional<std::string> line() {
        for (;;) {
            const auto nl = pending.find("\r\n");
            if (nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 2);
                return l;
            }
            if (!fill()) return std::nullopt;
        }
    }
    std::optional<std::string> exactly(std::size_t n) {
        while (pending.size() < n)
            if (!fill()) return std::nullopt;
        std::string out = pending.substr(0, n);
        pending.erase(0, n);
        return out;
    }
};

std::optional<HttpRequest> readRequest(Conn& c) {
    const auto first = c.line();
    if (!first || first->empty()) return std::nullopt;
    HttpRequest r;
    std::istringstream fl(*first);
    fl >> r.method >> r.target;
    for (;;) {
        const auto l = c.line();
        if (!l) return std::nullopt;
        if (l->empty()) break;
        const auto colon = l->find(':');
        if (colon == std::string::npos) continue;
        std::string v = l->substr(colon + 1);
        v.erase(0, v.find_first_not_of(' '));
        r.headers.emplace_back(l->substr(0, colon), v);
    }
    if (lower(r.header("transfer-encoding")) == "chunked") {
        r.chunked = true;
        for (;;) {
            const auto size = c.line();
            if (!size) return std::nullopt;
            const auto n = std::stoul(*size, nullptr, 16);
            if (n == 0) {
                c.line();
                break;
            }
            const auto part = c.exactly(n);
            if (!part) return std::nullopt;
            r.body += *part;
            c.line();
        }
    } else if (const auto len = r.header("content-length"); !len.empty()) {
        const auto body = c.exactly(std::stoul(len));
        if (!body) return std::nullopt;
        r.body = *body;
    }
    return r;
}

} // namespace

std::string HttpRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (lower(n) == lower(name)) return v;
    return "";
}

// ---- the engine process ----

EngineProcess::EngineProcess(const std::vector<std::string>& extraEnv) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> argv{SWEEPLY_PROXY};
    auto env = baseEnv();
    for (const auto& extra : extraEnv) {
        const auto name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
        env.push_back(extra);
    }
    auto a = cStrings(argv);
    auto e = cStrings(env);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, SWEEPLY_PROXY, &fa, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    pid_ = pid;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

EngineProcess::~EngineProcess() {
    closeInput();
    if (pid_ > 0 && !wait(10s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void EngineProcess::write(const std::string& raw) {
    if (in_ < 0) return;
    std::size_t at = 0;
    while (at < raw.size()) {
        const ssize_t n = ::write(in_, raw.data() + at, raw.size() - at);
        if (n <= 0) return;
        at += std::size_t(n);
    }
}

void EngineProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<std::string> EngineProcess::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            seen.push_back(line);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(out_, int(left.count()))) return std::nullopt;
        char buf[1 << 16];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, std::size_t(n));
    }
}

std::optional<ProxyEvent> EngineProcess::waitFor(const std::function<bool(const ProxyEvent&)>& want,
                                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        const auto line = nextLine(left);
        if (!line) return std::nullopt;
        const auto e = ProxyEvent::fromLine(*line);
        if (e && want(*e)) return e;
    }
}

std::optional<int> EngineProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::string EngineProcess::stderrText() {
    char buf[4096];
    while (readable(err_, 0)) {
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) break;
        errText_.append(buf, std::size_t(n));
    }
    return errText_;
}

std::string engineCaFile(const EngineProcess& e, const TempDir& dir) {
    for (const auto& line : e.seen)
        if (const auto ev = ProxyEvent::fromLine(line))
            if (const auto* ca = as<ProxyEvent::Ca>(*ev)) {
                const std::string path = dir / "engine-ca.pem";
                std::ofstream(path) << ca->certPEM;
                return path;
            }
    return "";
}

std::int64_t startEngine(EngineProcess& e, const ProxyRules& rules, std::optional<std::string> lan,
                         std::optional<std::pair<std::string, std::string>> ca) {
    EngineCommand::Start s{.port = 0, .rules = rules, .lan = lan};
    if (ca) {
        s.caCertPEM = ca->first;
        s.caKeyPEM = ca->second;
    }
    e.send({s});
    const auto ready = e.waitFor([](const ProxyEvent& ev) { return as<ProxyEvent::Ready>(ev) != nullptr; });
    if (!ready) {
        ADD_FAILURE() << "the engine did not report ready: " << e.stderrText();
        return 0;
    }
    return as<ProxyEvent::Ready>(*ready)->port;
}

// ---- certificates ----

TestPki::TestPki(const TempDir& dir) {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* ca = makeCert(caKey, "Test Root", nullptr, nullptr, true, nullptr);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = makeCert(key, "localhost", ca, caKey, false, "DNS:localhost,IP:127.0.0.1");
    caPEM = pemOf(ca);
    caKeyPEM = pemOf(caKey);
    caFile = dir / "test-ca.pem";
    certFile = dir / "server.pem";
    keyFile = dir / "server-key.pem";
    writeFile(caFile, caPEM);
    writeFile(certFile, pemOf(cert));
    writeFile(keyFile, pemOf(key));
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
}

// ---- the test server ----

TestServer::TestServer(const TestPki* tls) {
    const auto listener = Loopback::listen(64);
    EXPECT_NE(listener.port, 0) << "cannot listen on 127.0.0.1";
    listenFd_ = listener.fd;
    port_ = listener.port;
    if (tls) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx_, tls->certFile.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, tls->keyFile.c_str(), SSL_FILETYPE_PEM);
    }
    acceptor_ = std::thread([this] {
        while (!stopping_) {
            if (!readable(listenFd_, 100)) continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

TestServer::~TestServer() {
    stopping_ = true;
    acceptor_.join();
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    if (ctx_) SSL_CTX_free(ctx_);
}

std::vector<HttpRequest> TestServer::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

void TestServer::serve(int fd) {
    // Bounded: a connection the test forgot ends after 10 s of silence.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Conn c{fd, nullptr, {}};
    if (ctx_) {
        c.ssl = SSL_new(ctx_);
        SSL_set_fd(c.ssl, fd);
        if (SSL_accept(c.ssl) != 1) {
            SSL_free(c.ssl);
            ::close(fd);
            return;
        }
    }
    while (!stopping_) {
        const auto req = readRequest(c);
        if (!req) break;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(*req);
        }
        const std::string path = req->target.substr(0, req->target.find('?'));
        if (path == "/ws") {
            c.writeAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: x\r\n\r\n");
            // Echo unmasked: each client frame back as a server frame; a close frame ends it.
            for (;;) {
                const auto head = c.exactly(2);
                if (!head) break;
                const int op = (*head)[0] & 0x0f;
                std::uint64_t n = static_cast<unsigned char>((*head)[1]) & 0x7f;
                if (n == 126) {
                    const auto ext = c.exactly(2);
                    if (!ext) break;
                    n = (std::uint64_t(static_cast<unsigned char>((*ext)[0])) << 8) | static_cast<unsigned char>((*ext)[1]);
                }
                const auto mask = c.exactly(4);
                const auto payload = c.exactly(std::size_t(n));
                if (!mask || !payload) break;
                std::string data = *payload;
                for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= (*mask)[i % 4];
                std::string frame;
                frame += char(0x80 | op);
                frame += char(data.size()); // the tests send short messages only
                c.writeAll(frame + data);
                if (op == 8) break;
            }
            break;
        }
        std::string res;
        if (path == "/hello") {
            res = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
        } else if (path == "/echo") {
            res = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
            for (std::size_t at = 0; at < req->body.size(); at += 1000) {
                const auto part = req->body.substr(at, 1000);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                res += size + part + "\r\n";
            }
            res += "0\r\n\r\n";
        } else if (path == "/big") {
            const auto n = std::stoul(req->target.substr(req->target.find("n=") + 2));
            std::string body(n, 'x');
            for (std::size_t i = 0; i < n; i += 4096) body[i] = char('a' + (i / 4096) % 26);
            res = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + body;
        } else {
            res = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        }
        if (!c.writeAll(res)) break;
        if (lower(req->header("connection")) == "close") break;
    }
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    ::close(fd);
}

// ---- curl ----

CurlResult curl(const TempDir& dir, std::vector<std::string> args) {
    const std::string bodyFile = dir / "curl-body";
    const std::string outFile = dir / "curl-out";
    std::filesystem::remove(bodyFile);
    std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "30", "-o", bodyFile};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = baseEnv();
    auto a = cStrings(argv);
    auto e = cStrings(env);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    CurlResult r;
    if (::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, a.data(), e.data()) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        ADD_FAILURE() << "cannot run curl";
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.pid = pid;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(outFile, std::ios::binary);
    r.out.assign(std::istreambuf_iterator<char>(o), {});
    std::ifstream b(bodyFile, std::ios::binary);
    r.body.assign(std::istreambuf_iterator<char>(b), {});
    return r;
}

// ---- raw client ----

RawClient::RawClient(const std::string& host, std::uint16_t port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &s.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&s), sizeof s), 0);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
}

RawClient::~RawClient() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    ::close(fd_);
}

bool RawClient::startTls(const std::string& caFile, const std::string& host) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
    const bool ok = SSL_connect(ssl_) == 1;
    ERR_clear_error();
    return ok;
}

void RawClient::send(const std::string& bytes) {
    if (ssl_) {
        EXPECT_EQ(SSL_write(ssl_, bytes.data(), int(bytes.size())), int(bytes.size()));
        return;
    }
    EXPECT_TRUE(sendAll(fd_, bytes));
}

std::string RawClient::readUntil(const std::function<bool(const std::string&)>& enough,
                                 std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!enough(got) && std::chrono::steady_clock::now() < deadline) {
        if (!(ssl_ && SSL_pending(ssl_)) && !readable(fd_, 100)) continue;
        char buf[65536];
        const long n = ssl_ ? SSL_read(ssl_, buf, int(sizeof buf)) : long(::recv(fd_, buf, sizeof buf, 0));
        if (n <= 0) {
            closed_ = true;
            break;
        }
        got.append(buf, std::size_t(n));
    }
    return got;
}

ScriptedServer::ScriptedServer(std::function<void(int fd)> handler) : handler_(std::move(handler)) {
    const auto listener = Loopback::listen(64);
    EXPECT_NE(listener.port, 0) << "cannot listen on 127.0.0.1";
    listenFd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] {
                handler_(fd);
                ::close(fd);
            });
        }
    });
}

ScriptedServer::~ScriptedServer() {
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    std::lock_guard lock(mutex_);
    for (auto& w : workers_) w.join();
}

std::string readHeadFrom(int fd) {
    std::string got;
    char c;
    while (got.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd, &c, 1, 0) != 1) return "";
        got += c;
    }
    return got;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

long rssKiB(int pid, bool peak) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string key = peak ? "VmHWM:" : "VmRSS:";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
    return -1;
}

bool holdsPeerOf(int pid, int fd) {
    sockaddr_in mine{}, peer{};
    socklen_t ml = sizeof mine, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
        return false;
    // The other end's socket: local port the peer's, remote port ours; a closed one has no inode left.
    char ports[32];
    std::snprintf(ports, sizeof ports, ":%04X %08X:%04X", ntohs(peer.sin_port), mine.sin_addr.s_addr,
                  ntohs(mine.sin_port)); // addresses as the kernel lists them, in memory order
    std::ifstream tcp("/proc/net/tcp");
    std::string inode;
    for (std::string line; std::getline(tcp, line);) {
        if (line.find(ports) == std::string::npos) continue;
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 10 && fields >> field; ++i) {
        }
        inode = field;
    }
    if (inode.empty() || inode == "0") return false;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(f.path(), ec).string() == "socket:[" + inode + "]") return true;
    return false;
}

std::string wsClientFrame(int opcode, const std::string& payload) {
    std::string f;
    f += char(0x80 | opcode);
    if (payload.size() < 126) {
        f += char(0x80 | payload.size());
    } else if (payload.size() < 65536) {
        f += char(0x80 | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xff);
    } else {
        f += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) f += char((std::uint64_t(payload.size()) >> shift) & 0xff);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i % 4]);
    return f;
}

} // namespace sweeply::test
