// The PPMd variant H decoder (order-2 to order-64 context model with SEE and binary contexts),
// driven by the 7z range decoder. Encoder and decoder evolve the model identically, so every
// update and restart below follows the algorithm exactly.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/archive/sevenz_format.h"
#include "core/archive/sevenz_ppmd_memory.h"

namespace tw::archive::sevenz {

namespace {

// Turns a packed byte stream of known decoded size back into bytes, predicting each one from the
// bytes before it. The factory at the end checks the property bytes and builds a reader, whose
// model has to be allocated and initialised before the first read. For each output byte the model
// narrows the range decoder's interval, finds the symbol, and then adapts its own counts. Contexts
// and states are offsets into one memory block, where 0 stands for none; when that block is used
// up, the model restarts with a single context of all 256 symbols.
constexpr unsigned kMaxOrder = 64;
constexpr unsigned kMinOrder = 2;
constexpr std::uint32_t kMinMemory = 1u << 11;
constexpr std::uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;
// Binary probabilities have 14 bits, so kBinScale is 16384. kPeriodBits is also the averaging
// shift in get_mean() and the value at which a See stops slowing down.
constexpr unsigned kIntBits = 7, kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr unsigned kMaxFreq = 124;
constexpr std::uint32_t kTop = 1u << 24;

// Indexed by the top four of a binary probability's 14 bits. The result waits in init_esc_ until
// update_model() gives a one-symbol context its second symbol, where it becomes part of the
// frequency total.
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                          0x64A1, 0x5ABC, 0x6632, 0x6051};

// An adaptive estimate of the escape frequency: summ >> shift is the current mean, and count is
// the number of successes left before the shift grows and the mean adapts more slowly.
struct See {
  std::uint16_t summ = 0;
  std::uint8_t shift = 0, count = 0;
};

// The context model over its memory (see sevenz_ppmd_memory.h for the layout).
class Model : public PpmdMemory {
 public:
  // The lookup tables are filled once and survive a restart. Memory must already be allocated,
  // because restart() writes the first context into it.
  void init(unsigned order) {
    // Indexed by the suffix context's symbol count less one: one symbol gives 0, two give 2, three
    // to eleven give 4, and more give 6. The values are even to leave bit 0 for prev_success_.
    ns2bsindx_[0] = 0 << 1;
    ns2bsindx_[1] = 1 << 1;
    std::memset(ns2bsindx_ + 2, 2 << 1, 9);
    std::memset(ns2bsindx_ + 11, 3 << 1, 256 - 11);
    unsigned i = 0;
    for (; i < 3; ++i) ns2indx_[i] = static_cast<std::uint8_t>(i);
    // Each value fills a run one longer than the last: index 3 gets 3, indexes 4 and 5 get 4,
    // indexes 6 to 8 get 5. The final run ends at index 255 with 24, the last row of see_.
    for (unsigned m = i, k = 1; i < 256; ++i) {
      ns2indx_[i] = static_cast<std::uint8_t>(m);
      if (--k == 0) k = (++m) - 2;
    }
    std::memset(hb2flag_, 0, 0x40);
    std::memset(hb2flag_ + 0x40, 8, 0x100 - 0x40);
    max_order_ = order;
    restart();
    // A shift already at kPeriodBits keeps decode_symbol() from ever adapting the shift or count
    // of this entry.
    dummy_see_.shift = kPeriodBits;
    dummy_see_.summ = 0;
    dummy_see_.count = 64;
  }

