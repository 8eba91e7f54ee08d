#pragma once
// The three-lobed Lanczos filter shared by every resize of a whole picture (the editor's resize
// step, the document optimiser's pictures): the taps of each output position along one axis.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw::picture {

// The kernel sin(πx)·sin(πx/3) / (πx)²·3, zero from |x| = 3 on.
double lanczos3(double x);

struct LanczosTap {
  std::size_t first = 0;        // the first source sample it reads
  std::vector<float> weights;   // one per source sample from `first` on; they sum to 1
};

// The taps of each of `to` output positions along an axis of `from` source samples. A reduction
// widens the kernel by the scale so that every source sample takes part.
std::vector<LanczosTap> lanczos3_taps(std::uint32_t from, std::uint32_t to);

}  // namespace tw::picture
