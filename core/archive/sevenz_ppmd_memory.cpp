// The PPMd model memory and its suballocator.

#include "core/archive/sevenz_ppmd_memory.h"

namespace tw::archive::sevenz {

// Block sizes grow by 1, 2, 3 and then 4 units: indexes 0-3 hold 1-4 units, 4-7 hold 6-12, 8-11
// hold 15-24 and 12-37 hold 28-128. A count between two sizes maps to the larger, so 5 units give
// index 4, which holds 6.
PpmdMemory::PpmdMemory() {
  for (unsigned i = 0, k = 0; i < kNumIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do units2indx_[k++] = static_cast<std::uint8_t>(i);
    while (--step);
    indx2units_[i] = static_cast<std::uint8_t>(k);
  }
}

bool PpmdMemory::alloc(std::uint32_t size) {
  // Gives 1 to 4, never 0, so no block sits at offset 0 and 0 can mean an empty list or a failed
  // allocation.
  align_ = 4 - (size & 3);
  base_ = static_cast<std::uint8_t*>(std::calloc(1, std::size_t{align_} + size + kUnit));
  size_ = size;
  return base_ != nullptr;
}

void PpmdMemory::reset_units() {
  std::memset(free_list_, 0, sizeof free_list_);
  text_ = align_;
  hi_unit_ = text_ + size_;
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnit * 7 * kUnit;
  glue_count_ = 0;
}

void PpmdMemory::split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx) {
  const unsigned nu = i2u(old_indx) - i2u(new_indx);
  ptr += u2b(i2u(new_indx));
  unsigned i = u2i(nu);
  // A remainder that is no exact size becomes two blocks: cutting 8 units to 3 leaves 5, filed as
  // 4 units (index 3) and 1 unit (index 0).
  if (i2u(i) != nu) {
    const unsigned k = i2u(--i);
    insert_node(ptr + u2b(k), nu - k - 1);
  }
  insert_node(ptr, i);
}

void PpmdMemory::glue_free_blocks() {
  const std::uint32_t head = align_ + size_;
  std::uint32_t n = head;
  glue_count_ = 255;
  // A doubly-linked list of every free block.
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    const unsigned nu = i2u(i);
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      const std::uint32_t node = next;
      set32(node + 4, n);  // node->Next = n
      set32(n + 8, next);  // NODE(n)->Prev = next
      n = next;
      // The link shares its bytes with stamp and nu, so it must be read before they are written.
      next = u32(node);
      set16(node, 0);
      set16(node + 2, nu);
    }
  }
  set16(head, 1);
  set32(head + 4, n);
  set32(n + 8, head);
  // The nonzero stamp stops merging at the unused gap; with no gap, the stamp of the list head
  // just past the last unit does it.
  if (lo_unit_ != hi_unit_) set16(lo_unit_, 1);
  // Neighbouring free blocks become one.
  while (n != head) {
    const std::uint32_t node = n;
    std::uint32_t nu = nu_of(node);
    for (;;) {
      const std::uint32_t node2 = node + nu * kUnit;
      nu += nu_of(node2);
      // The merged count must fit the 16-bit nu field; the sum that fails here is never stored.
      if (stamp(node2) != 0 || nu >= 0x10000) break;
      set32(prev_of(node2) + 4, next_of(node2));
      set32(next_of(node2) + 8, prev_of(node2));
      set16(node + 2, nu);
    }
    n = next_of(node);
  }
  // Back into the lists by size.
  for (n = next_of(head); n != head;) {
    std::uint32_t node = n;
    const std::uint32_t next = next_of(node);
    unsigned nu = nu_of(node);
    for (; nu > 128; nu -= 128, node += 128 * kUnit) insert_node(node, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      const unsigned k = i2u(--i);
      insert_node(node + k * kUnit, nu - k - 1);
    }
    insert_node(node, i);
    n = next;
  }
}

std::uint32_t PpmdMemory::alloc_units_rare(unsigned indx) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (free_list_[indx] != 0) return remove_node(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      const std::uint32_t bytes = u2b(i2u(indx));
      --glue_count_;
      // The last resort lowers units_start_ towards the text area; 0 tells the caller that memory
      // has run out.
      return units_start_ - text_ > bytes ? (units_start_ -= bytes) : 0;
    }
  } while (free_list_[i] == 0);
  const std::uint32_t r = remove_node(i);
  split_block(r, i, indx);
  return r;
}

std::uint32_t PpmdMemory::alloc_units(unsigned indx) {
  if (free_list_[indx] != 0) return remove_node(indx);
  const std::uint32_t bytes = u2b(i2u(indx));
  if (bytes <= hi_unit_ - lo_unit_) {
    const std::uint32_t r = lo_unit_;
    lo_unit_ += bytes;
    return r;
  }
  return alloc_units_rare(indx);
}

std::uint32_t PpmdMemory::shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu) {
  const unsigned i0 = u2i(old_nu), i1 = u2i(new_nu);
  if (i0 == i1) return old_ptr;
  if (free_list_[i1] != 0) {
    const std::uint32_t ptr = remove_node(i1);
    // The copy comes before insert_node, which overwrites the old block's first four bytes with a
    // link.
    std::memmove(base_ + ptr, base_ + old_ptr, new_nu * kUnit);
    insert_node(old_ptr, i0);
    return ptr;
  }
  split_block(old_ptr, i0, i1);
  return old_ptr;
}

}  // namespace tw::archive::sevenz
