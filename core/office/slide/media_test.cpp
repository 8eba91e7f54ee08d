// Media parts copied out of a presentation for playing.
#include "core/office/slide/media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "core/office/slide/slide_testing.h"

namespace tw::office {
namespace media_tests {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// A deck holding `media` under ppt/media/ (stored, so a test can find and change its bytes).
std::string deck_with_media(const std::vector<package::testing::Member>& media) {
  slide::testing::Deck deck;
  deck.parts = media;
  return slide::testing::make_deck(deck);
}

// The names come back in no set order, so callers compare a count, emptiness or a single name. A
// missing folder throws, which fails the test.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  return names;
}

// The text after the last dot decides, whatever its case: "clip.MP4" gives "mp4", while
// "a.mp4.png" gives none because only "png" is looked at.
TEST(SlideMedia, MediaExtensions) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"ppt/media/a.mp4", "mp4"},
      {"ppt/media/clip.MP4", "mp4"},
      {"x.Opus", "opus"},
      {"ppt/media/a.webm", "webm"},
      {"ppt/media/a.avi", std::nullopt},
      {"ppt/media/a.", std::nullopt},
      {"ppt/media/a", std::nullopt},
      {"ppt/media/a.mp4.png", std::nullopt},
  };
  // The part is printed on failure, since the expectation alone would not tell which row broke.
  for (const auto& [part, ext] : cases) EXPECT_EQ(media_extension(part), ext) << part;
}

// These values pin the name format. Changing the order, width or byte order of the hashed fields
// fails here, and it would also leave every copy cached so far unreachable.
TEST(SlideMedia, TheNameHashesPathPartTimeAndSize) {
  // Golden values from an independent SipHash-1-3 with a zero key over the same bytes.
  EXPECT_EQ(slide_media_name("/d/a.pptx", "ppt/media/m.mp4", {1, 5}, 10, "mp4"),
            "722e0492409fae08.mp4");
  // A time before 1970 counts as 0.
  EXPECT_EQ(slide_media_name("/d/a.pptx", "ppt/media/m.mp4", {-5, 0}, 10, "mp4"),
            "de8efb9dc0c4236a.mp4");
}

// Each row breaks one rule. The embeddings part and the .avi part really are in the deck, so their
// refusal comes from the folder and extension rules and not from a failed lookup.
TEST(SlideMedia, RefusedPathsAndParts) {
  TempDir dir;
  const std::string deck = dir / "d.pptx";
  write_text(deck, deck_with_media({{"ppt/media/a.mp4", "video"},
                                    {"ppt/embeddings/a.mp4", "x"},
                                    {"ppt/media/a.avi", "x"}}));
  // The bytes are those of the valid deck, so the file's name is all that sets this row apart.
  write_text(dir / "d.docx", read_text(deck));
  const std::pair<std::string, std::string_view> cases[] = {
      {dir / "d.docx", "ppt/media/a.mp4"},
      {deck, "ppt/media/../x.mp4"},
      {deck, "PPT/MEDIA/a.mp4"},
      {deck, "ppt/embeddings/a.mp4"},
      {deck, "ppt/media/a.avi"},
      {deck, "ppt/media/a."},
      {deck, "ppt/media/a"},
      {deck, "ppt/media/missing.mp4"},
  };
  for (const auto& [path, part] : cases) {
    auto got = slide_media_file(path, part, dir / "media");
    ASSERT_FALSE(got) << path << " " << part;
    EXPECT_EQ(got.error().message, "OPEN_FORMAT_REFUSED") << part;
  }
  // Only the failure is checked, not its text, because opening a package can fail with other
  // messages than the one above.
  write_text(dir / "x.pptx", "not a zip");
  auto got = slide_media_file(dir / "x.pptx", "ppt/media/a.mp4", dir / "media");
  ASSERT_FALSE(got);
}

// The steps build on each other: every request meets the folder as the previous step left it, so
// their order matters.
TEST(SlideMedia, CopiesOnceAndHitsWhileThePackageIsUnchanged) {
  TempDir dir;
  const std::string deck = dir / "d.pptx";
  const std::string video = tw::testing::random_bytes(300'000, 7);
  write_text(deck, deck_with_media({{"ppt/media/clip.MP4", video}}));
  // Neither "cache" nor "office-media" exists yet, so the first request has to make both levels.
  const std::string folder = dir / "cache/office-media";

  auto first = slide_media_file(deck, "ppt/media/clip.MP4", folder);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->ends_with(".mp4"));
  EXPECT_TRUE(first->starts_with(folder + "/"));
  EXPECT_EQ(read_text(*first), video);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions, which must give
  // access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A hit is not copied again: a copy changed in place (same size) is served as it is.
  std::string marked = video;
  // Flipping one bit guarantees a byte that differs from the original while the size stays the
  // same, so a second extraction would show up as the old content.
  marked[0] = static_cast<char>(marked[0] ^ 1);
  write_text(*first, marked);
  EXPECT_EQ(slide_media_file(deck, "ppt/media/clip.MP4", folder).value(), *first);
  EXPECT_EQ(read_text(*first), marked);

  // A copy of another size is extracted again and replaced.
  write_text(*first, video.substr(0, 10));
  // The answered path is the same because the name depends on the package and not on the copy.
  // Only the size, 10 bytes against 300,000, gives the short copy away.
  EXPECT_EQ(slide_media_file(deck, "ppt/media/clip.MP4", folder).value(), *first);
  EXPECT_EQ(read_text(*first), video);

  // A new modification time gives a new name.
  std::filesystem::last_write_time(
      deck, std::filesystem::last_write_time(deck) + std::chrono::seconds(5));
  // The modification time is part of the hash, so moving it by five seconds makes the earlier copy
  // unreachable under the new name, although the media bytes are equal.
  auto touched = slide_media_file(deck, "ppt/media/clip.MP4", folder);
  ASSERT_TRUE(touched);
  EXPECT_NE(*touched, *first);
  EXPECT_EQ(read_text(*touched), video);
  // The earlier copy stays beside the new one: a request does not clear out stale names, which is
  // left to pruning by age.
  EXPECT_EQ(names_in(folder).size(), 2u);
}

