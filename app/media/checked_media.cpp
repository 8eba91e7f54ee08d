#include "app/media/checked_media.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "core/fs/place.h"
#include "core/fs/remote_stream.h"
#include "core/kinds/gate.h"
#include "core/media/mkv_hdr.h"
#include "core/output/placement.h"
#include "core/textlist/source.h"

namespace tw::app {

namespace {

using kinds::ContentKind;
using shell::CheckedRequest;
using shell::CheckedResponse;

constexpr std::array kPdfKinds{ContentKind::Pdf};
constexpr std::array kImageKinds{ContentKind::Image, ContentKind::Svg};
constexpr std::array kVideoKinds{ContentKind::Video};
constexpr std::array kAudioKinds{ContentKind::Audio};

struct KindQuery {
  std::string_view name;
  std::span<const ContentKind> kinds;
};

constexpr std::array<KindQuery, 4> kKindQueries{{
    {"pdf", kPdfKinds},
    {"image", kImageKinds},
    {"video", kVideoKinds},
    {"audio", kAudioKinds},
}};

bool visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string lowered(std::string_view text) { return ascii_lowered(text); }

// An origin as a URL gives it, scheme ':' "//" host [':' port] with nothing after it, lower-cased
// for comparing; none for anything else.
std::optional<std::string> origin_form(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  std::string_view authority = text.substr(colon + 1);
  if (!authority.starts_with("//")) return std::nullopt;
  authority.remove_prefix(2);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.empty()) return std::nullopt;
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.'))
      return std::nullopt;
  for (char c : authority)
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == ' ') return std::nullopt;
  return lowered(scheme) + ":" + lowered(authority);
}

bool own_origin(std::string_view origin, std::span<const std::string> own) {
  if (!visible_ascii(origin)) return false;
  const auto form = origin_form(origin);
  if (!form) return false;
  return std::ranges::any_of(own, [&](const std::string& o) { return origin_form(o) == form; });
}

CheckedResponse status_only(CheckedResponse r, int status) {
  r.status = status;
  return r;
}

