// Listings inside archives as a page asks for them: through the loopback page host to the main
// program's list_dir, the seam and its archive resolver, here one that opens fake archives
// (core/fs/archive_testing.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/fs/archive_testing.h"
#include "tools/pagehost/testing/host_process.h"

namespace {

using tw::fs::testing::fake_archive_text;
using tw::testing::TempDir;
using Answer = tw::testing::HostProcess::Answer;

std::string quoted(const std::string& text) { return tw::to_json_text(tw::json(text)); }

TempDir& config() {
  static TempDir d;
  return d;
}

tw::testing::HostProcess& host() {
  static tw::testing::HostProcess h(TW_PAGEHOST_ARCHIVES_BIN, {},
                                    {{"XDG_CONFIG_HOME", config().path()}});
  return h;
}

class ArchiveThroughPageHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host().ready()) << host().line(); }
  Answer list(const std::string& path, const std::string& more = "") {
    return host().call("list_dir", R"({"path":)" + quoted(path) + more + "}");
  }
  // (name, isDir, size) of every entry, or the answer itself when it is no listing.
  std::vector<std::string> entries(const Answer& a) {
    auto parsed = tw::parse_json(a.body);
    if (a.status != 200 || !parsed || !(*parsed)["inArchive"].get<bool>())
      return {std::to_string(a.status) + " " + a.body};
    std::vector<std::string> out;
    for (const auto& e : (*parsed)["entries"])
      out.push_back(e["name"].get<std::string>() + (e["isDir"].get<bool>() ? "/" : "") + " " +
                    std::to_string(e["size"].get<std::uint64_t>()));
    return out;
  }
  TempDir dir_;
};

TEST_F(ArchiveThroughPageHost, ListDirShowsTheFoldersOfAnArchive) {
  const std::string zip = dir_ / "x.fake";
  tw::testing::write_text(
      zip, fake_archive_text(
               {{"top.txt", "abc"}, {"d/", ""}, {"d/in.txt", "12345"}, {"d/deep/z.bin", "z"}}));
  using V = std::vector<std::string>;
  EXPECT_EQ(entries(list(zip + ">")), (V{"d/ 0", "top.txt 3"}));
  EXPECT_EQ(entries(list(zip + ">/d", R"(,"sort":"size","desc":true)")),
            (V{"deep/ 0", "in.txt 5"}));

  // The archive written anew: the next listing shows its new members.
  tw::testing::write_text(zip, fake_archive_text({{"new.txt", "x"}}));
  EXPECT_EQ(entries(list(zip + ">/")), (V{"new.txt 1"}));

  // The archive's own file missing: the error of its backend, not a listing.
  const Answer missing = list(dir_ / "none.fake" + ">/");
  EXPECT_EQ(missing.status, 400) << missing.body;
}

}  // namespace
