#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Capture/ProxyProtocol.hpp"

namespace sweeply {

enum class ProxyEngineError { missing };
std::string_view describe(ProxyEngineError);

// How the capture controller drives the capture engine program. Main thread only; the callbacks come on
// the main thread too.
class ProxyEngineRunning {
  public:
    using OnEvent = std::function<void(const ProxyEvent&)>;
    using OnExit = std::function<void(const std::string& why)>;

    virtual ~ProxyEngineRunning() = default;
    // Starts the engine (stopping one that runs). Absent on success, else the text to show the user.
    // onExit comes once when the engine ends by itself, never after terminate().
    virtual std::optional<std::string> launch(OnEvent onEvent, OnExit onExit) = 0;
    // Writes the command's line to the engine's input; nothing when no engine runs; failures are ignored.
    virtual void send(const EngineCommand&) = 0;
    // Asks the engine to stop (the stop line, then end of input) and forgets it. Returns at once.
    virtual void terminate() = 0;
    // Where the engine program belongs when it is not there; absent when it is.
    virtual std::optional<std::string> missingProgram() const { return std::nullopt; }
};

} // namespace sweeply
