/*
 * Turns PGS segments into cues that hold either a PNG or recognised text. Palette and object
 * segments fill the PgsState, a composition segment waits there as pending, and the end segment
 * draws it and keeps it as the shown cue until a later composition fixes its end. The state
 * carries over between calls, so the segments of one track must go to one PgsState in stream
 * order, with finish_pgs_cues last to release the final cue. load_sup_subtitles does this for a
 * ".sup" file, one segment at a time.
 */
#include "core/media/subtitle/pgs.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/base64.h"
#include "core/kinds/gate.h"
#include "core/media/subtitle/srt.h"

namespace tw::media {

namespace {

// The size limits hold for the video frame and for each object, which bounds the buffers allocated
// from sizes in the stream.
constexpr std::uint32_t kMaxWidth = 4096;
constexpr std::uint32_t kMaxHeight = 2304;
constexpr std::size_t kMaxObjects = 256;
// Counts the declared sizes of the objects held at one time, not the bytes received so far.
constexpr std::uint64_t kMaxObjectData = 16777216;
// Counts the full area of the objects in one composition, because decode_rle expands an object
// whole even when a crop shows little of it.
constexpr std::uint64_t kMaxCompositionPixels = 24000000;
// Base64 characters for the whole track, summed in PgsState::produced.
constexpr std::uint64_t kMaxPngText = 50331648;
// The length given to a last cue that nothing closes.
constexpr double kOpenCueSeconds = 4;

using Bytes = std::span<const std::uint8_t>;

Error invalid() { return Error{std::string(kSubtitleInvalidText)}; }
Error too_large() { return Error{std::string(kSubtitleTooLargeText)}; }

// The caller must have checked that both bytes exist.
std::uint32_t be16(Bytes b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t be24(Bytes b, std::size_t at) { return (be16(b, at) << 8) | b[at + 2]; }

// Colours outside the nominal range leave 0..255: a luma of 255 with neutral chroma gives 1.164 *
// 239 = 278.2, which becomes 255.
std::uint8_t clamp_round(float v) {
  const float r = std::round(v);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// Byte 0 is the palette id, byte 1 is skipped, and five-byte entries follow: index, Y, Cr, Cb,
// alpha. An existing palette is updated in place, so entries not named keep their values until an
// epoch start clears them. A tail shorter than five bytes is ignored.
Result<void> palette_segment(PgsState& s, Bytes p) {
  if (p.empty()) return fail(invalid());
  auto& palette = s.palettes.try_emplace(p[0]).first->second;
  if (p.size() == 1) return fail(invalid());
  for (std::size_t at = 2; at + 5 <= p.size(); at += 5) {
    const auto rgb = pgs_ycrcb_to_rgb(p[at + 1], p[at + 2], p[at + 3]);
    std::uint8_t* e = &palette[std::size_t{p[at]} * 4];
    e[0] = rgb[0];
    e[1] = rgb[1];
    e[2] = rgb[2];
    e[3] = p[at + 4];
  }
  return {};
}

// Takes the first or a later piece of an object. The first piece, marked by 0x80 in byte 3,
// declares the size and restarts the data; later pieces append to it.
Result<void> object_segment(PgsState& s, Bytes p) {
  if (p.size() < 4) return fail(invalid());
  const auto id = static_cast<std::uint16_t>(be16(p, 0));
  if (p[3] & 0x80) {
    if (p.size() <= 6) return fail(invalid());
    const std::uint32_t length = be24(p, 4);
    // The declared length includes the four bytes of width and height, so a length of 104 means
    // 100 bytes of RLE data.
    if (length < 4 || p.size() < 11) return fail(invalid());
    const std::uint32_t width = be16(p, 7), height = be16(p, 9);
    if (width < 1 || width > kMaxWidth || height < 1 || height > kMaxHeight)
      return fail(too_large());
    const bool known = s.objects.contains(id);
    if (!known && s.objects.size() >= kMaxObjects) return fail(too_large());
    // The object being redefined is left out of the sum, because its old data is about to be
    // dropped.
    std::uint64_t others = 0;
    for (const auto& [other, o] : s.objects)
      if (other != id) others += o.expected;
    if (others + (length - 4) > kMaxObjectData) return fail(too_large());
    PgsObject& o = s.objects[id];
    o.data.clear();
    o.expected = length - 4;
    o.width = width;
    o.height = height;
    p = p.subspan(11);
  } else {
    p = p.subspan(4);
  }
  const auto it = s.objects.find(id);
  // A later piece of an object that was not begun is skipped without an error.
  if (it == s.objects.end()) return {};
  // Too much data is an error here; too little is noticed when the object is drawn.
  if (it->second.data.size() + p.size() > it->second.expected) return fail(invalid());
  it->second.data.insert(it->second.data.end(), p.begin(), p.end());
  return {};
}

Result<void> composition_segment(PgsState& s, Bytes p, double time,
                                 std::optional<double> duration) {
  if (p.size() < 4) return fail(invalid());
  PgsComposition c;
  c.video_width = be16(p, 0);
  c.video_height = be16(p, 2);
  if (c.video_width < 1 || c.video_width > kMaxWidth || c.video_height < 1 ||
      c.video_height > kMaxHeight || p.size() < 11)
    return fail(invalid());
  const bool epoch_start = (p[7] & 0x80) != 0;
  c.palette = p[9];
  const unsigned count = p[10];
  std::size_t at = 11;
  for (unsigned i = 0; i < count; ++i) {
    // `at` moves on only after its bytes were checked, so it stays within p.size() and the
    // subtraction cannot wrap.
    if (p.size() - at < 8) return fail(invalid());
    PgsCompositionObject o;
    o.object = static_cast<std::uint16_t>(be16(p, at));
    o.cropped = (p[at + 3] & 0x80) != 0;
    o.x = be16(p, at + 4);
    o.y = be16(p, at + 6);
    at += 8;
    if (o.cropped) {
      if (p.size() - at < 8) return fail(invalid());
      o.crop_x = be16(p, at);
      o.crop_y = be16(p, at + 2);
      o.crop_width = be16(p, at + 4);
      o.crop_height = be16(p, at + 6);
      at += 8;
    }
    c.objects.push_back(o);
  }
  c.start = time;
  // Without a duration the end stays open until the next composition cuts it.
  c.end = duration ? time + *duration : std::numeric_limits<double>::infinity();
  s.pending = std::move(c);
  // An epoch start drops the earlier objects and palettes; the ones this composition needs follow
  // it in the stream. This waits until the segment has parsed in full, so a malformed one clears
  // nothing. The cue on screen is already rendered and is not affected.
  if (epoch_start) {
    s.objects.clear();
    s.palettes.clear();
  }
  return {};
}

// The object's pixels through `palette`, or none on an RLE error.
std::optional<std::vector<std::uint8_t>> decode_rle(const PgsObject& o,
                                                   const std::array<std::uint8_t, 1024>& palette) {
  // Pixels start transparent, so short rows and missing rows stay see-through.
  std::vector<std::uint8_t> px(std::size_t{o.width} * o.height * 4, 0);
  const auto& d = o.data;
  std::size_t at = 0;
  std::uint32_t row = 0, col = 0;
  const auto put = [&](std::uint8_t colour, std::uint32_t run) -> bool {
    // `col` does not pass the width, so the subtraction cannot wrap, and a run may not spill into
    // the next row.
    if (run > o.width - col) return false;
    for (std::uint32_t i = 0; i < run; ++i) {
      std::copy_n(&palette[std::size_t{colour} * 4], 4,
                  &px[(std::size_t{row} * o.width + col + i) * 4]);
    }
    col += run;
    return true;
  };
  while (at < d.size() && row < o.height) {
    const std::uint8_t c = d[at++];
    if (c != 0) {
      if (!put(c, 1)) return std::nullopt;
      continue;
    }
    if (at >= d.size()) return std::nullopt;
    const std::uint8_t b = d[at++];
    // Two zero bytes end the row, even before its full width is reached.
    if (b == 0) {
      ++row;
      col = 0;
      continue;
    }
    // The low six bits are the run length, 0x40 adds a second length byte and 0x80 a colour byte;
    // without the latter the colour is 0. So 00 C1 04 07 is a run of 1 * 256 + 4 = 260 pixels of
    // colour 7.
    std::uint32_t run = b & 0x3F;
    if (b & 0x40) {
      if (at >= d.size()) return std::nullopt;
      run = (run << 8) | d[at++];
    }
    std::uint8_t colour = 0;
    if (b & 0x80) {
      if (at >= d.size()) return std::nullopt;
      colour = d[at++];
    }
    if (run == 0 || !put(colour, run)) return std::nullopt;
  }
  return px;
}

// Draws `src` over `dst`, both with colours not multiplied by alpha. Alpha 51 (0.2) over 102 (0.4)
// gives 0.2 + 0.4 - 0.08 = 0.52, stored as 132.
void blend(std::uint8_t* dst, const std::uint8_t* src) {
  const unsigned sa = src[3];
  if (sa == 255) {
    std::copy_n(src, 4, dst);
    return;
  }
  // Besides saving work, this keeps `ao` above zero for the division below.
  if (sa == 0) return;
  const double as = sa / 255.0, ad = dst[3] / 255.0;
  const double ao = as + ad - as * ad;
  for (int i = 0; i < 3; ++i) {
    const double cs = src[i] / 255.0, cd = dst[i] / 255.0;
    dst[i] = static_cast<std::uint8_t>((cs * as + cd * ad * (1 - as)) / ao * 255);
  }
  dst[3] = static_cast<std::uint8_t>(ao * 255);
}

Result<std::string> encode_png(const RgbaPicture& pic) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = pic.width;
  png.height = pic.height;
  png.format = PNG_FORMAT_RGBA;
  png.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call writes the file.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, pic.pixels.data(), 0, nullptr))
    return fail(invalid());
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, pic.pixels.data(), 0, nullptr))
    return fail(invalid());
  out.resize(size);
  return out;
}

