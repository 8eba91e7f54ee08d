/*
 * Lists the subtitle tracks of a Matroska file and turns one of them into cues. A Reader walks the
 * element tree over a file or bytes in memory, and read_mkv_header gathers the tracks, the time
 * scale and the place of the index. load_from then picks the track, sets a time window and tries
 * indexed_read, with linear_scan over the clusters as the fallback. Both hand each block of the
 * track to pgs_from_blocks, which collects text or picture cues in a SubtitleTrackReader, and
 * finish_subtitle_cues must come last to sort them and settle guessed ends.
 */
#include "core/media/subtitle/mkv_subtitles.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/utf8.h"
#include "core/kinds/gate.h"
#include "core/media/ebml.h"
#include "core/media/subtitle/srt.h"

namespace tw::media {

namespace {

// Element IDs, with their length-marker bits.
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kSeek = 0x4DBB;
constexpr std::uint32_t kSeekId = 0x53AB;
constexpr std::uint32_t kSeekPosition = 0x53AC;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kName = 0x536E;
constexpr std::uint32_t kLanguage = 0x22B59C;
constexpr std::uint32_t kLanguageBcp47 = 0x22B59D;
constexpr std::uint32_t kFlagForced = 0x55AA;
constexpr std::uint32_t kContentEncodings = 0x6D80;
constexpr std::uint32_t kContentEncoding = 0x6240;
constexpr std::uint32_t kContentEncodingOrder = 0x5031;
constexpr std::uint32_t kContentEncodingScope = 0x5032;
constexpr std::uint32_t kContentEncodingType = 0x5033;
constexpr std::uint32_t kContentCompression = 0x5034;
constexpr std::uint32_t kContentCompAlgo = 0x4254;
constexpr std::uint32_t kContentCompSettings = 0x4255;
constexpr std::uint32_t kContentEncryption = 0x5035;
constexpr std::uint32_t kCues = 0x1C53BB6B;
constexpr std::uint32_t kCuePoint = 0xBB;
constexpr std::uint32_t kCueTime = 0xB3;
constexpr std::uint32_t kCueTrackPositions = 0xB7;
constexpr std::uint32_t kCueTrack = 0xF7;
constexpr std::uint32_t kCueClusterPosition = 0xF1;
constexpr std::uint32_t kCueRelativePosition = 0xF0;
constexpr std::uint32_t kCueDuration = 0xB2;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kTimestamp = 0xE7;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint32_t kBlockDuration = 0x9B;
constexpr std::uint32_t kSimpleBlock = 0xA3;

// The IDs that can stand directly under the Segment. linear_scan uses them to see where a cluster
// of unknown size stops.
constexpr std::uint32_t kTopLevelIds[] = {0x1043A770, kSeekHead, 0x1254C367, kInfo,
                                          kTracks,    0x1941A469, kCues,     kCluster};

constexpr int kMaxSkippedBeforeSegment = 256;
constexpr int kMaxHeaderChildren = 4096;
constexpr std::uint64_t kMaxInfo = 1048576;
constexpr std::uint64_t kMaxTracks = 16777216;
constexpr std::uint64_t kMaxCues = 16777216;
constexpr std::uint64_t kMaxSeekHead = 65536;
constexpr std::uint64_t kMaxString = 4096;
constexpr std::size_t kMaxSubtitleTracks = 256;
constexpr std::size_t kMaxIndexEntries = 60000;
constexpr std::size_t kPgsBlockLimit = 2097152;
constexpr std::size_t kTextBlockLimit = 262144;
// Seconds before the window in which a block may start and still be decoded, since its cue can
// last into the window.
constexpr double kLookBack = 120;
// Length of a text cue whose block gives no duration; finish_subtitle_cues cuts it short when the
// next cue starts sooner.
constexpr double kGuessedSeconds = 4;
constexpr double kWindowBefore = 15;
constexpr double kWindowAfter = 150;
// Seconds past the window end before a scan gives up. A block's time is a signed 16-bit offset
// from its cluster, so with ticks of 1 ms a block can lie up to 32.768 s before the cluster time,
// and 33 covers that.
constexpr double kScanPastWindow = 33;
// Index entries read ahead of the window start, for cues that began earlier and are still showing.
constexpr std::size_t kEarlierIndexEntries = 24;

Error invalid() { return Error{std::string(kSubtitleInvalidText)}; }
Error too_large() { return Error{std::string(kSubtitleTooLargeText)}; }
Error unsupported() { return Error{std::string(kSubtitleUnsupportedText)}; }

// Where the reader's bytes come from: an open file or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const = 0;
};

class FileSource : public ByteSource {
 public:
  // Keeps a reference, so the file must outlive this source and the Reader on top of it.
  explicit FileSource(const platform::File& f) : f_(f) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const override {
    return f_.read_at(offset, out);
  }

 private:
  const platform::File& f_;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view d) : d_(d) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const override {
    // An offset at or past the end gives zero bytes, which Reader::read takes as a failure.
    if (offset >= d_.size()) return std::size_t{0};
    const std::size_t n = std::min<std::uint64_t>(out.size(), d_.size() - offset);
    std::memcpy(out.data(), d_.data() + offset, n);
    return n;
  }

 private:
  std::string_view d_;
};

// Absolute offsets of one element: `start` is its first ID byte, `data` the first byte after the
// size field, `end` one past its content. When `unknown` is set the size was not written and `end`
// is just the parent's end, so code that sees it must refuse the element or find the real end
// itself.
struct Head {
  std::uint64_t start = 0;
  std::uint32_t id = 0;
  std::uint64_t data = 0;
  std::uint64_t end = 0;
  bool unknown = false;
  std::uint64_t size() const { return end - data; }
};

enum class Step { Element, End, Invalid };

