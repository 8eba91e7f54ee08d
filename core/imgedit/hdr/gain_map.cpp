/*
 * Tells JPEGs with an "hdrgm:" gain map from plain ones and rebuilds their HDR picture as linear
 * floats. The probe looks only at the head of a file, while the full decode finds the map's JPEG
 * inside the photo, reads the metadata from there, decodes both pictures to RGBA8 and combines
 * them pixel by pixel. Metadata is searched as text rather than parsed as XML, and a field that
 * cannot be read leaves its default in place.
 */
#include "core/imgedit/hdr/gain_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "core/imgedit/hdr/hdr_image.h"
#include "core/picture/decode.h"
#include "platform/fs.h"

namespace tw::imgedit {

namespace {

// How much of the gain map's head its metadata is looked for in.
constexpr std::size_t kMetadataBytes = 32768;

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A whole text as a floating-point number (the C locale's form), or none.
std::optional<float> parse_float(std::string_view s) {
  s = trim(s);
  if (s.empty() || s.size() > 64) return std::nullopt;
  const std::string text(s);
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // strtof stops at the first character it cannot use, so "2.0x" ends early and is refused rather
  // than read as 2.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// A JPEG as RGBA 8-bit, whatever its own layout (a grey gain map gives three equal channels).
Result<picture::Picture> decode_rgba8(std::span<const std::uint8_t> bytes) {
  auto decoded = picture::decode_jpeg(bytes, {});
  if (!decoded) return fail(std::move(decoded.error().message));
  return picture::to_rgba8(std::move(decoded->picture));
}

}  // namespace

bool bytes_have_gain_map(std::string_view head) {
  if (head.size() < 6 || !head.starts_with("\xFF\xD8")) return false;
  return head.find("hdrgm:") != std::string_view::npos;
}

bool has_gain_map(std::string_view path) {
  auto file = platform::File::open_read(path);
  if (!file) return false;
  std::string head(kGainMapProbeBytes, '\0');
  auto n = file->read(std::span<char>(head.data(), head.size()));
  (void)file->close();
  if (!n) return false;
  // The read may give fewer bytes than asked for; the zero filling behind them is dropped before
  // the search.
  head.resize(*n);
  return bytes_have_gain_map(head);
}

std::optional<Rgb3> read_gain_map_field(std::string_view text, std::string_view name) {
  const std::string key = "hdrgm:" + std::string(name);
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + key.size());
  if (rest.starts_with("=\"")) {
    rest.remove_prefix(2);
    // Without a closing quote find gives npos, and the whole remainder is tried as the number.
    const auto v = parse_float(rest.substr(0, rest.find('"')));
    if (!v) return std::nullopt;
    return Rgb3{*v, *v, *v};
  }
  std::string_view body = rest.substr(0, rest.find("</" + key));
  std::vector<float> values;
  constexpr std::string_view kItem = "<rdf:li>";
  for (auto item = body.find(kItem); item != std::string_view::npos;) {
    // After this cut the body begins with the item's text, and the next find marks where the piece
    // ends. In "<rdf:li>1</rdf:li><rdf:li>2</rdf:li>" the first piece is "1</rdf:li>", cut at its
    // '<' to give 1.
    body.remove_prefix(item + kItem.size());
    item = body.find(kItem);
    const std::string_view piece = body.substr(0, item);
    if (auto v = parse_float(piece.substr(0, piece.find('<')))) values.push_back(*v);
  }
  if (values.size() == 1) return Rgb3{values[0], values[0], values[0]};
  if (values.size() >= 3) return Rgb3{values[0], values[1], values[2]};
  return std::nullopt;
}

GainMapMetadata read_gain_map_metadata(std::string_view text) {
  GainMapMetadata m;
  const auto take = [&](std::string_view name, Rgb3& into) {
    if (auto v = read_gain_map_field(text, name)) into = *v;
  };
  take("GainMapMin", m.min);
  take("GainMapMax", m.max);
  take("Gamma", m.gamma);
  take("OffsetSDR", m.offset_sdr);
  take("OffsetHDR", m.offset_hdr);
  return m;
}

Result<GainMapHdr> decode_gain_map_hdr(std::span<const std::uint8_t> bytes) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The last GainMapMax is taken, then the nearest JPEG start ahead of it, which passes over the
  // start of the base picture when the map lies behind it.
  const auto marker = all.rfind("hdrgm:GainMapMax");
  if (marker == std::string_view::npos) return fail(std::string(kNoGainMapText));
  if (marker < 3) return fail(std::string(kGainMapNotFoundText));
  const auto start = all.substr(0, marker).rfind("\xFF\xD8\xFF");
  if (start == std::string_view::npos) return fail(std::string(kGainMapNotFoundText));
  const GainMapMetadata meta =
      read_gain_map_metadata(utf8_lossy(all.substr(start, kMetadataBytes)));

