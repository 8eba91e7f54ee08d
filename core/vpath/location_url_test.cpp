/*
 * Checks the encoder on its own, then whole addresses built from a connection and a folder.
 */
#include "core/vpath/location_url.h"

#include <gtest/gtest.h>

namespace tw::vpath {
namespace {

TEST(LocationUrl, EncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(percent_encode_component("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode_component("a b/c?d#e%f@g:h"), "a%20b%2Fc%3Fd%23e%25f%40g%3Ah");
  // Each of these characters is three bytes in UTF-8, so two characters give six escapes.
  EXPECT_EQ(percent_encode_component("報告"), "%E5%A0%B1%E5%91%8A");
  EXPECT_EQ(percent_encode_component(""), "");
}

TEST(LocationUrl, BuildsTheFolderAddressOfASavedConnection) {
  struct Case {
    SavedConnection connection;
    std::string folder, want;
  };
  // An '@' in the user becomes %40, which leaves the one before the host as the only bare '@'.
  // Doubled and trailing slashes vanish, and both "" and "///" end up as the single "/".
  const Case cases[] = {
      {{"sftp", "ann", "files.example", 22},
       "/home/ann/docs",
       "sftp://ann@files.example:22/home/ann/docs"},
      {{"davs", "a@b", "dav.example", 443},
       "//shared//年報 2025/",
       "davs://a%40b@dav.example:443/shared/%E5%B9%B4%E5%A0%B1%202025"},
      {{"ftps", "bob", "10.0.0.5", 990}, "", "ftps://bob@10.0.0.5:990/"},
      {{"ftp", "bob", "h", 21}, "///", "ftp://bob@h:21/"},
      {{"dav", "u", "h", 80}, "a?b#c", "dav://u@h:80/a%3Fb%23c"},
      // A protocol name the list does not know, or one not written exactly, counts as sftp.
      {{"smb", "u", "h", 445}, "/x", "sftp://u@h:445/x"},
      {{"FTP", "u", "h", 21}, "/x", "sftp://u@h:21/x"},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT_EQ, so the trace tells which row failed.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(profile_location_url(c.connection, c.folder), c.want);
  }
}

}  // namespace
}  // namespace tw::vpath
