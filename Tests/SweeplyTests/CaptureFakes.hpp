#pragma once
// In-process stand-ins for the capture controller's collaborators: every answer is held until the test
// gives it, so the order of completions is the test's to choose.
#include <cstddef>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Capture/CertificatesModule.hpp"
#include "Capture/ProxyCAStoring.hpp"
#include "Capture/ProxyEngineRunning.hpp"
#include "Capture/ProxyHelping.hpp"
#include "Capture/UserDefaults.hpp"
#include "Model/Shell.hpp"

namespace sweeply {

// A real self-signed authority made with the openssl tool: "c.pem" and "k.pem" in `dir`. The answer is the
// tool's complaint, empty when it made both.
inline std::string makeTestAuthority(const std::filesystem::path& dir,
                                     const std::string& name = "Sweeply Proxy CA") {
    const auto made = Shell::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:P-256", "-nodes", "-keyout", dir / "k.pem", "-out",
                                  dir / "c.pem", "-subj", "/CN=" + name, "-days", "2"},
                                 std::nullopt, 30);
    if (!made) return "openssl did not start";
    if (made->status == 0) return {};
    return made->err + " (status " + std::to_string(made->status) + ")";
}

// While it lives, the certificates module is out of reach: the loader looks for a file that is not there.
struct WithoutCertificatesModule {
    static constexpr const char* file = "sweeply-no-certificates.so";
    WithoutCertificatesModule() { CertificatesModule::useFile(file); }
    ~WithoutCertificatesModule() { CertificatesModule::useFile(certificatesModuleFile); }
    WithoutCertificatesModule(const WithoutCertificatesModule&) = delete;
    WithoutCertificatesModule& operator=(const WithoutCertificatesModule&) = delete;
};

class FakeRunner final : public ProxyEngineRunning {
  public:
    struct Run {
        OnEvent onEvent;
        OnExit onExit;
    };
    std::optional<std::string> launchError;
    std::vector<Run> runs;
    std::vector<EngineCommand> sent;
    int terminated = 0;

    std::optional<std::string> launch(OnEvent onEvent, OnExit onExit) override {
        if (launchError) return launchError;
        runs.push_back({std::move(onEvent), std::move(onExit)});
        return std::nullopt;
    }
    void send(const EngineCommand& c) override { sent.push_back(c); }
    void terminate() override { ++terminated; }
    std::optional<std::string> missing; // where the engine belongs, when it is not there
    std::optional<std::string> missingProgram() const override { return missing; }

    // Delivers as the engine of run `run` (the latest when negative).
    void deliver(ProxyEvent e, int run = -1) {
        runs.at(run < 0 ? runs.size() - 1 : std::size_t(run)).onEvent(e);
    }
    void exit(const std::string& why, int run = -1) {
        runs.at(run < 0 ? runs.size() - 1 : std::size_t(run)).onExit(why);
    }
};

class FakeHelper final : public ProxyHelping {
  public:
    enum class Kind { enable, disable, status };
    struct Call {
        Kind kind;
        std::int64_t port = 0;
        Done done;
        StatusDone statusDone;
    };
    HelperApproval approvalValue = HelperApproval::enabled;
    std::optional<std::string> registerError;
    int registered = 0;
    std::vector<Kind> log;    // every call, in order
    std::deque<Call> pending; // calls not yet answered, oldest first

    std::optional<std::string> refusalValue;
    HelperApproval approval() const override { return approvalValue; }
    std::optional<std::string> refusal() const override { return refusalValue; }
    std::optional<std::string> registerHelper() override {
        ++registered;
        return registerError;
    }
    int unregistered = 0;
    std::optional<std::string> unregisterHelper() override {
        ++unregistered;
        return registerError;
    }
    void enable(std::int64_t port, Done d) override {
        log.push_back(Kind::enable);
        pending.push_back({Kind::enable, port, std::move(d), {}});
    }
    void disable(Done d) override {
        log.push_back(Kind::disable);
        pending.push_back({Kind::disable, 0, std::move(d), {}});
    }
    void status(StatusDone d) override {
        log.push_back(Kind::status);
        pending.push_back({Kind::status, 0, {}, std::move(d)});
    }
    void setOnInterrupted(std::function<void()> h) override { interrupted_ = std::move(h); }
    const std::function<void()>& onInterrupted() const override { return interrupted_; }
    // Starts of the installed helper, each done at once unless held (then in heldStarts).
    int started = 0;
    bool holdStarts = false;
    std::vector<std::function<void()>> heldStarts;
    void startInstalled(std::function<void()> done) override {
        ++started;
        if (holdStarts)
            heldStarts.push_back(std::move(done));
        else
            done();
    }
    // Whether the helper's file of the user's own settings lies there.
    bool setAside = false;
    bool settingsSetAside() const override { return setAside; }
    std::optional<std::string> missing; // where the helper belongs, when it is not there
    std::optional<std::string> missingProgram() const override { return missing; }

    int count(Kind k) const { return int(std::count(log.begin(), log.end(), k)); }
    bool waiting(Kind k) const {
        return std::any_of(pending.begin(), pending.end(), [k](const Call& c) { return c.kind == k; });
    }
    // Answers the oldest waiting call of that kind.
    void answer(Kind k, std::optional<std::string> error = std::nullopt) {
        auto call = take(k);
        call.done(std::move(error));
    }
    void answerStatus(std::optional<HelperStatus> s) {
        auto call = take(Kind::status);
        call.statusDone(s);
    }

  private:
    Call take(Kind k) {
        const auto it =
            std::find_if(pending.begin(), pending.end(), [k](const Call& c) { return c.kind == k; });
        if (it == pending.end()) throw std::logic_error("no such call is waiting");
        Call call = std::move(*it);
        pending.erase(it);
        return call;
    }
    std::function<void()> interrupted_;
};

class FakeCA final : public ProxyCAStoring {
  public:
    CALoad stored;
    bool trusted = false;
    std::size_t firefox = 0; // Firefox profiles with a certificate store
    int trustReads = 0;
    std::optional<CAFailure> trustFailure, removeFailure;
    std::vector<CAPair> saves;
    std::deque<Saved> savesWaiting;

    CALoad load() override { return stored; }
    std::size_t firefoxStores() override { return firefox; }
    void save(std::string cert, std::string key, Saved done) override {
        saves.push_back({cert, key});
        savesWaiting.push_back(std::move(done));
    }
    void finishSave(std::optional<CAFailure> f = std::nullopt) {
        auto done = std::move(savesWaiting.front());
        savesWaiting.pop_front();
        done(f);
    }
    bool isTrusted() override {
        ++trustReads;
        return trusted;
    }
    std::optional<CAFailure> trust() override { return trustFailure; }
    std::optional<CAFailure> remove() override { return removeFailure; }
    std::string caPath() const override { return "/data/proxy-ca.pem"; }
    std::string bundlePath() const override { return "/data/proxy-ca-bundle.pem"; }
};

class MemoryDefaults final : public UserDefaults {
  public:
    std::map<std::string, std::vector<std::string>> values;
    int writes = 0;
    std::optional<std::vector<std::string>> strings(const std::string& key) const override {
        const auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void setStrings(const std::string& key, const std::vector<std::string>& v) override {
        ++writes;
        values[key] = v;
    }
};

} // namespace sweeply
