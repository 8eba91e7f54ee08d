#pragma once
// Test support: zip archives made in memory by the zip library, members in the order given.

#include <zip.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::package::testing {

struct Member {
  std::string name;
  std::string data;
  bool stored = false;  // kept uncompressed, so a test can find and change its bytes
  bool cp437 = false;   // the name's bytes written as they are, without the UTF-8 flag
};

inline std::string make_zip(const std::vector<Member>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw std::runtime_error("zip buffer");
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip open");
  for (const Member& m : members) {
    zip_source_t* data = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    const zip_int64_t at =
        zip_file_add(za, m.name.c_str(), data, m.cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8);
    if (at < 0) throw std::runtime_error("zip add " + m.name);
    if (m.stored) zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip close");
  zip_stat_t st;
  if (zip_source_open(buffer) != 0 || zip_source_stat(buffer, &st) != 0)
    throw std::runtime_error("zip read back");
  std::string out(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t n = zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  if (n != static_cast<zip_int64_t>(out.size())) throw std::runtime_error("zip read back");
  return out;
}

// `bytes` with the first occurrence of `from` replaced by `to` (of the same length).
inline std::string patched(std::string bytes, std::string_view from, std::string_view to) {
  const auto at = bytes.find(from);
  if (at == std::string::npos || from.size() != to.size()) throw std::runtime_error("patch");
  bytes.replace(at, from.size(), to);
  return bytes;
}

}  // namespace tw::package::testing
