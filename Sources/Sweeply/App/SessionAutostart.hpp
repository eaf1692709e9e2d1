#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DesktopEntries.hpp"
#include "Model/SessionProcesses.hpp"
#include "ProcessTable.hpp"
#include "Records/Process.hpp"

namespace sweeply {

// The desktop's name (colon-separated, as XDG_CURRENT_DESKTOP gives it) from the environment the
// session's own processes were started with: the panels', the window manager's, the selection owners',
// else that of what started them (the session manager). Only `user`'s processes count, never this app's
// own. Empty when none of them carries it.
std::string sessionDesktops(const SessionProcesses::Facts&, const std::vector<Proc>& procs,
                            const ProcessTable&, std::uint32_t user);

// The autostart entries the desktop starts by itself, judged by OnlyShowIn=/NotShowIn= against the desktop's
// name. That name comes from this app's environment; an app started from a terminal or a script may lack
// it, and then the session's processes tell it, so that an entry is judged the same however the app was
// started. Called from the sampling queue.
class SessionAutostart {
  public:
    using Load = std::function<DesktopAutostart(std::string_view desktops)>;
    // `own`: this app's XDG_CURRENT_DESKTOP, empty when it has none.
    SessionAutostart(std::string own, Load load);
    // This app's environment, and the machine's autostart folders with the user's under `home`.
    static std::shared_ptr<SessionAutostart> forUser(const std::string& home);

    // The entries for the desktop that runs the session. While neither names one, each call asks the
    // session again, and the entries are read anew once it does.
    std::shared_ptr<const DesktopAutostart> get(const SessionProcesses::Facts&,
                                                const std::vector<Proc>& procs, const ProcessTable&,
                                                std::uint32_t user);
    // The names the entries were last judged by; absent before the first get().
    std::optional<std::string> desktops() const;

  private:
    const std::string own_;
    const Load load_;
    mutable std::mutex lock_;
    std::optional<std::string> judged_;
    std::shared_ptr<const DesktopAutostart> entries_;
};

} // namespace sweeply
