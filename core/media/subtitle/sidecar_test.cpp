/*
 * Runs find_sidecar_subtitles against real files in a temporary folder, and is_language_tag on its
 * own. The first test fixes the complete result for one mixed folder: which names match, their
 * order, and the language and bitmap flag of each. The others cover the result limit, the folders
 * that yield nothing, and the shape of a tag.
 */
#include "core/media/subtitle/sidecar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::media {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;

TEST(Sidecars, ExactFirstThenTaggedByLowerCasedName) {
  TempDir d;
  for (const char* name :
       {"Movie.MKV", "Movie.Forced.sup", "MOVIE.EN.SRT", "movie.srt", "Movie.zh-tw.srt",
        "Movie.zh-hant-tw.srt", "Movie.english.srt", "Movie.chs.srt", "Movie.ass", "Movie.vtt",
        "Moviex.srt", "other.srt"})
    write_text(d / name, "");
  // A folder whose name would match must not be listed, so it has no entry below.
  std::filesystem::create_directory(d / "Movie.de.srt");
  const auto got = find_sidecar_subtitles(d / "Movie.MKV");
  struct Want {
    const char* name;
    const char* language;
    bool bitmap;
  };
  // In lower case "movie.en.srt" sorts before "movie.english.srt", since '.' is below 'g'.
  const Want want[] = {
      {"movie.srt", "", false},         {"Movie.chs.srt", "chs", false},
      {"MOVIE.EN.SRT", "en", false},    {"Movie.english.srt", "", false},
      {"Movie.Forced.sup", "", true},   {"Movie.zh-hant-tw.srt", "", false},
      {"Movie.zh-tw.srt", "zh-tw", false},
  };
  // Fatal on a mismatch, because the loop indexes want by the size of got.
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].path, d / want[i].name) << i;
    EXPECT_EQ(got[i].language, want[i].language) << i;
    EXPECT_EQ(got[i].bitmap, want[i].bitmap) << i;
  }
}

TEST(Sidecars, AtMostAHundredAndNothingWithoutAFolder) {
  TempDir d;
  write_text(d / "film.mkv", "");
  for (int i = 0; i < 150; ++i) write_text(d / ("film." + std::to_string(i) + ".srt"), "");
  EXPECT_EQ(find_sidecar_subtitles(d / "film.mkv").size(), kMaxSidecars);
  EXPECT_TRUE(find_sidecar_subtitles(d / "gone/film.mkv").empty());
  EXPECT_TRUE(find_sidecar_subtitles("film.mkv").empty());
  EXPECT_TRUE(find_sidecar_subtitles(d / "").empty());
  // Root passes permission checks, so a folder of mode 0 would still be readable and the case
  // would prove nothing.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(d / "closed");
    write_text(d / "closed/film.srt", "");
    ::chmod((d / "closed").c_str(), 0);
    EXPECT_TRUE(find_sidecar_subtitles(d / "closed/film.mkv").empty());
    ::chmod((d / "closed").c_str(), 0700);
  }
}

TEST(Sidecars, LanguageTags) {
  for (const char* yes : {"en", "chs", "zh-tw", "pt-br", "zh-hant", "es-419"})
    EXPECT_TRUE(is_language_tag(yes)) << yes;
  for (const char* no : {"e", "engl", "zh-hant-tw", "zh-", "forced", "z1", "en-x", "en-abcde"})
    EXPECT_FALSE(is_language_tag(no)) << no;
}

}  // namespace
}  // namespace tw::media