  // The range decoder's byte source.
  struct Range {
    std::uint32_t range = 0xFFFFFFFF, code = 0;
    const std::uint8_t* in = nullptr;
    std::size_t avail = 0;
    std::uint64_t overrun = 0;  // bytes asked for after the input ended
    // Past the end of the input this yields zeros and counts them, so the decoder can finish its
    // look-ahead; PpmdReader::read() decides how many are tolerated.
    std::uint8_t byte() {
      if (avail == 0) {
        ++overrun;
        return 0;
      }
      --avail;
      return *in++;
    }
    // Leaves range divided by total, which decode() relies on: call this exactly once before each
    // decode(), with the total that its start and size are measured against.
    std::uint32_t threshold(std::uint32_t total) { return code / (range /= total); }
    // Two steps are enough: from a range of at least 2^24, dividing by a total of up to 2^16
    // leaves at least 256, and two bytes shift that back to 2^24.
    void normalize() {
      if (range < kTop) {
        code = (code << 8) | byte();
        range <<= 8;
        if (range < kTop) {
          code = (code << 8) | byte();
          range <<= 8;
        }
      }
    }
    void decode(std::uint32_t start, std::uint32_t size) {
      code -= start * range;
      range *= size;
      normalize();
    }
    // Decodes a 0 with probability size0 / total. It divides range itself, so no threshold() call
    // comes first.
    std::uint32_t bit(std::uint32_t size0, std::uint32_t total) {
      const std::uint32_t bound = (range / total) * size0;
      std::uint32_t s;
      if (code < bound) {
        s = 0;
        range = bound;
      } else {
        s = 1;
        code -= bound;
        range -= bound;
      }
      normalize();
      return s;
    }
  };

  // The next symbol, -1 at the end mark, -2 on damaged data.
  int decode_symbol(Range& rc) {
    // An entry is -1 while its symbol is still possible and 0 once a context has ruled it out. As
    // a bit mask, -1 keeps a frequency and 0 drops it; subtracted from a counter, it counts the
    // live symbols.
    std::int8_t mask[256];
    if (num_stats(min_context_) != 1) {
      std::uint32_t s = stats(min_context_);
      std::uint32_t count = rc.threshold(summ_freq(min_context_));
      std::uint32_t hi = freq(s);
      if (count < hi) {
        rc.decode(0, freq(s));
        found_state_ = s;
        const std::uint8_t symbol = sym(s);
        update1_0();
        return symbol;
      }
      prev_success_ = 0;
      unsigned i = num_stats(min_context_) - 1;
      do {
        s += 6;
        if ((hi += freq(s)) > count) {
          rc.decode(hi - freq(s), freq(s));
          found_state_ = s;
          const std::uint8_t symbol = sym(s);
          update1();
          return symbol;
        }
      } while (--i);
      // The slots from hi up to the total belong to the escape; a count beyond the total cannot
      // come from a valid stream.
      if (count >= summ_freq(min_context_)) return -2;
      // found_state_ still names the previously decoded symbol here, since an escape does not
      // change it.
      hi_bits_flag_ = hb2flag_[sym(found_state_)];
      rc.decode(hi, summ_freq(min_context_) - hi);
      std::memset(mask, -1, sizeof mask);
      mask[sym(s)] = 0;
      i = num_stats(min_context_) - 1;
      do {
        s -= 6;
        mask[sym(s)] = 0;
      } while (--i);
    } else {
      std::uint16_t& prob = bin_summ();
      if (rc.bit(prob, kBinScale) == 0) {
        // The probability moves by about 1/128 of its distance. From 8594 the mean is 67, so a hit
        // gives 8594 + 128 - 67 = 8655 and a miss gives 8527, whose top bits pick kExpEscape[8] =
        // 4. It stays strictly between 0 and kBinScale, so both outcomes remain codable.
        prob = static_cast<std::uint16_t>(prob + (1 << kIntBits) - get_mean(prob));
        found_state_ = one_state(min_context_);
        const std::uint8_t symbol = sym(found_state_);
        update_bin();
        return symbol;
      }
      prob = static_cast<std::uint16_t>(prob - get_mean(prob));
      init_esc_ = kExpEscape[prob >> 10];
      std::memset(mask, -1, sizeof mask);
      mask[sym(one_state(min_context_))] = 0;
      prev_success_ = 0;
    }
    std::uint32_t ps[256];
    for (;;) {
      const unsigned num_masked = num_stats(min_context_);
      // A suffix context holds all symbols of the longer context, so an equal count means it has
      // nothing new to offer and is skipped. Each step up is counted in order_fall_. Escaping from
      // the context without a suffix is the end mark.
      do {
        ++order_fall_;
        if (!suffix(min_context_)) return -1;
        min_context_ = suffix(min_context_);
      } while (num_stats(min_context_) == num_masked);
      std::uint32_t hi = 0;
      std::uint32_t s = stats(min_context_);
      unsigned i = 0;
      const unsigned num = num_stats(min_context_) - num_masked;
      // Collects the states not yet masked and sums their frequencies. The scan has no bound but
      // num, so it depends on the mask matching exactly num_masked symbols of this context.
      do {
        const int k = mask[sym(s)];
        hi += freq(s) & static_cast<unsigned>(k);
        ps[i] = s;
        s += 6;
        i -= static_cast<unsigned>(k);
      } while (i != num);
      std::uint32_t freq_sum;
      See* see = make_esc_freq(num_masked, &freq_sum);
      freq_sum += hi;
      const std::uint32_t count = rc.threshold(freq_sum);
      if (count < hi) {
        std::uint32_t* pps = ps;
        for (hi = 0; (hi += freq(*pps)) <= count; ++pps) {
        }
        s = *pps;
        rc.decode(hi - freq(s), freq(s));
        // After enough hits the sum and shift both grow, leaving the mean unchanged but slower to
        // move. A fresh entry has shift 3 and count 4, so the fourth hit sets shift 4 and count 3
        // << 3 = 24.
        if (see->shift < kPeriodBits && --see->count == 0) {
          see->summ = static_cast<std::uint16_t>(see->summ << 1);
          see->count = static_cast<std::uint8_t>(3 << see->shift++);
        }
        found_state_ = s;
        const std::uint8_t symbol = sym(s);
        update2();
        return symbol;
      }
      if (count >= freq_sum) return -2;
      rc.decode(hi, freq_sum - hi);
      // make_esc_freq() already took the mean out of the sum; an escape puts the whole total back,
      // which raises later estimates.
      see->summ = static_cast<std::uint16_t>(see->summ + freq_sum);
      do mask[sym(ps[--i])] = 0;
      while (i != 0);
    }
  }