std::vector<std::string_view> query_params(std::string_view query) {
  std::vector<std::string_view> out;
  while (true) {
    const auto amp = query.find('&');
    out.push_back(query.substr(0, amp));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::optional<std::string_view> first_param(const std::vector<std::string_view>& params,
                                            std::string_view prefix) {
  for (auto p : params)
    if (p.starts_with(prefix)) return p.substr(prefix.size());
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '%' and two hex digits; with `plus_is_space` (a form value) '+' reads as a space.
std::optional<std::string> percent_decoded(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// A PDF's viewer names the version of the file it read in "version=": an answer for another
// version would mix two files' bytes. True when no version or the one of `tag` is named; the
// tag then goes out as the answer's ETag.
bool same_version(const std::vector<std::string_view>& params, const std::string& tag,
                  CheckedResponse& r) {
  if (auto given = first_param(params, "version=")) {
    const auto value = percent_decoded(*given, true);
    if (!value || *value != tag) return false;
  }
  r.headers.emplace_back("ETag", "\"" + tag + "\"");
  return true;
}

// The refusal of a Range header: the unsatisfied form is the only file header it carries.
CheckedResponse range_refused(CheckedResponse r, std::uint64_t size) {
  std::erase_if(r.headers, [](const auto& h) {
    return h.first == "Content-Type" || h.first == "Accept-Ranges" || h.first == "ETag";
  });
  r.headers.emplace_back("Content-Range", shell::unsatisfied_content_range(size));
  return status_only(std::move(r), 416);
}

// `length` bytes from `first` of `source` (a file or a remote stream, anything with `read_at`)
// as the body; false when it fails or ends early. The room handed to the filling is not relied
// on: Debian 12's standard library hands a string that grows out of its inline buffer twice that
// buffer's size, so a range of 16 to 29 bytes would be read and answered as 30.
template <class Source>
bool read_range(Source& source, std::uint64_t first, std::uint64_t length, std::string& body) {
  bool whole = false;
  const auto n = static_cast<std::size_t>(length);
  body.resize_and_overwrite(n, [&](char* data, std::size_t) {
    std::size_t done = 0;
    while (done < n) {
      auto got = source.read_at(first + done, std::span(data + done, n - done));
      if (!got || *got == 0) return std::size_t{0};
      done += *got;
    }
    whole = true;
    return n;
  });
  return whole;
}

// A remote view named by its pseudo-path: the kind its name gives must be one the page asks for
// and its first bytes must be of that kind. The view stands for the version of the server file
// it was opened on, whose tag every answer carries and a `version` must name; the stream checks
// the server file against its size and time whenever it opens it again, so a changed file
// answers 500 rather than mixed bytes. Every GET is answered with a range of at most 1 MiB, the
// first one when the page asks for none: a view is never sent whole.
CheckedResponse serve_stream(CheckedResponse r, std::string_view name,
                             const std::vector<std::string_view>& params,
                             std::span<const ContentKind> allowed, bool head,
                             const std::optional<std::string>& range_value) {
  const fs::RemoteStreamPtr stream = fs::stream_registry_get(name);
  if (!stream) return status_only(std::move(r), 404);
  const auto mime = kinds::checked_media_mime(name, allowed);
  if (!mime) return status_only(std::move(r), 403);
  const std::uint64_t size = stream->size();
  const std::string tag = format_size_mtime_tag(size, stream->meta().modified);
  if (auto given = first_param(params, "version="); given && *given != tag)
    return status_only(std::move(r), 409);
  r.headers.emplace_back("Content-Type", std::string(*mime));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("ETag", "\"" + tag + "\"");
  if (head) {
    r.headers.emplace_back("Content-Length", std::to_string(size));
    return r;
  }
  // A missing value, or one that is not visible ASCII, asks for the view from its start.
  const std::string_view asked =
      range_value && visible_ascii(*range_value) ? std::string_view(*range_value) : "bytes=0-";
  const auto range = shell::parse_byte_range(asked, size);
  if (!range) return range_refused(std::move(r), size);
  try {
    if (!read_range(*stream, range->first, range->last - range->first + 1, r.body)) {
      r.body.clear();
      return status_only(std::move(r), 500);
    }
  } catch (const std::bad_alloc&) {
    r.body.clear();
    return status_only(std::move(r), 507);
  }
  r.status = 206;
  r.headers.emplace_back("Content-Range", shell::content_range(*range, size));
  r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
  return r;
}

// An answer that failed after its file headers were set: only the common headers stay.
CheckedResponse failed(CheckedResponse r, int status) {
  r.body.clear();
  std::erase_if(r.headers, [](const auto& h) {
    return h.first == "Content-Type" || h.first == "Accept-Ranges" || h.first == "ETag" ||
           h.first == "Content-Range" || h.first == "Content-Length";
  });
  return status_only(std::move(r), status);
}

// The answer's body from the checked descriptor: streamed as the page takes it, or, for the
// head of a Matroska video, held and overlaid with the track header that declares the HDR
// colour its HEVC stream carries (every byte below 256 KiB the player sees is then the patched
// one, whichever range it asks for). Such an answer is at most 1 MiB: a range, or a small file.
// A larger whole file asked for without a range stays streamed as it is on disk.
CheckedResponse file_body(CheckedResponse r, CheckedMediaFile& checked, bool video,
                          std::uint64_t first, std::uint64_t length) {
  if (video && checked.mime == "video/x-matroska" && first < media::kMkvHeadBytes &&
      length <= shell::kMaxRangeBytes) {
    try {
      if (!read_range(checked.file, first, length, r.body)) return failed(std::move(r), 500);
    } catch (const std::bad_alloc&) {
      return failed(std::move(r), 507);
    }
    media::overlay_hevc_header_patch(checked.file, checked.size, first, r.body);
    return r;
  }
  r.file = std::make_shared<platform::File>(std::move(checked.file));
  r.file_offset = first;
  r.file_length = length;
  return r;
}

}  // namespace

Result<CheckedMediaFile> open_checked_media(std::string_view path,
                                            std::span<const ContentKind> allowed) {
  kinds::CheckedFile checked = TW_TRY(kinds::check_open_format(path, allowed));
  return CheckedMediaFile{std::move(checked.file), checked.size, std::string(checked.mime)};
}

std::string version_token(const journal::Version& v) { return output::version_fingerprint(v); }

std::string format_size_mtime_tag(std::uint64_t size, std::optional<platform::FileTime> modified) {
  // 100-nanosecond ticks from 1601 to 1970.
  constexpr platform::FileTime kUnixEpochTicks = 116444736000000000;
  constexpr platform::FileTime kTicksPerSecond = 10000000;
  const std::uint64_t seconds =
      modified && *modified > kUnixEpochTicks
          ? static_cast<std::uint64_t>((*modified - kUnixEpochTicks) / kTicksPerSecond)
          : 0;
  return fmt::format("{:x}-{:x}", size, seconds);
}

CheckedResponse serve_checked_media(const CheckedRequest& request,
                                    std::span<const std::string> own_origins) {
  CheckedResponse r;
  // The common, the cross-origin and the file headers: room for all at once, so a range's answer
  // is not moved twice as its headers come.
  r.headers.reserve(11);
  r.headers = {{"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"},
               {"Content-Security-Policy", "default-src 'none'; sandbox"}};
  if (auto origin = request.header("Origin"); origin && own_origin(*origin, own_origins)) {
    r.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    r.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, ETag");
    r.headers.emplace_back("Vary", "Origin");
  }

  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") return status_only(std::move(r), 405);

  const std::string_view target = request.target;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return status_only(std::move(r), 403);
  const auto params = query_params(target.substr(question + 1));
  const auto kind_name = first_param(params, "kind=");
  std::span<const ContentKind> allowed;
  bool pdf = false;
  bool video = false;
  for (const auto& k : kKindQueries)
    if (kind_name && *kind_name == k.name) {
      allowed = k.kinds;
      pdf = k.name == "pdf";
      video = k.name == "video";
    }
  if (allowed.empty()) return status_only(std::move(r), 403);

  const std::string_view path_part = target.substr(0, question);
  if (!path_part.starts_with('/')) return status_only(std::move(r), 403);
  const std::string_view raw = path_part.substr(1);
  // An open remote view, served from its stream.
  if (fs::is_stream_path(raw))
    return serve_stream(std::move(r), raw, params, allowed, head, request.header("Range"));

  const auto decoded = percent_decoded(raw, false);
  if (!decoded || !utf8_valid(*decoded) || decoded->find('\0') != std::string::npos)
    return status_only(std::move(r), 403);
  // Only plain local files: paths inside archives, remote locations, relative and blank texts
  // are refused.
  const fs::Place place = fs::Place::parse(*decoded);
  if (!place.is_local() || place.normal.empty()) return status_only(std::move(r), 403);

  auto checked = open_checked_media(place.normal, allowed);
  if (!checked) return status_only(std::move(r), 403);
  const std::uint64_t size = checked->size;
  r.headers.emplace_back("Content-Type", checked->mime);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (pdf) {
    auto version = journal::file_version_of_handle(checked->file);
    if (!version) return status_only(std::move(r), 409);
    const std::string tag = version_token(*version);
    if (!same_version(params, tag, r)) return status_only(std::move(r), 409);
  }

  if (head) {
    r.headers.emplace_back("Content-Length", std::to_string(size));
    return r;
  }

  const auto range_value = request.header("Range");
  if (!range_value) {
    // The whole file, read from the checked descriptor as the page takes it.
    r.headers.emplace_back("Content-Length", std::to_string(size));
    return file_body(std::move(r), *checked, video, 0, size);
  }
  const auto range =
      visible_ascii(*range_value) ? shell::parse_byte_range(*range_value, size) : std::nullopt;
  if (!range) return range_refused(std::move(r), size);
  // A range is read from the checked descriptor as the page takes it, like the whole file: a
  // video element asks for a thousand of them per gigabyte, and a buffer of its own for each
  // would cost more than the reading. A file that became shorter since the check ends the
  // answer early, as it does the whole file.
  const std::uint64_t length = range->last - range->first + 1;
  r.status = 206;
  r.headers.emplace_back("Content-Range", shell::content_range(*range, size));
  r.headers.emplace_back("Content-Length", std::to_string(length));
  return file_body(std::move(r), *checked, video, range->first, length);
}

}  // namespace tw::app