// Reads through an 8 KiB buffer; never past the file size; a seek inside the buffer costs
// nothing.
class Reader {
 public:
  Reader(const ByteSource& src, std::uint64_t size) : src_(src), size_(size) {}
  std::uint64_t pos() const { return pos_; }
  std::uint64_t size() const { return size_; }
  // Takes any offset unchecked; one past the end shows up as a failed read or head later.
  void seek(std::uint64_t p) { pos_ = p; }

  bool read(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (pos_ >= size_) return false;
      // Refills from the current position when it lies outside the buffered range, in either
      // direction. A request larger than the buffer, such as a big payload, goes round this loop
      // once per refill.
      if (pos_ < buf_start_ || pos_ >= buf_start_ + buf_len_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf_, size_ - pos_));
        auto got = src_.read_at(pos_, std::span<char>(buf_, want));
        // Zero bytes before the known size means the file is shorter than expected; stopping here
        // also keeps the loop from spinning.
        if (!got || *got == 0) return false;
        buf_start_ = pos_;
        buf_len_ = *got;
      }
      const std::size_t off = static_cast<std::size_t>(pos_ - buf_start_);
      const std::size_t take = std::min(n, buf_len_ - off);
      std::memcpy(out, buf_ + off, take);
      out += take;
      n -= take;
      pos_ += take;
    }
    return true;
  }

  // One element header at the position inside a parent ending at `parent_end`.
  Step head(std::uint64_t parent_end, Head& h) {
    // End is reported only at exactly the parent's end. A caller therefore has to seek to the end
    // of each child before asking for the next head, or it would read content as a header.
    if (pos_ == parent_end) return Step::End;
    if (pos_ > parent_end) return Step::Invalid;
    h.start = pos_;
    std::uint8_t b[8];
    // The leading zero bits of the first byte give the ID length, and IDs have at most four bytes,
    // so a first byte below 0x10 is no ID. For example 0xA3 is a one-byte ID, and 0x1F begins one
    // of four bytes.
    if (!read(b, 1) || b[0] < 0x10) return Step::Invalid;
    const unsigned id_len = ebml_vint_length(b[0]);
    if (!read(b + 1, id_len - 1)) return Step::Invalid;
    std::uint32_t id = 0;
    // The marker bits stay in the ID, to match the constants above.
    for (unsigned i = 0; i < id_len; ++i) id = (id << 8) | b[i];
    if (pos_ >= parent_end) return Step::Invalid;
    if (!read(b, 1)) return Step::Invalid;
    const unsigned len = ebml_vint_length(b[0]);
    if (len == 0 || !read(b + 1, len - 1)) return Step::Invalid;
    const auto v = ebml_read_vint(std::span<const std::uint8_t>(b, len));
    if (!v || pos_ > parent_end) return Step::Invalid;
    h.id = id;
    h.data = pos_;
    h.unknown = v->all_ones;
    // A size with all value bits set means unknown, as a live recording may write.
    if (h.unknown) {
      h.end = parent_end;
    } else {
      // Compared with the room left rather than by adding first, so that a huge size cannot wrap
      // around and look valid.
      if (v->value > parent_end - pos_) return Step::Invalid;
      h.end = pos_ + v->value;
    }
    return Step::Element;
  }

  // Reads a big-endian integer of zero to eight bytes: 0F 42 40 gives 1000000, and an empty
  // element gives 0. The position ends up wherever the read stopped, so callers seek to the
  // element's end afterwards.
  std::optional<std::uint64_t> uint(const Head& h) {
    if (h.unknown || h.size() > 8) return std::nullopt;
    std::uint8_t b[8];
    pos_ = h.data;
    if (!read(b, static_cast<std::size_t>(h.size()))) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint64_t i = 0; i < h.size(); ++i) v = (v << 8) | b[i];
    return v;
  }

  // A string element; a longer one than 4,096 bytes reads as empty.
  std::optional<std::string> string(const Head& h) {
    if (h.unknown) return std::nullopt;
    // Leaves the position past the element even when an over-long string is skipped without
    // reading it.
    pos_ = h.end;
    if (h.size() > kMaxString) return std::string();
    std::string s(static_cast<std::size_t>(h.size()), '\0');
    pos_ = h.data;
    if (!read(reinterpret_cast<std::uint8_t*>(s.data()), s.size())) return std::nullopt;
    // Bytes that are not UTF-8 are repaired rather than refused, and the zero bytes that may pad a
    // string are then cut off.
    s = utf8_lossy(s);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }

  bool bytes(const Head& h, std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(h.size()));
    pos_ = h.data;
    return read(out.data(), out.size());
  }

 private:
  const ByteSource& src_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  char buf_[8192];
  std::uint64_t buf_start_ = 0;
  std::size_t buf_len_ = 0;
};

// What the readers need from the start of the file. `cues_offset` and `data_start` are absolute
// file offsets, `cues_offset` counts only while `cues_known` is set, and `timestamp_scale` is in
// nanoseconds per tick.
struct SegmentHeader {
  bool cues_known = false;
  std::uint64_t cues_offset = 0;
  std::vector<EmbeddedSubtitleTrack> tracks;
  std::uint64_t data_start = 0;
  std::uint64_t end = 0;
  std::uint64_t timestamp_scale = 1000000;
};

