#pragma once
// The memory of a PPMd variant H model: one block addressed by 32-bit offsets, with the
// model's own suballocator of 12-byte units (free lists by size, the gluing of free
// neighbours, units taken from the text area's end when nothing else is left). Encoder and
// decoder must allocate identically, so every step follows the algorithm exactly.
//
// A state (6 bytes): symbol, freq, successor (u32, unaligned).
// A context (12 bytes): num_stats u16, summ_freq u16, stats u32, suffix u32; a context of one
// state keeps that state in place of summ_freq and stats (offset 2).
// A free node (12 bytes): stamp u16, nu u16, next u32, prev u32; a free list link is the u32 at 0.

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tw::archive::sevenz {

inline constexpr unsigned kPpmdUnit = 12;
inline constexpr unsigned kPpmdNumIndexes = 4 + 4 + 4 + 26;

class PpmdMemory {
 public:
  PpmdMemory();
  ~PpmdMemory() { std::free(base_); }
  PpmdMemory(const PpmdMemory&) = delete;
  PpmdMemory& operator=(const PpmdMemory&) = delete;

  // Takes `size` bytes for the model (plus the alignment and one unit past the end).
  bool alloc(std::uint32_t size);

 protected:
  static constexpr unsigned kUnit = kPpmdUnit;
  static constexpr unsigned kNumIndexes = kPpmdNumIndexes;

  // Empties the free lists and lays out the text area and the units anew.
  void reset_units();

  // Fields of states, contexts and nodes at their offsets (unaligned, as the layout packs them).
  std::uint16_t u16(std::uint32_t at) const {
    std::uint16_t v;
    std::memcpy(&v, base_ + at, 2);
    return v;
  }
  std::uint32_t u32(std::uint32_t at) const {
    std::uint32_t v;
    std::memcpy(&v, base_ + at, 4);
    return v;
  }
  void set16(std::uint32_t at, unsigned v) {
    const auto x = static_cast<std::uint16_t>(v);
    std::memcpy(base_ + at, &x, 2);
  }
  void set32(std::uint32_t at, std::uint32_t v) { std::memcpy(base_ + at, &v, 4); }

  std::uint8_t sym(std::uint32_t s) const { return base_[s]; }
  std::uint8_t freq(std::uint32_t s) const { return base_[s + 1]; }
  void set_freq(std::uint32_t s, unsigned f) { base_[s + 1] = static_cast<std::uint8_t>(f); }
  std::uint32_t successor(std::uint32_t s) const { return u32(s + 2); }
  void set_successor(std::uint32_t s, std::uint32_t v) { set32(s + 2, v); }
  void copy_state(std::uint32_t to, std::uint32_t from) {
    std::memmove(base_ + to, base_ + from, 6);
  }
  void swap_states(std::uint32_t a, std::uint32_t b) {
    std::uint8_t t[6];
    std::memcpy(t, base_ + a, 6);
    std::memcpy(base_ + a, base_ + b, 6);
    std::memcpy(base_ + b, t, 6);
  }

  unsigned num_stats(std::uint32_t c) const { return u16(c); }
  void set_num_stats(std::uint32_t c, unsigned n) { set16(c, n); }
  unsigned summ_freq(std::uint32_t c) const { return u16(c + 2); }
  void set_summ_freq(std::uint32_t c, unsigned n) { set16(c + 2, n); }
  std::uint32_t stats(std::uint32_t c) const { return u32(c + 4); }
  void set_stats(std::uint32_t c, std::uint32_t v) { set32(c + 4, v); }
  std::uint32_t suffix(std::uint32_t c) const { return u32(c + 8); }
  void set_suffix(std::uint32_t c, std::uint32_t v) { set32(c + 8, v); }
  static std::uint32_t one_state(std::uint32_t c) { return c + 2; }

  unsigned i2u(unsigned indx) const { return indx2units_[indx]; }
  unsigned u2i(unsigned nu) const { return units2indx_[nu - 1]; }
  static std::uint32_t u2b(unsigned nu) { return nu * kUnit; }

  void insert_node(std::uint32_t node, unsigned indx) {
    set32(node, free_list_[indx]);
    free_list_[indx] = node;
  }
  std::uint32_t remove_node(unsigned indx) {
    const std::uint32_t node = free_list_[indx];
    free_list_[indx] = u32(node);
    return node;
  }
  void split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx);
  void glue_free_blocks();
  std::uint32_t alloc_units_rare(unsigned indx);
  std::uint32_t alloc_units(unsigned indx);
  std::uint32_t shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu);

  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0, align_ = 0;
  std::uint32_t glue_count_ = 0;
  std::uint32_t lo_unit_ = 0, hi_unit_ = 0, text_ = 0, units_start_ = 0;
  std::uint8_t indx2units_[kNumIndexes] = {};
  std::uint8_t units2indx_[128] = {};
  std::uint32_t free_list_[kNumIndexes] = {};

 private:
  unsigned stamp(std::uint32_t n) const { return u16(n); }
  unsigned nu_of(std::uint32_t n) const { return u16(n + 2); }
  std::uint32_t next_of(std::uint32_t n) const { return u32(n + 4); }
  std::uint32_t prev_of(std::uint32_t n) const { return u32(n + 8); }
};

}  // namespace tw::archive::sevenz
