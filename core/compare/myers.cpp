#include "core/compare/myers.h"

#include <algorithm>
#include <cstdlib>

namespace tw::compare {

namespace {

using Seq = std::span<const std::uint32_t>;
// One flag an element (a byte each: read and written far more often than a packed bit).
using Marks = std::vector<std::uint8_t>;

// The furthest x reached on each diagonal k, indexed from -max to +max.
class Diagonals {
 public:
  explicit Diagonals(std::ptrdiff_t max) : offset_(max + 1), v_(2 * (max + 1) + 1, 0) {}
  std::ptrdiff_t& operator[](std::ptrdiff_t k) { return v_[static_cast<std::size_t>(k + offset_)]; }

 private:
  std::ptrdiff_t offset_;
  std::vector<std::ptrdiff_t> v_;
};

struct Search {
  Seq a, b;
  Marks& deleted;   // per element of a
  Marks& inserted;  // per element of b
  Diagonals vf, vb;
  DiffClock::time_point deadline;
  // Checked once per round of the search, not per element: the clock is read cheaply enough.
  bool past_deadline() const { return DiffClock::now() >= deadline; }
};

std::size_t common_head(Seq a, Seq b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t common_tail(Seq a, Seq b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

// The start of the middle snake of a[a0, a1) against b[b0, b1) (both non-empty), or false when
// the deadline passed first.
bool middle_snake(Search& s, std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
                  std::size_t& x_out, std::size_t& y_out) {
  const auto n = static_cast<std::ptrdiff_t>(a1 - a0);
  const auto m = static_cast<std::ptrdiff_t>(b1 - b0);
  const std::ptrdiff_t delta = n - m;
  const bool odd = (delta & 1) != 0;
  const std::ptrdiff_t d_max = (n + m + 1) / 2 + 1;
  auto& vf = s.vf;
  auto& vb = s.vb;
  vf[1] = 0;
  vb[1] = 0;
  for (std::ptrdiff_t d = 0; d < d_max; ++d) {
    if (s.past_deadline()) return false;
    for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
      std::ptrdiff_t x = (k == -d || (k != d && vf[k - 1] < vf[k + 1])) ? vf[k + 1] : vf[k - 1] + 1;
      std::ptrdiff_t y = x - k;
      const std::ptrdiff_t x0 = x, y0 = y;
      if (x < n && y < m) {
        const auto run = common_head(s.a.subspan(a0 + x, n - x), s.b.subspan(b0 + y, m - y));
        x += static_cast<std::ptrdiff_t>(run);
      }
      vf[k] = x;
      if (odd && std::abs(k - delta) <= d - 1 && vf[k] + vb[-(k - delta)] >= n) {
        x_out = a0 + x0;
        y_out = b0 + y0;
        return true;
      }
    }
    for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
      std::ptrdiff_t x = (k == -d || (k != d && vb[k - 1] < vb[k + 1])) ? vb[k + 1] : vb[k - 1] + 1;
      std::ptrdiff_t y = x - k;
      if (x < n && y < m) {
        const auto run = common_tail(s.a.subspan(a0, n - x), s.b.subspan(b0, m - y));
        x += static_cast<std::ptrdiff_t>(run);
        y += static_cast<std::ptrdiff_t>(run);
      }
      vb[k] = x;
      if (!odd && std::abs(k - delta) <= d && vb[k] + vf[-(k - delta)] >= n) {
        x_out = a0 + (n - x);
        y_out = b0 + (m - y);
        return true;
      }
    }
  }
  return false;
}

void conquer(Search& s, std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
  const auto head = common_head(s.a.subspan(a0, a1 - a0), s.b.subspan(b0, b1 - b0));
  a0 += head;
  b0 += head;
  const auto tail = common_tail(s.a.subspan(a0, a1 - a0), s.b.subspan(b0, b1 - b0));
  a1 -= tail;
  b1 -= tail;
  std::size_t x = 0, y = 0;
  if (a0 == a1 || b0 == b1 || !middle_snake(s, a0, a1, b0, b1, x, y)) {
    for (std::size_t i = a0; i < a1; ++i) s.deleted[i] = true;
    for (std::size_t j = b0; j < b1; ++j) s.inserted[j] = true;
    return;
  }
  conquer(s, a0, x, b0, y);
  conquer(s, x, a1, y, b1);
}

// A stretch of the script: equal elements, or a change (deletions and insertions together).
struct Block {
  bool equal = false;
  std::size_t ls = 0, ll = 0, rs = 0, rl = 0;
};

bool can_slide_down(Seq a, Seq b, const Block& c) {
  return (c.ll == 0 || a[c.ls] == a[c.ls + c.ll]) && (c.rl == 0 || b[c.rs] == b[c.rs + c.rl]);
}

bool can_slide_up(Seq a, Seq b, const Block& c) {
  return (c.ll == 0 || a[c.ls - 1] == a[c.ls + c.ll - 1]) &&
         (c.rl == 0 || b[c.rs - 1] == b[c.rs + c.rl - 1]);
}

// Joins two changes split by a run of equal elements when one of them can slide over that run
// (the kept elements stay the same sequence, so the pairing of the two sides holds): the split
// the search happened to make becomes one change, which then reads as one replacement.
void compact(Seq a, Seq b, std::vector<Block>& blocks) {
  std::size_t i = 1;
  while (i + 1 < blocks.size()) {
    Block& prev = blocks[i - 1];
    const Block& eq = blocks[i];
    Block& next = blocks[i + 1];
    if (!eq.equal || prev.equal || next.equal) {
      ++i;
      continue;
    }
    Block down = prev, up = next;
    std::size_t k = 0;
    while (k < eq.ll && can_slide_down(a, b, down)) ++down.ls, ++down.rs, ++k;
    bool joined = k == eq.ll;
    if (!joined) {
      k = 0;
      while (k < eq.ll && can_slide_up(a, b, up)) --up.ls, --up.rs, ++k;
      joined = k == eq.ll;
      if (!joined) {
        ++i;
        continue;
      }
      // The later change moved up to the earlier one; the equal run now follows both.
      const Block merged{false, prev.ls, prev.ll + next.ll, prev.rs, prev.rl + next.rl};
      const Block after{true, up.ls + up.ll, eq.ll, up.rs + up.rl, eq.rl};
      blocks[i - 1] = merged;
      blocks[i] = after;
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i + 1));
      // The equal run may now touch the one after it.
      if (i + 1 < blocks.size() && blocks[i + 1].equal) {
        blocks[i].ll += blocks[i + 1].ll;
        blocks[i].rl += blocks[i + 1].rl;
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i + 1));
      }
      i = i > 1 ? i - 1 : 1;
      continue;
    }
    // The earlier change moved down to the later one; the equal run now comes before both.
    const Block before{true, prev.ls, eq.ll, prev.rs, eq.rl};
    const Block merged{false, down.ls, prev.ll + next.ll, down.rs, prev.rl + next.rl};
    blocks[i - 1] = before;
    blocks[i] = merged;
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i + 1));
    if (i >= 2 && blocks[i - 2].equal) {
      blocks[i - 2].ll += blocks[i - 1].ll;
      blocks[i - 2].rl += blocks[i - 1].rl;
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i - 1));
      --i;
    }
    i = i > 1 ? i : 1;
  }
}