// The content encodings of a track: true when they are the one zlib form read here.
bool usable_encoding(Reader& r, const Head& encodings, bool& file_invalid) {
  Head enc;
  // One encoding must fill the whole parent, from its first byte to its last. A second encoding,
  // or any other element beside it, makes the track unusable.
  if (r.head(encodings.end, enc) != Step::Element || enc.id != kContentEncoding || enc.unknown ||
      enc.end != encodings.end || enc.start != encodings.data)
    return false;
  // The values that hold when the elements are absent; an encoding that leaves all three out can
  // therefore pass the test at the end.
  std::uint64_t order = 0, scope = 1, type = 0;
  int compressions = 0;
  bool ok = true;
  Head c;
  r.seek(enc.data);
  for (;;) {
    const Step s = r.head(enc.end, c);
    if (s == Step::End) break;
    if (s == Step::Invalid || c.unknown) return false;
    if (c.id == kContentEncodingOrder || c.id == kContentEncodingScope ||
        c.id == kContentEncodingType) {
      const auto v = r.uint(c);
      if (!v) {
        // An integer longer than eight bytes condemns the whole file. Other faults found here only
        // make this track unsupported, and its siblings stay usable.
        file_invalid = c.size() > 8;
        return false;
      }
      (c.id == kContentEncodingOrder ? order : c.id == kContentEncodingScope ? scope : type) = *v;
    } else if (c.id == kContentCompression) {
      ++compressions;
      Head k;
      r.seek(c.data);
      for (;;) {
        const Step ks = r.head(c.end, k);
        if (ks == Step::End) break;
        if (ks == Step::Invalid || k.unknown) return false;
        if (k.id == kContentCompAlgo) {
          const auto v = r.uint(k);
          if (!v) {
            file_invalid = k.size() > 8;
            return false;
          }
          // Algorithm 0 is zlib. A compression element without an algorithm counts as zlib too,
          // since `ok` is left alone.
          if (*v != 0) ok = false;
        } else if (k.id == kContentCompSettings) {
          ok = false;
        }
        r.seek(k.end);
      }
    } else if (c.id == kContentEncryption) {
      ok = false;
    }
    r.seek(c.end);
  }
  // Exactly one compression element is needed: with none there is no sign of how to unpack, and
  // with two the result would depend on an order not handled here.
  return ok && order == 0 && scope == 1 && type == 0 && compressions == 1;
}

Result<void> read_track_entry(Reader& r, const Head& entry, SegmentHeader& out) {
  std::uint64_t type = 0, number = 0, forced = 0;
  std::string codec, name, language, bcp47;
  int encodings = 0;
  bool encoding_ok = true;
  Head c;
  r.seek(entry.data);
  for (;;) {
    const Step s = r.head(entry.end, c);
    if (s == Step::End) break;
    // Unlike a bad content encoding, a broken child here fails the whole header.
    if (s == Step::Invalid || c.unknown) return fail(invalid());
    switch (c.id) {
      case kTrackType:
      case kTrackNumber:
      case kFlagForced: {
        const auto v = r.uint(c);
        if (!v) return fail(invalid());
        (c.id == kTrackType ? type : c.id == kTrackNumber ? number : forced) = *v;
        break;
      }
      case kCodecId:
      case kName:
      case kLanguage:
      case kLanguageBcp47: {
        auto v = r.string(c);
        if (!v) return fail(invalid());
        (c.id == kCodecId ? codec : c.id == kName ? name : c.id == kLanguage ? language : bcp47) =
            std::move(*v);
        break;
      }
      case kContentEncodings: {
        ++encodings;
        bool file_invalid = false;
        r.seek(c.data);
        if (!usable_encoding(r, c, file_invalid)) encoding_ok = false;
        if (file_invalid) return fail(invalid());
        break;
      }
      default: break;
    }
    r.seek(c.end);
  }
  // Type 17 is a subtitle track. Video, audio and unnumbered entries are passed over as a success,
  // so that they don't stop the listing.
  if (type != 17 || number == 0) return {};
  if (out.tracks.size() >= kMaxSubtitleTracks) return fail(invalid());
  EmbeddedSubtitleTrack t;
  t.id = std::to_string(number);
  t.number = number;
  t.name = std::move(name);
  // The BCP 47 tag wins over the older language element when both are present.
  t.language = bcp47.empty() ? std::move(language) : std::move(bcp47);
  t.codec_class = subtitle_codec_class(codec);
  t.codec = std::move(codec);
  t.forced = forced != 0;
  t.compressed = encodings > 0;
  // An unsupported track is still listed, so that the caller can show it; load_from refuses to
  // read it.
  t.supported = t.codec_class != SubtitleCodec::Unsupported && (encodings == 0 || (encodings == 1 && encoding_ok));
  out.tracks.push_back(std::move(t));
  return {};
}

// Looks for the position of the index alone. Damage here is no error: the function just returns,
// and without an index the track is read by linear_scan.
void read_seek_head(Reader& r, const Head& sh, SegmentHeader& out) {
  Head seek;
  r.seek(sh.data);
  while (r.head(sh.end, seek) == Step::Element) {
    if (seek.unknown) return;
    if (seek.id == kSeek) {
      std::optional<std::uint64_t> id, position;
      Head c;
      r.seek(seek.data);
      for (;;) {
        const Step s = r.head(seek.end, c);
        if (s == Step::End) break;
        if (s == Step::Invalid || c.unknown) return;
        if (c.id == kSeekId || c.id == kSeekPosition) {
          const auto v = r.uint(c);
          if (!v) return;
          (c.id == kSeekId ? id : position) = *v;
        }
        r.seek(c.end);
      }
      // The stored ID was read as a plain integer with its marker bits, so it compares directly
      // with kCues. A missing ID equals nothing.
      if (id == kCues) {
        // Seek positions count from the start of the segment's data, not of the file: with data
        // starting at 52, position 1000 becomes offset 1052. A position outside the segment is
        // ignored.
        out.cues_known = position && *position < out.end - out.data_start;
        if (out.cues_known) out.cues_offset = out.data_start + *position;
        return;
      }
    }
    r.seek(seek.end);
  }
}

