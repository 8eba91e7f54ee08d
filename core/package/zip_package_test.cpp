// Zip packages made in memory: lookups by exact and folded name, and the bounds of every read.
#include "core/package/zip_package.h"

#include <gtest/gtest.h>

#include <string>

#include "core/fs/positioned.h"
#include "core/package/zip_testing.h"

namespace tw::package {
namespace {

using testing::make_zip;
using testing::patched;

const std::string& names_zip() {
  static const std::string bytes = make_zip({{"[Content_Types].xml", "exact"},
                                             {"[CONTENT_TYPES].XML", "capitals"},
                                             {"A.TXT", "first"},
                                             {"a.Txt", "second"},
                                             {"Ä.txt", "umlaut"},
                                             {"mb.bin", std::string(1 << 20, 'm')},
                                             {"mb1.bin", std::string((1 << 20) + 1, 'm')}});
  return bytes;
}

TEST(ZipPackage, NamedReadsFindOtherLetterCasesWithinTheirLimits) {
  auto reader = fs::bytes_reader(names_zip());
  auto mapped = ZipPackage::open(*reader, true);
  auto plain = ZipPackage::open(*reader, false);
  ASSERT_TRUE(mapped && plain);
  // The exact name first; other cases through the full Unicode map (the later entry wins).
  EXPECT_EQ(mapped->read_named("[Content_Types].xml", 4 << 20).value(), "exact");
  EXPECT_EQ(mapped->read_named("a.txt", 4 << 20).value(), "second");
  EXPECT_EQ(mapped->read_named("ä.TXT", 4 << 20).value(), "umlaut");
  EXPECT_EQ(plain->read_named("a.txt", 4 << 20).error(), EntryFailure::NoEntry);
  EXPECT_EQ(mapped->read_named("mb.bin", 1 << 20).value().size(), 1u << 20);
  EXPECT_EQ(mapped->read_named("mb.bin", (1 << 20) - 1).error(), EntryFailure::TooLarge);

  // The office lookup folds ASCII letters only, takes the first match, and draws on a budget.
  std::uint64_t budget = kPackageBudgetBytes;
  EXPECT_EQ(plain->read_budgeted("a.txt", kRelsPartBytes, budget).value(), "first");
  EXPECT_EQ(plain->read_budgeted("ä.txt", kRelsPartBytes, budget).error(), EntryFailure::NoEntry);
  EXPECT_EQ(plain->read_budgeted("MB.BIN", kRelsPartBytes, budget).value().size(), 1u << 20);
  EXPECT_EQ(plain->read_budgeted("mb1.bin", kRelsPartBytes, budget).error(),
            EntryFailure::TooLarge);
  EXPECT_EQ(plain->read_budgeted("mb1.bin", kOfficePartBytes, budget).value().size(),
            (1u << 20) + 1);
  EXPECT_EQ(budget, kPackageBudgetBytes - 5 - (1u << 20) - (1u << 20) - 1);
  std::uint64_t small = 4;
  EXPECT_EQ(plain->read_budgeted("a.txt", kRelsPartBytes, small).error(), EntryFailure::TooLarge);
  EXPECT_EQ(small, 4u);
  // A size equal to the budget is allowed and uses it up.
  small = 5;
  EXPECT_EQ(plain->read_budgeted("a.txt", 5, small).value(), "first");
  EXPECT_EQ(small, 0u);
}

TEST(ZipPackage, ExactAndFoldedLookups) {
  auto reader = fs::bytes_reader(names_zip());
  auto zip = ZipPackage::open(*reader, false);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->find_exact("A.TXT"), 2u);
  EXPECT_EQ(zip->find_exact("a.txt"), std::nullopt);
  const struct {
    std::string_view name;
    std::optional<std::uint64_t> index;
  } cases[] = {
      {"[content_types].xml", 0},  // folded: the first of the two entries
      {"[CONTENT_TYPES].XML", 1},  // exact wins over the first folded match
      {"a.txt", 2},
      {"a.Txt", 3},
      {"ä.TXT", std::nullopt},  // only ASCII letters fold
      {"Ä.TXT", 4},
      {"a.tx", std::nullopt},
      {std::string_view("a.txt\0", 6), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zip->find_folded(c.name), c.index) << c.name;
}

TEST(ZipPackage, NamesStoredInCodePage437AreFoundAsTheirText) {
  // 0x8E is "Ä" and 0x81 "ü" in code page 437.
  const std::string bytes =
      make_zip({{"\x8E.txt", "a", false, true}, {"M\x81LLER.TXT", "b", false, true}});
  auto reader = fs::bytes_reader(bytes);
  auto zip = ZipPackage::open(*reader, true);
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->find_exact("Ä.txt"), 0u);
  EXPECT_EQ(zip->find_folded("müller.txt"), 1u);
  EXPECT_EQ(zip->read_named("ä.TXT", 10).value(), "a");  // the Unicode map lowers the text
}

TEST(ZipPackage, ABudgetedReadThatFailsStillUsesItsDeclaredSize) {
  const std::string good = make_zip({{"a.xml", "hello world", true}});
  const std::string bad = patched(good, "hello", "jello");  // the CRC no longer matches
  auto reader = fs::bytes_reader(bad);
  auto zip = ZipPackage::open(*reader, false);
  ASSERT_TRUE(zip);
  std::uint64_t budget = 100;
  EXPECT_EQ(zip->read_budgeted("a.xml", 100, budget).error(), EntryFailure::ReadFailure);
  EXPECT_EQ(budget, 89u);
}

TEST(ZipPackage, NotAZipAndCancelledReads) {
  auto junk = fs::bytes_reader("not a zip at all");
  EXPECT_FALSE(ZipPackage::open(*junk, false));

  CancelSource source;
  auto reader = fs::bytes_reader(names_zip());
  auto zip = ZipPackage::open(*reader, false, source.token());
  ASSERT_TRUE(zip);
  source.cancel();
  EXPECT_EQ(zip->read_named("A.TXT", 100).error(), EntryFailure::ReadFailure);
}

}  // namespace
}  // namespace tw::package