// Which values a sequence holds: a bitmap for small values (line numbers, characters), a sorted
// copy otherwise.
class ValueSet {
 public:
  explicit ValueSet(Seq values) {
    std::uint32_t top = 0;
    for (const auto v : values) top = std::max(top, v);
    if (top < kBitmapLimit) {
      bits_.assign(values.empty() ? 0 : std::size_t{top} + 1, false);
      for (const auto v : values) bits_[v] = true;
    } else {
      sorted_.assign(values.begin(), values.end());
      std::sort(sorted_.begin(), sorted_.end());
      sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
      sparse_ = true;
    }
  }
  bool has(std::uint32_t v) const {
    if (sparse_) return std::binary_search(sorted_.begin(), sorted_.end(), v);
    return v < bits_.size() && bits_[v];
  }

 private:
  static constexpr std::uint32_t kBitmapLimit = 1u << 24;
  bool sparse_ = false;
  std::vector<bool> bits_;
  std::vector<std::uint32_t> sorted_;
};

// The elements of `seq` that occur in `other`, with their places in `seq`; every other element is
// marked in `lone`.
struct Matchable {
  std::vector<std::uint32_t> values;
  std::vector<std::size_t> at;
};

Matchable matchable(Seq seq, const ValueSet& other, Marks& lone) {
  Matchable out;
  out.values.reserve(seq.size());
  out.at.reserve(seq.size());
  for (std::size_t i = 0; i < seq.size(); ++i) {
    if (other.has(seq[i])) {
      out.values.push_back(seq[i]);
      out.at.push_back(i);
    } else {
      lone[i] = true;
    }
  }
  return out;
}