Result<SegmentHeader> read_mkv_header(Reader& r) {
  r.seek(0);
  Head h;
  // Passes over whatever precedes the segment, such as the EBML header. The count bounds the work
  // on a file made of countless tiny elements.
  for (int skipped = 0;; ++skipped) {
    if (skipped >= kMaxSkippedBeforeSegment) return fail(invalid());
    if (r.head(r.size(), h) != Step::Element) return fail(invalid());
    if (h.id == kSegment) break;
    if (h.unknown) return fail(invalid());
    r.seek(h.end);
  }
  SegmentHeader out;
  out.data_start = h.data;
  out.end = h.end;
  bool info = false, tracks = false;
  r.seek(out.data_start);
  // Stops as soon as both Info and Tracks are read, which spares walking over the media data. An
  // index further on is then known only if a SeekHead before that point gave its place.
  for (int children = 0; children < kMaxHeaderChildren && !(info && tracks); ++children) {
    Head c;
    const Step s = r.head(out.end, c);
    if (s == Step::End) break;
    if (s == Step::Invalid) return fail(invalid());
    // Nothing after a child of unknown size can be found by skipping, so the walk ends here. That
    // is a failure only if Tracks has not been seen yet.
    if (c.unknown) break;
    if (c.id == kSeekHead && c.size() <= kMaxSeekHead) {
      read_seek_head(r, c, out);
    } else if (c.id == kInfo) {
      if (c.size() > kMaxInfo) return fail(invalid());
      Head e;
      r.seek(c.data);
      for (;;) {
        const Step es = r.head(c.end, e);
        if (es == Step::End) break;
        if (es == Step::Invalid || e.unknown) return fail(invalid());
        if (e.id == kTimestampScale) {
          const auto v = r.uint(e);
          if (!v) return fail(invalid());
          // Zero would collapse every time to 0, so the scale is held between 1 ns and 1 s per
          // tick.
          out.timestamp_scale = std::clamp<std::uint64_t>(*v, 1, 1000000000);
        }
        r.seek(e.end);
      }
      info = true;
    } else if (c.id == kTracks) {
      if (c.size() > kMaxTracks) return fail(invalid());
      Head e;
      r.seek(c.data);
      for (;;) {
        const Step es = r.head(c.end, e);
        if (es == Step::End) break;
        if (es == Step::Invalid || e.unknown) return fail(invalid());
        if (e.id == kTrackEntry) TW_TRY(read_track_entry(r, e, out));
        r.seek(e.end);
      }
      tracks = true;
    } else if (c.id == kCues) {
      // The start of the header is kept, not of the data, because indexed_read parses the header
      // again to check it.
      out.cues_offset = c.start;
      out.cues_known = true;
    }
    r.seek(c.end);
  }
  // Info may be missing, in which case the default of 1,000,000 ns, or 1 ms per tick, stays in
  // force.
  if (!tracks) return fail(invalid());
  return out;
}

// --- blocks --------------------------------------------------------------------------------------

struct Block {
  // The payload after the block header, still compressed if the track is. `relative` is in ticks
  // from the cluster's time and can be negative; `duration` is in ticks and filled only by
  // read_block_group.
  std::vector<std::uint8_t> data;
  std::int16_t relative = 0;
  std::optional<std::uint64_t> duration;
};

// Other is not an error: the block belongs to another track, or the group was left because of a
// cancel.
enum class BlockStep { Wanted, Other, Invalid };

BlockStep read_block(Reader& r, const Head& h, std::uint64_t track, std::size_t limit, Block& out) {
  if (h.unknown) return BlockStep::Invalid;
  r.seek(h.data);
  std::uint8_t b[8];
  if (h.size() < 1 || !r.read(b, 1)) return BlockStep::Invalid;
  const unsigned len = ebml_vint_length(b[0]);
  if (len == 0 || len > h.size() || !r.read(b + 1, len - 1)) return BlockStep::Invalid;
  const auto number = ebml_read_vint(std::span<const std::uint8_t>(b, len));
  if (!number) return BlockStep::Invalid;
  // Decided before the payload is read, so blocks of video and audio cost only their first bytes.
  if (number->value != track) return BlockStep::Other;
  std::uint8_t t[3];
  if (h.end - r.pos() < 3 || !r.read(t, 3)) return BlockStep::Invalid;
  // These two flag bits mean lacing, several frames packed in one block. Such a block is refused,
  // since its payload could not be taken as one subtitle.
  if (t[2] & 0x06) return BlockStep::Invalid;
  // The offset is big-endian and signed: FF F6 gives -10 ticks.
  out.relative = static_cast<std::int16_t>((std::uint16_t{t[0]} << 8) | t[1]);
  const std::uint64_t n = h.end - r.pos();
  // Checked before the resize, so a block that claims a huge size does not make us allocate it.
  if (n > limit) return BlockStep::Invalid;
  out.data.resize(static_cast<std::size_t>(n));
  if (!r.read(out.data.data(), out.data.size())) return BlockStep::Invalid;
  return BlockStep::Wanted;
}

// The last Block of the wanted track in a BlockGroup, with the group's duration.
BlockStep read_block_group(Reader& r, const Head& g, std::uint64_t track, std::size_t limit,
                           const CancelToken& cancel, Block& out) {
  std::optional<std::uint64_t> duration;
  bool found = false;
  Head c;
  r.seek(g.data);
  for (;;) {
    // A cancel comes back as Other, so callers must look at the token themselves before they trust
    // that answer.
    if (cancel.cancelled()) return BlockStep::Other;
    const Step s = r.head(g.end, c);
    if (s == Step::End) break;
    if (s == Step::Invalid || c.unknown) return BlockStep::Invalid;
    if (c.id == kBlockDuration) {
      duration = r.uint(c);
      if (!duration) return BlockStep::Invalid;
    } else if (c.id == kBlock) {
      Block b;
      const BlockStep bs = read_block(r, c, track, limit, b);
      if (bs == BlockStep::Invalid) return bs;
      if (bs == BlockStep::Wanted) {
        out = std::move(b);
        found = true;
      }
    }
    r.seek(c.end);
  }
  if (!found) return BlockStep::Other;
  // Set only now because the duration may stand before or after the block within the group, and
  // moving a block into `out` replaces the whole struct.
  out.duration = duration;
  return BlockStep::Wanted;
}

