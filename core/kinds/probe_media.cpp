// The probes of documents, audio and video: PDF, HTML, MPEG audio and ADTS, Matroska and WebM,
// the ISO base media formats, RIFF (WAV, AVI), Ogg, FLAC, ASF, FLV and the MPEG streams.

#include <algorithm>
#include <limits>

#include "core/kinds/mpeg_frame.h"
#include "core/kinds/probe_parts.h"

namespace tw::kinds {

// Decodes the 4-byte header of a Layer III frame. frame_length uses the result to find where the
// next frame must start.
std::optional<MpegAudioFrame> mpeg_audio_frame(std::string_view h) {
  if (h.size() < 4) return std::nullopt;
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(h[i]); };
  // The mask keeps the last three sync bits and the two layer bits; E2 means sync set and Layer
  // III. The version and checksum bits stay open.
  if (b(0) != 0xFF || (b(1) & 0xE6) != 0xE2) return std::nullopt;
  const int version = (b(1) >> 3) & 3;
  const int rate_index = (b(2) >> 2) & 3;
  const int bitrate_index = b(2) >> 4;
  // Version 1 and rate index 3 are reserved, and bitrate index 15 is not allowed. Index 0 leaves
  // the bitrate open, so no length could be calculated.
  if (version == 1 || rate_index == 3 || bitrate_index < 1 || bitrate_index > 14)
    return std::nullopt;
  static constexpr std::uint32_t kMpeg1[] = {32,  40,  48,  56,  64,  80,  96,
                                             112, 128, 160, 192, 224, 256, 320};
  static constexpr std::uint32_t kMpeg2[] = {8,  16, 24, 32,  40,  48,  56,
                                             64, 80, 96, 112, 128, 144, 160};
  static constexpr std::uint32_t kRates[] = {44100, 48000, 32000};
  MpegAudioFrame f;
  // The table is that of MPEG-1; MPEG-2 halves it and MPEG-2.5 quarters it: 44100, 22050, 11025.
  f.rate = kRates[rate_index];
  if (version == 2) f.rate /= 2;
  if (version == 0) f.rate /= 4;
  const bool mpeg1 = version == 3;
  f.kbps = (mpeg1 ? kMpeg1 : kMpeg2)[bitrate_index - 1];
  f.samples = mpeg1 ? 1152 : 576;
  // Samples / 8 * bitrate / rate, rounded down, plus the padding byte: 128 kbps at 44100 Hz gives
  // 128 * 144000 / 44100 = 417, or 418 with padding.
  f.length = f.kbps * (mpeg1 ? 144000 : 72000) / f.rate + ((b(2) >> 1) & 1);
  f.mpeg1 = mpeg1;
  f.mono = (b(3) >> 6) == 3;
  return f;
}

}  // namespace tw::kinds

