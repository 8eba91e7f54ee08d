/*
 * Checks the header patch on small Matroska files assembled in memory, and once on a stream made
 * by ffmpeg. A test usually takes the good file from hdr10_file, changes one part, builds it,
 * looks for a patch and searches the patched bytes for the expected elements. The expected bytes
 * are spelled out by hand instead of being produced by the writers under test. Exact lengths
 * matter throughout, so several cases sit one byte on either side of a limit.
 */
#include "core/media/mkv_hdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <functional>
#include <string>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/media/media_testing.h"

namespace tw::media {
namespace {

using namespace testing;

constexpr std::uint32_t kSegment = 0x18538067, kTracks = 0x1654AE6B, kCluster = 0x1F43B675;

// Five children of four bytes each: a two-byte ID, size 0x81 and the value. The 0x55B9 value of 1
// is the limited range, so a full-range file does not match this.
const Bytes kColourValues = {0x55, 0xB1, 0x81, 9,    0x55, 0xB2, 0x81, 10,   0x55, 0xB9,
                             0x81, 1,    0x55, 0xBA, 0x81, 16,   0x55, 0xBB, 0x81, 9};
// 0x03E8 is 1000 and 0x0190 is 400, the light levels that sei_frame puts into its message.
const Bytes kLightLevel = {0x55, 0xBC, 0x82, 0x03, 0xE8, 0x55, 0xBD, 0x82, 0x01, 0x90};

// The 0x55 byte is common to these IDs, so only the low byte is passed. Comparing the float's
// exact bits works because the expected value goes through the same type.
Bytes float_child(std::uint8_t id_low, float v) {
  Bytes out{0x55, id_low, 0x84};
  be(out, std::bit_cast<std::uint32_t>(v), 4);
  return out;
}

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A Matroska file: the EBML head and one Segment of these parts.
struct Mkv {
  // Placed directly ahead of Tracks; a checksum or Cluster here must prevent the patch.
  Bytes before;   // Segment children before Tracks
  Bytes entries;  // Tracks payload
  // Starts with the Void that gives the patch its room, normally followed by a Cluster.
  Bytes after;    // what follows Tracks
  bool unknown_segment = false;
};

Bytes sei_frame() { return frame({sei_unit({mdcv_message(), cll_message(1000, 400)})}); }

Mkv hdr10_file() {
  // The file that qualifies in every respect: nothing before Tracks, one HDR10 track numbered 1, a
  // Void of 300 payload bytes and a Cluster whose block belongs to that track.
  return {{},
          video_entry(1, hdr10_hvcc()),
          cat({void_el(300), el(kCluster, cat({uint_el(0xE7, 0), simple_block(1, sei_frame())}))})};
}

Bytes build(const Mkv& m) {
  return cat({ebml_head(),
              el(kSegment, cat({m.before, el(kTracks, m.entries), m.after}), m.unknown_segment)});
}

// Takes the file by value, so the caller keeps the original for comparison. Bytes behind the patch
// are left alone, as the old Void's remains are meant to be.
Bytes patched(Bytes file, const MkvHeaderPatch& p) {
  std::copy(p.bytes.begin(), p.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(p.offset));
  return file;
}

std::optional<MkvHeaderPatch> find(const Bytes& file) {
  return mkv_find_hevc_track(file, file.size());
}

// Length of the first element of `b`, read by hand.
std::size_t element_length(const Bytes& b) {
  // Kept apart from the parser under test, so that an error there cannot hide itself in the
  // expected length.
  const std::size_t id = std::countl_zero(b[0]) + 1;
  const std::size_t n = std::countl_zero(b[id]) + 1;
  // The mask removes the length marker: for a two-byte size n is 2 and 0x3F keeps the six value
  // bits of the first byte.
  std::uint64_t size = b[id] & (0xFFu >> n);
  for (std::size_t i = 1; i < n; ++i) size = (size << 8) | b[id + i];
  return id + n + size;
}

TEST(MkvFindHevcTrack, TheCasesOfAHead) {
  struct Case {
    std::string name;
    std::function<void(Mkv&)> change;
    bool patch;
    // Whether the light level and mastering values should appear. It is looked at only when a
    // patch is expected, so the rejecting cases leave it out.
    bool sei = false;
  };
  SpsSpec hlg;
  // HLG differs from HDR10 in its transfer value alone here, so this proves that the transfer is
  // examined.
  hlg.transfer = 18;
  SpsSpec eight;
  eight.bit_depth = 8;
  // A Colour with nothing but a range. Its presence is enough to disqualify the track, however
  // little it says.
  const Bytes colour = el(0x55B0, {0x55, 0xB9, 0x81, 1});
  const Bytes crc = el(0xBF, {1, 2, 3, 4});
  const Case cases[] = {
      {"HDR10 without Colour, Void after Tracks", [](Mkv&) {}, true, true},
      {"unknown Segment and Cluster sizes",
       [](Mkv& m) {
         m.unknown_segment = true;
         // The Cluster is of unknown size too and so runs to the Segment's end; the Void keeps a
         // known size, which it must have.
         m.after = cat({void_el(300), el(kCluster, simple_block(1, sei_frame()), true)});
       },
       true, true},
      {"a block of another track first, then a BlockGroup",
       [](Mkv& m) {
         // The block of track 2 must be passed over, not end the search. The hand-made block in
         // the group is 0x81 for track 1, two time bytes and flags of 0, then the frame.
         m.after =
             cat({void_el(300),
                  el(kCluster, cat({simple_block(2, {1, 2, 3}),
                                    el(0xA0, el(0xA1, cat({{0x81, 0, 0, 0}, sei_frame()})))}))});
       },
       true, true},
      {"a laced block gives no SEI",
       [](Mkv& m) {
         // Flags 0x86 have both lacing bits set. The track itself still qualifies, so the patch is
         // made with the fixed colour values only.
         m.after =
             cat({void_el(300), el(kCluster, el(0xA3, cat({{0x81, 0, 0, 0x86}, sei_frame()})))});
       },
       true, false},
      {"no Cluster in the head", [](Mkv& m) { m.after = void_el(300); }, true, false},
      {"Colour already there",
       [&](Mkv& m) { m.entries = video_entry(1, hdr10_hvcc(), "V_MPEGH/ISO/HEVC", colour); },
       false},
      {"second HEVC track when the first has Colour",
       [&](Mkv& m) {
         // The patch goes to track 2, while the Cluster's only block belongs to track 1. No frame
         // is found for it, hence no SEI values are expected.
         m.entries = cat({video_entry(1, hdr10_hvcc(), "V_MPEGH/ISO/HEVC", colour),
                          video_entry(2, hdr10_hvcc())});
       },
       true},
      {"AVC track", [](Mkv& m) { m.entries = video_entry(1, hdr10_hvcc(), "V_MPEG4/ISO/AVC"); },
       false},
      {"HLG", [&](Mkv& m) { m.entries = video_entry(1, hdr10_hvcc(hlg)); }, false},
      {"8-bit", [&](Mkv& m) { m.entries = video_entry(1, hdr10_hvcc(eight)); }, false},
      {"ContentEncodings",
       [](Mkv& m) {
         // The element is empty, which shows that its presence alone rejects the track.
         m.entries = video_entry(1, hdr10_hvcc(), "V_MPEGH/ISO/HEVC", {}, el(0x6D80, {}));
       },
       false},
      {"Cluster right after Tracks",
       [](Mkv& m) { m.after = el(kCluster, simple_block(1, sei_frame())); }, false},
      {"Void of unknown size", [](Mkv& m) { m.after = el(0xEC, Bytes(300, 0), true); }, false},
      {"Void too small",
       [](Mkv& m) {
         // An empty Void offers nine bytes, far less than the added Colour takes.
         m.after = cat({void_el(0), el(kCluster, simple_block(1, sei_frame()))});
       },
       false},
      {"CRC-32 at Segment level before Tracks", [&](Mkv& m) { m.before = crc; }, false},
      {"Cluster before Tracks",
       [](Mkv& m) { m.before = el(kCluster, simple_block(1, sei_frame())); }, false},
      {"Tracks not tiled by its children", [](Mkv& m) { m.entries.push_back(0); }, false},
      {"Void past the Segment",
       [](Mkv& m) {
         m.after = void_el(300);
         // The Segment's size is computed from the shortened bytes, so the Void's declared end
         // lies one byte past its parent.
         m.after.resize(m.after.size() - 1);
       },
       false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh good file, so one change cannot affect the next case.
    Mkv m = hdr10_file();
    c.change(m);
    const Bytes file = build(m);
    const auto patch = find(file);
    // Asserting equality covers both directions, and the early exit below then skips files that
    // rightly have no patch.
    ASSERT_EQ(patch.has_value(), c.patch) << c.name;
    if (!patch) continue;
    // The patch replaces Tracks and the Void behind it in place: the Segment still tiles, and
    // its track header now carries the colour.
    const Bytes out = patched(file, *patch);
    EXPECT_EQ(out.size(), file.size()) << c.name;
    // Patching is not repeatable: once Colour is there the track no longer qualifies, so a patched
    // head passes through unchanged.
    EXPECT_FALSE(find(out)) << c.name << ": the patched head has Colour";
    // The Segment header takes 12 bytes, four of ID and eight of size.
    const std::size_t segment_data = ebml_head().size() + 12;
    // Success means that the new Tracks, the new Void and whatever follows still meet without a
    // gap, which is what keeps later offsets valid.
    auto children = ebml_children(out, segment_data, out.size());
    ASSERT_TRUE(children) << c.name;
    EXPECT_EQ((*children)[0].id, kTracks) << c.name;
    EXPECT_EQ((*children)[0].start, patch->offset) << c.name;
    EXPECT_TRUE(contains(out, kColourValues)) << c.name;
    // Compared with c.sei instead of merely expected, so values that appear without a usable frame
    // also fail.
    EXPECT_EQ(contains(out, kLightLevel), c.sei) << c.name;
    EXPECT_EQ(contains(out, float_child(0xD1, 0.68f)), c.sei) << c.name;
  }
}

TEST(MkvFindHevcTrack, RangeAndSeiValuesAreWritten) {
  SpsSpec full;
  full.full_range = 1;
  Mkv m = hdr10_file();
  m.entries = video_entry(1, hdr10_hvcc(full));
  const Bytes out = patched(build(m), *find(build(m)));
  EXPECT_TRUE(contains(out, {0x55, 0xB9, 0x81, 2})) << "full range";
  const Bytes mastering =
      cat({float_child(0xD1, 0.68f), float_child(0xD2, 0.32f), float_child(0xD3, 0.265f),
           float_child(0xD4, 0.69f), float_child(0xD5, 0.15f), float_child(0xD6, 0.06f),
           float_child(0xD7, 0.3127f), float_child(0xD8, 0.329f), float_child(0xD9, 1000.0f),
           float_child(0xDA, 0.005f)});
  // 0xC6 is a one-byte size of 70: ten children of seven bytes, each two of ID, one of size and
  // four of float. Matching them as one run also fixes their order.
  EXPECT_TRUE(contains(out, cat({{0x55, 0xD0, 0xC6}, mastering})));
}

TEST(MkvFindHevcTrack, ChecksumsInsideTheHeaderBecomeVoid) {
  const Bytes crc = el(0xBF, {1, 2, 3, 4});
  // 0x8B is a size of 11, and with the two header bytes that makes 13, the same as the CRC's one
  // ID byte, eight size bytes and four of data.
  const Bytes zero_void = {0xEC, 0x8B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // as long as the CRC
  ASSERT_EQ(crc.size(), zero_void.size());
  Mkv m = hdr10_file();
  // One checksum at each level that is rebuilt: in Tracks, in Video and in the track entry. That
  // is why three Voids are counted at the end.
  m.entries = cat({crc, video_entry(1, hdr10_hvcc(), "V_MPEGH/ISO/HEVC", crc, crc)});
  const Bytes file = build(m);
  const auto patch = find(file);
  ASSERT_TRUE(patch);
  const Bytes out = patched(file, *patch);
  EXPECT_FALSE(contains(out, crc));
  std::size_t voids = 0;
  for (auto it = out.begin();
       (it = std::search(it, out.end(), zero_void.begin(), zero_void.end())) != out.end(); ++it)
    ++voids;
  EXPECT_EQ(voids, 3u);
}

TEST(MkvFindHevcTrack, TheRebuiltTracksMustFitExactlyOrLeaveRoomForAVoid) {
  // The rebuilt Tracks' length from a roomy file.
  const Bytes roomy = build(hdr10_file());
  const auto first = find(roomy);
  ASSERT_TRUE(first);
  // Measures only the Tracks element, because the patch bytes from a roomy file also carry the
  // header of the new Void.
  const std::size_t rebuilt = element_length(first->bytes);
  const std::size_t old_tracks = el(kTracks, hdr10_file().entries).size();
  // Keeps the subtraction of 9 in the loop from wrapping: the smallest case is one less than the
  // difference, which must therefore be at least 10.
  ASSERT_GT(rebuilt, old_tracks + 9);
  struct Case {
    std::size_t void_total;
    bool patch;
    bool void_header;
  };
  // A Void of an 8-byte size is 9 bytes plus its payload.
  const Case cases[] = {
      {rebuilt - old_tracks, true, false},
      {rebuilt - old_tracks + 1, false, false},
      {rebuilt - old_tracks + 2, true, true},
      {rebuilt - old_tracks - 1, false, false},
  };
  for (const auto& c : cases) {
    Mkv m = hdr10_file();
    m.after = cat({void_el(c.void_total - 9), el(kCluster, simple_block(1, sei_frame()))});
    const Bytes file = build(m);
    const auto patch = find(file);
    ASSERT_EQ(patch.has_value(), c.patch) << c.void_total;
    if (!patch) continue;
    // Together the patch covers the old Tracks and the old Void completely, as in these cases the
    // new Void has no payload left over.
    EXPECT_EQ(patch->bytes.size(), old_tracks + c.void_total);
    EXPECT_EQ(patch->bytes.size() > rebuilt, c.void_header);
  }
}

TEST(MkvFindHevcTrack, OnlyTheHeadIsRead) {
  Mkv m = hdr10_file();
  // A large Void and no Cluster, so the head can end far before the file does and still contain
  // all that the patch needs.
  m.after = void_el(3000);
  const Bytes file = build(m);
  const auto whole = find(file);
  ASSERT_TRUE(whole);
  const std::size_t patch_end = whole->offset + whole->bytes.size();
  // The head must hold the patch and the old Void's header, not the old bytes behind the new
  // Void header; the file's size alone says where elements end.
  const std::size_t void_data = whole->offset + el(kTracks, m.entries).size() + 9;
  const std::size_t needed = std::max(patch_end, void_data);
  ASSERT_LT(needed, file.size() - 1000);
  EXPECT_TRUE(mkv_find_hevc_track(std::span(file).first(needed), file.size()));
  // One byte less cuts off either the patch's end or the old Void's header, whichever reaches
  // further, and both are required.
  EXPECT_FALSE(mkv_find_hevc_track(std::span(file).first(needed - 1), file.size()));
  // The head is also longer than the stated file size here, which is refused before any element is
  // read.
  EXPECT_FALSE(mkv_find_hevc_track(file, file.size() - 1)) << "the Segment passes the file's end";
  // Sixteen top-level elements are the most looked at: the EBML head, Voids and the Segment.
  const auto voids = [](int n) {
    Bytes v;
    for (int i = 0; i < n; ++i) v = cat({v, void_el(1)});
    return v;
  };
  // 14 Voids, the EBML head and the Segment make 16. One more Void pushes the Segment to place 17,
  // where it is no longer looked at.
  EXPECT_TRUE(find(cat({voids(14), file})));
  EXPECT_FALSE(find(cat({voids(15), file})));
}

TEST(EbmlWriting, SizesAndVoidHeaders) {
  // 126 is the largest count for a one-byte size, since 127 would be all ones and mean unknown.
  // For two bytes the limit is 16382 for the same reason, hence the third size byte at 16383.
  EXPECT_EQ(ebml_write_master(0x55B0, Bytes(126, 0))->size(), 2u + 1 + 126);
  EXPECT_EQ(ebml_write_master(0x55B0, Bytes(127, 0))->size(), 2u + 2 + 127);
  EXPECT_EQ(ebml_write_master(0xE0, Bytes(16382, 0))->size(), 1u + 2 + 16382);
  EXPECT_EQ(ebml_write_master(0xE0, Bytes(16383, 0))->size(), 1u + 3 + 16383);
  struct Case {
    std::uint64_t total;
    std::optional<Bytes> header;
  };
  const Case cases[] = {
      {0, std::nullopt},
      {1, std::nullopt},
      {2, Bytes{0xEC, 0x80}},
      {128, Bytes{0xEC, 0xFE}},
      {129, Bytes{0xEC, 0x40, 0x7E}},
      {16385, Bytes{0xEC, 0x7F, 0xFE}},
      {16386, Bytes{0xEC, 0x20, 0x3F, 0xFE}},
  };
  // The totals sit where the size field grows. 16385 is 1 + 2 + 16382 and fills a two-byte size;
  // 16386 would need 16383 there, so it takes three bytes and a payload of 16382 again.
  for (const auto& c : cases) EXPECT_EQ(ebml_void_header(c.total), c.header) << c.total;
}

// A real HDR10 stream as the encoder writes it: its configuration record and first frame read
// as the encoder was told, and the header built around them gets the values.
TEST(MkvFindHevcTrack, ARealHdr10Stream) {
  tw::testing::TempDir dir;
  const std::string path = dir / "hdr.mkv";
  tw::testing::Child child(
      "/usr/bin/ffmpeg",
      {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=64x64:rate=1", "-frames:v", "1",
       "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params",
       "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:range=full:"
       "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):"
       "max-cll=1000,400",
       path},
      tw::testing::environment_with({}));
  // Needs ffmpeg with libx265 at that path. A failed or hanging run stops the test here, with the
  // program's output as the message.
  ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
  const std::string text = tw::testing::read_text(path);
  const Bytes file(text.begin(), text.end());

  // Walk to the track's CodecPrivate and the first SimpleBlock.
  const auto children = [&](const EbmlElement& e) {
    // A failed walk becomes an empty list, so the record or frame stays empty and the assertions
    // after the loops report it.
    return ebml_children(file, e.data, e.end).value_or(std::vector<EbmlElement>{});
  };
  const auto top = ebml_children(file, 0, file.size()).value_or(std::vector<EbmlElement>{});
  // Copies, not views, as both are reused to build a second file below.
  Bytes record, first_frame;
  for (const auto& s : top) {
    if (s.id != kSegment) continue;
    for (const auto& e : children(s)) {
      if (e.id == kTracks)
        for (const auto& t : children(e))
          if (t.id == 0xAE)
            for (const auto& f : children(t))
              if (f.id == 0x63A2) record.assign(file.begin() + f.data, file.begin() + f.end);
      if (e.id == kCluster)
        for (const auto& b : children(e))
          if (b.id == 0xA3 && first_frame.empty())
            first_frame.assign(file.begin() + b.data + 4, file.begin() + b.end);
    }
  }
  ASSERT_FALSE(record.empty());
  ASSERT_FALSE(first_frame.empty());
  EXPECT_EQ(hvcc_hdr10_range(record), 1u);
  const HdrSeiInfo sei = hevc_hdr_sei(first_frame, (record[21] & 3u) + 1);
  EXPECT_TRUE(sei.mastering_present);
  // The encoder's chromaticities count in steps of 0.00002 and its luminances in steps of 0.0001:
  // 34000 gives 0.68 and 10000000 gives 1000.
  EXPECT_FLOAT_EQ(sei.red_x, 0.68f);
  EXPECT_FLOAT_EQ(sei.max_luminance, 1000.0f);
  EXPECT_TRUE(sei.light_level_present);
  EXPECT_EQ(sei.max_cll, 1000);
  EXPECT_EQ(sei.max_fall, 400);

  // The muxer writes the range into a Colour element itself and puts no Void after Tracks:
  // its own file is left alone.
  EXPECT_FALSE(find(file));
  Mkv m;
  // The encoder's own record and frame are placed in a hand-built header without Colour and with a
  // roomy Void, which makes the stream eligible for a patch.
  m.entries = video_entry(1, record);
  m.after = cat({void_el(400), el(kCluster, simple_block(1, first_frame))});
  const Bytes built = build(m);
  const auto patch = find(built);
  ASSERT_TRUE(patch);
  const Bytes out = patched(built, *patch);
  // The value 2 comes from the real record's full range, while the light level and luminance below
  // must have travelled through the real frame's SEI messages.
  EXPECT_TRUE(contains(out, {0x55, 0xB9, 0x81, 2}));
  EXPECT_TRUE(contains(out, kLightLevel));
  EXPECT_TRUE(contains(out, float_child(0xD9, 1000.0f)));
}

}  // namespace
}  // namespace tw::media