Result<std::vector<std::uint8_t>> inflate_payload(const std::vector<std::uint8_t>& in,
                                                  std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) return fail(invalid());
  // The buffer starts at four times the input, but at least 4,096 bytes, and doubles as needed up
  // to `limit` + 1. The extra byte tells a payload of exactly `limit` bytes, which is fine, from a
  // longer one: for text, 262,144 bytes pass and the 262,145th is refused.
  std::vector<std::uint8_t> out(std::min<std::size_t>(limit + 1, std::max<std::size_t>(in.size() * 4, 4096)));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::size_t have = 0;
  int rc = Z_OK;
  for (;;) {
    if (have == out.size()) {
      // The buffer is full at its largest size, so the payload is over the limit however much
      // input remains.
      if (out.size() >= limit + 1) break;
      out.resize(std::min(limit + 1, out.size() * 2));
    }
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    have = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) {
      inflateEnd(&z);
      return fail(invalid());
    }
    // All input is used and there was room for more output, yet the end mark has not come.
    if (z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return fail(invalid());  // the stream ends early
    }
  }
  inflateEnd(&z);
  if (have > limit) return fail(too_large());
  out.resize(have);
  return out;
}

std::size_t block_limit(SubtitleCodec c) {
  return c == SubtitleCodec::Pgs ? kPgsBlockLimit : kTextBlockLimit;
}

// Accepts one leading plus and decimal digits: "+7" and "007" both give 7. "++7", "-7", "7x", "0",
// an empty string and a number too large for 64 bits give none.
std::optional<std::uint64_t> parse_track_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.front() == '+' || s.front() == '-' || v == 0)
    return std::nullopt;
  return v;
}

struct Collector {
  SubtitleTrackReader reader;
  std::uint64_t track = 0;
};

// Copies the settings but none of the collected cues or counts. An indexed read that gives up
// halfway thus leaves nothing behind that the scan would add a second time.
SubtitleTrackReader fresh_reader(const SubtitleTrackReader& like) {
  SubtitleTrackReader r;
  r.window = like.window;
  r.tick_seconds = like.tick_seconds;
  r.compressed = like.compressed;
  r.codec = like.codec;
  r.recogniser = like.recogniser;
  r.pgs.window = like.window;
  return r;
}

// One block named by the index. `cluster` is an absolute file offset, `relative` counts from the
// first data byte of that cluster, and `time` and `duration` are in ticks.
struct IndexEntry {
  bool has_duration = false;
  std::uint64_t duration = 0;
  std::uint64_t time = 0;
  std::uint64_t cluster = 0;
  std::uint64_t relative = 0;
};

