#pragma once
// What tests must know about the sanitizer build.

namespace tw::testing {

// AddressSanitizer keeps freed memory in quarantine and pads every block, and ThreadSanitizer
// maps shadow memory and keeps access history beside every block the program touches, so the
// resident size of a process says nothing about what the program itself holds: memory bounds
// are checked only in builds without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentSizeIsMeaningful = false;
#else
inline constexpr bool kResidentSizeIsMeaningful = true;
#endif

// ThreadSanitizer starts a thread of its own in every process it runs, so a freshly started
// test process already has two threads (and cannot, say, enter a user namespace).
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kProcessesStartSingleThreaded = false;
#else
inline constexpr bool kProcessesStartSingleThreaded = true;
#endif

}  // namespace tw::testing