  const picture::Picture base = TW_TRY(decode_rgba8(bytes));
  const picture::Picture map = TW_TRY(decode_rgba8(bytes.subspan(start)));
  const std::uint32_t W = base.width, H = base.height, gw = map.width, gh = map.height;
  const auto b = base.as<std::uint8_t>();
  const auto g = map.as<std::uint8_t>();

  float linear[256];
  for (int i = 0; i < 256; ++i) {
    const double s = i / 255.0;
    // The sRGB curve is undone once for each 8-bit value: 128 becomes about 0.216 and 255 becomes
    // 1.0.
    linear[i] = float(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
  }
  float power[3], span[3];
  for (int c = 0; c < 3; ++c) {
    // The floor keeps a gamma of zero or below from giving an infinite or negative exponent.
    power[c] = 1.0f / std::max(meta.gamma[c], 0.001f);
    span[c] = meta.max[c] - meta.min[c];
  }

  GainMapHdr out{{}, W, H};
  out.rgba.resize(std::size_t(W) * H * 4);
  // Gain-map coordinates of the base pixel centres, computed once per column.
  struct Tap {
    std::uint32_t i0, i1;
    float f;
  };
  const auto tap = [](std::uint32_t at, std::uint32_t base_n, std::uint32_t map_n) {
    // With 24 base columns over 16 map columns, column 11 gives 11.5 * 16 / 24 - 0.5 = 7.17: taps
    // 7 and 8, with weight 0.17 on the second. The clamp holds positions beyond the outer sample
    // centres on the edge sample.
    const float v = std::clamp((float(at) + 0.5f) / float(base_n) * float(map_n) - 0.5f, 0.0f,
                               float(map_n - 1));
    const auto i0 = std::uint32_t(std::floor(v));
    return Tap{i0, std::min(i0 + 1, map_n - 1), v - float(i0)};
  };
  std::vector<Tap> columns(W);
  for (std::uint32_t x = 0; x < W; ++x) columns[x] = tap(x, W, gw);
  float* o = out.rgba.data();
  for (std::uint32_t y = 0; y < H; ++y) {
    const Tap row = tap(y, H, gh);
    const std::uint8_t* g0 = g.data() + std::size_t(row.i0) * gw * 4;
    const std::uint8_t* g1 = g.data() + std::size_t(row.i1) * gw * 4;
    const std::uint8_t* bp = b.data() + std::size_t(y) * W * 4;
    for (std::uint32_t x = 0; x < W; ++x, o += 4) {
      const Tap& col = columns[x];
      for (int c = 0; c < 3; ++c) {
        const float top = (1 - col.f) * (g0[col.i0 * 4 + c] / 255.0f) +
                          col.f * (g0[col.i1 * 4 + c] / 255.0f);
        const float bottom = (1 - col.f) * (g1[col.i0 * 4 + c] / 255.0f) +
                             col.f * (g1[col.i1 * 4 + c] / 255.0f);
        const float value = top * (1 - row.f) + bottom * row.f;
        // With min 0, max 2 and gamma 1, a stored value of 1 gives a gain of 2^2 = 4 and a value
        // of 0 gives 1.
        const float gain = std::exp2(meta.min[c] + span[c] * std::pow(value, power[c]));
        // Nothing is clamped here, so highlights go above 1.0. Black at a gain of 4 with the
        // default offsets gives 4/64 - 1/64 = 0.046875, not 0.
        o[c] = (linear[bp[x * 4 + c]] + meta.offset_sdr[c]) * gain - meta.offset_hdr[c];
      }
      o[3] = 1.0f;
    }
  }
  return out;
}

}  // namespace tw::imgedit