// The indexed read: cues, an empty list when cancelled, the too-large refusal, or none (fall back).
std::optional<Result<SubtitleCues>> indexed_read(Reader& r, const SegmentHeader& seg,
                                                 SubtitleTrackReader& reader, std::uint64_t track,
                                                 const CancelToken& cancel) {
  r.seek(seg.cues_offset);
  Head cues;
  // The offset may come from a SeekHead, so what lies there is checked to be an index before it is
  // used.
  if (r.head(seg.end, cues) != Step::Element || cues.id != kCues || cues.unknown ||
      cues.size() > kMaxCues)
    return std::nullopt;
  std::vector<IndexEntry> entries;
  Head point;
  r.seek(cues.data);
  for (;;) {
    if (cancel.cancelled()) return Result<SubtitleCues>(SubtitleCues{});
    const Step s = r.head(cues.end, point);
    if (s == Step::End) break;
    if (s == Step::Invalid || point.unknown) return std::nullopt;
    if (point.id == kCuePoint) {
      std::optional<std::uint64_t> time;
      // The time of a point may follow its positions, so entries go in with time 0 and those from
      // this index on are filled in once the point is read.
      const std::size_t before = entries.size();
      Head c;
      r.seek(point.data);
      for (;;) {
        const Step cs = r.head(point.end, c);
        if (cs == Step::End) break;
        if (cs == Step::Invalid || c.unknown) return std::nullopt;
        if (c.id == kCueTime) {
          time = r.uint(c);
          if (!time) return std::nullopt;
        } else if (c.id == kCueTrackPositions) {
          std::optional<std::uint64_t> t, cluster, relative, duration;
          Head p;
          r.seek(c.data);
          for (;;) {
            const Step ps = r.head(c.end, p);
            if (ps == Step::End) break;
            if (ps == Step::Invalid || p.unknown) return std::nullopt;
            std::optional<std::uint64_t>* slot = p.id == kCueTrack             ? &t
                                                 : p.id == kCueClusterPosition ? &cluster
                                                 : p.id == kCueRelativePosition ? &relative
                                                 : p.id == kCueDuration         ? &duration
                                                                                : nullptr;
            if (slot) {
              *slot = r.uint(p);
              if (!*slot) return std::nullopt;
            }
            r.seek(p.end);
          }
          // A missing track number matches nothing. For the wanted track an entry without a
          // cluster or relative position spoils the whole index, as dropping it alone would
          // silently lose a cue.
          if (t == track) {
            if (!cluster || !relative || *cluster >= seg.end - seg.data_start ||
                entries.size() >= kMaxIndexEntries)
              return std::nullopt;
            entries.push_back({duration.has_value(), duration.value_or(0), 0,
                               seg.data_start + *cluster, *relative});
          }
        }
        r.seek(c.end);
      }
      if (entries.size() > before) {
        if (!time) return std::nullopt;
        for (std::size_t i = before; i < entries.size(); ++i) entries[i].time = *time;
      }
    }
    r.seek(point.end);
  }
  // Puts entries in file order, which brings those for the same block together so that one
  // remains. The sort is stable, so the one that came first in the index is kept.
  std::stable_sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return std::tie(a.cluster, a.relative) < std::tie(b.cluster, b.relative);
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const IndexEntry& a, const IndexEntry& b) {
                              return a.cluster == b.cluster && a.relative == b.relative;
                            }),
                entries.end());
  // An index without this track says nothing about whether the track has blocks, so the scan must
  // look.
  if (entries.empty()) return std::nullopt;
  std::size_t lo = 0, hi = entries.size();
  // Without a window all entries are read, still in file order.
  if (reader.window) {
    std::stable_sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
      return std::tie(a.time, a.cluster, a.relative) < std::tie(b.time, b.cluster, b.relative);
    });
    // With the entries in time order, these counts serve as indexes. If 40 of 100 entries start
    // before the window and 55 start by its end, `lo` is 16 and `hi` is 55, so entries 16 to 54
    // are read.
    std::size_t before = 0, upto = 0;
    for (const auto& e : entries) {
      const double t = double(e.time) * reader.tick_seconds;
      if (t < reader.window->start) ++before;
      if (t <= reader.window->end) ++upto;
    }
    lo = before > kEarlierIndexEntries ? before - kEarlierIndexEntries : 0;
    hi = upto;
    if (lo >= hi) return Result<SubtitleCues>(finish_subtitle_cues(reader));
  }
  const std::size_t limit = block_limit(reader.codec);
  for (std::size_t i = lo; i < hi; ++i) {
    if (cancel.cancelled()) return Result<SubtitleCues>(SubtitleCues{});
    const auto& e = entries[i];
    r.seek(e.cluster);
    Head cluster;
    // The index is checked against the file at each step. A position that leads to no cluster or
    // no block drops the index and starts the scan instead of failing.
    if (r.head(seg.end, cluster) != Step::Element || cluster.id != kCluster) return std::nullopt;
    if (e.relative >= cluster.end - cluster.data) return std::nullopt;
    r.seek(cluster.data + e.relative);
    Head bh;
    if (r.head(cluster.end, bh) != Step::Element) return std::nullopt;
    Block block;
    // Stays Invalid when the element is neither kind of block, which leads to the fallback below.
    BlockStep bs = BlockStep::Invalid;
    if (bh.id == kBlockGroup && !bh.unknown) bs = read_block_group(r, bh, track, limit, cancel, block);
    else if (bh.id == kSimpleBlock) bs = read_block(r, bh, track, limit, block);
    // Must come before the test of `bs`, since a cancel inside a group looks like a block of
    // another track and would start the scan.
    if (cancel.cancelled()) return Result<SubtitleCues>(SubtitleCues{});
    if (bs != BlockStep::Wanted) return std::nullopt;
    std::optional<std::uint64_t> duration = block.duration;
    // The group's own duration goes first, and the one in the index only fills a gap.
    if (!duration && e.has_duration) duration = e.duration;
    auto step = pgs_from_blocks(reader, double(e.time), std::move(block.data), duration);
    if (!step) {
      // Too much data would be too much for the scan as well, so this refusal is final. Other
      // failures may be the index's fault and are left to the scan.
      if (step.error().message == kSubtitleTooLargeText) return Result<SubtitleCues>(fail(step.error()));
      return std::nullopt;
    }
  }
  return Result<SubtitleCues>(finish_subtitle_cues(reader));
}

bool top_level_id(std::uint32_t id) {
  return std::find(std::begin(kTopLevelIds), std::end(kTopLevelIds), id) != std::end(kTopLevelIds);
}

// Walks the clusters in file order and decodes the wanted blocks until the segment ends or the
// window is well past. Here damage is an error, as there is nothing left to fall back on; a cancel
// gives an empty list.
Result<SubtitleCues> linear_scan(Reader& r, const SegmentHeader& seg, SubtitleTrackReader& reader,
                                 std::uint64_t track, const CancelToken& cancel) {
  const std::size_t limit = block_limit(reader.codec);
  r.seek(seg.data_start);
  for (;;) {
    if (cancel.cancelled()) return SubtitleCues{};
    Head c;
    const Step s = r.head(seg.end, c);
    if (s == Step::End) break;
    if (s == Step::Invalid) return fail(invalid());
    if (c.id != kCluster) {
      // Only a cluster may have an unknown size, because its end can be told from the next
      // top-level element.
      if (c.unknown) return fail(invalid());
      r.seek(c.end);
      continue;
    }
    std::uint64_t cluster_time = 0;
    r.seek(c.data);
    for (;;) {
      if (cancel.cancelled()) return SubtitleCues{};
      Head k;
      const Step ks = r.head(c.end, k);
      if (ks == Step::End) break;
      if (ks == Step::Invalid) return fail(invalid());
      // A cluster of unknown size formally runs to the end of the segment, so the next top-level
      // element marks its real end. Going back to that element's start lets the outer loop read
      // its header again.
      if (c.unknown && top_level_id(k.id)) {
        r.seek(k.start);
        break;
      }
      if (k.unknown) return fail(invalid());
      if (k.id == kTimestamp) {
        const auto v = r.uint(k);
        if (!v) return fail(invalid());
        // Applies to the blocks that follow it in this cluster; blocks ahead of it are counted
        // from 0.
        cluster_time = *v;
        // With a window ending at 250 s, a cluster time above 283 s ends the scan, and what was
        // gathered so far is the full answer.
        if (reader.window &&
            double(cluster_time) * reader.tick_seconds > reader.window->end + kScanPastWindow)
          return finish_subtitle_cues(reader);
      } else if (k.id == kBlockGroup || k.id == kSimpleBlock) {
        Block block;
        const BlockStep bs = k.id == kBlockGroup
                                 ? read_block_group(r, k, track, limit, cancel, block)
                                 : read_block(r, k, track, limit, block);
        if (bs == BlockStep::Invalid) return fail(invalid());
        if (bs == BlockStep::Wanted) {
          // Still in ticks, and below zero if a negative offset outweighs the cluster time;
          // pgs_from_blocks raises that to 0.
          const double time = double(cluster_time) + double(block.relative);
          TW_TRY(pgs_from_blocks(reader, time, std::move(block.data),
                                 k.id == kBlockGroup ? block.duration : std::nullopt));
        }
      }
      r.seek(k.end);
    }
    // After a cluster of unknown size the position is already at the next element. Its `end` is
    // the segment's end, so seeking there would skip all later clusters.
    if (!c.unknown) r.seek(c.end);
  }
  if (cancel.cancelled()) return SubtitleCues{};
  return finish_subtitle_cues(reader);
}