// The part of an object that gets drawn: x and y are its place in the video, ox and oy its start
// inside the object. The pointer refers into PgsState::objects, so it is valid only while that map
// is unchanged.
struct Visible {
  const PgsObject* object;
  std::uint32_t x, y, ox, oy, w, h;
};

// Stops at zero where unsigned subtraction would wrap, so an object placed beyond the frame gets a
// width or height of 0 and is skipped.
std::uint32_t less_or_zero(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

Result<void> end_of_display_set(PgsState& s, const BitmapRecogniser* recogniser) {
  if (!s.pending) return {};
  PgsComposition c = std::move(*s.pending);
  s.pending.reset();
  // The new composition ends the cue on screen, even if it draws nothing itself: a cue from 1 s
  // followed by a clearing set at 3 s ends at 3. A cue left with no length is dropped.
  if (s.shown) {
    s.shown->end = std::min(s.shown->end, c.start);
    if (s.shown->start < s.shown->end) s.cues.push_back(std::move(*s.shown));
    s.shown.reset();
  }
  // This comes after the previous cue is closed, so a composition outside the window still ends
  // the one before it. With a recogniser the window is not applied.
  if (!recogniser && s.window && (c.start >= s.window->end || c.start < s.window->start))
    return {};
  const auto palette = s.palettes.find(c.palette);
  if (s.palettes.empty() || palette == s.palettes.end()) return {};
  std::vector<Visible> visible;
  for (const auto& co : c.objects) {
    const auto it = s.objects.find(co.object);
    if (it == s.objects.end()) continue;
    const PgsObject& o = it->second;
    const std::uint32_t ox = co.cropped ? co.crop_x : 0, oy = co.cropped ? co.crop_y : 0;
    const std::uint32_t cw = co.cropped ? co.crop_width : o.width;
    const std::uint32_t ch = co.cropped ? co.crop_height : o.height;
    const std::uint32_t w =
        std::min({cw, less_or_zero(o.width, ox), less_or_zero(c.video_width, co.x)});
    const std::uint32_t h =
        std::min({ch, less_or_zero(o.height, oy), less_or_zero(c.video_height, co.y)});
    if (w == 0 || h == 0) continue;
    visible.push_back({&o, co.x, co.y, ox, oy, w, h});
  }
  // A composition without visible objects is how a subtitle is cleared.
  if (visible.empty()) return {};
  // The picture covers just the box around the visible parts, not the whole video frame.
  std::uint32_t left = visible[0].x, top = visible[0].y, right = 0, bottom = 0;
  std::uint64_t pixels = 0;
  for (const auto& v : visible) {
    left = std::min(left, v.x);
    top = std::min(top, v.y);
    right = std::max(right, v.x + v.w);
    bottom = std::max(bottom, v.y + v.h);
    pixels += std::uint64_t{v.object->width} * v.object->height;
  }
  if (pixels > kMaxCompositionPixels || s.cues.size() >= kSubtitleMaxCues)
    return fail(too_large());
  RgbaPicture pic{right - left, bottom - top, {}};
  pic.pixels.assign(std::size_t{pic.width} * pic.height * 4, 0);
  for (const auto& v : visible) {
    // An incomplete or undecodable object is left out, while the cue and its other objects remain.
    if (v.object->data.size() != v.object->expected) continue;
    const auto px = decode_rle(*v.object, palette->second);
    if (!px) continue;
    for (std::uint32_t r = 0; r < v.h; ++r)
      for (std::uint32_t col = 0; col < v.w; ++col)
        blend(&pic.pixels[(std::size_t{v.y - top + r} * pic.width + (v.x - left + col)) * 4],
              &(*px)[(std::size_t{v.oy + r} * v.object->width + v.ox + col) * 4]);
  }
  SubtitleCue cue{c.start, c.end, TextCueBody{}};
  if (recogniser) {
    std::string text = TW_TRY((*recogniser)(pic));
    s.produced += text.size();
    if (s.produced > kSubtitleTextBytes) return fail(too_large());
    cue.body = TextCueBody{std::move(text)};
  } else {
    const std::string png = TW_TRY(encode_png(pic));
    std::string b64 = base64_encode(png);
    s.produced += b64.size();
    if (s.produced > kMaxPngText) return fail(too_large());
    // Place and size are fractions of the video frame, so a left edge of 480 in a width of 1920 is
    // stored as 0.25.
    cue.body = BitmapCueBody{std::move(b64), double(left) / c.video_width,
                             double(top) / c.video_height, double(pic.width) / c.video_width,
                             double(pic.height) / c.video_height};
  }
  // Held back from the finished cues because the next composition may still shorten it.
  s.shown = std::move(cue);
  return {};
}

}  // namespace

