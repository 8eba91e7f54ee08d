/*
 * Builds a patched Tracks element for an HDR10 HEVC track without colour, and lays it over
 * outgoing file bytes. The reading half walks EBML elements by file offset, which is also the
 * index into the head because the head starts at offset 0. The writing half builds from the inside
 * out: Colour goes into Video, Video into the track entry, the entry into Tracks, since each
 * parent's size depends on its child's length. Any irregularity gives an empty result, so the
 * caller's bytes stay as they were. Only the values taken from SEI messages are optional.
 */
#include "core/media/mkv_hdr.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "core/media/ebml.h"

namespace tw::media {

namespace {

constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kCrc32 = 0xBF;
constexpr std::uint32_t kVoid = 0xEC;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kCodecPrivate = 0x63A2;
constexpr std::uint32_t kContentEncodings = 0x6D80;
constexpr std::uint32_t kVideo = 0xE0;
constexpr std::uint32_t kColour = 0x55B0;
constexpr std::uint32_t kMasteringMetadata = 0x55D0;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint32_t kSimpleBlock = 0xA3;

// These budgets cap how many elements are read at each level, so a head full of tiny elements
// cannot make a walk long. Running out counts as not found.
constexpr int kTopLevelBudget = 16;
constexpr int kSegmentBudget = 64;
constexpr int kClusterBudget = 256;
constexpr int kBlockGroupBudget = 16;
constexpr std::size_t kMaxCodecPrivate = 65536;
constexpr std::string_view kHevcCodec = "V_MPEGH/ISO/HEVC";

using Bytes = std::span<const std::uint8_t>;
using Out = std::vector<std::uint8_t>;

// A variable-length number at `at` (an element size or a block's track number).
using Vint = EbmlVint;

// Running off the head is an ordinary outcome, as the head is often cut from a longer file. The
// check also keeps subspan from being given an offset past its end, which would be undefined.
std::optional<Vint> read_vint(Bytes head, std::uint64_t at) {
  if (at >= head.size()) return std::nullopt;
  return ebml_read_vint(head.subspan(at));
}

// The element whose header starts at `at`, inside a range that ends at `limit`.
std::optional<EbmlElement> read_element(Bytes head, std::uint64_t at, std::uint64_t limit) {
  // A first byte below 0x10 would mean an ID longer than four bytes, which does not fit the 32-bit
  // id. Leading zeros give the length: 0x1F has three, so four bytes; 0xAE has none, so one.
  if (at >= head.size() || head[at] < 0x10) return std::nullopt;
  const unsigned id_length = static_cast<unsigned>(std::countl_zero(head[at])) + 1;
  if (head.size() - at < id_length) return std::nullopt;
  std::uint32_t id = 0;
  // The length marker bits stay in the id, which is why the constants above can be compared and
  // written as they are.
  for (unsigned i = 0; i < id_length; ++i) id = (id << 8) | head[at + i];
  const auto size = read_vint(head, at + id_length);
  if (!size) return std::nullopt;
  EbmlElement e{at, at + id_length + size->length, 0, id};
  // This has to come before the size test below, where limit - e.data would wrap around if the
  // data began past the limit.
  if (e.data > limit) return std::nullopt;
  if (size->all_ones) {
    // An all-ones size means unknown length. It is accepted for a Segment or Cluster alone, which
    // then runs to the end of its parent; elsewhere the next sibling could not be located.
    if (id != kSegment && id != kCluster) return std::nullopt;
    e.end = limit;
  } else {
    // Compared by subtraction because e.data + size->value could overflow for a huge declared
    // size. The end may still lie beyond the head, so code that copies data checks that itself.
    if (size->value > limit - e.data) return std::nullopt;
    e.end = e.data + size->value;
  }
  return e;
}

// The first child with `id` whose data lies within the head.
std::optional<Bytes> find_child(Bytes head, const std::vector<EbmlElement>& children,
                                std::uint32_t id) {
  for (const auto& c : children) {
    if (c.id != id) continue;
    // A first match that is cut off by the head ends the search; a later duplicate is not tried in
    // its place.
    if (c.end > head.size()) return std::nullopt;
    return head.subspan(c.data, c.end - c.data);
  }
  return std::nullopt;
}

// The pointer leads into `children` and holds only while that vector keeps its buffer. Unlike
// find_child, this does not need the element's data to be in the head, so it suits tests for mere
// presence.
const EbmlElement* child_element(const std::vector<EbmlElement>& children, std::uint32_t id) {
  for (const auto& c : children)
    if (c.id == id) return &c;
  return nullptr;
}

void put_id(Out& out, std::uint32_t id) {
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto b = static_cast<std::uint8_t>(id >> shift);
    // Leading zero bytes are dropped but later ones kept, so 0x55B0 becomes 55 B0 and 0xAE a
    // single byte.
    if (b != 0 || started) {
      out.push_back(b);
      started = true;
    }
  }
}

// A size in `n` bytes with its length marker.
void put_size(Out& out, std::uint64_t size, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    auto b = static_cast<std::uint8_t>(size >> (8 * (n - 1 - i)));
    // The marker's position tells a reader the length. Size 127 in two bytes is 00 7F, and with
    // the marker 0x40 it becomes 40 7F. The size must not exceed size_capacity(n), or the marker
    // would be mixed with value bits.
    if (i == 0) b |= static_cast<std::uint8_t>(0x80u >> (n - 1));
    out.push_back(b);
  }
}

// The byte count an n-byte size may carry: its value bits may not be all ones.
std::uint64_t size_capacity(unsigned n) { return (std::uint64_t{1} << (7 * n)) - 2; }

void put_uint1(Out& out, std::uint32_t id, std::uint8_t value) {
  put_id(out, id);
  // 0x81 is a one-byte size field holding 1; 0x82 and 0x84 in the next two writers hold 2 and 4 in
  // the same way.
  out.push_back(0x81);
  out.push_back(value);
}

void put_uint2(Out& out, std::uint32_t id, std::uint16_t value) {
  put_id(out, id);
  out.push_back(0x82);
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put_float(Out& out, std::uint32_t id, float value) {
  put_id(out, id);
  out.push_back(0x84);
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// The element `id` with the children of `children` copied from the head (a CRC-32 turned into a
// zero-filled Void of its length, since the checksum would no longer hold), `replaced` giving
// way to `replacement`, and `append` after the last child.
std::optional<Out> rebuild_master(Bytes head, std::uint32_t id,
                                  const std::vector<EbmlElement>& children,
                                  const EbmlElement* replaced, Bytes replacement, Bytes append) {
  Out payload;
  for (const auto& c : children) {
    // Siblings never share a start offset, so the start identifies the child to be replaced.
    if (replaced && c.start == replaced->start) {
      payload.insert(payload.end(), replacement.begin(), replacement.end());
    } else if (c.id == kCrc32) {
      // An element has at least two bytes, one of ID and one of size, which is also the smallest
      // Void, so a Void of the same total length can be formed.
      auto header = ebml_void_header(c.end - c.start);
      if (!header) return std::nullopt;
      payload.insert(payload.end(), header->begin(), header->end());
      payload.resize(payload.size() + (c.end - c.start - header->size()), 0);
    } else {
      // Copied children must be wholly in the head. A replaced one is exempt here, as its old
      // bytes are not read.
      if (c.end > head.size()) return std::nullopt;
      payload.insert(payload.end(), head.begin() + static_cast<std::ptrdiff_t>(c.start),
                     head.begin() + static_cast<std::ptrdiff_t>(c.end));
    }
  }
  payload.insert(payload.end(), append.begin(), append.end());
  return ebml_write_master(id, payload);
}

bool equals(Bytes data, std::string_view text) {
  return data.size() == text.size() && std::memcmp(data.data(), text.data(), text.size()) == 0;
}

// The first unlaced frame of `track` in a block of a cluster whose data is `data`..`end`,
// cut at the head's end.
std::optional<Bytes> first_frame_of_track(Bytes head, std::uint64_t data, std::uint64_t end,
                                          std::uint64_t track) {
  // A block's frame, or nothing for another track or a laced block.
  auto frame_of = [&](const EbmlElement& block) -> std::optional<Bytes> {
    // A block starts with the track number, two bytes of time and one flags byte. With a one-byte
    // number the flags are at data + 3 - 1 + 1 - 0, that is three bytes in, and the frame follows
    // at data + 4.
    const auto number = read_vint(head, block.data);
    if (!number || block.data + number->length + 3 > block.end) return std::nullopt;
    const std::uint64_t flags_at = block.data + number->length + 2;
    if (flags_at >= head.size()) return std::nullopt;
    // Bits 0x06 of the flags select lacing. A laced block holds several frames behind a size
    // table, so its data cannot be taken as one frame.
    if (number->value != track || (head[flags_at] & 0x06) != 0) return std::nullopt;
    // Both bounds are past flags_at after the checks above, so the length cannot wrap. The frame
    // may come out empty or truncated.
    const std::uint64_t cut = std::min<std::uint64_t>(block.end, head.size());
    return head.subspan(flags_at + 1, cut - flags_at - 1);
  };
  std::uint64_t at = data;
  for (int n = 0; n < kClusterBudget && at < end; ++n) {
    const auto e = read_element(head, at, end);
    // An unreadable element ends the search, because without its size the next one has no known
    // position. A block that merely does not suit is skipped instead.
    if (!e) return std::nullopt;
    if (e->id == kSimpleBlock) {
      if (auto f = frame_of(*e)) return f;
    } else if (e->id == kBlockGroup) {
      std::uint64_t inner = e->data;
      for (int k = 0; k < kBlockGroupBudget && inner < e->end; ++k) {
        const auto b = read_element(head, inner, e->end);
        if (!b) return std::nullopt;
        if (b->id == kBlock)
          if (auto f = frame_of(*b)) return f;
        inner = b->end;
      }
    }
    at = e->end;
  }
  return std::nullopt;
}

// A track entry that qualifies: an unencoded HDR10 HEVC video track without colour.
struct HevcTrack {
  const EbmlElement* entry = nullptr;
  std::vector<EbmlElement> entry_children;
  // Points into entry_children. Moving a HevcTrack keeps that buffer and the pointer valid; a copy
  // would still point into the source's vector. Likewise `entry` needs the caller's vector, and
  // codec_private the head, to outlive this.
  const EbmlElement* video = nullptr;
  std::vector<EbmlElement> video_children;
  Bytes codec_private;
  unsigned full_range = 0;
  std::uint64_t number = 0;
};

std::optional<HevcTrack> qualifying_track(Bytes head, const EbmlElement& entry) {
  HevcTrack t;
  t.entry = &entry;
  auto children = ebml_children(head, entry.data, entry.end);
  if (!children) return std::nullopt;
  t.entry_children = std::move(*children);
  const auto& c = t.entry_children;
  const auto type = find_child(head, c, kTrackType);
  // Track type 1 is video. The tests run before any rebuilding, and failing one rejects this entry
  // alone, so the caller goes on to the next.
  if (!type || type->size() != 1 || (*type)[0] != 1) return std::nullopt;
  const auto codec = find_child(head, c, kCodecId);
  if (!codec || !equals(*codec, kHevcCodec)) return std::nullopt;
  // Presence is enough to reject: with content encodings the stored frames may be compressed or
  // encrypted and could not be parsed as HEVC.
  if (child_element(c, kContentEncodings)) return std::nullopt;
  t.video = child_element(c, kVideo);
  if (!t.video) return std::nullopt;
  auto video_children = ebml_children(head, t.video->data, t.video->end);
  if (!video_children || child_element(*video_children, kColour)) return std::nullopt;
  t.video_children = std::move(*video_children);
  const auto priv = find_child(head, c, kCodecPrivate);
  if (!priv || priv->size() > kMaxCodecPrivate) return std::nullopt;
  const auto range = hvcc_hdr10_range(*priv);
  if (!range) return std::nullopt;
  t.codec_private = *priv;
  t.full_range = *range;
  const auto number = find_child(head, c, kTrackNumber);
  // At most eight bytes fit the 64-bit number, read big-endian below. It is later compared with
  // the number in each block.
  if (!number || number->empty() || number->size() > 8) return std::nullopt;
  for (auto b : *number) t.number = (t.number << 8) | b;
  return t;
}

}  // namespace

std::optional<std::vector<EbmlElement>> ebml_children(Bytes head, std::uint64_t data,
                                                      std::uint64_t end) {
  std::vector<EbmlElement> out;
  std::uint64_t at = data;
  // The children must fill the range exactly: a stray byte or a header cut off by the head fails
  // the whole list. An empty range gives an empty list.
  while (at < end) {
    const auto e = read_element(head, at, end);
    if (!e) return std::nullopt;
    out.push_back(*e);
    at = e->end;
  }
  return out;
}

std::optional<Out> ebml_write_master(std::uint32_t id, Bytes payload) {
  unsigned n = 1;
  while (n <= 8 && payload.size() > size_capacity(n)) ++n;
  if (n > 8) return std::nullopt;
  Out out;
  put_id(out, id);
  put_size(out, payload.size(), n);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Out> ebml_void_header(std::uint64_t total) {
  for (unsigned n = 1; n <= 8; ++n) {
    // Tested before the subtraction, which would wrap otherwise. Total 128 leaves 126 for a
    // one-byte size and fits; total 129 leaves 127, which is reserved, so two size bytes with
    // payload 126 are used.
    if (total < 1 + n) return std::nullopt;
    const std::uint64_t payload = total - 1 - n;
    if (payload <= size_capacity(n)) {
      Out out{static_cast<std::uint8_t>(kVoid)};
      put_size(out, payload, n);
      return out;
    }
  }
  return std::nullopt;
}

Out mkv_colour_element(unsigned full_range, const HdrSeiInfo& sei) {
  Out payload;
  // These values are fixed because qualifying_track lets only HDR10 tracks through; the range is
  // the one that varies.
  put_uint1(payload, 0x55B1, 9);
  put_uint1(payload, 0x55B2, 10);
  put_uint1(payload, 0x55B9, full_range ? 2 : 1);
  put_uint1(payload, 0x55BA, 16);
  put_uint1(payload, 0x55BB, 9);
  if (sei.light_level_present) {
    put_uint2(payload, 0x55BC, sei.max_cll);
    put_uint2(payload, 0x55BD, sei.max_fall);
  }
  if (sei.mastering_present) {
    Out m;
    const float values[10] = {sei.red_x,         sei.red_y,        sei.green_x, sei.green_y,
                              sei.blue_x,        sei.blue_y,       sei.white_x, sei.white_y,
                              sei.max_luminance, sei.min_luminance};
    // The IDs run from 0x55D1 to 0x55DA, so the array's order decides which value lands under
    // which ID. Reordering it would mislabel the values.
    for (std::uint32_t i = 0; i < 10; ++i) put_float(m, 0x55D1 + i, values[i]);
    auto element = ebml_write_master(kMasteringMetadata, m);
    payload.insert(payload.end(), element->begin(), element->end());
  }
  // Cannot be empty: with everything present the payload is 20 + 10 + 73 = 103 bytes, which still
  // fits a one-byte size.
  return *ebml_write_master(kColour, payload);
}

std::optional<MkvHeaderPatch> mkv_find_hevc_track(Bytes head, std::uint64_t file_size) {
  if (head.size() > file_size) return std::nullopt;
  // The first Segment among the first top-level elements.
  std::optional<EbmlElement> segment;
  std::uint64_t at = 0;
  for (int n = 0; n < kTopLevelBudget && at < file_size; ++n) {
    const auto e = read_element(head, at, file_size);
    if (!e) return std::nullopt;
    if (e->id == kSegment) {
      segment = e;
      break;
    }
    at = e->end;
  }
  if (!segment) return std::nullopt;

  // Tracks, before any checksum or cluster, and the Void right behind it.
  int budget = kSegmentBudget;
  // The budget is shared by the search for Tracks, the Void and the search for a Cluster, so at
  // most 64 Segment children are read in total.
  std::optional<EbmlElement> tracks;
  at = segment->data;
  while (!tracks) {
    if (budget-- <= 0 || at >= segment->end) return std::nullopt;
    const auto e = read_element(head, at, segment->end);
    // A checksum at this level would cover the bytes about to change, and it lies outside the
    // patched area, so it could not be turned into a Void.
    if (!e || e->id == kCrc32 || e->id == kCluster) return std::nullopt;
    if (e->id == kTracks) tracks = e;
    at = e->end;
  }
  if (budget-- <= 0 || at >= segment->end) return std::nullopt;
  // `at` is the end of Tracks here, so the Void must follow immediately. Its bytes are the room
  // into which Tracks grows.
  const auto void_after = read_element(head, at, segment->end);
  if (!void_after || void_after->id != kVoid) return std::nullopt;
  const std::uint64_t area_end = void_after->end;

  // The first Cluster, for the SEI of the track's first frame; not finding one only means no
  // SEI values.
  std::optional<EbmlElement> cluster;
  at = void_after->end;
  while (budget-- > 0 && at < segment->end) {
    const auto e = read_element(head, at, segment->end);
    if (!e) break;
    if (e->id == kCluster) {
      cluster = e;
      break;
    }
    at = e->end;
  }

  const auto entries = ebml_children(head, tracks->data, tracks->end);
  if (!entries) return std::nullopt;
  std::optional<HevcTrack> track;
  // The first qualifying entry wins. `entries` must stay alive and unchanged from here on, as
  // track->entry points into it.
  for (const auto& e : *entries) {
    if (e.id != kTrackEntry) continue;
    track = qualifying_track(head, e);
    if (track) break;
  }
  if (!track) return std::nullopt;

  HdrSeiInfo sei;
  if (cluster) {
    // The low two bits of byte 21 hold the NAL length size minus one, so 3 means four-byte
    // lengths. The record is one that hvcc_hdr10_range has accepted.
    const unsigned length_size = (track->codec_private[21] & 3u) + 1;
    if (auto frame = first_frame_of_track(head, cluster->data, cluster->end, track->number))
      sei = hevc_hdr_sei(*frame, length_size);
  }
  const Out colour = mkv_colour_element(track->full_range, sei);
  const auto video = rebuild_master(head, kVideo, track->video_children, nullptr, {}, colour);
  if (!video) return std::nullopt;
  const auto entry =
      rebuild_master(head, kTrackEntry, track->entry_children, track->video, *video, {});
  if (!entry) return std::nullopt;
  const auto* old_entry = track->entry;
  auto rebuilt = rebuild_master(head, kTracks, *entries, old_entry, *entry, {});
  if (!rebuilt) return std::nullopt;

  const std::uint64_t area = area_end - tracks->start;
  if (rebuilt->size() > area) return std::nullopt;
  // A gap of one byte cannot be filled, since a Void needs two, and then there is no patch. A
  // larger gap gets just a header, and the old bytes behind it become its payload.
  if (rebuilt->size() < area) {
    const auto pad = ebml_void_header(area - rebuilt->size());
    if (!pad) return std::nullopt;
    rebuilt->insert(rebuilt->end(), pad->begin(), pad->end());
  }
  // The old bytes behind the new Void header may lie beyond the head; the patch may not.
  if (tracks->start + rebuilt->size() > head.size()) return std::nullopt;
  return MkvHeaderPatch{std::move(*rebuilt), tracks->start};
}

}  // namespace tw::media

namespace tw::media {

bool overlay_hevc_header_patch(const platform::File& file, std::uint64_t size, std::uint64_t start,
                               std::span<char> body) {
  // A patch ends within the head, so a body starting at or after its limit cannot overlap one and
  // the file need not be read.
  if (start >= kMkvHeadBytes) return false;
  const auto head_length = static_cast<std::size_t>(std::min(size, kMkvHeadBytes));
  std::vector<char> read;
  std::span<const char> head;
  // The head may be a view of the body itself. That is fine for the copy at the end, because the
  // patch owns its bytes.
  if (start == 0 && body.size() >= head_length) {
    head = std::span<const char>(body).first(head_length);
  } else {
    read.resize(head_length);
    std::size_t done = 0;
    while (done < head_length) {
      auto got = file.read_at(done, std::span(read).subspan(done));
      // Reads may be short, hence the loop. A count of zero before the head is full would
      // otherwise repeat forever. The body has not been touched yet.
      if (!got || *got == 0) return false;
      done += *got;
    }
    head = read;
  }
  const auto patch = mkv_find_hevc_track(
      std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()), size);
  if (!patch) return false;
  // The overlap in file offsets. For a patch of 500 bytes at 100 and a body of 1000 bytes at 300,
  // it is 300 to 600: 300 bytes go from patch index 200 to body index 0.
  const std::uint64_t from = std::max(start, patch->offset);
  const std::uint64_t to = std::min(start + body.size(), patch->offset + patch->bytes.size());
  if (from >= to) return false;
  std::memcpy(body.data() + (from - start), patch->bytes.data() + (from - patch->offset),
              to - from);
  return true;
}

}  // namespace tw::media