// The shared path behind the file and memory entry points: header, track, window, then the index
// or the scan.
Result<SubtitleCues> load_from(Reader& r, std::uint64_t number, std::optional<double> position,
                               const BitmapRecogniser* recogniser, bool whole_track,
                               const CancelToken& cancel) {
  const SegmentHeader seg = TW_TRY(read_mkv_header(r));
  const EmbeddedSubtitleTrack* track = nullptr;
  for (const auto& t : seg.tracks)
    if (t.number == number && t.supported) {
      track = &t;
      break;
    }
  if (!track) return fail(unsupported());
  const bool pgs = track->codec_class == SubtitleCodec::Pgs;
  // Reading a whole picture track is offered only with a recogniser.
  if (whole_track && pgs && !recogniser) return fail(unsupported());
  SubtitleTrackReader reader;
  const bool usable = position && std::isfinite(*position) && *position >= 0;
  // A position that is missing, negative or not finite means no window, so the whole track is
  // kept. Pictures without a recogniser are the exception: they get a window from position 0.
  if (usable || (pgs && !recogniser)) {
    const double p = usable ? *position : 0;
    // Position 100 gives a window from 85 to 250 s, and position 5 one from 0 to 155 s.
    reader.window = SubtitleWindow{std::max(0.0, p - kWindowBefore), p + kWindowAfter};
  }
  // Nanoseconds per tick to seconds per tick: 1,000,000 gives 0.001.
  reader.tick_seconds = double(seg.timestamp_scale) / 1e9;
  reader.compressed = track->compressed;
  reader.codec = track->codec_class;
  reader.recogniser = recogniser;
  reader.pgs.window = reader.window;
  // A whole track skips the index, which need not list every block.
  if (!whole_track && seg.cues_known) {
    SubtitleTrackReader indexed = fresh_reader(reader);
    // An empty optional means the index could not be used; a result, be it cues or an error, is
    // final.
    if (auto done = indexed_read(r, seg, indexed, number, cancel)) return std::move(*done);
  }
  if (cancel.cancelled()) return SubtitleCues{};
  SubtitleTrackReader scan = fresh_reader(reader);
  return linear_scan(r, seg, scan, number, cancel);
}

Result<kinds::CheckedFile> checked_matroska(std::string_view path) {
  return kinds::check_open_format(path, {kinds::ContentKind::Video});
}

}  // namespace

SubtitleCodec subtitle_codec_class(std::string_view id) {
  if (id == "S_TEXT/UTF8" || id == "S_TEXT/ASCII" || id == "S_TEXT/WEBVTT") return SubtitleCodec::Text;
  if (id == "S_ASS" || id == "S_SSA" || id == "S_TEXT/ASS" || id == "S_TEXT/SSA")
    return SubtitleCodec::Ass;
  if (id == "S_HDMV/PGS") return SubtitleCodec::Pgs;
  return SubtitleCodec::Unsupported;
}

// Reduces an ASS event as stored in a block to plain text. Eight fields come before the text, so
// everything after the eighth comma is kept, later commas included:
// "0,0,Default,,0,0,0,,{\i1}Hi\Nyou, all" becomes "Hi", a line feed and "you, all". Fewer than
// eight commas give none, which the caller treats as an invalid subtitle.
std::optional<std::string> ass_event_text(std::string_view event) {
  std::size_t at = 0;
  for (int commas = 0; commas < 8; ++commas) {
    const auto c = event.find(',', at);
    if (c == std::string_view::npos) return std::nullopt;
    at = c + 1;
  }
  const std::string_view text = event.substr(at);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Only a brace followed by a backslash opens a style tag; other braces are text and stay. A
    // tag that is never closed is kept with all that follows, so no words are lost.
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '\\') {
      const auto close = text.find('}', i + 2);
      if (close == std::string_view::npos) {
        out.append(text.substr(i));
        break;
      }
      i = close + 1;
      continue;
    }
    out.push_back(text[i++]);
  }
  std::string done;
  done.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\\' && i + 1 < out.size() && (out[i + 1] == 'N' || out[i + 1] == 'n')) {
      done.push_back('\n');
      ++i;
    } else {
      done.push_back(out[i]);
    }
  }
  std::string spaced;
  spaced.reserve(done.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    // The hard space becomes an ordinary one.
    if (done[i] == '\\' && i + 1 < done.size() && done[i + 1] == 'h') {
      spaced.push_back(' ');
      ++i;
    } else {
      spaced.push_back(done[i]);
    }
  }
  return spaced;
}

