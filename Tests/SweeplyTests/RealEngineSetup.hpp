#pragma once
// The capture controller around the real engine program, for end-to-end tests: default settings, no LAN
// address, defaults kept in memory and process names read from /proc.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Base/MainQueue.hpp"
#include "Base/TimerSource.hpp"
#include "Capture/ProxyCAStoring.hpp"
#include "Capture/ProxyController.hpp"
#include "Capture/ProxyEngineProcess.hpp"
#include "Capture/ProxyHelping.hpp"
#include "CaptureFakes.hpp"
#include "Model/Config.hpp"
#include "Shared/Spawn.hpp"

namespace sweeply {

inline ProxyController::Setup realEngineSetup(const std::shared_ptr<MainQueue>& main,
                                              const std::string& engineDir,
                                              std::shared_ptr<ProxyHelping> helper,
                                              std::shared_ptr<ProxyCAStoring> ca, TimerSource& timers) {
    ProxyController::Setup setup;
    setup.engine = ProxyEngineProcess::create(main, engineDir);
    setup.helper = std::move(helper);
    setup.ca = std::move(ca);
    setup.config = [] { return Config{}; };
    setup.lanIPv4 = [] { return std::optional<std::string>(); };
    setup.timers = &timers;
    setup.store.defaults = std::make_shared<MemoryDefaults>();
    setup.store.processName = ::processName;
    return setup;
}

} // namespace sweeply
