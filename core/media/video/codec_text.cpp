/*
 * Turns a conversion failure text into one that names the source's video codec. The text is
 * searched for a few trigger codes, and a hit makes the source file be walked box by box:
 * top-level boxes through a reader callback until moov, then moov's children in memory down to the
 * sample description of the first video track. The four-character code found there is mapped to a
 * display name and put into the message. A read failure or malformed box on the way yields no
 * code, and the message falls back to the wording without a codec name.
 */
#include "core/media/video/codec_text.h"

#include <array>

#include "base/utf8.h"
#include "core/kinds/gate.h"

namespace tw::media::video {

namespace {

// These must be upper case, because video_codec_error_text raises the ASCII letters of the text
// before it searches for them.
constexpr std::array<std::string_view, 5> kTriggers = {"0XC00DA7FC", "0XC00D5212", "0XC00D36C4",
                                                       "0XC00D36B4", kCodecMissingMarker};

// Reads a big-endian number, so the bytes 00 00 01 02 give 258. The caller must make sure that `at
// + bytes` lies within `b`. The cast to an unsigned byte keeps values from 0x80 up from being
// sign-extended over the higher bits.
std::uint64_t be(std::string_view b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

struct Box {
  std::string_view type;
  std::string_view content;
};

enum class Step { Got, End, Broken };

// The next child box of `parent` at `pos`; a box that runs past its parent (or is shorter than
// its own header) breaks the walk.
Step next_box(std::string_view parent, std::size_t& pos, Box& box) {
  // `pos` never passes the end of `parent`, so the subtraction cannot wrap. A tail of fewer than 8
  // bytes counts as a normal end, not as damage.
  if (parent.size() - pos < 8) return Step::End;
  std::uint64_t size = be(parent, pos, 4);
  std::size_t header = 8;
  // A size of 1 means that the real size is in the 8 bytes after the type; a size of 0 means that
  // the box reaches to the end of its parent.
  if (size == 1) {
    if (parent.size() - pos < 16) return Step::Broken;
    size = be(parent, pos + 8, 8);
    header = 16;
  } else if (size == 0) {
    size = parent.size() - pos;
  }
  // Comparing with the bytes left, instead of adding to `pos`, keeps a huge 64-bit size from
  // overflowing. The lower bound also makes each step move forward, so the walk ends.
  if (size < header || size > parent.size() - pos) return Step::Broken;
  box.type = parent.substr(pos + 4, 4);
  box.content = parent.substr(pos + header, size - header);
  pos += size;
  return Step::Got;
}

enum class Find { Found, Missing, Broken };

// Returns the first child of the given type; `out` is written only on Found and is a view into
// `parent`'s bytes.
Find find_child(std::string_view parent, std::string_view type, std::string_view& out) {
  std::size_t pos = 0;
  Box box;
  for (;;) {
    const Step s = next_box(parent, pos, box);
    if (s == Step::End) return Find::Missing;
    if (s == Step::Broken) return Find::Broken;
    if (box.type == type) {
      out = box.content;
      return Find::Found;
    }
  }
}

std::optional<std::string> fourcc_in_moov(std::string_view moov) {
  std::size_t pos = 0;
  Box child;
  for (;;) {
    const Step s = next_box(moov, pos, child);
    if (s != Step::Got) return std::nullopt;
    if (child.type != "trak") continue;
    std::string_view mdia, hdlr;
    if (find_child(child.content, "mdia", mdia) != Find::Found) return std::nullopt;
    const Find h = find_child(mdia, "hdlr", hdlr);
    if (h == Find::Broken) return std::nullopt;
    // The handler type is at bytes 8 to 11 of hdlr, after 4 bytes of version and flags and 4 more,
    // so 12 bytes are needed. A track with no usable handler is passed over, while a broken box
    // ends the search.
    if (h == Find::Missing || hdlr.size() <= 11 || hdlr.substr(8, 4) != "vide") continue;
    std::string_view minf, stbl, stsd;
    // In stsd, 4 bytes of version and flags, 4 of entry count and 4 of the first entry's size come
    // before its code, which puts the code at bytes 12 to 15.
    if (find_child(mdia, "minf", minf) != Find::Found ||
        find_child(minf, "stbl", stbl) != Find::Found ||
        find_child(stbl, "stsd", stsd) != Find::Found || stsd.size() <= 15)
      return std::nullopt;
    return std::string(stsd.substr(12, 4));
  }
}

}  // namespace

std::optional<std::string> mp4_video_fourcc(const ReadAt& read_at, std::uint64_t size) {
  std::uint64_t off = 0;
  char head[16];
  while (size - off >= 8) {
    auto got = read_at(off, std::span<char>(head, 16));
    // 16 bytes are asked for in case the size is a 64-bit one, but a last box near the end of the
    // file may give as few as 8.
    if (!got || *got < 8) return std::nullopt;
    std::uint64_t box = be(std::string_view(head, 8), 0, 4);
    std::uint64_t header = 8;
    if (box == 1) {
      if (*got < 16) return std::nullopt;
      box = be(std::string_view(head, 16), 8, 8);
      header = 16;
    } else if (box == 0) {
      box = size - off;
    }
    if (box < header) return std::nullopt;
    if (std::string_view(head + 4, 4) == "moov") {
      // No more than the file holds, whatever the box claims.
      const std::uint64_t rest = size - off > header ? size - off - header : 0;
      const std::uint64_t want = std::min({box - header, rest, kMoovReadLimit});
      std::string content(want, '\0');
      std::uint64_t done = 0;
      while (done < want) {
        auto n = read_at(off + header + done, std::span<char>(content.data() + done, want - done));
        if (!n) return std::nullopt;
        // A file that ends early leaves a shorter moov; the walk can still succeed if the first
        // video track lies within the bytes read.
        if (*n == 0) break;
        done += *n;
      }
      content.resize(done);
      return fourcc_in_moov(content);
    }
    // Keeps `off` at or below `size`, which the unsigned subtraction in the loop condition depends
    // on.
    if (box > size - off) return std::nullopt;
    off += box;
  }
  return std::nullopt;
}

std::optional<std::string> mp4_video_fourcc(const platform::File& file) {
  auto st = file.stat();
  if (!st) return std::nullopt;
  return mp4_video_fourcc(
      [&](std::uint64_t offset, std::span<char> buf) -> std::optional<std::size_t> {
        // One read may return less than was asked, so reads repeat until the buffer is full or the
        // file ends, as ReadAt promises.
        std::size_t done = 0;
        while (done < buf.size()) {
          auto n = file.read_at(offset + done, buf.subspan(done));
          if (!n) return std::nullopt;
          if (*n == 0) break;
          done += *n;
        }
        return done;
      },
      st->size);
}

std::optional<std::string> mp4_video_fourcc(std::string_view path) {
  auto opened = kinds::open_regular_file(path);
  if (!opened) return std::nullopt;
  return mp4_video_fourcc(opened->file);
}

std::string codec_display_name(std::string_view fourcc) {
  struct Name {
    std::string_view code, name;
  };
  static constexpr Name kNames[] = {
      {"ap4x", "Apple ProRes"},
      {"ap4h", "Apple ProRes"},
      {"apch", "Apple ProRes"},
      {"apcn", "Apple ProRes"},
      {"apco", "Apple ProRes"},
      {"apcs", "Apple ProRes"},
      {"av01", "AV1"},
      {"avc1", "H.264"},
      {"avc3", "H.264"},
      {"dvhe", "Dolby Vision (HEVC)"},
      {"dvh1", "Dolby Vision (HEVC)"},
      {"hev1", "HEVC (H.265)"},
      {"hvc1", "HEVC (H.265)"},
      {"jpeg", "Motion JPEG"},
      {"mjpa", "Motion JPEG"},
      {"mjpb", "Motion JPEG"},
      {"mp4v", "MPEG-4 Part 2"},
      {"vp08", "VP8"},
      {"vp09", "VP9"},
  };
  // The match is exact and case-sensitive; an unknown code is shown as text with bad UTF-8
  // replaced and outer white space removed.
  for (const auto& n : kNames)
    if (n.code == fourcc) return std::string(n.name);
  return std::string(trim_white_space(utf8_lossy(fourcc)));
}

std::string video_codec_error_text(std::string_view text, std::string_view source) {
  const std::string upper = [&] {
    std::string u(text);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  }();
  bool triggered = false;
  for (std::string_view t : kTriggers) triggered = triggered || upper.find(t) != std::string::npos;
  if (!triggered) return std::string(text);
  const auto code = mp4_video_fourcc(source);
  if (!code) return std::string(kNoDecoderText);
  const std::string_view pattern = kNoDecoderForText;
  const auto at = pattern.find("{}");
  // The 2 skips the "{}" placeholder itself.
  return std::string(pattern.substr(0, at)) + codec_display_name(*code) +
         std::string(pattern.substr(at + 2));
}

}  // namespace tw::media::video
