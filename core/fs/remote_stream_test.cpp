// The stream registry: the names it hands out, the eight it keeps, and what reads through a
// stream a name no longer finds.
#include "core/fs/remote_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/fs/counting_testing.h"
#include "core/fs/local_backend.h"

namespace tw::fs {
namespace {

using namespace std::string_literals;

// Tests register streams through `add`, which remembers every name handed out, because the
// registry sits behind free functions and would otherwise carry one test's entries into the next.
class StreamRegistryTest : public ::testing::Test {
 protected:
  // Writes the content to a file of its own (f0, f1 and so on) and opens that. A failed open
  // records a test failure and returns null instead of stopping the test.
  RemoteStreamPtr stream_of(const std::string& content) {
    const std::string path = dir_.path() + "/f" + std::to_string(files_++);
    // The unnamed ofstream is destroyed at the end of this statement, so the content is flushed
    // and the file closed before the open below reads it.
    std::ofstream(path, std::ios::binary) << content;
    auto opened = RemoteStream::open(make_local_backend(), path, {});
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return opened ? *opened : nullptr;
  }
  void TearDown() override {
    // Some of these names may have left the registry already, pushed out or removed by the test
    // itself, so this relies on removing an unknown name being harmless.
    for (const auto& n : names_) stream_registry_remove(n);
  }
  std::string add(RemoteStreamPtr s, std::string_view file) {
    names_.push_back(stream_registry_add(std::move(s), file));
    return names_.back();
  }

  tw::testing::TempDir dir_;
  int files_ = 0;
  std::vector<std::string> names_;
};

// Checks the suffix twice for each file: straight from `stream_path_suffix` and as the tail of the
// registered name. Ten characters after the dot are kept while seventeen are dropped, a leading
// dot starts no extension, and a trailing slash is ignored. The thirteen names exceed the eight
// the registry keeps, which is harmless because nothing is looked up here.
TEST_F(StreamRegistryTest, NamesCarryTheLowerCasedExtension) {
  struct Case {
    std::string file;
    std::string suffix;
  };
  const Case cases[] = {
      {"Movie.MKV", ".mkv"},
      {"/srv/media/archive.tar.gz", ".gz"},
      {"notes", ""},
      {".bashrc", ""},
      {"a.verylongextension", ""},
      {"a.abcdefghij", ".abcdefghij"},
      {"a.m-v", ""},
      {"a.", "."},
      {"", ""},
      {"dir/..", ""},
      {"clip.mp4/", ".mp4"},
      {"d.x/plain", ""},
      {"a.\xC3\xA9", ""},
  };
  // The group takes whatever follows the sixteen hex digits, so a wrong suffix still matches the
  // form and is reported by the comparison of m[1].
  const std::regex form("twstream-[0-9a-f]{16}(.*)");
  auto stream = stream_of("x");
  for (const auto& c : cases) {
    EXPECT_EQ(stream_path_suffix(c.file), c.suffix) << c.file;
    const std::string name = add(stream, c.file);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, form)) << name;
    EXPECT_EQ(m[1].str(), c.suffix) << c.file;
    EXPECT_TRUE(is_stream_path(name));
  }
}

// Nine streams are added one after the other, so the ninth pushes out index 0 and indexes 1 to 8
// must still be found.
TEST_F(StreamRegistryTest, KeepsTheNewestEightAndAHolderReadsOn) {
  std::vector<RemoteStreamPtr> streams;
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) {
    streams.push_back(stream_of("content " + std::to_string(i)));
    names.push_back(add(streams.back(), "v.mp4"));
  }
  // A set drops duplicates, so its size equals the vector's only if all nine names differ.
  EXPECT_EQ(std::set(names.begin(), names.end()).size(), names.size()) << "names repeat";
  EXPECT_EQ(stream_registry_get(names[0]), nullptr);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(stream_registry_get(names[i]), streams[i]) << i;
  // The first stream, dropped from the registry, still reads for whoever holds it.
  std::string got(9, '\0');
  // "content 0" is nine bytes long, exactly the size of the buffer.
  auto read = streams[0]->read_at(0, got);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(got.substr(0, *read), "content 0");
}

// Removes a live name, the same name again, a well-formed name and an empty one. The entry added
// first must come through all four calls.
TEST_F(StreamRegistryTest, RemoveDropsTheNameAndIsHarmlessTwice) {
  auto kept = stream_of("kept");
  const std::string keep = add(kept, "k.txt");
  const std::string name = add(stream_of("gone"), "g.txt");
  stream_registry_remove(name);
  EXPECT_EQ(stream_registry_get(name), nullptr);
  stream_registry_remove(name);
  stream_registry_remove("twstream-0000000000000000");
  stream_registry_remove("");
  EXPECT_EQ(stream_registry_get(keep), kept);
}

