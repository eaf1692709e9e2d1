#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/MainQueue.hpp"
#include "Capture/ProxyEngineRunning.hpp"

namespace sweeply {

// How long a terminated engine may take to end before it is signalled.
struct EngineStopTimes {
    std::chrono::milliseconds term{5000}; // after terminate(): SIGTERM
    std::chrono::milliseconds kill{2000}; // after SIGTERM: SIGKILL
};

// Runs the capture engine with three pipes. One watcher thread per run reads both output streams and the
// process's end, decodes event lines there and posts each read's events to the main queue in one block.
// Whatever a run ends like, its process is collected, so an engine never lingers as a zombie.
class ProxyEngineProcess : public ProxyEngineRunning, public std::enable_shared_from_this<ProxyEngineProcess> {
  public:
    static constexpr std::string_view engineName = "sweeply-proxy";

    // engineDir: where the engine lies; the folder of the running program when empty.
    static std::shared_ptr<ProxyEngineProcess> create(std::shared_ptr<MainQueue> main, std::string engineDir = {},
                                                      EngineStopTimes stop = {});
    ~ProxyEngineProcess() override;

    // The engine's path when an executable file by that name lies in dir; looked up at every launch.
    static std::optional<std::string> binaryPath(const std::string& dir);

    std::optional<std::string> launch(OnEvent onEvent, OnExit onExit) override;
    // The same with a given executable.
    std::optional<std::string> launch(const std::string& path, OnEvent onEvent, OnExit onExit);
    void send(const EngineCommand&) override;
    void terminate() override;
    std::optional<std::string> missingProgram() const override;

    bool running() const { return run_ != nullptr; }
    // The last non-empty line of the latest standard-error chunk of the current run.
    const std::string& lastLog() const { return lastLog_; }

    struct Run;

  private:
    ProxyEngineProcess(std::shared_ptr<MainQueue> main, std::string engineDir, EngineStopTimes stop);
    static void watch(std::shared_ptr<Run>, std::weak_ptr<ProxyEngineProcess>, std::shared_ptr<MainQueue>,
                      EngineStopTimes);
    void deliver(const std::shared_ptr<Run>&, const std::vector<ProxyEvent>&);
    void ended(const std::shared_ptr<Run>&, int status);

    std::shared_ptr<MainQueue> main_;
    std::string engineDir_;
    EngineStopTimes stop_;
    std::shared_ptr<Run> run_;
    std::string lastLog_;
};

} // namespace sweeply
