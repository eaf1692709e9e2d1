#include "Browser/TabCloser.hpp"

namespace sweeply {

TabCloser& TabCloser::shared() {
    static TabCloser closer;
    return closer;
}

std::optional<std::string> TabCloser::run(const std::string& script, const BrowserReader::Runner& runner) {
    std::lock_guard guard(lock_);
    return BrowserReader::run(script, timeout, runner);
}

} // namespace sweeply
