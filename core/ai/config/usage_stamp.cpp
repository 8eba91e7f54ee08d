/*
 * Converts a nanosecond count to 16 little-endian bytes and back to decimal text, and keeps those
 * bytes in a file of the data folder. Writing goes through usage_stamp_bytes and reading through
 * usage_stamp_text, so the two must agree on the byte order.
 */
#include "core/ai/config/usage_stamp.h"

#include <chrono>
#include <fstream>

#include "core/settings/data_dir.h"
#include "core/settings/files.h"

namespace tw::ai {

UsageStampBytes usage_stamp_bytes(unsigned __int128 nanos) {
  UsageStampBytes out{};
  for (auto& b : out) {
    b = static_cast<unsigned char>(nanos & 0xff);
    nanos >>= 8;
  }
  return out;
}

std::optional<std::string> usage_stamp_text(std::string_view bytes) {
  if (bytes.size() < 16) return std::nullopt;
  unsigned __int128 v = 0;
  // Starts at the most significant byte: 02 01 followed by zeros gives 0x0102, decimal 258. The
  // cast keeps bytes from 0x80 up from sign-extending.
  for (int i = 15; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[std::size_t(i)]);
  std::string digits;
  // The body runs once even for 0, which therefore gives "0" and not an empty text.
  do {
    digits.insert(digits.begin(), char('0' + int(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

unsigned __int128 usage_stamp_now() {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return since < 0 ? 0 : static_cast<unsigned __int128>(since);
}

void write_usage_stamp(unsigned __int128 nanos) {
  const UsageStampBytes bytes = usage_stamp_bytes(nanos);
  const std::string path = settings::join_path(settings::app_data_dir(), kUsageStampFile);
  (void)settings::write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> read_usage_stamp() {
  const std::string path = settings::join_path(settings::app_data_dir(), kUsageStampFile);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Exactly the first 16 bytes, whatever follows them.
  std::string bytes(16, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  // Cut to what was really read, so that a short file fails the length check instead of passing as
  // zero-padded.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return usage_stamp_text(bytes);
}

}  // namespace tw::ai