 private:
  // --- the model ---
  void restart() {
    reset_units();
    order_fall_ = max_order_;
    // Starts negative, at -7 for order 6, and rises with each well-predicted symbol. bin_summ()
    // looks only at its sign.
    run_length_ = init_rl_ = -static_cast<std::int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
    prev_success_ = 0;
    hi_unit_ -= kUnit;
    min_context_ = max_context_ = hi_unit_;
    set_suffix(min_context_, 0);
    set_num_stats(min_context_, 256);
    // 256 symbols of frequency 1, plus 1 for the escape.
    set_summ_freq(min_context_, 256 + 1);
    found_state_ = lo_unit_;
    set_stats(min_context_, lo_unit_);
    for (unsigned i = 0; i < 256; ++i) {
      const std::uint32_t s = lo_unit_ + i * 6;
      base_[s] = static_cast<std::uint8_t>(i);
      base_[s + 1] = 1;
      set_successor(s, 0);
    }
    // Two 6-byte states share a unit, so the 256 states take 128 units.
    lo_unit_ += u2b(256 / 2);
    for (unsigned i = 0; i < 128; ++i)
      for (unsigned k = 0; k < 8; ++k) {
        // Rows are frequency less one, and a higher frequency starts nearer to certainty. For i =
        // 0 and k = 0 this is 16384 - 15581 / 2 = 8594.
        const auto val = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
        for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = val;
      }
    for (unsigned i = 0; i < 25; ++i)
      for (unsigned k = 0; k < 16; ++k) {
        See& s = see_[i][k];
        s.shift = kPeriodBits - 4;
        s.summ = static_cast<std::uint16_t>((5 * i + 10) << s.shift);
        s.count = 4;
      }
  }

