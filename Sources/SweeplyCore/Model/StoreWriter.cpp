#include "Model/StoreWriter.hpp"

namespace sweeply {

StoreWriter::StoreWriter(Store store) : store_(std::move(store)), thread_([this] { run(); }) {}

StoreWriter::~StoreWriter() {
    {
        std::lock_guard hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StoreWriter::save(const std::string& name, Produce produce) {
    {
        std::lock_guard hold(mutex_);
        auto [it, added] = pending_.insert_or_assign(name, std::move(produce));
        if (added) order_.push_back(name);
    }
    wake_.notify_one();
}

void StoreWriter::wait() {
    std::unique_lock hold(mutex_);
    idle_.wait(hold, [this] { return order_.empty() && !busy_; });
}

void StoreWriter::run() {
    std::unique_lock hold(mutex_);
    for (;;) {
        wake_.wait(hold, [this] { return stopping_ || !order_.empty(); });
        if (order_.empty()) return; // stopping, and everything queued is written
        const std::string name = std::move(order_.front());
        order_.pop_front();
        auto node = pending_.extract(name);
        busy_ = true;
        hold.unlock();
        try {
            store_.saveText(node.mapped()(), name);
        } catch (...) {
        }
        node = {}; // the copied value goes here, off the caller's thread
        hold.lock();
        busy_ = false;
        if (order_.empty()) idle_.notify_all();
    }
}

} // namespace sweeply
