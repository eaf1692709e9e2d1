#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Base/MainQueue.hpp"
#include "Base/Observers.hpp"

namespace sweeply {

// Reverse lookups of remote addresses, at most four at once, each given up after a time-out.
// Main-thread object; lookups run on threads of their own and return through the main queue.
class HostNames {
  public:
    using Reverse = std::function<std::optional<std::string>(const std::string&)>;
    static constexpr int maxInFlight = 4;

    HostNames(MainQueue& main, Reverse reverse = &HostNames::reverse,
              std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~HostNames();

    // Address → host name; the empty text where the lookup found nothing or timed out.
    const std::map<std::string, std::string>& names() const { return names_; }
    Observers& observers() { return observers_; } // field "names"

    // Accepts addresses not asked before ("*" is skipped) and starts lookups while slots are free.
    void request(const std::set<std::string>& addresses);
    // Forgets answered and waiting addresses outside `keep`, so the table follows the rows it serves.
    void prune(const std::set<std::string>& keep);
    int inFlight() const { return inFlight_; }
    std::size_t waiting() const { return waiting_.size(); }

    // getnameinfo with a required name; absent for a text that is no numeric address (zone dropped).
    static std::optional<std::string> reverse(const std::string& address);

  private:
    void pump();

    MainQueue& main_;
    Reverse reverse_;
    std::chrono::milliseconds timeout_;
    std::map<std::string, std::string> names_;
    std::set<std::string> asked_;
    std::deque<std::string> waiting_;
    std::set<std::string> running_;
    int inFlight_ = 0;
    Observers observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace sweeply