// The patch swaps 100 bytes for 100 others, so all sizes still agree and only the checksum can
// reveal the damage.
TEST(SlideMedia, DamagedEntryLeavesNoFileBehind) {
  TempDir dir;
  const std::string deck = dir / "d.pptx";
  const std::string video(5000, 'v');
  std::string bytes = deck_with_media({{"ppt/media/a.mp4", video, true}});
  // The stored data changed after its checksum was written.
  bytes = package::testing::patched(bytes, video.substr(0, 100), std::string(100, 'w'));
  write_text(deck, bytes);
  const std::string folder = dir / "media";
  auto got = slide_media_file(deck, "ppt/media/a.mp4", folder);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "OPEN_FORMAT_REFUSED");
  // Listing a missing folder would throw, so this shows that the folder was made and that the
  // temporary file in it was removed after the failure.
  EXPECT_TRUE(names_in(folder).empty());
}

TEST(SlideMedia, ParallelRequestsGiveOneIntactFile) {
  TempDir dir;
  const std::string deck = dir / "d.pptx";
  const std::string video = tw::testing::random_bytes(4'000'000, 3);
  write_text(deck, deck_with_media({{"ppt/media/a.mp4", video}}));
  const std::string folder = dir / "media";
  // Every slot starts as a failure, so a thread that stored nothing is noticed. The vector keeps
  // its size while the threads run and each writes only its own element, so no lock is needed.
  std::vector<Result<std::string>> results(8, fail("not run"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back(
        [&, i] { results[i] = slide_media_file(deck, "ppt/media/a.mp4", folder); });
  // All threads must be joined before the results are read.
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, *results[0]);
  }
  EXPECT_EQ(read_text(*results[0]), video);
  // A single name means that none of the eight requests left its temporary file behind.
  EXPECT_EQ(names_in(folder).size(), 1u);
}

// The link's target has the same size as the real copy, so a check that followed the link and
// compared sizes would take it for a hit.
TEST(SlideMedia, APlantedLinkIsNeitherFollowedNorServed) {
  TempDir dir;
  const std::string deck = dir / "d.pptx";
  const std::string video(1000, 'v');
  write_text(deck, deck_with_media({{"ppt/media/a.mp4", video}}));
  const std::string folder = dir / "media";
  const std::string path = slide_media_file(deck, "ppt/media/a.mp4", folder).value();

  // A link in the copy's place, to a file of the same size elsewhere.
  const std::string elsewhere = dir / "secret";
  write_text(elsewhere, std::string(1000, 's'));
  // The real copy has to go first, since symlink fails on a name that exists.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  EXPECT_EQ(slide_media_file(deck, "ppt/media/a.mp4", folder).value(), path);
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read_text(path), video);
  // The target's untouched content shows that the new copy replaced the link and was not written
  // through it.
  EXPECT_EQ(read_text(elsewhere), std::string(1000, 's'));

  // The folder itself as a link is refused.
  const std::string linked = dir / "linked";
  ASSERT_EQ(::symlink(folder.c_str(), linked.c_str()), 0);
  // The link leads to a folder that has just worked, so the link itself is the reason for the
  // refusal.
  EXPECT_FALSE(slide_media_file(deck, "ppt/media/a.mp4", linked));
}

TEST(SlideMedia, PruneDropsCopiesOlderThanADay) {
  TempDir dir;
  const std::string folder = dir / "media";
  ASSERT_TRUE(platform::ensure_private_dir(folder));
  write_text(folder + "/old.mp4", "o");
  write_text(folder + "/new.mp4", "n");
  // File times and the pruning time come from different clocks whose epochs may differ, so each is
  // read from its own. The old file is set 25 hours back, one hour past the limit.
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(folder + "/old.mp4", now - std::chrono::hours(25));
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  prune_slide_media(folder, {secs, 0});
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"new.mp4"});
}

}  // namespace media_tests
}  // namespace tw::office