TEST_F(StreamRegistryTest, LookupsTakeOnlyTheExactName) {
  const std::string name = add(stream_of("abc"), "a.png");
  std::string upper = name;
  // Replaces just the eight letters before the dash, leaving the digits and suffix intact, so
  // letter case alone makes this name differ.
  upper.replace(0, 8, "TWSTREAM");
  for (const std::string& other :
       {upper, name.substr(0, name.size() - 1), name + "x", "twstream-"s, "twstr"s, ""s})
    EXPECT_EQ(stream_registry_get(other), nullptr) << other;
}

// Only the form is tested, with no registry entry needed: the bare prefix counts as a stream path
// although a lookup of it finds nothing. The byte FF can't occur in UTF-8, while C3 A9 is a valid
// two-byte character.
TEST(StreamPaths, TheFormIsThePrefixInValidUtf8) {
  struct Case {
    std::string text;
    bool stream;
  };
  const Case cases[] = {
      {"twstream-", true},
      {"twstream-0123", true},
      {"twstream-0123\xFF", false},
      {"twstream", false},
      {"TWSTREAM-0123", false},
      {"/tmp/twstream-1", false},
      {"twstream-\xC3\xA9.mp4", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stream_path(c.text), c.stream) << c.text;
}

// With 5000 bytes, a read of 100 at 4990 yields 10, and reads at or past the end succeed with zero
// bytes rather than failing.
TEST_F(StreamRegistryTest, AStreamReadsRangesAndStopsAtItsSize) {
  std::string content;
  for (int i = 0; i < 5000; ++i) content += static_cast<char>('a' + i % 26);
  auto s = stream_of(content);
  struct Case {
    std::uint64_t offset;
    std::size_t length;
  };
  for (const Case c :
       {Case{0, 10}, Case{4990, 100}, Case{5000, 10}, Case{1u << 30, 4}, Case{7, 0}}) {
    std::string buf(c.length, '\0');
    auto got = s->read_at(c.offset, buf);
    ASSERT_TRUE(got) << got.error().message;
    // `substr` throws when the offset lies beyond the string, as 1u << 30 does, so such cases
    // expect an empty string instead.
    const std::string want =
        c.offset < content.size() ? content.substr(c.offset, c.length) : std::string();
    EXPECT_EQ(buf.substr(0, *got), want) << c.offset;
  }
  StreamCursor cursor(s);
  // Four bytes remain from 4996, so the ten-byte read comes back short and the position advances
  // by the bytes read, to 5000, not by the buffer's size.
  cursor.seek(4996);
  std::string tail(10, '\0');
  auto got = cursor.read(tail);
  ASSERT_TRUE(got);
  EXPECT_EQ(tail.substr(0, *got), content.substr(4996));
  EXPECT_EQ(cursor.position(), 5000u);
}

// A server that reads only where a stream was opened: a jump to another block opens the file
// again at that block and fetches that block alone, however near it lies; reading on from there
// needs no new open.
TEST_F(StreamRegistryTest, AJumpOpensTheFileAgainAtItsBlock) {
  constexpr std::size_t kBlock = 64;
  std::string content;
  // 64 is not a multiple of 26, so neighbouring blocks start on different letters and data taken
  // from the wrong one of them shows up in the comparison.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  const std::string path = dir_.path() + "/jump.bin";
  tw::testing::write_text(path, content);
  auto backend = std::make_shared<testing::CountingBackend>(make_local_backend(), false);
  auto opened = RemoteStream::open(backend, path, {}, {kBlock, 8 * kBlock});
  ASSERT_TRUE(opened) << opened.error().message;
  RemoteStream& s = **opened;
  auto read = [&](std::uint64_t at) {
    std::string buf(4, '\0');
    auto got = s.read_at(at, buf);
    EXPECT_TRUE(got) << got.error().message;
    return buf.substr(0, got.value_or(0));
  };
  EXPECT_EQ(read(0), content.substr(0, 4));
  // Clears what the initial open and the first read cost, so the counts below belong to the jumps
  // alone.
  backend->counts().reset();
  // Offset 266 lies in the block that starts at 256. Four bytes are asked for, yet the whole block
  // of 64 is fetched.
  EXPECT_EQ(read(4 * kBlock + 10), content.substr(4 * kBlock + 10, 4));
  EXPECT_EQ(backend->counts().opens, 1);
  EXPECT_EQ(backend->counts().bytes, kBlock) << "the blocks before it were read too";
  EXPECT_EQ(read(5 * kBlock), content.substr(5 * kBlock, 4));
  EXPECT_EQ(backend->counts().opens, 1) << "the next block reads on";
  // Back to an uncached block before the stream: again a new open there.
  EXPECT_EQ(read(2 * kBlock), content.substr(2 * kBlock, 4));
  // The counts were not reset in between, so 2 means one open for each of the two jumps.
  EXPECT_EQ(backend->counts().opens, 2);
}

}  // namespace
}  // namespace tw::fs
