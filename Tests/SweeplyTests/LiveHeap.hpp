#pragma once
// The bytes the process holds allocated now, for tests of what an operation costs in memory: the
// sanitizer's count under AddressSanitizer (which takes malloc over), else glibc's.
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWEEPLY_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SWEEPLY_TEST_ASAN 1
#endif

#ifdef SWEEPLY_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace sweeply::test {

inline std::size_t liveHeap() {
#ifdef SWEEPLY_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

} // namespace sweeply::test
