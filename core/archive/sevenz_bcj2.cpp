// The BCJ2 decoder: x86 code whose CALL (E8) and JMP (E9, 0F 8x) targets were moved into two
// side streams as absolute big-endian addresses, with a range-coded flag per candidate opcode
// saying whether it was converted.

#include <cstring>

#include "core/archive/sevenz_format.h"
#include "core/archive/streams.h"

namespace tw::archive::sevenz {

namespace {

// Rebuilds x86 code from four pulled streams. Bcj2Reader copies main bytes to the output, and
// after a branch opcode decodes one flag from the rc stream with an adaptive probability. A flag
// of one takes four bytes from the call or jump stream and turns the absolute target into a
// relative one. ByteIn buffers each stream, so the reader can work byte by byte. Position,
// previous byte and unsent address bytes persist between reads, so a caller may split the output
// anywhere.
constexpr unsigned kModelBits = 11;
constexpr std::uint32_t kModelTotal = 1u << kModelBits;
constexpr unsigned kMoveBits = 5;
constexpr std::uint32_t kTop = 1u << 24;

class ByteIn {
 public:
  explicit ByteIn(std::unique_ptr<fs::ByteReader> r) : r_(std::move(r)) {}
  // The next byte, or -1 at the end.
  Result<int> next(const CancelToken& cancel) {
    if (pos_ == end_) {
      end_ = TW_TRY(r_->read(buf_, cancel));
      pos_ = 0;
      if (end_ == 0) return -1;
    }
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  Result<std::uint32_t> be32(const CancelToken& cancel) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int b = TW_TRY(next(cancel));
      if (b < 0) return damaged("unexpected end of data");
      v = (v << 8) | static_cast<std::uint32_t>(b);
    }
    return v;
  }

 private:
  std::unique_ptr<fs::ByteReader> r_;
  char buf_[16384];
  std::size_t pos_ = 0, end_ = 0;
};

class Bcj2Reader final : public fs::ByteReader {
 public:
  Bcj2Reader(std::unique_ptr<fs::ByteReader> main, std::unique_ptr<fs::ByteReader> call,
             std::unique_ptr<fs::ByteReader> jump, std::unique_ptr<fs::ByteReader> rc,
             std::uint64_t size)
      : main_(std::move(main)),
        call_(std::move(call)),
        jump_(std::move(jump)),
        rc_(std::move(rc)),
        size_(size) {
    // Both flag values start equally likely, at 1024 of 2048.
    for (auto& p : probs_) p = kModelTotal >> 1;
  }

  Result<std::size_t> read(std::span<char> out, const CancelToken& cancel) override {
    if (!started_) {
      started_ = true;
      // Five bytes go into a 32-bit code, so the first one is shifted out again.
      for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | TW_TRY(rc_byte(cancel));
    }
    std::size_t n = 0;
    while (n < out.size()) {
      if (pending_len_ > 0) {  // the rest of a converted address
        // With pending_len_ at 4 this sends pending_[0], and at 1 it sends pending_[3], so an
        // address can straddle two reads.
        out[n++] = static_cast<char>(pending_[4 - pending_len_--]);
        continue;
      }
      if (cancel.cancelled()) return fail(cancelled_error());
      const int b = TW_TRY(main_.next(cancel));
      if (b < 0) break;
      out[n++] = static_cast<char>(b);
      ++pos_;
      const auto byte = static_cast<std::uint8_t>(b);
      // The mask 0xFE accepts both E8 and E9; the other half accepts 80 to 8F right after 0F.
      const bool candidate = (byte & 0xFE) == 0xE8 || (prev_ == 0x0F && (byte & 0xF0) == 0x80);
      // A candidate that ends the output has no flag to decode.
      if (!candidate || pos_ == size_) {
        prev_ = byte;
        continue;
      }
      // E8 has one probability per preceding byte (0 to 255), while E9 and 0F 8x use one slot
      // each, 258 in total.
      std::uint16_t& p = probs_[byte == 0xE8 ? prev_ : byte == 0xE9 ? 256 : 257];
      if (!TW_TRY(bit(p, cancel))) {
        prev_ = byte;
        continue;
      }
      const std::uint32_t src = TW_TRY((byte == 0xE8 ? call_ : jump_).be32(cancel));
      // pos_ is already past the opcode, so pos_ + 4 is where the next instruction starts. With
      // the opcode at 0x10 and src 0x115, dest is 0x115 - 0x15 = 0x100, sent as 00 01 00 00.
      // Backward targets wrap modulo 2^32.
      const std::uint32_t dest = src - static_cast<std::uint32_t>(pos_ + 4);
      for (int i = 0; i < 4; ++i) pending_[i] = static_cast<std::uint8_t>(dest >> (8 * i));
      pending_len_ = 4;
      pos_ += 4;
      // The address's last byte counts as the previous byte for the next opcode, just as if it had
      // come from the main stream.
      prev_ = static_cast<std::uint8_t>(dest >> 24);
    }
    return n;
  }

 private:
  Result<std::uint32_t> rc_byte(const CancelToken& cancel) {
    const int b = TW_TRY(rc_.next(cancel));
    if (b < 0) return damaged("unexpected end of data");
    return static_cast<std::uint32_t>(b);
  }
  Result<bool> bit(std::uint16_t& p, const CancelToken& cancel) {
    // Codes below bound mean zero. A zero moves p from 1024 to 1056, a one moves it to 992.
    const std::uint32_t bound = (range_ >> kModelBits) * p;
    bool one;
    if (code_ < bound) {
      range_ = bound;
      p = static_cast<std::uint16_t>(p + ((kModelTotal - p) >> kMoveBits));
      one = false;
    } else {
      range_ -= bound;
      code_ -= bound;
      p = static_cast<std::uint16_t>(p - (p >> kMoveBits));
      one = true;
    }
    // p stays within 31 to 2017, so one shift by a byte always lifts the range back to kTop or
    // more.
    if (range_ < kTop) {
      range_ <<= 8;
      // The range coder's stream may end once its last flag is decoded.
      const int b = TW_TRY(rc_.next(cancel));
      code_ = (code_ << 8) | static_cast<std::uint32_t>(b < 0 ? 0 : b);
    }
    return one;
  }

  ByteIn main_, call_, jump_, rc_;
  std::uint16_t probs_[258];
  std::uint32_t range_ = 0xFFFFFFFF, code_ = 0;
  std::uint64_t size_, pos_ = 0;
  std::uint8_t prev_ = 0;
  std::uint8_t pending_[4] = {};
  int pending_len_ = 0;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<fs::ByteReader> make_bcj2_reader(std::unique_ptr<fs::ByteReader> main,
                                                 std::unique_ptr<fs::ByteReader> call,
                                                 std::unique_ptr<fs::ByteReader> jump,
                                                 std::unique_ptr<fs::ByteReader> rc,
                                                 std::uint64_t size) {
  return std::make_unique<Bcj2Reader>(std::move(main), std::move(call), std::move(jump),
                                      std::move(rc), size);
}

}  // namespace tw::archive::sevenz