// The usual BT.709 conversion from limited range, with Cr before Cb as in the palette entries.
// Neutral chroma with Y = 16 gives 0 and with Y = 235 gives 1.164 * 219 = 254.9, rounded to 255.
std::array<std::uint8_t, 3> pgs_ycrcb_to_rgb(std::uint8_t y8, std::uint8_t cr8, std::uint8_t cb8) {
  const float y = float(y8) - 16, cr = float(cr8) - 128, cb = float(cb8) - 128;
  return {clamp_round(1.164f * y + 1.793f * cr),
          clamp_round(1.164f * y - 0.213f * cb - 0.533f * cr),
          clamp_round(1.164f * y + 2.112f * cb)};
}

// `bytes` is a row of segments, each a type byte, a 16-bit size and the payload. It need not hold
// a complete display set, as the state keeps what came before. `time` and `duration` are used by
// composition segments alone.
Result<void> pgs_decode_display_set(PgsState& state, double time, std::optional<double> duration,
                                    std::span<const std::uint8_t> bytes,
                                    const BitmapRecogniser* recogniser) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 3) return fail(invalid());
    const std::uint8_t type = bytes[at];
    const std::size_t size = be16(bytes, at + 1);
    at += 3;
    if (bytes.size() - at < size) return fail(invalid());
    const Bytes payload = bytes.subspan(at, size);
    at += size;
    switch (type) {
      case 0x14: TW_TRY(palette_segment(state, payload)); break;
      case 0x15: TW_TRY(object_segment(state, payload)); break;
      case 0x16: TW_TRY(composition_segment(state, payload, time, duration)); break;
      case 0x80: TW_TRY(end_of_display_set(state, recogniser)); break;
      // Other segment types are skipped by their size.
      default: break;
    }
  }
  return {};
}

