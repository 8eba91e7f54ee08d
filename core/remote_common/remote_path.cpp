#include "core/remote_common/remote_path.h"

#include <asio/ip/address.hpp>

#include "base/io_kind.h"
#include "base/utf8.h"

namespace tw::remote {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<std::vector<std::string>> remote_path_segments(std::string_view path) {
  // A drive ("C:", "C:\x") or UNC / device prefix ("\\server\share", "//server", "\\?\") names a
  // local place, never a folder of the server.
  bool drive = path.size() >= 2 && is_letter(path[0]) && path[1] == ':';
  bool unc = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
  if (drive || unc)
    return fail(Error("這不是遠端路徑(含磁碟代號)", std::string(io_kind::kInvalidInput)));
  std::vector<std::string> segments;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == ".") {
      // the root, an empty step or "."
    } else if (part == "..") {
      if (!segments.empty()) segments.pop_back();
    } else {
      if (!utf8_valid(part))
        return fail(Error("路徑不是有效的 UTF-8", std::string(io_kind::kInvalidInput)));
      segments.emplace_back(part);
    }
    pos = end + 1;
  }
  return segments;
}

bool is_local_host_name(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  if (ascii_iequal(host, "localhost")) return true;
  // A zone index ("::1%lo") is not part of an address written as a whole.
  if (host.find('%') != std::string_view::npos) return false;
  std::string text(host);
  asio::error_code ec;
  auto v4 = asio::ip::make_address_v4(text, ec);
  if (!ec) return (v4.to_uint() >> 24) == 127;
  auto v6 = asio::ip::make_address_v6(text, ec);
  return !ec && v6.is_loopback();
}

}  // namespace tw::remote
