#pragma once
// What the engine's tests drive it with: the program on pipes, small local HTTP(S) servers on loopback,
// certificates made on the spot, and curl.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Capture/ProxyProtocol.hpp"
#include "Shared/TempDir.hpp"

namespace sweeply::test {

using namespace std::chrono_literals;

// The engine program with its three pipes.
class EngineProcess {
  public:
    // `env` entries "NAME=value" are added to a minimal environment (replacing one of the same name).
    explicit EngineProcess(const std::vector<std::string>& env = {});
    ~EngineProcess();

    void send(const EngineCommand& c) { write(c.line()); }
    void write(const std::string& raw);
    void closeInput();

    // The next output line (without its line feed), or absent after `timeout` or at the end of output.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = 10s);
    // Lines until one decodes to an event for which `want` holds; every line read is kept in `seen`.
    std::optional<ProxyEvent> waitFor(const std::function<bool(const ProxyEvent&)>& want,
                                      std::chrono::milliseconds timeout = 15s);
    // The exit status, waiting at most `timeout`; absent when it has not ended by then.
    std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
    std::string stderrText();
    int pid() const { return pid_; }

    std::vector<std::string> seen;

  private:
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string buffer_;
    std::string errText_;
};

// Starts the engine on a free port in 9091–9111 and returns the port it reports ready on.
std::int64_t startEngine(EngineProcess& e, const ProxyRules& rules = {}, std::optional<std::string> lan = {},
                         std::optional<std::pair<std::string, std::string>> ca = {});

template <class T> const T* as(const ProxyEvent& e) {
    return std::get_if<T>(&e.value);
}
inline bool isRequest(const ProxyEvent& e) {
    return as<ProxyRequest>(e) != nullptr;
}
inline bool isResponse(const ProxyEvent& e) {
    return as<ProxyResponse>(e) != nullptr;
}
inline bool isError(const ProxyEvent& e) {
    return as<ProxyEvent::Error>(e) != nullptr;
}

// The engine at `port` as curl's --proxy takes it.
inline std::string proxyArg(std::int64_t port, const std::string& host = "127.0.0.1") {
    return "http://" + host + ":" + std::to_string(port);
}

// The engine's own authority (from the `ca` event that precedes `ready`) written to a file for clients
// to trust; empty when no such event was seen.
std::string engineCaFile(const EngineProcess& e, const TempDir& dir);

// A certificate authority and a server certificate for "localhost" and 127.0.0.1, as PEM files.
struct TestPki {
    explicit TestPki(const TempDir& dir);
    std::string caFile, certFile, keyFile;
    std::string caPEM, caKeyPEM;
};

struct HttpRequest {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;
    std::string header(const std::string& name) const;
};

// A small HTTP/1.1 server on 127.0.0.1, with TLS when given a certificate. Routes:
// /hello: "hello" · /echo: the request body back, chunked · /big?n=N: N bytes · /ws: WebSocket echo.
class TestServer {
  public:
    explicit TestServer(const TestPki* tls = nullptr);
    ~TestServer();
    std::uint16_t port() const { return port_; }
    std::vector<HttpRequest> received(); // copies, in arrival order

  private:
    void serve(int fd);
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<HttpRequest> received_;
    std::vector<std::thread> workers_;
};

struct CurlResult {
    int pid = -1;
    int exit = -1;
    std::string out; // what curl wrote to standard output (-w text)
    std::string body;
};

// Runs curl with `args` (after a few fixed ones) with a minimal environment; the body goes to a file.
CurlResult curl(const TempDir& dir, std::vector<std::string> args);

// A raw TCP connection for requests curl cannot make.
class RawClient {
  public:
    RawClient(const std::string& host, std::uint16_t port, const std::string& source = "");
    ~RawClient();
    // TLS from here on, trusting `caFile` for `host`; whether the handshake succeeded.
    bool startTls(const std::string& caFile, const std::string& host);
    void send(const std::string& bytes);
    // Reads until `enough` holds for what has arrived, the peer closes, or `limit` passes.
    std::string readUntil(const std::function<bool(const std::string&)>& enough, std::chrono::milliseconds limit = 10s);
    // Whether the peer has closed the connection (seen by the last read).
    bool closed() const { return closed_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool closed_ = false;
};

// A loopback server whose every connection runs `handler` with the socket, on a thread of its own.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::function<void(int fd)> handler);
    ~ScriptedServer();
    std::uint16_t port() const { return port_; }

  private:
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::function<void(int)> handler_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

// Reads one message head from `fd` (through the blank line); empty when the peer closes first.
std::string readHeadFrom(int fd);
// Sends all of `bytes`; false when the peer has gone.
bool sendAll(int fd, std::string_view bytes);
// Kilobytes of resident memory of process `pid`: now, or at its peak.
long rssKiB(int pid, bool peak = false);
// Whether process `pid` holds open the other end of the loopback TCP connection `fd` is on.
bool holdsPeerOf(int pid, int fd);

// One masked client frame of the WebSocket protocol, of any length.
std::string wsClientFrame(int opcode, const std::string& payload);

} // namespace sweeply::test