// Releases the cue still on screen and empties the cue list. A composition whose end segment did
// not arrive gives no cue.
SubtitleCues finish_pgs_cues(PgsState& state) {
  if (state.shown) {
    if (!std::isfinite(state.shown->end)) state.shown->end = state.shown->start + kOpenCueSeconds;
    state.cues.push_back(std::move(*state.shown));
    state.shown.reset();
  }
  SubtitleCues cues = std::move(state.cues);
  state.cues.clear();
  sort_cues_by_start(cues);
  return cues;
}

namespace {

// A ".sup" file read through an 8 KiB buffer.
class SupReader {
 public:
  explicit SupReader(platform::File& file) : file_(file) {}
  // Fills `out` entirely; false at a short file or a read error. `eof_first` tells an end met
  // before the first byte.
  bool read(std::span<std::uint8_t> out, bool& eof_first) {
    eof_first = false;
    std::size_t got = 0;
    while (got < out.size()) {
      if (at_ == filled_) {
        auto n = file_.read(std::span<char>(buf_, sizeof buf_));
        if (!n || *n == 0) {
          // An end counts as clean only when the read succeeded with nothing and no byte of this
          // request was filled; a read error does not qualify.
          eof_first = n && got == 0;
          return false;
        }
        filled_ = *n;
        at_ = 0;
      }
      const std::size_t take = std::min(out.size() - got, filled_ - at_);
      std::copy_n(reinterpret_cast<const std::uint8_t*>(buf_) + at_, take, out.data() + got);
      at_ += take;
      got += take;
    }
    return true;
  }