// Runs the search on the whole of a against b, marking into `deleted` and `inserted` (indexed
// like a and b).
void run_search(Seq a, Seq b, Marks& deleted, Marks& inserted, DiffClock::time_point deadline) {
  const auto max = static_cast<std::ptrdiff_t>((a.size() + b.size() + 1) / 2 + 1);
  Search s{a, b, deleted, inserted, Diagonals(max), Diagonals(max), deadline};
  conquer(s, 0, a.size(), 0, b.size());
}

}  // namespace

std::vector<DiffOp> diff_sequences(Seq left, Seq right, DiffClock::time_point deadline) {
  Marks deleted(left.size()), inserted(right.size());
  // An element that occurs nowhere on the other side takes part in no match: it is deleted (or
  // inserted) in every script, so the search runs on the other elements alone and the script
  // stays minimal. Lines rewritten in place leave the search next to nothing to do, where the
  // full sequences would cost it a round per change.
  const auto common_head_len = common_head(left, right);
  const Seq l_rest = left.subspan(common_head_len), r_rest = right.subspan(common_head_len);
  const ValueSet in_left(l_rest), in_right(r_rest);
  Marks l_lone(l_rest.size()), r_lone(r_rest.size());
  const Matchable lm = matchable(l_rest, in_right, l_lone);
  const Matchable rm = matchable(r_rest, in_left, r_lone);
  if (lm.values.size() == l_rest.size() && rm.values.size() == r_rest.size()) {
    run_search(left, right, deleted, inserted, deadline);
  } else {
    Marks l_del(lm.values.size()), r_ins(rm.values.size());
    run_search(lm.values, rm.values, l_del, r_ins, deadline);
    for (std::size_t i = 0; i < l_rest.size(); ++i)
      if (l_lone[i]) deleted[common_head_len + i] = true;
    for (std::size_t k = 0; k < lm.at.size(); ++k)
      if (l_del[k]) deleted[common_head_len + lm.at[k]] = true;
    for (std::size_t j = 0; j < r_rest.size(); ++j)
      if (r_lone[j]) inserted[common_head_len + j] = true;
    for (std::size_t k = 0; k < rm.at.size(); ++k)
      if (r_ins[k]) inserted[common_head_len + rm.at[k]] = true;
  }
  std::vector<Block> blocks;
  std::size_t i = 0, j = 0;
  while (i < left.size() || j < right.size()) {
    const std::size_t i0 = i, j0 = j;
    if (i < left.size() && j < right.size() && !deleted[i] && !inserted[j]) {
      while (i < left.size() && j < right.size() && !deleted[i] && !inserted[j]) ++i, ++j;
      blocks.push_back({true, i0, i - i0, j0, j - j0});
      continue;
    }
    while (i < left.size() && deleted[i]) ++i;
    while (j < right.size() && inserted[j]) ++j;
    blocks.push_back({false, i0, i - i0, j0, j - j0});
  }
  compact(left, right, blocks);

  std::vector<DiffOp> ops;
  for (const auto& b : blocks) {
    const DiffTag tag = b.equal        ? DiffTag::Equal
                        : b.ll && b.rl ? DiffTag::Replace
                        : b.ll         ? DiffTag::Delete
                                       : DiffTag::Insert;
    ops.push_back({tag, b.ls, b.ll, b.rs, b.rl});
  }
  return ops;
}

}  // namespace tw::compare
