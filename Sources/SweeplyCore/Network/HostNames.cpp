#include "Network/HostNames.hpp"

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <thread>

namespace sweeply {

HostNames::HostNames(MainQueue& main, Reverse reverse, std::chrono::milliseconds timeout)
    : main_(main), reverse_(std::move(reverse)), timeout_(timeout) {}

HostNames::~HostNames() { *alive_ = false; }

void HostNames::request(const std::set<std::string>& addresses) {
    for (const auto& a : addresses) {
        if (a == "*") continue;
        if (asked_.insert(a).second) waiting_.push_back(a);
    }
    pump();
}

void HostNames::prune(const std::set<std::string>& keep) {
    std::map<std::string, std::string> names;
    for (const auto& [a, n] : names_)
        if (keep.contains(a)) names.emplace(a, n);
    std::erase_if(waiting_, [&](const std::string& a) { return !keep.contains(a); });
    // Addresses in flight stay asked so that their answer is not requested a second time.
    std::erase_if(asked_, [&](const std::string& a) { return !keep.contains(a) && !running_.contains(a); });
    observers_.set(names_, std::move(names), "names");
}

void HostNames::pump() {
    while (inFlight_ < maxInFlight && !waiting_.empty()) {
        auto address = std::move(waiting_.front());
        waiting_.pop_front();
        ++inFlight_;
        running_.insert(address);
        // The resolver cannot be cancelled: the lookup runs on a thread of its own and the slot is
        // given back at the time-out, leaving the stuck call to end by itself.
        struct Shared {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            std::optional<std::string> name;
        };
        auto shared = std::make_shared<Shared>();
        std::thread([shared, reverse = reverse_, address] {
            auto name = reverse(address);
            std::lock_guard lock(shared->m);
            shared->name = std::move(name);
            shared->done = true;
            shared->cv.notify_all();
        }).detach();
        std::thread([this, shared, address, timeout = timeout_, alive = std::weak_ptr<bool>(alive_),
                     &main = main_] {
            std::optional<std::string> name;
            {
                std::unique_lock lock(shared->m);
                if (shared->cv.wait_for(lock, timeout, [&] { return shared->done; })) name = shared->name;
            }
            main.post([this, alive, address, name] {
                const auto live = alive.lock();
                if (!live || !*live) return;
                auto names = names_;
                names[address] = name.value_or("");
                --inFlight_;
                running_.erase(address);
                observers_.set(names_, std::move(names), "names");
                pump();
            });
        }).detach();
    }
}

std::optional<std::string> HostNames::reverse(const std::string& address) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        len = sizeof(sockaddr_in);
    } else {
        const auto bare = address.substr(0, address.find('%'));
        if (::inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
        v6->sin6_family = AF_INET6;
        len = sizeof(sockaddr_in6);
    }
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(host);
}

} // namespace sweeply