namespace tw::kinds::probes {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Checks both ends: the version line within the first 1024 bytes, then the last "startxref" in
// front of the last "%%EOF". Its number must lead to a cross-reference table or to an object.
bool pdf_probe(const Probed& in) {
  const Bytes head = in.head();
  if (head.size() < 5) return false;
  const std::size_t h = head.substr(0, 1024).find("%PDF-");
  if (h == Bytes::npos || head.size() < h + 9) return false;
  // The version must be 1.x or 2.x with one digit, directly followed by a line end.
  if ((head[h + 5] != '1' && head[h + 5] != '2') || head[h + 6] != '.' || !is_digit(head[h + 7]) ||
      (head[h + 8] != '\r' && head[h + 8] != '\n'))
    return false;
  const std::string* tail = in.tail();
  if (!tail) return false;
  const Bytes t(*tail);
  const std::size_t e = t.rfind("%%EOF");
  if (e == Bytes::npos) return false;
  const std::size_t s = t.substr(0, e).rfind("startxref");
  if (s == Bytes::npos) return false;
  // What stands between the 9 letters of the keyword and the end mark must be one number, apart
  // from white space and a plus sign.
  Bytes number = t.substr(s + 9, e - (s + 9));
  const auto first = number.find_first_not_of(" \t\r\n");
  if (first == Bytes::npos) return false;
  number = number.substr(first, number.find_last_not_of(" \t\r\n") - first + 1);
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return false;
  std::uint64_t x = 0;
  for (char c : number) {
    if (!is_digit(c)) return false;
    const std::uint64_t digit = std::uint64_t(c - '0');
    // Tested before the step, so that x * 10 + digit cannot wrap.
    if (x > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    x = x * 10 + digit;
  }
  const std::uint64_t keyword = in.tail_start() + s;
  // The offset as written, then counted from the header (junk in front of "%PDF-").
  const std::uint64_t candidates[] = {x, x + h};
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t c = candidates[i];
    if (i == 1 && c < x) break;  // the sum overflowed
    // The table must lie behind the version line and in front of the keyword that points to it.
    if (c < h + 9 || c >= keyword) continue;
    std::string there;
    if (!in.read(c, 24, there)) continue;
    if (there.starts_with("xref")) return true;
    // A cross-reference stream is an ordinary object and starts like "12 0 obj".
    if (is_digit(there[0]) && there.find("obj") != std::string::npos) return true;
  }
  return false;
}

// HTML has no signature, so text of any content passes, white space alone included; only text that
// begins as a PDF is refused.
bool html_probe(Bytes b) {
  if (!text_ok(b)) return false;
  const std::size_t first = b.find_first_not_of(" \t\r\n");
  return first == Bytes::npos || !b.substr(first).starts_with("%PDF-");
}

namespace {

// The length of the frame whose header `h` holds (7 bytes), or 0 when it is no frame header.
std::uint64_t frame_length(Bytes h, bool adts) {
  if (u8(h, 0) != 0xFF) return 0;
  if (adts) {
    // The mask checks the rest of the sync and the layer bits, which are 0 in ADTS, and leaves the
    // version and checksum bits open. Rate indexes above 12 name no rate.
    if ((u8(h, 1) & 0xF6) != 0xF0 || ((u8(h, 2) >> 2) & 0x0F) > 12) return 0;
    // The length is 13 bits over three bytes and counts the header: low bits 0, then 2E and 60,
    // give 46 * 8 + 3 = 371.
    return std::uint64_t(u8(h, 3) & 3) << 11 | std::uint64_t(u8(h, 4)) << 3 | u8(h, 5) >> 5;
  }
  const auto frame = mpeg_audio_frame(h);
  return frame ? frame->length : 0;
}

}  // namespace

// One matching header may be chance, so two frames in a row are wanted: the second must start
// where the first one's length ends, and both must lie in the file.
bool mp3_probe(const Probed& in, bool adts) {
  const Bytes head = in.head();
  if (head.size() < 10) return false;
  std::uint64_t o = 0;
  if (starts(head, "ID3")) {
    const std::uint8_t version = u8(head, 3);
    if (version < 2 || version > 4) return false;
    // The four size bytes of the tag carry seven bits each; a set high bit means this is no valid
    // tag.
    for (std::size_t i = 6; i < 10; ++i)
      if (u8(head, i) >= 0x80) return false;
    // The size leaves out the tag's 10-byte header: 00 00 02 01 is 2 * 128 + 1 = 257, so the
    // frames begin at 267.
    o = 10 + (std::uint64_t(u8(head, 6)) << 21 | std::uint64_t(u8(head, 7)) << 14 |
              std::uint64_t(u8(head, 8)) << 7 | u8(head, 9));
    // Version 4 may repeat the header as a footer, which the size does not count either.
    if (version == 4 && (u8(head, 5) & 0x10)) o += 10;
  }
  std::string h;
  if (!in.read(o, 7, h)) return false;
  const std::uint64_t l1 = frame_length(h, adts);
  if (l1 < 7 || l1 > in.size() - o) return false;
  if (!in.read(o + l1, 7, h)) return false;
  const std::uint64_t l2 = frame_length(h, adts);
  return l2 >= 7 && l2 <= in.size() - o - l1;
}

// Reads the EBML header, which must lie whole in `b`, finds the document type in it and wants the
// segment to follow at once.
bool ebml_probe(Bytes b, bool webm_only) {
  if (b.size() < 16 || !starts(b, "\x1A\x45\xDF\xA3")) return false;
  const std::uint8_t first = u8(b, 4);
  // Allows size fields of up to 4 bytes and ensures that the loop below meets a set bit.
  if (first < 0x10) return false;
  std::size_t len = 1;
  while (!(first & (0x80 >> (len - 1)))) ++len;
  // The leading zero bits gave the field's length; the marker bit is now dropped. 40 2A is two
  // bytes long and means 42.
  std::uint64_t n = first & (0xFF >> len);
  for (std::size_t i = 1; i < len; ++i) n = n << 8 | u8(b, 4 + i);
  const std::size_t d = 5 + (len - 1);
  if (n > b.size() - d) return false;
  const Bytes header = b.substr(d, static_cast<std::size_t>(n));
  // The document type's identifier, its length (84 for 4, 88 for 8) and its text are matched as
  // one run of bytes.
  const bool webm = header.find("\x42\x82\x84webm") != Bytes::npos;
  const bool matroska = !webm_only && header.find("\x42\x82\x88matroska") != Bytes::npos;
  if (!webm && !matroska) return false;
  const std::size_t after = d + static_cast<std::size_t>(n);
  return starts(b, "\x18\x53\x80\x67", after) && b.size() - after >= 9;
}

// A MIME type not named in the first four tests gets the brands of MP4 and QuickTime video. Brands
// are four characters, so the spaces that pad them count.
bool isobmff_brand_accepted(std::string_view mime, Bytes brand) {
  auto any = [&](std::initializer_list<Bytes> list) {
    return std::find(list.begin(), list.end(), brand) != list.end();
  };
  if (mime == "image/avif") return any({"avif", "avis"});
  if (mime == "image/heif") return any({"heic", "heix", "hevc", "hevx", "mif1", "msf1"});
  if (mime == "video/3gpp") return brand.starts_with("3gp");
  if (mime == "audio/mp4") return any({"M4A ", "M4B ", "isom", "mp41", "mp42"});
  return any(
      {"M4V ", "avc1", "dash", "iso2", "iso4", "iso5", "iso6", "isom", "mp41", "mp42", "qt  "});
}

// The top-level box walk may take this many boxes. Fragmented files (a recording in fragments,
// joined segments) carry a "moof" and an "mdat" per fragment, thousands of them in a long
// video, so a walk of a few hundred boxes would refuse them although they are sound.
inline constexpr int kMaxTopLevelBoxes = 1 << 16;

// Needs an accepted brand, then walks the top-level boxes to the exact end of the file. The index
// box and the media data may come in either order, but neither may be empty.
bool isobmff_probe(const Probed& in, std::string_view mime) {
  const Bytes head = in.head();
  if (head.size() < 24 || !starts(head, "ftyp", 4)) return false;
  const std::uint32_t f = be32(head, 0);
  if (f < 16 || f > 4096 || f % 4 != 0 || f > head.size()) return false;
  // The main brand is at 8 and the compatible ones start at 16; the minor version between them is
  // skipped.
  bool brand = isobmff_brand_accepted(mime, head.substr(8, 4));
  for (std::size_t at = 16; !brand && at + 4 <= f; at += 4)
    brand = isobmff_brand_accepted(mime, head.substr(at, 4));
  if (!brand) return false;
  const bool image = mime.starts_with("image/");
  const Bytes index = image ? "meta" : "moov";
  bool index_seen = false, data_seen = false;
  std::uint64_t at = f;
  std::string h;
  for (int boxes = 0; at < in.size(); ++boxes) {
    if (boxes == kMaxTopLevelBoxes) return false;
    if (!in.read(at, 8, h)) return false;
    std::uint64_t size = be32(h, 0);
    std::uint64_t header = 8;
    // Copied now because h is overwritten when a 64-bit size is read.
    const std::string type = h.substr(4, 4);
    // A size of 0 means that the box runs to the end of the file, and 1 that a 64-bit size follows
    // the type.
    if (size == 0) {
      size = in.size() - at;
    } else if (size == 1) {
      if (!in.read(at + 8, 8, h)) return false;
      size = be64(h, 0);
      header = 16;
    }
    // A size smaller than the header could leave the walk standing still.
    if (size < header || size > in.size() - at) return false;
    // The 4 extra bytes are the version and flags that "meta" carries in front of its content.
    if (type == index && size > header + 4) index_seen = true;
    if (type == "mdat" && size > header) data_seen = true;
    at += size;
  }
  return at == in.size() && index_seen && data_seen;
}

// RIFF sizes that streaming recorders leave when they cannot go back to fill in the length.
bool unknown_riff_size(std::uint32_t size) { return size == 0 || size == 0xFFFFFFFFu; }

// Walks the chunks to the end that the RIFF size gives and needs both `first` and `second` among
// them, in either order.
bool riff_probe(const Probed& in, Bytes form, Bytes first, Bytes second) {
  const Bytes head = in.head();
  if (head.size() < 24 || !starts(head, "RIFF") || !starts(head, form, 8)) return false;
  const bool wave = form == "WAVE";
  const std::uint32_t riff_size = le32(head, 4);
  // A WAV written as a stream carries 0 or FFFFFFFF as its sizes; its chunks then run to the
  // end of the file, the data chunk last.
  const bool streamed = wave && unknown_riff_size(riff_size);
  const std::uint64_t end = streamed ? in.size() : std::uint64_t(riff_size) + 8;
  // The file may be longer than its RIFF size says; what lies behind is not looked at.
  if (end > in.size()) return false;
  bool seen_first = false, seen_second = false;
  auto note = [&](Bytes id, std::uint64_t size) {
    auto fits = [&](Bytes want) { return id == want && size >= (want == "fmt " ? 16u : 1u); };
    if (fits(first)) seen_first = true;
    if (fits(second)) seen_second = true;
  };
  std::uint64_t at = 12;
  std::string h;
  for (int chunks = 0; at < end; ++chunks) {
    if (chunks == 255) return false;
    if (end - at < 8 || !in.read(at, 8, h)) return false;
    std::string id = h.substr(0, 4);
    const std::uint32_t z = le32(h, 4);
    // Such a data chunk takes all that is left of the file, so the walk ends with it.
    if (streamed && id == "data" && (unknown_riff_size(z) || z > end - at - 8)) {
      note(id, end - at - 8);
      at = end;
      break;
    }
    // Chunks of odd length have a padding byte that the size does not count: z = 5 spans 8 + 5 + 1
    // = 14 bytes.
    const std::uint64_t span = 8 + std::uint64_t(z) + (z & 1);
    if (span > end - at) return false;
    if (form == "AVI " && id == "LIST") {
      if (z < 4 || !in.read(at + 8, 4, h)) return false;
      // A list is known by the type behind its size, so the caller names that type and not "LIST".
      id = h.substr(0, 4);
    }
    note(id, z);
    at += span;
  }
  return at == end && seen_first && seen_second;
}

// The first page must lie whole in `b`, because the codec is told by the packet it carries.
bool ogg_probe(Bytes b) {
  // Bit 2 of the flags marks the first page of a stream, and its page number, from 18 on, is 0.
  if (b.size() < 36 || !starts(b, "OggS") || u8(b, 4) != 0 || !(u8(b, 5) & 2) || u8(b, 18) != 0 ||
      u8(b, 19) != 0 || u8(b, 20) != 0)
    return false;
  const std::size_t k = u8(b, 26);
  if (k < 1 || b.size() < 27 + k) return false;
  std::size_t p = 0;
  // The table at 27 lists the lengths of the page's segments, and their sum is the body's length.
  // One segment of 19 bytes puts the body at 28.
  for (std::size_t i = 0; i < k; ++i) p += u8(b, 27 + i);
  if (b.size() < 27 + k + p) return false;
  const Bytes packet = b.substr(27 + k, p);
  return (p >= 8 && packet.starts_with("OpusHead")) ||
         (p >= 7 && packet.starts_with("\x01vorbis")) ||
         (p >= 5 && packet.starts_with("\x7F"
                                       "FLAC"));
}

bool flac_probe(Bytes b) {
  // The first block must be the 34-byte stream information, whether or not it is flagged as the
  // last. The sample rate fills the upper 20 of the 24 bits at 18, so a value of at least 16 means
  // a rate that is not 0.
  return b.size() >= 43 && starts(b, "fLaC") && (u8(b, 4) & 0x7F) == 0 &&
         (be32(b, 4) & 0xFFFFFF) == 34 && be16(b, 8) >= 16 && (be32(b, 17) & 0xFFFFFF) >= 16;
}

bool asf_probe(const Probed& in) {
  const Bytes b = in.head();
  // The header object's size must fit in the file and it must hold at least two objects; the bytes
  // at 28 and 29 are fixed at 1 and 2.
  return b.size() >= 54 &&
         starts(b, Bytes("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)) &&
         le64(b, 16) <= in.size() && le32(b, 24) >= 2 && u8(b, 28) == 1 && u8(b, 29) == 2;
}

bool flv_probe(const Probed& in) {
  const Bytes b = in.head();
  // The flags may only announce sound (4) and picture (1). The first tag, at 13, must be sound,
  // video or script data, and its 11-byte header, its data and the 4-byte size behind them must
  // fit: 13 + 11 + 4 = 28.
  return b.size() >= 25 && starts(b, "FLV\x01") && u8(b, 4) != 0 && (u8(b, 4) & ~0x05) == 0 &&
         starts(b, Bytes("\0\0\0\x09\0\0\0\0", 8), 5) &&
         (u8(b, 13) == 8 || u8(b, 13) == 9 || u8(b, 13) == 18) &&
         std::uint64_t(be32(b, 13) & 0xFFFFFF) + 28 <= in.size();
}

bool mpeg_ps_probe(Bytes b) {
  // A pack header must open the stream, and the start code of a video stream must follow somewhere
  // in `b`.
  return b.size() >= 30 && starts(b, Bytes("\0\0\x01\xBA", 4)) &&
         b.find(Bytes("\0\0\x01\xE0", 4), 12) != Bytes::npos;
}

bool mpeg_ts_probe(Bytes b) {
  // Packets are 188 bytes, or 192 with a 4-byte time stamp in front of each, which moves the first
  // sync byte to 4.
  for (const auto& [offset, packet] : {std::pair<std::size_t, std::size_t>{0, 188}, {4, 192}}) {
    bool fits = true;
    for (std::size_t k = 0; fits && k < 5; ++k) {
      const std::size_t at = offset + k * packet;
      // A 47 turns up easily by chance, so five are wanted at the packet distance: 0, 188, 376,
      // 564 and 752. The two bits at 30 say whether payload or an adaptation field follows; both
      // clear is reserved.
      fits = at + 4 <= b.size() && u8(b, at) == 0x47 && (u8(b, at + 3) & 0x30) != 0;
    }
    if (fits) return true;
  }
  return false;
}

}  // namespace tw::kinds::probes
