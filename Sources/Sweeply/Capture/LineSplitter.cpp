#include "Capture/LineSplitter.hpp"

namespace sweeply {

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    if (discarding_) {
        const auto lf = chunk.find('\n');
        if (lf == std::string_view::npos) return lines;
        chunk.remove_prefix(lf + 1);
        discarding_ = false;
    }
    buffer_.append(chunk);
    std::size_t start = 0;
    // Bytes searched in earlier feeds are not searched again.
    for (auto lf = buffer_.find('\n', scanned_); lf != std::string::npos; lf = buffer_.find('\n', start)) {
        if (lf - start <= maxLine_) lines.emplace_back(buffer_, start, lf - start);
        start = lf + 1;
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
    if (buffer_.size() > maxLine_) {
        buffer_.clear();
        buffer_.shrink_to_fit();
        scanned_ = 0;
        discarding_ = true;
    }
    return lines;
}

} // namespace sweeply
