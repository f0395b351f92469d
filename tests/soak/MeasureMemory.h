#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELLIX_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELLIX_SANITIZED_HEAP 1
#endif

namespace pellix::soak {

// The sanitizers' allocators keep freed blocks in quarantine and grow shadow
// memory, so resident memory says nothing about leaks there; the plain build
// measures it, and LeakSanitizer checks the ASan build.
#ifdef PELLIX_SANITIZED_HEAP
inline constexpr bool kMeasureMemory = false;
#else
inline constexpr bool kMeasureMemory = true;
#endif

}  // namespace pellix::soak