  // Replaces a successor that points into the raw text by real contexts. It climbs the suffix
  // chain gathering states with that same successor, then gives each a new one-symbol context,
  // shortest first so that each can be the suffix of the next. Returns the longest, or 0 when
  // memory runs out. With skip set, the caller links found_state_ itself.
  std::uint32_t create_successors(bool skip) {
    std::uint32_t c = min_context_;
    const std::uint32_t up_branch = successor(found_state_);
    std::uint32_t ps[kMaxOrder];
    unsigned num_ps = 0;
    if (!skip) ps[num_ps++] = found_state_;
    while (suffix(c)) {
      c = suffix(c);
      std::uint32_t s;
      if (num_stats(c) != 1) {
        for (s = stats(c); sym(s) != sym(found_state_); s += 6) {
        }
      } else {
        s = one_state(c);
      }
      const std::uint32_t succ = successor(s);
      if (succ != up_branch) {
        c = succ;
        if (num_ps == 0) return c;
        break;
      }
      if (num_ps >= kMaxOrder) return 0;  // deeper than any order: a damaged model
      ps[num_ps++] = s;
    }
    const std::uint8_t up_symbol = base_[up_branch];
    const std::uint32_t up_successor = up_branch + 1;
    std::uint8_t up_freq;
    if (num_stats(c) == 1) {
      up_freq = freq(one_state(c));
    } else {
      std::uint32_t s;
      for (s = stats(c); sym(s) != up_symbol; s += 6) {
      }
      // Estimates the new frequency from the symbol's share in context c. With cf = 3 and s0 = 10,
      // 6 <= 10 and 15 > 10 give 2; with cf = 20 and s0 = 10, 1 + 69 / 20 gives 4.
      const std::uint32_t cf = freq(s) - 1u;
      const std::uint32_t s0 = summ_freq(c) - num_stats(c) - cf;
      up_freq = static_cast<std::uint8_t>(
          1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    }
    do {
      std::uint32_t c1;
      if (hi_unit_ != lo_unit_) {
        c1 = (hi_unit_ -= kUnit);
      } else if (free_list_[0] != 0) {
        c1 = remove_node(0);
      } else {
        c1 = alloc_units_rare(0);
        if (!c1) return 0;
      }
      set_num_stats(c1, 1);
      const std::uint32_t os = one_state(c1);
      base_[os] = up_symbol;
      base_[os + 1] = up_freq;
      set_successor(os, up_successor);
      set_suffix(c1, c);
      set_successor(ps[--num_ps], c1);
      c = c1;
    } while (num_ps != 0);
    return c;
  }

  // Learns the symbol just decoded: raises its count in the suffix context, adds it to the longer
  // contexts that escaped, and moves on to the next context. Any failed allocation ends in
  // restart(), so half-made changes do not matter.
  void update_model() {
    std::uint32_t f_successor = successor(found_state_);
    const std::uint8_t fsym = sym(found_state_);
    if (freq(found_state_) < kMaxFreq / 4 && suffix(min_context_) != 0) {
      const std::uint32_t c = suffix(min_context_);
      if (num_stats(c) == 1) {
        const std::uint32_t s = one_state(c);
        if (freq(s) < 32) set_freq(s, freq(s) + 1);
      } else {
        std::uint32_t s = stats(c);
        if (sym(s) != fsym) {
          do s += 6;
          while (sym(s) != fsym);
          // Moving up one place keeps frequent symbols near the front; s - 6 is valid because s is
          // not the first state here.
          if (freq(s) >= freq(s - 6)) {
            swap_states(s, s - 6);
            s -= 6;
          }
        }
        if (freq(s) < kMaxFreq - 9) {
          set_freq(s, freq(s) + 2);
          set_summ_freq(c, summ_freq(c) + 2);
        }
      }
    }
    // The symbol was found at full order, so no longer context needs it; only its successor has to
    // become a real context.
    if (order_fall_ == 0) {
      min_context_ = max_context_ = create_successors(true);
      if (min_context_ == 0) {
        restart();
        return;
      }
      set_successor(found_state_, min_context_);
      return;
    }
    base_[text_++] = fsym;
    // The text lies below the units, so an offset up to text_ is a raw successor and a higher one
    // is a context. The comparison below and the one in next_context() rest on this.
    std::uint32_t succ = text_;
    if (text_ >= units_start_) {
      restart();
      return;
    }
    if (f_successor) {
      if (f_successor <= succ) {
        const std::uint32_t cs = create_successors(false);
        if (cs == 0) {
          restart();
          return;
        }
        f_successor = cs;
      }
      // Back at full order, the new states can point straight to the context, and the text byte
      // just written is taken back if any context was escaped.
      if (--order_fall_ == 0) {
        succ = f_successor;
        text_ -= (max_context_ != min_context_);
      }
    } else {
      // Only root states untouched since a restart have no successor; the raw text position
      // becomes their first one.
      set_successor(found_state_, succ);
      f_successor = min_context_;
    }
    const unsigned ns = num_stats(min_context_);
    const unsigned s0 = summ_freq(min_context_) - ns - (freq(found_state_) - 1u);
    const unsigned found_freq = freq(found_state_);
    for (std::uint32_t c = max_context_; c != min_context_; c = suffix(c)) {
      const unsigned ns1 = num_stats(c);
      if (ns1 != 1) {
        // An even count means the units are full: four states fill two, and a fifth needs a third.
        // The block moves only if its size class has no room for that unit.
        if ((ns1 & 1) == 0) {
          const unsigned old_nu = ns1 >> 1;
          const unsigned i = u2i(old_nu);
          if (i != u2i(old_nu + 1)) {
            const std::uint32_t ptr = alloc_units(i + 1);
            if (!ptr) {
              restart();
              return;
            }
            const std::uint32_t old_ptr = stats(c);
            std::memmove(base_ + ptr, base_ + old_ptr, old_nu * kUnit);
            insert_node(old_ptr, i);
            set_stats(c, ptr);
          }
        }
        // With ns = 8, ns1 = 2 and a total of 10, both conditions hold and the total becomes 10 +
        // 1 + 2 = 13.
        set_summ_freq(c, summ_freq(c) + (2 * ns1 < ns) +
                             2 * ((4 * ns1 <= ns) & (summ_freq(c) <= 8 * ns1)));
      } else {
        const std::uint32_t s = alloc_units(0);
        if (!s) {
          restart();
          return;
        }
        copy_state(s, one_state(c));
        set_stats(c, s);
        if (freq(s) < kMaxFreq / 4 - 1)
          set_freq(s, freq(s) << 1);
        else
          set_freq(s, kMaxFreq - 4);
        set_summ_freq(c, freq(s) + init_esc_ + (ns > 3));
      }
      // The new symbol starts with 1 to 7, depending on how well it did in the shorter context.
      // With found_freq = 4, a total of 10 and s0 = 12, cf is 128 and sf is 22; 128 < 132, so it
      // gets 1 + 1 + 1 = 3.
      std::uint32_t cf = 2 * found_freq * (summ_freq(c) + 6);
      const std::uint32_t sf = s0 + summ_freq(c);
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        set_summ_freq(c, summ_freq(c) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        set_summ_freq(c, summ_freq(c) + cf);
      }
      const std::uint32_t s = stats(c) + ns1 * 6;
      set_successor(s, succ);
      base_[s] = fsym;
      base_[s + 1] = static_cast<std::uint8_t>(cf);
      set_num_stats(c, ns1 + 1);
    }
    max_context_ = min_context_ = f_successor;
  }

  // Halves all frequencies of the context before they outgrow a byte, keeping the states sorted
  // with the found one in front. Symbols that fall to 0 are dropped.
  void rescale() {
    const std::uint32_t st = stats(min_context_);
    std::uint32_t s = found_state_;
    {
      std::uint8_t tmp[6];
      std::memcpy(tmp, base_ + s, 6);
      for (; s != st; s -= 6) copy_state(s, s - 6);
      std::memcpy(base_ + s, tmp, 6);
    }
    unsigned esc_freq = summ_freq(min_context_) - freq(s);
    set_freq(s, freq(s) + 4);
    // Below full order the halving rounds up, so a frequency of 1 survives; at full order it
    // becomes 0.
    const unsigned adder = order_fall_ != 0;
    set_freq(s, (freq(s) + adder) >> 1);
    unsigned sum_freq = freq(s);
    unsigned i = num_stats(min_context_) - 1;
    do {
      s += 6;
      esc_freq -= freq(s);
      set_freq(s, (freq(s) + adder) >> 1);
      sum_freq += freq(s);
      if (freq(s) > freq(s - 6)) {
        std::uint32_t s1 = s;
        std::uint8_t tmp[6];
        std::memcpy(tmp, base_ + s1, 6);
        do copy_state(s1, s1 - 6);
        while ((s1 -= 6) != st && tmp[1] > freq(s1 - 6));
        std::memcpy(base_ + s1, tmp, 6);
      }
    } while (--i);
    if (freq(s) == 0) {
      const unsigned num = num_stats(min_context_);
      // The states are sorted, so the zeros are at the end, and i is 0 after the loop above. Each
      // dropped symbol returns 1 to the escape share.
      do ++i;
      while (freq(s -= 6) == 0);
      esc_freq += i;
      set_num_stats(min_context_, num_stats(min_context_) - i);
      if (num_stats(min_context_) == 1) {
        // The last state moves back into the context itself. It is copied first because its block
        // goes to the free list before it is written back. An escape share of 5 halves twice,
        // taking a frequency of 64 to 16.
        std::uint8_t tmp[6];
        std::memcpy(tmp, base_ + st, 6);
        do {
          tmp[1] = static_cast<std::uint8_t>(tmp[1] - (tmp[1] >> 1));
          esc_freq >>= 1;
        } while (esc_freq > 1);
        insert_node(st, u2i((num + 1) >> 1));
        found_state_ = one_state(min_context_);
        std::memcpy(base_ + found_state_, tmp, 6);
        return;
      }
      const unsigned n0 = (num + 1) >> 1, n1 = (num_stats(min_context_) + 1) >> 1;
      if (n0 != n1) set_stats(min_context_, shrink_units(st, n0, n1));
    }
    set_summ_freq(min_context_, sum_freq + esc_freq - (esc_freq >> 1));
    found_state_ = stats(min_context_);
  }

  See* make_esc_freq(unsigned num_masked, std::uint32_t* esc_freq) {
    const unsigned ns = num_stats(min_context_);
    if (ns == 256) {
      *esc_freq = 1;
      return &dummy_see_;
    }
    const unsigned non_masked = ns - num_masked;
    // The row depends on the number of unmasked symbols; the four flags add 1, 2, 4 and 8 and so
    // cover the 16 columns.
    See* see = see_[ns2indx_[non_masked - 1]] +
               (non_masked < num_stats(suffix(min_context_)) - ns) +
               2 * (summ_freq(min_context_) < 11 * ns) + 4 * (num_masked > non_masked) +
               hi_bits_flag_;
    const unsigned r = see->summ >> see->shift;
    see->summ = static_cast<std::uint16_t>(see->summ - r);
    *esc_freq = r + (r == 0);
    return see;
  }

  static unsigned get_mean(unsigned prob) { return (prob + (1 << (kPeriodBits - 2))) >> kPeriodBits; }

  std::uint16_t& bin_summ() {
    const std::uint32_t os = one_state(min_context_);
    // Also sets hi_bits_flag_, which make_esc_freq() reads if this binary choice ends in an
    // escape.
    hi_bits_flag_ = hb2flag_[sym(found_state_)];
    return bin_summ_[freq(os) - 1][prev_success_ + ns2bsindx_[num_stats(suffix(min_context_)) - 1] +
                                   hi_bits_flag_ + 2 * hb2flag_[sym(os)] +
                                   ((run_length_ >> 26) & 0x20)];
  }

  void next_context() {
    const std::uint32_t c = successor(found_state_);
    // At full order with a real context as successor there is nothing to add, so the model simply
    // steps there.
    if (order_fall_ == 0 && c > text_)
      min_context_ = max_context_ = c;
    else
      update_model();
  }
  void update1() {
    std::uint32_t s = found_state_;
    set_freq(s, freq(s) + 4);
    set_summ_freq(min_context_, summ_freq(min_context_) + 4);
    if (freq(s) > freq(s - 6)) {
      swap_states(s, s - 6);
      found_state_ = s -= 6;
      // Only a state that passes its neighbour can exceed kMaxFreq, as the neighbour is within it.
      if (freq(s) > kMaxFreq) rescale();
    }
    next_context();
  }
  void update1_0() {
    prev_success_ = 2 * freq(found_state_) > summ_freq(min_context_);
    run_length_ += static_cast<std::int32_t>(prev_success_);
    set_summ_freq(min_context_, summ_freq(min_context_) + 4);
    set_freq(found_state_, freq(found_state_) + 4);
    if (freq(found_state_) > kMaxFreq) rescale();
    next_context();
  }
  void update_bin() {
    // The cap of 128 matches the rows of bin_summ_, which are indexed by frequency less one.
    set_freq(found_state_, freq(found_state_) + (freq(found_state_) < 128 ? 1 : 0));
    prev_success_ = 1;
    ++run_length_;
    next_context();
  }
  void update2() {
    set_freq(found_state_, freq(found_state_) + 4);
    set_summ_freq(min_context_, summ_freq(min_context_) + 4);
    if (freq(found_state_) > kMaxFreq) rescale();
    run_length_ = init_rl_;
    // After an escape the longer contexts still lack this symbol, so the shortcut in
    // next_context() does not apply.
    update_model();
  }

  std::uint32_t min_context_ = 0, max_context_ = 0, found_state_ = 0;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, hi_bits_flag_ = 0;
  std::int32_t run_length_ = 0, init_rl_ = 0;
  std::uint8_t ns2indx_[256] = {}, ns2bsindx_[256] = {}, hb2flag_[256] = {};
  See dummy_see_, see_[25][16];
  std::uint16_t bin_summ_[128][64] = {};
};

// Atomic because it can be set while other threads read it. It caps the model memory here and the
// piece budget of the parallel LZMA2 reader.
std::atomic<std::uint64_t> g_memory_limit{kMaxMemory};

class PpmdReader final : public fs::ByteReader {
 public:
  PpmdReader(std::unique_ptr<fs::ByteReader> in, std::uint64_t size)
      : in_(std::move(in)), left_(size), buf_(1 << 16) {}
  Result<void> init(unsigned order, std::uint32_t mem) {
    if (!model_.alloc(mem)) return damaged("out of memory");
    model_.init(order);
    return {};
  }
  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (!started_) {
      started_ = true;
      TW_TRY(refill(cancel));
      // The range coder's stream opens with a zero byte and four bytes of code. The code must stay
      // below the initial range of 0xFFFFFFFF.
      if (rc_.byte() != 0) return damaged("data error");
      for (int i = 0; i < 4; ++i) rc_.code = (rc_.code << 8) | rc_.byte();
      if (rc_.code == 0xFFFFFFFF) return damaged("data error");
    }
    std::size_t n = 0;
    while (n < out.size() && left_ > 0) {
      // Keep at least the most one symbol can take (a few bytes) in the buffer.
      if (rc_.avail < 16 && !eof_) TW_TRY(refill(cancel));
      if (cancel.cancelled()) return fail(cancelled_error());
      const int sym = model_.decode_symbol(rc_);
      if (sym < 0 || rc_.overrun > 4) return damaged("data error");
      out[n++] = static_cast<char>(sym);
      --left_;
    }
    return n;
  }

