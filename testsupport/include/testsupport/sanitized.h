#pragma once

// Whether the test runs under a sanitizer, whose allocator reserves its memory at the start: an
// address-space limit set later does not make its allocations fail. GCC names the sanitizers by
// macros, clang answers __has_feature.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif
