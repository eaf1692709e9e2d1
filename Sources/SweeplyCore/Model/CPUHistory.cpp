#include "Model/CPUHistory.hpp"

#include <algorithm>
#include <utility>

namespace sweeply {

CPUHistory::CPUHistory(std::vector<CPUSample> oldestFirst)
    : slots_(std::move(oldestFirst)), size_(slots_.size()) {
    for (std::size_t i = 1; i < size_; ++i)
        if (slots_[i - 1].at > slots_[i].at) ++descents_;
}

void CPUHistory::relocate(std::size_t capacity) {
    std::vector<CPUSample> next;
    next.reserve(capacity);
    next.assign(begin(), end());
    slots_ = std::move(next);
    head_ = 0;
}

void CPUHistory::reserve(std::size_t n) {
    if (head_ == 0)
        slots_.reserve(n);
    else if (n > slots_.size())
        relocate(n);
}

void CPUHistory::push_back(const CPUSample& x) {
    if (size_ > 0 && back().at > x.at) ++descents_;
    if (size_ < slots_.size()) {
        slots_[slot(size_)] = x;
    } else {
        // Until the front first drops the readings lie in order from the start, and the history grows
        // (and takes memory) as a vector does; a full ring moves into twice the room.
        if (head_ != 0) relocate(2 * size_);
        slots_.push_back(x);
    }
    ++size_;
}

void CPUHistory::dropFront(std::size_t n) {
    for (std::size_t i = 0; i < n && i + 1 < size_; ++i)
        if ((*this)[i].at > (*this)[i + 1].at) --descents_;
    size_ -= n;
    head_ = size_ == 0 ? 0 : slot(n);
}

void CPUHistory::trimBefore(Date cutoff) {
    std::size_t keepFrom = 0;
    if (descents_ == 0) {
        // In time order the newest reading at or before the cutoff is the last of the leading run.
        std::size_t atOrBefore = 0;
        while (atOrBefore < size_ && (*this)[atOrBefore].at <= cutoff) ++atOrBefore;
        if (atOrBefore == 0) return;
        keepFrom = atOrBefore - 1;
    } else {
        std::size_t i = size_;
        while (i > 0 && (*this)[i - 1].at > cutoff) --i;
        if (i == 0) return;
        keepFrom = i - 1;
    }
    dropFront(keepFrom);
}

bool CPUHistory::operator==(const CPUHistory& o) const {
    return size_ == o.size_ && std::equal(begin(), end(), o.begin());
}

} // namespace sweeply
