#pragma once
// What tests must know about the sanitizer build.

namespace tw::testing {

// AddressSanitizer keeps freed memory in quarantine and pads every block, so the resident size
// of a process says nothing about what the program itself holds: memory bounds are checked only
// in builds without it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentSizeIsMeaningful = false;
#else
inline constexpr bool kResidentSizeIsMeaningful = true;
#endif

}  // namespace tw::testing
