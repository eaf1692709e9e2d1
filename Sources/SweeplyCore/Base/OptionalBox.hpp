#pragma once
// An optional value kept on the heap: a pointer's size while empty, for large fields that records
// rarely carry. Reads, writes, copies and compares like std::optional.
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace sweeply {

template <class T> class OptionalBox;

// What a box takes and compares against as a value: anything a T is made from, save the wrappers.
template <class U, class T>
concept BoxValue = !std::is_same_v<std::remove_cvref_t<U>, OptionalBox<T>> &&
                   !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
                   !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>;

template <class T> class OptionalBox {
  public:
    OptionalBox() = default;
    OptionalBox(std::nullopt_t) {}
    template <class U = T>
    requires BoxValue<U, T> && std::is_constructible_v<T, U&&> OptionalBox(U&& v)
        : p_(std::make_unique<T>(std::forward<U>(v))) {}
    OptionalBox(const std::optional<T>& v) {
        if (v) p_ = std::make_unique<T>(*v);
    }
    OptionalBox(std::optional<T>&& v) {
        if (v) p_ = std::make_unique<T>(std::move(*v));
    }
    OptionalBox(const OptionalBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    OptionalBox(OptionalBox&&) noexcept = default;

    OptionalBox& operator=(const OptionalBox& o) {
        if (this != &o) assign(o.p_.get());
        return *this;
    }
    OptionalBox& operator=(OptionalBox&&) noexcept = default;
    OptionalBox& operator=(std::nullopt_t) {
        p_.reset();
        return *this;
    }
    template <class U = T>
    requires BoxValue<U, T> && std::is_constructible_v<T, U&&> OptionalBox& operator=(U&& v) {
        if (p_)
            *p_ = std::forward<U>(v);
        else
            p_ = std::make_unique<T>(std::forward<U>(v));
        return *this;
    }

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return p_ != nullptr; }
    T& operator*() & { return *p_; }
    const T& operator*() const& { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T& value() & {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    const T& value() const& {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    template <class U> T value_or(U&& fallback) const {
        return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
    }
    template <class... A> T& emplace(A&&... args) {
        p_ = std::make_unique<T>(std::forward<A>(args)...);
        return *p_;
    }
    void reset() { p_.reset(); }

    // Readers that take the standard form get a copy.
    operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

    friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
        if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
        return *a.p_ == *b.p_;
    }
    friend bool operator==(const OptionalBox& a, std::nullopt_t) { return !a.p_; }
    // Spelled out both ways: otherwise std::optional's own `operator==(const U&, const optional&)`, a
    // reversed candidate, is picked and calls an empty box unequal to an empty optional.
    friend bool operator==(const OptionalBox& a, const std::optional<T>& b) {
        if (!a.p_ || !b) return !a.p_ && !b;
        return *a.p_ == *b;
    }
    friend bool operator==(const std::optional<T>& a, const OptionalBox& b) { return b == a; }
    friend bool operator!=(const OptionalBox& a, const std::optional<T>& b) { return !(a == b); }
    friend bool operator!=(const std::optional<T>& a, const OptionalBox& b) { return !(b == a); }
    template <BoxValue<T> U> friend bool operator==(const OptionalBox& a, const U& v) {
        return a.p_ && *a.p_ == v;
    }

  private:
    void assign(const T* v) {
        if (!v)
            p_.reset();
        else if (p_)
            *p_ = *v;
        else
            p_ = std::make_unique<T>(*v);
    }

    std::unique_ptr<T> p_;
};

} // namespace sweeply
