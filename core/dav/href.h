#pragma once
// Where an href of a multistatus reply points. A server's reply is outside input: an href that
// names another origin, carries account data, is not absolute, climbs with "." or "..", or holds
// an invalid encoding or a NUL is refused, so a listing never shows an item outside the folder
// that was asked for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::dav {

// Scheme, lower-case host and port (the scheme's default port when none is written).
struct DavOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const DavOrigin&) const = default;
};

// The origin of an absolute http or https URL; none when it does not parse or has no host.
std::optional<DavOrigin> dav_origin_of(std::string_view url);

struct HrefItself {};
struct HrefChild {
  std::string name;  // the last decoded segment, in the server's letter case
};
struct HrefRefused {
  std::string reason;
};
using HrefTarget = std::variant<HrefItself, HrefChild, HrefRefused>;

inline constexpr std::string_view kHrefAccountText = "位置含帳號資訊";
inline constexpr std::string_view kHrefFormatText = "位置格式不正確";
inline constexpr std::string_view kHrefOtherHostText = "位置指向其他主機";
inline constexpr std::string_view kHrefNotAbsoluteText = "位置不是絕對路徑";
inline constexpr std::string_view kHrefBadPathText = "位置格式不正確(含 . / .. / 無效編碼)";
inline constexpr std::string_view kHrefOutsideText = "位置不在所列出的資料夾內";

// The href of one response, seen from the listed folder (its decoded segments) on `origin`.
HrefTarget dav_resolve_href(std::string_view href, const DavOrigin& origin,
                            std::span<const std::string> folder);

// The same with a child's name written into `name` (its room reused from call to call) rather
// than into the answer, whose HrefChild is then empty: for a listing that resolves many.
HrefTarget dav_resolve_href(std::string_view href, const DavOrigin& origin,
                            std::span<const std::string> folder, std::string& name);

// The hrefs of one listing, resolved as `dav_resolve_href` resolves them. A server writes the
// folder's part of its children's hrefs the same way each time: once one child's href was
// resolved in full, the next href that starts with the same text and ends in one plain
// segment (nothing escaped, no other byte of note) is that child, without being decoded again.
class DavFolderHrefs {
 public:
  DavFolderHrefs(const DavOrigin& origin, std::span<const std::string> folder)
      : origin_(origin), folder_(folder) {}
  HrefTarget resolve(std::string_view href, std::string& name);

 private:
  const DavOrigin& origin_;
  std::span<const std::string> folder_;
  std::string prefix_;  // the text before a child's name, shown to name the folder
};

// The decoded segments of a URL path; none when it is not absolute, holds a query or fragment,
// a broken escape, invalid UTF-8, a NUL, or a "." or ".." segment. Empty segments are dropped.
std::optional<std::vector<std::string>> dav_decode_path(std::string_view path);

// Equal segment for segment, byte for byte or after Unicode lower-casing of both.
bool dav_segments_equal(std::span<const std::string> a, std::span<const std::string> b);

}  // namespace tw::dav
