/*
 * Checks the extension table and the Enter decision with tables of names, chosen mainly for the
 * places where one rule has to win over another.
 */
#include "core/kinds/kinds.h"

#include <gtest/gtest.h>

namespace tw::kinds {
namespace {

// "x.tar.gz" and "x.gz" must give different MIME types, which shows that whole-name endings are
// tried before the last extension. "m.docm", "r.docx" and "old.doc" fall into three different
// kinds.
TEST(KindByExtension, WholeNameSuffixesAndCase) {
  using K = ContentKind;
  // The last three names have no usable extension: a dot in a folder, a leading dot and no dot.
  const std::pair<std::string_view, std::optional<KindEntry>> cases[] = {
      {"a.PNG", KindEntry{"image/png", K::Image}},
      {"scan.PGM", KindEntry{"image/x-portable-anymap", K::Image}},
      {"art.ff", KindEntry{"image/x-farbfeld", K::Image}},
      {"tex.dds", KindEntry{"image/vnd.ms-dds", K::Image}},
      {"x.tar.gz", KindEntry{"application/x-compressed-tar", K::Archive}},
      {"x.gz", KindEntry{"application/gzip", K::Archive}},
      {"b.7Z.001", KindEntry{"application/x-7z-volume", K::Archive}},
      {"m.docm", KindEntry{"application/zip", K::Archive}},
      {"r.docx",
       KindEntry{"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                 K::Office}},
      {"old.doc", KindEntry{"application/x-compound-storage", K::External}},
      {"/dir.png/file", std::nullopt},
      {".png", std::nullopt},
      {"noext", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(kind_by_extension(name), want) << name;
}

// Archive names appear with both values of in_archive, because that flag alone turns "archive"
// into "windows". "clip.ts" opens in the viewer as a video from the table; "main.kt" gets there
// through the text list.
TEST(EnterTarget, ArchiveRuleThenKindsThenTextList) {
  const std::tuple<std::string_view, bool, std::string_view> cases[] = {
      {"backup.7Z.001", false, "archive"}, {"backup.7Z.001", true, "windows"},
      {"data.tar.gz", false, "archive"},   {"data.tar.gz", true, "windows"},
      {"a.ZIP", false, "archive"},         {"a.zip", true, "windows"},
      {"notes.TXT", false, "viewer"},      {"photo.jpg", false, "viewer"},
      {"song.mp3", true, "viewer"},        {"setup.exe", false, "windows"},
      {"report.docx", false, "windows"},   {"Makefile", false, "windows"},
      {".gitignore", false, "windows"},    {"main.kt", false, "viewer"},
      {"clip.ts", false, "viewer"},        {"x.", false, "windows"},
      {"bad.\xff", false, "windows"},      {"book.epub", false, "windows"},
      {"a.unknown", false, "windows"},
  };
  // Comparing the texts rather than the enumerators covers enter_target_text as well.
  for (const auto& [name, in_archive, want] : cases)
    EXPECT_EQ(enter_target_text(enter_target_of_name(name, in_archive)), want)
        << name << " " << in_archive;
}

}  // namespace
}  // namespace tw::kinds