// Takes one block of any supported codec, text as well as pictures, and adds what it yields to the
// reader. `timestamp` and `duration` are in ticks. A block outside the window or without visible
// text is a success that adds nothing.
Result<void> pgs_from_blocks(SubtitleTrackReader& reader, double timestamp,
                             std::vector<std::uint8_t> payload,
                             std::optional<std::uint64_t> duration) {
  const double start = std::max(0.0, timestamp * reader.tick_seconds);
  std::optional<double> length;
  // A duration of zero counts as none, so the end is guessed instead of giving a cue that never
  // shows.
  if (duration && *duration != 0) length = double(*duration) * reader.tick_seconds;
  // Tested before inflating, so blocks far from the window cost no decompression. With a window
  // from 200 to 350 s, starts from 80 to 350 s pass.
  if (reader.window && (start > reader.window->end ||
                        start < std::max(reader.window->start - kLookBack, 0.0)))
    return {};
  if (reader.compressed) payload = TW_TRY(inflate_payload(payload, block_limit(reader.codec)));
  if (reader.codec == SubtitleCodec::Pgs)
    return pgs_decode_display_set(reader.pgs, start, length, payload, reader.recogniser);
  std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (reader.codec == SubtitleCodec::Ass) {
    auto t = ass_event_text(text);
    if (!t) return fail(invalid());
    text = std::move(*t);
  }
  text = clean_subtitle_text(text);
  if (text.empty()) return {};
  reader.text_bytes += text.size();
  // The byte total covers all cues of this reader, measured after cleaning.
  if (reader.text_bytes > kSubtitleTextBytes || reader.cues.size() >= kSubtitleMaxCues)
    return fail(too_large());
  const double end = start + (length ? *length : kGuessedSeconds);
  // The last field marks the end as guessed, which allows finish_subtitle_cues to shorten it; an
  // end that came from the file is left alone.
  reader.cues.push_back({SubtitleCue{start, end, TextCueBody{std::move(text)}}, !length});
  return {};
}

// Empties the reader's text cues into the result, so it is called once, after the last block.
SubtitleCues finish_subtitle_cues(SubtitleTrackReader& reader) {
  if (reader.codec == SubtitleCodec::Pgs) return finish_pgs_cues(reader.pgs);
  auto& cues = reader.cues;
  // Blocks may arrive out of time order, and the trimming below needs each cue's neighbour to be
  // the next one to start. The sort is stable, so cues with equal starts stay in reading order.
  std::stable_sort(cues.begin(), cues.end(), [](const ProvisionalTextCue& a, const ProvisionalTextCue& b) {
    return std::strong_order(a.cue.start, b.cue.start) < 0;
  });
  SubtitleCues out;
  out.reserve(cues.size());
  for (std::size_t i = 0; i < cues.size(); ++i) {
    SubtitleCue c = std::move(cues[i].cue);
    // A guessed cue from 10 to 14 s followed by one at 12 s ends at 12. When both start together
    // the end stays, since cutting it would leave a cue of no length.
    if (i + 1 < cues.size() && cues[i].end_guessed && cues[i + 1].cue.start > c.start)
      c.end = std::min(c.end, cues[i + 1].cue.start);
    out.push_back(std::move(c));
  }
  cues.clear();
  return out;
}

// A failed file check fails the whole call, but a header that can't be read only fills
// `embedded_error`, so that sidecar files are still listed. Other video formats simply have no
// embedded tracks here.
Result<SubtitleSources> list_subtitle_sources(std::string_view path, bool sidecars) {
  auto checked = TW_TRY(checked_matroska(path));
  SubtitleSources out;
  if (checked.mime == "video/x-matroska") {
    FileSource src(checked.file);
    Reader r(src, checked.size);
    if (auto seg = read_mkv_header(r)) out.embedded = std::move(seg->tracks);
    else out.embedded_error = std::string(kSubtitleInvalidText);
  }
  // The file is let go before the search for sidecars, which works from the path.
  checked.file = platform::File();
  if (sidecars) out.sidecars = find_sidecar_subtitles(path);
  return out;
}

// `track` is the track number in decimal, the same form as the `id` that list_subtitle_sources
// gives out. It is parsed first, so a bad one is refused without opening the file.
Result<SubtitleCues> load_mkv_subtitles(std::string_view path, std::string_view track,
                                        std::optional<double> position,
                                        const BitmapRecogniser* recogniser, bool whole_track,
                                        const CancelToken& cancel) {
  const auto number = parse_track_number(track);
  if (!number) return fail(invalid());
  auto checked = TW_TRY(checked_matroska(path));
  if (checked.mime != "video/x-matroska") return fail(invalid());
  // The reader refers to the source and the source to the checked file, so all three must stay
  // alive until load_from returns.
  FileSource src(checked.file);
  Reader r(src, checked.size);
  return load_from(r, *number, position, recogniser, whole_track, cancel);
}

Result<std::vector<EmbeddedSubtitleTrack>> mkv_subtitle_tracks_of_bytes(std::string_view data) {
  MemorySource src(data);
  Reader r(src, data.size());
  return TW_TRY(read_mkv_header(r)).tracks;
}

// Runs without a recogniser, so a whole picture track is refused as unsupported, and the token
// passed in is a fresh one of its own.
Result<SubtitleCues> mkv_subtitle_cues_of_bytes(std::string_view data, std::uint64_t track,
                                                std::optional<double> position, bool whole_track) {
  MemorySource src(data);
  Reader r(src, data.size());
  return load_from(r, track, position, nullptr, whole_track, CancelToken());
}

}  // namespace tw::media
