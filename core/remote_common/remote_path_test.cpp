#include "core/remote_common/remote_path.h"

#include <gtest/gtest.h>

namespace tw::remote {
namespace {

using Segments = std::vector<std::string>;

TEST(RemotePathSegments, WalksComponentsAndRefusesLocalForms) {
  struct Case {
    std::string path;
    Segments segments;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"/a/./b/../c", {"a", "c"}, ""},
      {"\\a\\.\\b\\..\\c", {"a", "c"}, ""},
      {"/../x", {"x"}, ""},
      {"/", {}, ""},
      {"", {}, ""},
      {"/a//b/", {"a", "b"}, ""},
      {"/名稱 有空白/x", {"名稱 有空白", "x"}, ""},
      {"C:", {}, "這不是遠端路徑(含磁碟代號)"},
      {"c:\\x", {}, "這不是遠端路徑(含磁碟代號)"},
      {"\\\\server\\share\\x", {}, "這不是遠端路徑(含磁碟代號)"},
      {"//server/share", {}, "這不是遠端路徑(含磁碟代號)"},
      {"/a/\xff", {}, "路徑不是有效的 UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = remote_path_segments(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.segments);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      EXPECT_EQ(got.error().kind, "invalid-input");
    }
  }
}

TEST(LocalHostName, LooksAtTheTextOnly) {
  for (const char* local : {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "::1", "[::1]"})
    EXPECT_TRUE(is_local_host_name(local)) << local;
  for (const char* other : {"128.0.0.1", "::2", "fileserver", "127.0.0.1.lan", "", "127.1",
                            "::1%lo", "[::ffff:10.0.0.1]"})
    EXPECT_FALSE(is_local_host_name(other)) << other;
}

}  // namespace
}  // namespace tw::remote