 private:
  // Not owned; the file must outlive the reader.
  platform::File& file_;
  char buf_[8192];
  // Unread bytes lie between at_ and filled_. Both start at 0, so the first read fills the buffer.
  std::size_t filled_ = 0, at_ = 0;
};

}  // namespace

Result<SubtitleCues> load_sup_subtitles(std::string_view path, std::optional<SubtitleWindow> window,
                                        const BitmapRecogniser* recogniser,
                                        const CancelToken& cancel) {
  if (subtitle_kind_of_ext(path) != SubtitleFileKind::Sup) return fail(invalid());
  auto opened = kinds::open_regular_file(path);
  if (!opened) return fail(invalid());
  // Cancelling returns an empty list as a success, here and between segments, and the cues read so
  // far are dropped.
  if (cancel.cancelled()) return SubtitleCues{};
  SupReader reader(opened->file);
  PgsState state;
  state.window = window;
  std::vector<std::uint8_t> segment;
  for (bool first = true;; first = false) {
    if (!first && cancel.cancelled()) return SubtitleCues{};
    // "PG", a four-byte presentation time, four bytes not used here, the type and a 16-bit size.
    std::uint8_t head[13];
    bool eof_first = false;
    if (!reader.read(head, eof_first)) {
      // The file may end only between segments and after at least one, so an empty file is
      // refused.
      if (!first && eof_first) break;
      return fail(invalid());
    }
    if (head[0] != 'P' || head[1] != 'G') return fail(invalid());
    const std::uint32_t pts = (std::uint32_t{head[2]} << 24) | (std::uint32_t{head[3]} << 16) |
                              (std::uint32_t{head[4]} << 8) | head[5];
    const std::uint8_t type = head[10];
    const std::size_t size = (std::size_t{head[11]} << 8) | head[12];
    if (first && type != 0x16) return fail(invalid());
    // Rebuilds the form pgs_decode_display_set expects: type, size and payload, without the "PG"
    // mark and the times.
    segment.assign(3 + size, 0);
    segment[0] = type;
    segment[1] = head[11];
    segment[2] = head[12];
    if (size > 0 && !reader.read(std::span(segment).subspan(3), eof_first)) return fail(invalid());
    // Times tick at 90 kHz, so a value of 270000 is 3 s. The file gives no durations, so a cue
    // lasts until the next composition.
    TW_TRY(pgs_decode_display_set(state, pts / 90000.0, std::nullopt, segment, recogniser));
  }
  return finish_pgs_cues(state);
}

}  // namespace tw::media
