/*
 * Builds a folder's address from a saved connection. The user and each folder name are
 * percent-encoded separately, so the slashes between names stay separators.
 */
#include "core/vpath/location_url.h"

#include <algorithm>

namespace tw::vpath {

namespace {

// The returned view refers to a string literal, so it does not depend on the lifetime of
// `protocol`.
std::string_view scheme_of(std::string_view protocol) {
  for (std::string_view known : {"sftp", "dav", "davs", "ftp", "ftps"})
    if (protocol == known) return known;
  return "sftp";
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // A plain char may be signed; as unsigned, byte 0xE5 gives the indexes 14 and 5, hence "%E5".
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string profile_location_url(const SavedConnection& connection, std::string_view folder) {
  std::string path;
  std::size_t pos = 0;
  while (pos <= folder.size()) {
    const std::size_t slash = std::min(folder.find('/', pos), folder.size());
    // Empty pieces are skipped, so "//shared//" adds only "/shared".
    if (slash > pos) path += "/" + percent_encode_component(folder.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (path.empty()) path = "/";
  return std::string(scheme_of(connection.protocol)) + "://" +
         percent_encode_component(connection.user) + "@" + connection.host + ":" +
         std::to_string(connection.port) + path;
}

}  // namespace tw::vpath
