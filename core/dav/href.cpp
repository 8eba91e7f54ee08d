#include "core/dav/href.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// What a byte of a URL path is to the decoding: most are plain, and one table lookup tells.
constexpr unsigned char kPlain = 0;
constexpr unsigned char kSlash = 1;
constexpr unsigned char kEscape = 2;
constexpr unsigned char kQueryOrFragment = 3;
constexpr unsigned char kOdd = 4;  // a NUL or a byte of a multi-byte character
constexpr auto kPathBytes = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0x80; c < 256; ++c) t[std::size_t(c)] = kOdd;
  t[0] = kOdd;
  t['/'] = kSlash;
  t['%'] = kEscape;
  t['?'] = kQueryOrFragment;
  t['#'] = kQueryOrFragment;
  return t;
}();

// One segment of a URL path, decoded into `out` unless it needs no decoding (then `out` is left
// alone and the raw segment is the answer); none when it is not a segment a path may hold (a
// broken escape, invalid UTF-8, a NUL, "." or "..").
std::optional<std::string_view> decode_segment(std::string_view raw, bool escaped, bool odd,
                                               std::string& out) {
  std::string_view decoded = raw;
  if (escaped) {
    out.clear();
    out.reserve(raw.size());
    odd = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '%') {
        if (i + 2 >= raw.size()) return std::nullopt;
        const int hi = hex(raw[i + 1]);
        const int lo = hex(raw[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        c = char(hi * 16 + lo);
        i += 2;
      }
      odd = odd || kPathBytes[static_cast<unsigned char>(c)] == kOdd;
      out += c;
    }
    decoded = out;
  }
  // A NUL can end no name the program keeps, so it is refused with the other unsafe forms.
  if (odd && (!utf8_valid(decoded) || decoded.find('\0') != std::string_view::npos))
    return std::nullopt;
  if (decoded == "." || decoded == "..") return std::nullopt;
  return decoded;
}

// Calls `each(segment)` for the decoded segments of an absolute path, in order, empty ones
// passed over; false when the path holds a query or fragment or a segment is refused.
template <class Each>
bool each_segment(std::string_view path, std::string& scratch, Each&& each) {
  const char* p = path.data();
  const std::size_t size = path.size();
  std::size_t at = 1;
  while (at <= size) {
    const std::size_t start = at;
    bool escaped = false, odd = false;
    for (; at < size; ++at) {
      const unsigned char kind = kPathBytes[static_cast<unsigned char>(p[at])];
      if (kind == kPlain) continue;
      if (kind == kSlash) break;
      if (kind == kQueryOrFragment) return false;
      escaped = escaped || kind == kEscape;
      odd = odd || kind == kOdd;
    }
    const std::string_view raw = path.substr(start, at - start);
    ++at;
    if (raw.empty()) continue;
    const auto decoded = decode_segment(raw, escaped, odd, scratch);
    if (!decoded || !each(*decoded)) return false;
  }
  return true;
}

bool same_segment(std::string_view a, std::string_view b) {
  return a == b || vpath::unicode_lower(a) == vpath::unicode_lower(b);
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
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> out;
  std::string scratch;
  const bool ok = each_segment(path, scratch, [&](std::string_view segment) {
    out.emplace_back(segment);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

bool dav_segments_equal(std::span<const std::string> a, std::span<const std::string> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_segment(a[i], b[i])) return false;
  return true;
}

HrefTarget dav_resolve_href(std::string_view href, const DavOrigin& origin,
                            std::span<const std::string> folder) {
  std::string name;
  HrefTarget target = dav_resolve_href(href, origin, folder, name);
  if (auto* child = std::get_if<HrefChild>(&target)) child->name = std::move(name);
  return target;
}

HrefTarget dav_resolve_href(std::string_view href, const DavOrigin& origin,
                            std::span<const std::string> folder, std::string& name) {
  // Nearly every href starts with "/" and ends in a visible ASCII byte: nothing to trim.
  const bool bare = href.size() > 1 && href[0] == '/' &&
                    static_cast<unsigned char>(href.back()) > ' ' &&
                    static_cast<unsigned char>(href.back()) < 0x80;
  const std::string_view text = bare ? href : trim_white_space(href);
  const auto starts = [&](std::string_view scheme) {
    return text.size() >= scheme.size() && ascii_iequal(text.substr(0, scheme.size()), scheme);
  };
  std::string_view path;
  if (!text.starts_with('/') && (starts("http://") || starts("https://"))) {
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
  // The path is decoded and matched against the folder in one pass, segment by segment: the
  // folder's segments are only compared, and the one after them is decoded straight into the
  // child's name (the only text the answer keeps).
  std::string scratch;
  std::size_t count = 0;
  bool inside = true;  // every segment so far names the folder's segment at its place
  const bool ok = each_segment(path, scratch, [&](std::string_view segment) {
    if (count < folder.size()) {
      inside = inside && same_segment(segment, folder[count]);
    } else if (count == folder.size()) {
      name.assign(segment);
    }
    ++count;
    return true;
  });
  if (!ok) return HrefRefused{std::string(kHrefBadPathText)};
  if (inside && count == folder.size()) return HrefItself{};
  if (inside && count == folder.size() + 1) return HrefChild{};
  return HrefRefused{std::string(kHrefOutsideText)};
}

namespace {

// The name a child's href gives after `prefix`: one segment of plain bytes, a '/' after it at
// most, that ends in a visible byte; none for any other text, left to the full reading.
std::optional<std::string_view> plain_child(std::string_view rest) {
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || static_cast<unsigned char>(rest.back()) <= ' ') return std::nullopt;
  const char* p = rest.data();
  const std::size_t n = rest.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes a test: a name is mostly one or two such steps.
  for (; at + 16 <= n; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i odd = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(is('/'), is('%')), is('?')),
        _mm_or_si128(_mm_or_si128(is('#'), is('\0')), _mm_cmplt_epi8(v, _mm_setzero_si128())));
    if (_mm_movemask_epi8(odd) != 0) return std::nullopt;
  }
#endif
  for (; at < n; ++at)
    if (kPathBytes[static_cast<unsigned char>(p[at])] != kPlain) return std::nullopt;
  if (rest == "." || rest == "..") return std::nullopt;
  return rest;
}

}  // namespace

HrefTarget DavFolderHrefs::resolve(std::string_view href, std::string& name) {
  if (!prefix_.empty() && href.size() > prefix_.size() &&
      std::memcmp(href.data(), prefix_.data(), prefix_.size()) == 0) {
    if (const auto child = plain_child(href.substr(prefix_.size()))) {
      name.assign(*child);
      return HrefChild{};
    }
  }
  HrefTarget target = dav_resolve_href(href, origin_, folder_, name);
  // A path as written (no scheme, no space around it) whose last segment is plain: what comes
  // before that segment names the folder whenever it is written the same way.
  if (std::holds_alternative<HrefChild>(target) && href.starts_with('/') &&
      !href.starts_with("//")) {
    std::string_view head = href;
    if (head.ends_with('/')) head.remove_suffix(1);
    const std::size_t slash = head.rfind('/');
    if (slash != std::string_view::npos && plain_child(href.substr(slash + 1)) == name)
      prefix_.assign(href.substr(0, slash + 1));
  }
  return target;
}

}  // namespace tw::dav
