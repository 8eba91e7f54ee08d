// The hex view's search (the viewers' find_bytes) walked through a file, forward and backward,
// finds exactly the offsets LC_ALL=C grep -obUaF reports, with needles across the borders of its
// 1 MiB windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/lister/find.h"

namespace tw::hexedit {
namespace {

TEST(HexFindBesideGrep, OffsetsAtWindowBorders) {
  const std::string needle = "Nd\x01\xfeZ";
  std::string content(4 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) % 251);
  constexpr std::uint64_t kMiB = 1 << 20;
  // Across the first forward window's step, just past its end, ending on a step, and at both
  // ends of the file.
  const std::uint64_t places[] = {
      0, kMiB - 3, kMiB + 3, 2 * kMiB - 5, 2 * kMiB + 1, 3 * kMiB - 2, 4 * kMiB - 5};
  for (auto at : places) content.replace(at, needle.size(), needle);
  tw::testing::TempDir dir;
  const std::string path = dir / "hay.bin";
  tw::testing::write_text(path, content);

  tw::testing::Child grep("/usr/bin/grep", {"-obUaF", needle, path},
                          tw::testing::environment_with({{"LC_ALL", "C"}}));
  ASSERT_EQ(grep.wait(std::chrono::seconds(60)), 0);
  std::vector<std::uint64_t> want;
  std::istringstream lines(grep.output());
  for (std::string line; std::getline(lines, line);) want.push_back(std::stoull(line));
  ASSERT_EQ(want.size(), std::size(places));

  std::vector<std::uint64_t> forward, backward;
  for (std::uint64_t from = 0;;) {
    const auto at = lister::find_bytes(path, needle, from, false);
    ASSERT_TRUE(at);
    if (!*at) break;
    forward.push_back(**at);
    from = **at + 1;
  }
  for (std::uint64_t from = content.size();;) {
    const auto at = lister::find_bytes(path, needle, from, true);
    ASSERT_TRUE(at);
    if (!*at) break;
    backward.push_back(**at);
    // The next one must end before this one does.
    from = **at + needle.size() - 1;
  }
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, want);
  EXPECT_EQ(backward, want);
}

}  // namespace
}  // namespace tw::hexedit
