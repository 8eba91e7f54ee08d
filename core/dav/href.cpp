#include "core/dav/href.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "base/utf8.h"
#include "core/vpath/unicase.h"

namespace tw::dav {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, TextFree> owned(raw);
  return std::string(raw);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<DavOrigin> dav_origin_of(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> h(curl_url());
  if (!h) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(h.get(), CURLUPART_SCHEME);
  auto host = part(h.get(), CURLUPART_HOST);
  auto port = part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
  if (ec != std::errc() || end != port->data() + port->size() || value > 65535) return std::nullopt;
  return DavOrigin{ascii_lowered(*scheme), ascii_lowered(*host), std::uint16_t(value)};
}

std::optional<std::vector<std::string>> dav_decode_path(std::string_view path) {
  // Two searches of one byte each: a search for either of a set goes byte by byte.
  if (path.empty() || path[0] != '/' || path.find('?') != std::string_view::npos ||
      path.find('#') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> out;
  out.reserve(std::size_t(std::count(path.begin(), path.end(), '/')));
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(at, slash - at);
    at = slash + 1;
    if (piece.empty()) continue;
    std::string decoded;
    decoded.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
      // The run up to the next escape in one piece.
      const std::size_t escape = std::min(piece.find('%', i), piece.size());
      decoded.append(piece.substr(i, escape - i));
      i = escape;
      if (i == piece.size()) break;
      if (i + 2 >= piece.size()) return std::nullopt;
      const int hi = hex(piece[i + 1]);
      const int lo = hex(piece[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      decoded += char(hi * 16 + lo);
      i += 2;
    }
    // A NUL can end no name the program keeps, so it is refused with the other unsafe forms.
    if (!utf8_valid(decoded) || decoded.find('\0') != std::string::npos || decoded == "." ||
        decoded == "..")
      return std::nullopt;
    out.push_back(std::move(decoded));
  }
  return out;
}

bool dav_segments_equal(std::span<const std::string> a, std::span<const std::string> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && vpath::unicode_lower(a[i]) != vpath::unicode_lower(b[i])) return false;
  }
  return true;
}

HrefTarget dav_resolve_href(std::string_view href, const DavOrigin& origin,
                            std::span<const std::string> folder) {
  const std::string_view text = trim_white_space(href);
  const auto starts = [&](std::string_view scheme) {
    return text.size() >= scheme.size() && ascii_iequal(text.substr(0, scheme.size()), scheme);
  };
  std::string_view path;
  if (starts("http://") || starts("https://")) {
    const std::string_view scheme = starts("https://") ? "https://" : "http://";
    const std::string_view rest = text.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (authority.find('@') != std::string_view::npos)
      return HrefRefused{std::string(kHrefAccountText)};
    auto there = dav_origin_of(std::string(scheme) + std::string(authority) + "/");
    if (!there) return HrefRefused{std::string(kHrefFormatText)};
    if (*there != origin) return HrefRefused{std::string(kHrefOtherHostText)};
  } else {
    path = text;
    if (!path.starts_with('/') || path.starts_with("//"))
      return HrefRefused{std::string(kHrefNotAbsoluteText)};
  }
  auto segments = dav_decode_path(path);
  if (!segments) return HrefRefused{std::string(kHrefBadPathText)};
  if (dav_segments_equal(*segments, folder)) return HrefItself{};
  if (segments->size() == folder.size() + 1 &&
      dav_segments_equal(std::span(*segments).first(folder.size()), folder))
    return HrefChild{std::move(segments->back())};
  return HrefRefused{std::string(kHrefOutsideText)};
}

}  // namespace tw::dav
