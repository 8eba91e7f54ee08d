#include "core/sftp/ssh_config_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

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
      {"**", "", true},
      {"a**", "a", true},
      {"*?", "", false},
      {"*?*", "x", true},
      {"?*?", "x", false},
      {"*ab", "aab", true},  // the star must give back a character it first took
      {"*a*b", "xaxxbxb", true},
      {"*a*b", "xaxxbxc", false},
      {"db*.*.lan", "db1.a.b.lan", true},
      {"db*.*.lan", "db1.lan", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ssh_host_pattern_match(c.pattern, c.host), c.match) << c.pattern << " / " << c.host;
}

// A pattern with many stars against a long name that fails at its last character used to try
// every split of the name between the stars; it must answer at once.
TEST(SshHostPatternMatch, ManyStarsAnswerAtOnce) {
  struct Case {
    std::string pattern, host;
    bool match;
  } cases[] = {
      {"db**********x", "db" + std::string(50, 'a'), false},
      {"db*a*a*a*a*a*a*a*a*a*a*x", "db" + std::string(50, 'a'), false},
      {"db*a*a*a*a*a*a*a*a*a*a*x", "db" + std::string(49, 'a') + "x", true},
  };
  auto outcome = std::make_shared<std::promise<std::vector<bool>>>();
  auto answered = outcome->get_future();
  // Detached so that a matcher that never finishes fails this test instead of hanging it.
  std::thread([outcome, cases] {
    std::vector<bool> got;
    for (const auto& c : cases) got.push_back(ssh_host_pattern_match(c.pattern, c.host));
    outcome->set_value(std::move(got));
  }).detach();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::vector<bool> got = answered.get();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(got[i], cases[i].match) << cases[i].pattern << " / " << cases[i].host;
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
