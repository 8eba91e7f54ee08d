#include "app/cmds/transfer_jobs.h"

#include <gtest/gtest.h>

#include "app/cmds/job_control.h"

namespace tw::app {
namespace {

using V = std::vector<std::string>;

TEST(NameFilter, MaskTexts) {
  struct Case {
    std::string text;
    V include, exclude_files, exclude_folders;
  };
  const Case cases[] = {
      {"*.jpg;*.png|Thumbs.db .git/", {"*.jpg", "*.png"}, {"Thumbs.db"}, {".git"}},
      {"|node_modules\\", {}, {}, {"node_modules"}},
      {"\"my file.txt\" b/", {"my file.txt", "b/"}, {}, {}},
      {"*.txt * |a|b", {}, {"a|b"}, {}},
      {"a\t;b|/ \\", {"a", "b"}, {}, {}},
  };
  for (const auto& c : cases) {
    auto f = parse_name_filter(c.text);
    EXPECT_EQ(f.file_include, c.include) << c.text;
    EXPECT_EQ(f.file_exclude, c.exclude_files) << c.text;
    EXPECT_EQ(f.folder_exclude, c.exclude_folders) << c.text;
  }
  // Texts that filter nothing are no filter.
  for (std::string text : {"", "*", "*.*", "*|", " ; \t"})
    EXPECT_FALSE(name_filter_from_mask(text)) << text;
  EXPECT_FALSE(name_filter_from_mask(std::nullopt));
  EXPECT_TRUE(name_filter_from_mask("*.txt"));
}

TEST(TransferLabels, CountsAndNames) {
  EXPECT_EQ(copy_label(1, 0, "/a/report.txt"), "複製 report.txt");
  EXPECT_EQ(copy_label(3, 0, "/a/x"), "複製 3 個項目");
  EXPECT_EQ(copy_label(0, 0, ""), "複製 0 個項目");
  EXPECT_EQ(copy_label(2, 1, "/a/x"), "複製 3 個項目(已取消,1 個只做到一半)");
  EXPECT_EQ(move_label(1, 0, "/a/d"), "移動 d");
  EXPECT_EQ(move_label(2, 1, "/a/d"), "移動 3 個項目(已取消,1 個只複製到一半,原件還在)");
  EXPECT_EQ(delete_label(1, "/a/\xff.txt"), "刪除 \xEF\xBF\xBD.txt");
  EXPECT_EQ(delete_label(4, "/a/x"), "刪除 4 個項目");
}

TEST(JobArguments, PolicyAndAnswerTextsAreExact) {
  EXPECT_EQ(ArgValue<transfer::Policy>::read("newer"), transfer::Policy::Newer);
  EXPECT_EQ(ArgValue<transfer::Policy>::read("Overwrite").error().message,
            "unknown variant, expected one of `overwrite`, `skip`, `rename`, `newer`, `ask`");
  EXPECT_EQ(ArgValue<ConflictAnswer>::read(json::parse(R"({"kind":"renameTo","name":"b"})"))->value,
            json::parse(R"({"kind":"renameTo","name":"b"})"));
  EXPECT_EQ(ArgValue<ConflictAnswer>::read(json::parse(R"({"kind":"skip","extra":1})"))->value,
            json::parse(R"({"kind":"skip"})"));
  EXPECT_FALSE(ArgValue<ConflictAnswer>::read(json::parse(R"({"kind":"renameTo"})")));
  EXPECT_FALSE(ArgValue<ConflictAnswer>::read(json::parse(R"({"kind":"rename"})")));
  EXPECT_FALSE(ArgValue<ConflictAnswer>::read(json::parse(R"("skip")")));
}

}  // namespace
}  // namespace tw::app
