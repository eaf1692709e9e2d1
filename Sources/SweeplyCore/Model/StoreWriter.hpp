#pragma once
// Writes documents of a Store on one background thread, so that encoding and fsync never hold up the
// caller. Saves are written in the order they were first queued; a save of a name still waiting is
// replaced by the newer one, so only the latest value of each document reaches the disk.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Model/Store.hpp"

namespace sweeply {

class StoreWriter {
  public:
    // Produces a document's bytes; runs on the writer thread. Its exceptions are dropped, as a failed
    // save leaves the previous file in place.
    using Produce = std::function<std::string()>;

    explicit StoreWriter(Store store);
    ~StoreWriter(); // writes what is queued, then stops
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    void save(const std::string& name, Produce produce);
    // Takes a copy of the value now; encoding and writing happen on the writer thread.
    template <class T> void saveValue(const T& value, const std::string& name) {
        save(name, [value] { return Store::encode(value); });
    }
    // Encodes a value that nobody changes any more on the writer thread; the caller copies nothing.
    template <class T> void saveShared(std::shared_ptr<const T> value, const std::string& name) {
        save(name, [value = std::move(value)] { return Store::encode(*value); });
    }
    // Returns once everything queued before the call is on disk (or has failed).
    void wait();

  private:
    void run();

    Store store_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> order_;
    std::map<std::string, Produce> pending_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace sweeply