 private:
  // Moves the unread bytes to the front and reads until the buffer is full or the input returns 0
  // bytes, so short reads from the source are harmless.
  Result<void> refill(const CancelToken& cancel) {
    if (rc_.avail > 0) std::memmove(buf_.data(), rc_.in, rc_.avail);
    std::size_t have = rc_.avail;
    while (have < buf_.size() && !eof_) {
      const std::size_t got = TW_TRY(
          in_->read(std::span(reinterpret_cast<char*>(buf_.data()) + have, buf_.size() - have), cancel));
      if (got == 0) eof_ = true;
      have += got;
    }
    rc_.in = buf_.data();
    rc_.avail = have;
    return {};
  }

  std::unique_ptr<fs::ByteReader> in_;
  std::uint64_t left_;
  std::vector<std::uint8_t> buf_;
  Model model_;
  Model::Range rc_;
  bool started_ = false, eof_ = false;
};

}  // namespace

void set_decoder_memory_limit(std::uint64_t bytes) { g_memory_limit = bytes; }
std::uint64_t decoder_memory_limit() { return g_memory_limit; }

Result<std::unique_ptr<fs::ByteReader>> make_ppmd_reader(std::unique_ptr<fs::ByteReader> in,
                                                         std::span<const std::uint8_t> props,
                                                         std::uint64_t size) {
  if (props.size() != 5) return damaged("unsupported method");
  const unsigned order = props[0];
  // One byte of order, then the memory size in little-endian order: 06 00 00 00 01 means order 6
  // and 16 MiB.
  const std::uint32_t mem = props[1] | (props[2] << 8) | (props[3] << 16) |
                            (static_cast<std::uint32_t>(props[4]) << 24);
  if (order < kMinOrder || order > kMaxOrder || mem < kMinMemory || mem > kMaxMemory)
    return damaged("unsupported method");
  // Checked before anything is allocated, since the size comes from the archive.
  if (mem > g_memory_limit) return damaged("out of memory");
  auto r = std::make_unique<PpmdReader>(std::move(in), size);
  TW_TRY(r->init(order, mem));
  return std::unique_ptr<fs::ByteReader>(std::move(r));
}

}  // namespace tw::archive::sevenz
