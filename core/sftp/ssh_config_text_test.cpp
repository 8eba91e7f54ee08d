#include "core/sftp/ssh_config_text.h"

#include <gtest/gtest.h>

namespace tw::sftp {
namespace {

using Words = std::vector<std::string>;

TEST(SshConfigSplitArgs, QuotesJoinAndEmptyQuotesCount) {
  struct Case {
    std::string_view text;
    Words words;
  } cases[] = {
      {"a \"b c\" \"\"", {"a", "b c", ""}},
      {"a\"\"b", {"ab"}},
      {"  x\t y  ", {"x", "y"}},
      {"\"tab\tinside\"", {"tab\tinside"}},
      {"no\xC2\xA0"
       "break",
       {"no", "break"}},  // U+00A0 outside quotes separates
      {"\"open quote runs", {"open quote runs"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ssh_config_split_args(c.text), c.words) << c.text;
}

TEST(SshHostPatternMatch, CaseFoldedGlob) {
  struct Case {
    std::string_view pattern, host;
    bool match;
  } cases[] = {
      {"*.CORP.lan", "srv1.corp.LAN", true},
      {"?b", "ab", true},
      {"?b", "b", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"web?", "web1", true},
      {"web?", "web10", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"ΣΑΣ", "σας", true},  // full lower-casing with the final sigma
  };
  for (const auto& c : cases)
    EXPECT_EQ(ssh_host_pattern_match(c.pattern, c.host), c.match) << c.pattern << " / " << c.host;
}

TEST(SshConfigExpandPath, TildeAndTokens) {
  struct Case {
    std::string_view value, expanded;
  } cases[] = {
      {"~/.ssh/id_ed25519", "C:\\Users\\u1/.ssh/id_ed25519"},
      {"~", "C:\\Users\\u1"},
      {"~\\key", "C:\\Users\\u1\\key"},
      {"~other/key", "~other/key"},
      {"%d|%u|%r|%h|%%", "C:\\Users\\u1|me|them|db|%"},
      {"%x", "%x"},
      {"100%", "100%"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ssh_config_expand_path(c.value, "C:\\Users\\u1", "me", "them", "db"), c.expanded)
        << c.value;
  // A "%" that a tilde brings in from the home folder is expanded too; inserted values are not
  // scanned again.
  EXPECT_EQ(ssh_config_expand_path("~/k", "/h%h", "me", "them", "db"), "/hdb/k");
  EXPECT_EQ(ssh_config_expand_path("%d/k", "/h%h", "me", "them", "db"), "/h%h/k");
}

TEST(CheckKnownHostsHost, RefusesCommaAndWhiteSpace) {
  for (std::string_view ok : {"", "host", "[10.0.0.1]:2222", "::1"})
    EXPECT_TRUE(check_known_hosts_host(ok)) << ok;
  for (std::string_view bad : {"a b", "a\tb", "a,b",
                               "a\xE3\x80\x80"
                               "b"}) {
    auto r = check_known_hosts_host(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "主機名稱無法記入已知主機檔:" + std::string(bad));
    EXPECT_EQ(r.error().kind, "invalid-input");
  }
}

}  // namespace
}  // namespace tw::sftp
