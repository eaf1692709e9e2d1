#pragma once
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "Base/Dates.hpp"

namespace sweeply {

// One reading of a process's accumulated CPU seconds.
struct CPUSample {
    Date at{};
    double cpu = 0;
    double children = 0; // of the children it waited for

    bool operator==(const CPUSample&) const = default;
};

// A process's CPU readings, oldest first. Once the look-back is full every tick adds one reading at
// the back and drops one at the front, so the readings sit in a ring and neither end moves the rest.
class CPUHistory {
  public:
    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = CPUSample;
        using difference_type = std::ptrdiff_t;
        using pointer = const CPUSample*;
        using reference = const CPUSample&;

        const_iterator() = default;
        reference operator*() const { return (*h_)[i_]; }
        pointer operator->() const { return &(*h_)[i_]; }
        reference operator[](difference_type n) const { return (*h_)[std::size_t(difference_type(i_) + n)]; }
        const_iterator& operator++() { return ++i_, *this; }
        const_iterator operator++(int) { return {h_, i_++}; }
        const_iterator& operator--() { return --i_, *this; }
        const_iterator operator--(int) { return {h_, i_--}; }
        const_iterator& operator+=(difference_type n) {
            return i_ = std::size_t(difference_type(i_) + n), *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return difference_type(a.i_) - difference_type(b.i_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

      private:
        friend class CPUHistory;
        const_iterator(const CPUHistory* h, std::size_t i) : h_(h), i_(i) {}
        const CPUHistory* h_ = nullptr;
        std::size_t i_ = 0;
    };
    using iterator = const_iterator;
    using value_type = CPUSample;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const CPUSample&;
    using const_reference = const CPUSample&;

    CPUHistory() = default;
    CPUHistory(std::initializer_list<CPUSample> oldestFirst)
        : CPUHistory(std::vector<CPUSample>(oldestFirst)) {}
    // Takes the readings' storage over.
    CPUHistory(std::vector<CPUSample> oldestFirst);
    CPUHistory(const CPUHistory&) = default;
    CPUHistory& operator=(const CPUHistory&) = default;
    // A history moved from is empty.
    CPUHistory(CPUHistory&& o) noexcept
        : slots_(std::exchange(o.slots_, {})), head_(std::exchange(o.head_, 0)),
          size_(std::exchange(o.size_, 0)), descents_(std::exchange(o.descents_, 0)) {}
    CPUHistory& operator=(CPUHistory&& o) noexcept {
        slots_ = std::exchange(o.slots_, {});
        head_ = std::exchange(o.head_, 0);
        size_ = std::exchange(o.size_, 0);
        descents_ = std::exchange(o.descents_, 0);
        return *this;
    }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const CPUSample& operator[](std::size_t i) const { return slots_[slot(i)]; }
    const CPUSample& front() const { return slots_[head_]; }
    const CPUSample& back() const { return slots_[slot(size_ - 1)]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    // Room for `n` readings, so that adding up to that many allocates nothing.
    void reserve(std::size_t n);
    void push_back(const CPUSample&);
    // Drops every reading older than the newest one at or before `cutoff`, which stays as the base of
    // a window reaching back that far.
    void trimBefore(Date cutoff);

    bool operator==(const CPUHistory& o) const;

  private:
    std::size_t slot(std::size_t i) const {
        const std::size_t s = head_ + i;
        return s < slots_.size() ? s : s - slots_.size();
    }
    void relocate(std::size_t capacity);
    void dropFront(std::size_t n);

    std::vector<CPUSample> slots_; // the ring: a reading in each slot, live or dropped
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    // Neighbours out of time order (a clock set back, an edited file). While there are none the trim
    // finds its cut from the front, touching only what it drops.
    std::size_t descents_ = 0;
};

} // namespace sweeply
