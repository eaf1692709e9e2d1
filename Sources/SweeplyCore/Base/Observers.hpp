#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sweeply {

// Per-field change notification for the observable objects. An observer of "" hears every field.
// Not thread-safe: observable state lives on the main thread.
class Observers {
  public:
    using Token = std::uint64_t;

    Token observe(std::string field, std::function<void()> onChange);
    void remove(Token);
    void notify(std::string_view field) const;

    // Stores the value and notifies only when it differs from what was there.
    template <class T> bool set(T& slot, T value, std::string_view field) {
        if (slot == value) return false;
        slot = std::move(value);
        notify(field);
        return true;
    }

  private:
    struct Entry {
        Token token;
        std::string field;
        std::function<void()> onChange;
    };
    std::vector<Entry> entries_;
    Token next_ = 1;
};

} // namespace sweeply
