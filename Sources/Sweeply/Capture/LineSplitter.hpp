#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sweeply {

// Cuts a byte stream into lines at line feeds. Lines longer than maxLine are dropped whole, and no more
// than maxLine bytes of an unfinished line are held between feeds. Not thread-safe: one reader feeds it.
class LineSplitter {
  public:
    static constexpr std::size_t engineMaxLine = 33554432; // 32 MiB

    explicit LineSplitter(std::size_t maxLine = engineMaxLine) : maxLine_(maxLine) {}

    // The complete lines this chunk finishes, in order, without their line feeds; nothing else is removed.
    std::vector<std::string> feed(std::string_view chunk);

  private:
    std::string buffer_;
    std::size_t scanned_ = 0; // leading bytes of buffer_ known to hold no line feed
    bool discarding_ = false; // skipping the rest of an over-long line
    std::size_t maxLine_;
};

} // namespace sweeply
