/*
 * Reads bounded pieces of files and copies between streams. The tail reader and both reads at an
 * offset go through read_range, which seeks once and reads until the wanted length or the end of
 * the data, so a short result there is normal and not an error. The tail reader then narrows in a
 * fixed order: raw window, character boundary, decoded UTF-8, byte budget, line boundary.
 * copy_exact works on two callbacks instead and treats a short stream as a failure.
 */
#include "core/textlist/file_reads.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/io_kind.h"
#include "core/textlist/encoding.h"
#include "core/textlist/source.h"
#include "platform/fs.h"
#include "platform/open_file.h"

namespace tw::textlist {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Both helpers clamp at kMax instead of wrapping. A huge max_bytes in read_text_tail then gives a
// window no file exceeds, so reading starts at byte 0; a wrapped sum could give a tiny window.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kMax / b ? kMax : a * b;
}

// The labels decode_text_auto answers that are not labels of the web's standard.
std::string_view standard_label(std::string_view label) {
  if (label == "UTF-8 BOM") return "UTF-8";
  if (label == "UTF-16 LE") return "UTF-16LE";
  if (label == "UTF-16 BE") return "UTF-16BE";
  return label;
}

// Reads from `offset` until `length` bytes are read or the data ends. The buffer grows with
// what is actually read, so a length larger than the file costs nothing.
Result<std::string> read_range(ReadableSource& source, std::uint64_t offset, std::uint64_t length) {
  std::string bytes;
  // An offset beyond the signed 64-bit range gets the empty result of a read past the end, without
  // a seek.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return bytes;
  TW_TRY(source.seek(offset));
  constexpr std::size_t kChunk = 1 << 16;
  while (bytes.size() < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - bytes.size()));
    const std::size_t at = bytes.size();
    bytes.resize(at + want);
    const std::size_t got = TW_TRY(source.read_full(std::span<char>(bytes.data() + at, want)));
    bytes.resize(at + got);
    // A short read is taken as the end of the data; the resize above has already removed the
    // unfilled part of the chunk.
    if (got < want) break;
  }
  return bytes;
}

constexpr char kHex[] = "0123456789abcdef";

std::string hex_row(std::uint64_t offset, std::string_view bytes) {
  std::string row;
  // 75 is 8 address digits, 2 spaces, 47 for the hex, 2 spaces and 16 characters; 47 is 16 pairs
  // with 15 spaces between them.
  row.reserve(75);
  std::string address;
  for (std::uint64_t v = offset; v != 0; v >>= 4) address.insert(address.begin(), kHex[v & 0xF]);
  // Offset 0 gives no digits in the loop and becomes eight zeros; a longer address is left whole.
  if (address.size() < 8) address.insert(0, 8 - address.size(), '0');
  row += address;
  row += "  ";
  std::string hex;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (i) hex.push_back(' ');
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  hex.resize(std::max<std::size_t>(hex.size(), 47), ' ');
  row += hex;
  row += "  ";
  for (unsigned char b : bytes) row.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
  return row;
}

}  // namespace

Result<DocumentSlice> read_text_tail(std::string_view path, std::string_view encoding_label,
                                     std::uint64_t max_bytes) {
  const auto encoding = encoding_for_label(standard_label(encoding_label));
  if (!encoding)
    return fail(std::string(kUnknownTextEncodingText), std::string(io_kind::kInvalidInput));
  auto opened = TW_TRY(platform::open_read_no_wait(path));
  if (opened.stat.is_dir()) return fail(platform::os_error(EISDIR));
  ReadableSource source(std::move(opened.file), opened.stat.size);
  const std::uint64_t length = source.size();

  // The window is counted in file bytes, max_bytes in UTF-8 bytes: in UTF-16 an ASCII character
  // takes two file bytes but yields one. For max_bytes 100 the window is 8592.
  const std::uint64_t window = saturating_add(saturating_mul(max_bytes, 4), 8192);
  std::uint64_t start = length > window ? length - window : 0;
  const bool utf16 = *encoding == Encoding::Utf16Le || *encoding == Encoding::Utf16Be;
  // Rounding down keeps the two-byte units aligned and reads one byte more at the front, never
  // less.
  if (utf16) start &= ~std::uint64_t{1};
  std::string bytes = TW_TRY(read_range(source, start, length - start));
  std::string_view view = bytes;
  // Only a start inside the file can split a character; at start 0, leading continuation bytes
  // belong to the file and go to the decoder.
  if (*encoding == Encoding::Utf8 && start > 0)
    while (!view.empty() && (static_cast<unsigned char>(view.front()) & 0xC0) == 0x80)
      view.remove_prefix(1);
  std::string text = decode_with_bom_sniffing(*encoding, view);

  // The cut only moves forward off continuation bytes, so the text may fall short of max_bytes but
  // never exceeds it.
  std::size_t cut = text.size() > max_bytes ? text.size() - static_cast<std::size_t>(max_bytes) : 0;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  DocumentSlice slice;
  slice.clipped = start > 0 || cut > 0;
  std::string_view kept = std::string_view(text).substr(cut);
  if (slice.clipped) {
    // With max_bytes 100, a line feed at 9 is below 20 and the first 10 bytes go. One that ends
    // the text is passed over, since dropping through it would leave nothing.
    const std::size_t line_feed = kept.find('\n');
    if (line_feed != std::string_view::npos && line_feed < max_bytes / 5 &&
        line_feed + 1 != kept.size())
      kept.remove_prefix(line_feed + 1);
  }
  slice.text = std::string(kept);
  return slice;
}

Result<HexRows> read_hex_rows(std::string_view path, std::uint64_t offset, std::uint64_t length) {
  ReadableSource source = TW_TRY(open_file_or_stream(path));
  const std::string bytes = TW_TRY(read_range(source, offset, length));
  HexRows out;
  out.offset = offset;
  out.size = source.size();
  // substr shortens the last row by itself: 20 bytes give rows of 16 and 4.
  for (std::size_t i = 0; i < bytes.size(); i += 16)
    out.rows.push_back(hex_row(offset + i, std::string_view(bytes).substr(i, 16)));
  return out;
}

Result<std::string> read_bytes_at(std::string_view path, std::uint64_t offset,
                                  std::uint64_t length) {
  ReadableSource source = TW_TRY(open_file_or_stream(path));
  return read_range(source, offset, length);
}

Result<void> copy_exact(const StreamRead& read, const StreamWrite& write, std::uint64_t count) {
  char buf[8192];
  std::uint64_t copied = 0;
  while (copied < count) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, count - copied));
    auto got = read(std::span<char>(buf, want));
    if (!got) {
      // An interrupted read leaves copied as it was, so the same amount is asked for again.
      if (got.error().is(kInterruptedKind)) continue;
      return fail(std::move(got).error());
    }
    if (*got == 0) break;
    TW_TRY(write(std::string_view(buf, *got)));
    copied += *got;
  }
  // Reached with too few bytes when the reader ended early; what it did deliver has already been
  // written.
  if (copied != count)
    return fail(std::string(kUnexpectedEofText), std::string(kUnexpectedEofKind));
  return {};
}

}  // namespace tw::textlist
