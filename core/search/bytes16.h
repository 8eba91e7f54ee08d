#pragma once
// Sixteen bytes tested at once: SSE2 on x86-64, GCC's generic vector code elsewhere. The scans
// of a content search read most of what they search through these.

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tw::search {

using Bytes16 = unsigned char __attribute__((vector_size(16)));

inline Bytes16 load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}

// One bit for each of the sixteen bytes whose top bit is set (a comparison's result sets all of
// a byte's bits), the first byte in the lowest bit.
template <class Vector>
unsigned top_bits(Vector v) {
  static_assert(sizeof(Vector) == 16);
#ifdef __SSE2__
  __m128i x;
  std::memcpy(&x, &v, 16);
  return static_cast<unsigned>(_mm_movemask_epi8(x));
#else
  unsigned char b[16];
  std::memcpy(b, &v, 16);
  unsigned bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<unsigned>(b[i] >> 7) << i;
  return bits;
#endif
}

}  // namespace tw::search
