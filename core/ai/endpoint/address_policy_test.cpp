/*
 * Pins the endpoint rules from the inside out: address classes, then whole URLs accepted or
 * refused, then lists of resolved addresses. The inputs are literals and hand-built addresses, so
 * no name is looked up. Refusals are compared as complete texts, which means that rewording a
 * message, or reordering checks so that another one answers first, fails here.
 */
#include "core/ai/endpoint/address_policy.h"

#include <gtest/gtest.h>

#include "core/url/url.h"

namespace tw::ai {
namespace {

using C = AddressClass;

// Builds an address as a resolver would deliver it: four bytes in network order, the other twelve
// zero. value() throws on text that does not parse, so a mistyped case cannot slip by.
IpAddress v4(std::string_view text) {
  IpAddress a;
  const std::uint32_t n = url::parse_dotted_quad(text).value();
  a.bytes = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
  return a;
}
IpAddress v6(std::string_view text) {
  IpAddress a{true, {}};
  const auto pieces = url::parse_ipv6(text).value();
  for (std::size_t i = 0; i < 8; ++i) {
    a.bytes[2 * i] = std::uint8_t(pieces[i] >> 8);
    a.bytes[2 * i + 1] = std::uint8_t(pieces[i]);
  }
  return a;
}

TEST(AddressClasses, IPv4AndIPv6Ranges) {
  struct Case {
    std::string text;
    C want;
  } v4_cases[] = {
      {"8.8.8.8", C::Public},          {"0.1.2.3", C::Refused},
      {"127.0.0.1", C::Refused},       {"169.254.169.254", C::Refused},
      {"224.0.0.1", C::Refused},       {"255.255.255.255", C::Refused},
      {"192.0.0.8", C::Refused},       {"192.0.2.1", C::Refused},
      {"198.19.255.1", C::Refused},    {"198.20.0.1", C::Public},
      {"203.0.113.9", C::Refused},     {"192.88.99.1", C::Refused},
      {"10.1.2.3", C::Private},        {"100.64.0.1", C::Private},
      {"100.127.255.255", C::Private}, {"100.128.0.1", C::Public},
      {"172.16.0.1", C::Private},      {"172.32.0.1", C::Public},
      {"192.168.1.1", C::Private},     {"100.100.100.200", C::Refused},
      {"168.63.129.16", C::Refused},
  };
  for (const auto& c : v4_cases)
    EXPECT_EQ(classify_ipv4(url::parse_dotted_quad(c.text).value()), c.want) << c.text;
  // Pairs show where a prefix ends: 2001:1ff::1 is in the refused /23 and 2001:200::1 is not;
  // fd20:ce::254 is a metadata address while its neighbour fd20:cf::1 is only private. The
  // embedded forms must follow the IPv4 address inside, so 64:ff9b::808:808 is public like
  // 8.8.8.8.
  Case v6_cases[] = {
      {"::", C::Refused},
      {"::1", C::Refused},
      {"2606:4700::1111", C::Public},
      {"2002:0a00:0001::", C::Private},  // 6to4 of 10.0.0.1
      {"64:ff9b::808:808", C::Public},
      {"64:ff9b::7f00:1", C::Refused},
      {"::ffff:0:a00:1", C::Private},
      {"::ffff:192.168.0.1", C::Private},
      {"::ffff:8.8.8.8", C::Public},
      {"::10.0.0.1", C::Private},
      {"64:ff9b:1::1", C::Refused},
      {"fd00:ec2::254", C::Refused},
      {"fd20:ce::254", C::Refused},
      {"fd20:cf::1", C::Private},
      {"fe80::1", C::Refused},
      {"ff02::1", C::Refused},
      {"fec0::1", C::Private},
      {"fc00::1", C::Private},
      {"2001::1", C::Refused},
      {"2001:1ff::1", C::Refused},
      {"2001:200::1", C::Public},
      {"2001:db8::1", C::Refused},
      {"3ff0::1", C::Refused},
      {"100::1", C::Refused},
      {"100:0:0:1::1", C::Public},
      {"5f00::1", C::Refused},
  };
  for (const auto& c : v6_cases) EXPECT_EQ(classify_ipv6(v6(c.text).bytes), c.want) << c.text;
}

TEST(CheckEndpointUrl, AcceptsAndNormalises) {
  // The first case combines trimming, lower-casing, dropping the default port 443 and removing the
  // last slash. The two bücher spellings must give the same URL and both set `idn`. Private
  // addresses and short names appear only with allow_private set.
  struct Case {
    std::string text;
    bool allow_private;
    CheckedEndpointUrl want;
  } cases[] = {
      {"  HTTPS://AI.Example.COM:443/v1/  ",
       false,
       {"https://ai.example.com/v1", "ai.example.com", false}},
      {"https://ai.example.com:8443",
       false,
       {"https://ai.example.com:8443", "ai.example.com:8443", false}},
      {"https://b\xc3\xbc"
       "cher.example/v1",
       false,
       {"https://xn--bcher-kva.example/v1", "xn--bcher-kva.example", true}},
      {"https://xn--bcher-kva.example",
       false,
       {"https://xn--bcher-kva.example", "xn--bcher-kva.example", true}},
      {"https://[fd12::1]:444/x", true, {"https://[fd12::1]:444/x", "[fd12::1]:444", false}},
      {"https://llm", true, {"https://llm", "llm", false}},
      {"https://a/./b/../c", true, {"https://a/c", "a", false}},
      {"https://8.8.8.8/v1", false, {"https://8.8.8.8/v1", "8.8.8.8", false}},
  };
  for (const auto& c : cases) {
    const auto got = check_endpoint_url(c.text, c.allow_private);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  const std::string at_limit = "https://ai.example.com/" + std::string(2048 - 23, 'a');
  EXPECT_TRUE(check_endpoint_url(at_limit, false));
  EXPECT_EQ(check_endpoint_url(at_limit + "a", false).error().message, "端點網址太長");
}

TEST(CheckEndpointUrl, RefusesWithTheUsersText) {
  const std::string reserved_v6 =
      "::1 是本機、鏈路本地(含雲端中繼資料服務)或其他保留位址,不能當 AI 端點";
  const std::string private_v6 =
      "fd12::1 是私人網路位址;只有管理員設定檔(allowPrivate)指定的端點才能用私人網路位址";
  struct Case {
    std::string text;
    bool allow_private;
    std::string refusal;
  } cases[] = {
      {"   ", false, "請填端點網址"},
      {"https://a b.com", false, "端點網址不能含空白或控制字元"},
      {"https://a.com/\xe3\x80\x80x", false, "端點網址不能含空白或控制字元"},
      {"https://user@ai.example.com", false, "端點網址不能含「@」(帳號密碼或偽裝的主機名稱)"},
      {"https://ai.example.com\\v1", false, "端點網址不能含「\\」"},
      {"http://ai.example.com", false, "端點網址必須以 https:// 開頭(不接受 http)"},
      {"https:/", false, "端點網址必須以 https:// 開頭(不接受 http)"},
      {"https://ai.example.com:99999", false, "端點網址格式不對:port out of range"},
      {"https://ai.example.com/v1?", false, "端點網址不能含查詢字串(?…)"},
      {"https://ai.example.com/v1?a=1", false, "端點網址不能含查詢字串(?…)"},
      {"https://ai.example.com/#x", false, "端點網址不能含「#」"},
      {"https://[::1]/", true, reserved_v6},
      {"https://[fd12::1]/", false, private_v6},
      {"https://[::ffff:10.0.0.1]/", false,
       "::ffff:a00:1 是私人網路位址;只有管理員設定檔(allowPrivate)指定的端點才能用私人網路位址"},
      {"https://100.100.100.200/", true,
       "100.100.100.200 是本機、鏈路本地(含雲端中繼資料服務)或其他保留位址,不能當 AI 端點"},
      {"https://100.64.1.1/", false,
       "100.64.1.1 是私人網路位址;只有管理員設定檔(allowPrivate)指定的端點才能用私人網路位址"},
      {"https://0x7f.1/", false,
       "127.0.0.1 是本機、鏈路本地(含雲端中繼資料服務)或其他保留位址,不能當 AI 端點"},
      {"https://metadata.google.internal./", true,
       "metadata.google.internal. 是雲端中繼資料服務的名稱,不能當 AI 端點"},
      {"https://ai.example.com./", false, "主機名稱不能以「.」結尾"},
      {"https://a_b.example.com/", false, "主機名稱「a_b.example.com」含不合法的字元"},
      {"https://-a.example.com/", false, "主機名稱「-a.example.com」含不合法的字元"},
      // The URL parser reads a host that ends in a number as IPv4 already.
      {"https://a.0x1f/", false, "端點網址格式不對:invalid IPv4 address"},
      {"https://localhost/", true, "localhost 不能當 AI 端點"},
      {"https://x.localhost/", true, "localhost 不能當 AI 端點"},
      {"https://llm/", false, "「llm」不是完整的網域名稱(公司內網的短名稱只能由管理員設定檔指定)"},
      {"https://printer.local/", false,
       ".local 是區域網路名稱;公司內網的端點只能由管理員設定檔指定"},
      {"https://ai.corp.home.arpa/", false,
       ".home.arpa 是區域網路名稱;公司內網的端點只能由管理員設定檔指定"},
  };
  for (const auto& c : cases) {
    const auto got = check_endpoint_url(c.text, c.allow_private);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.refusal) << c.text;
  }
  // The same host was refused above without the permission, so the local suffixes depend on
  // allow_private alone.
  EXPECT_TRUE(check_endpoint_url("https://printer.local/", true));
  // These go straight to the host check, since the URL parser would stop them first. "a.0x" has no
  // digits after the prefix and must still count as a number.
  for (std::string_view host : {"a.0x1f", "a.123", "a.0x"})
    EXPECT_EQ(
        check_endpoint_host(host, true).error().message,
        "「" + std::string(host) + "」看起來是改寫過的 IP 位址;請填主機名稱或標準寫法的公網 IP");
  // Two "::" in one address are invalid, so the literal fails to parse before any class is
  // considered.
  EXPECT_EQ(check_endpoint_host("[1::2::3]", true).error().message, "IPv6 位址格式不對");
  EXPECT_EQ(check_endpoint_host("", true).error().message, "主機名稱長度不對");
  // 250 letters plus ".com" make 254, the first length refused. The first label is too long as
  // well, but the total length is tested earlier.
  EXPECT_EQ(check_endpoint_host(std::string(250, 'a') + ".com", true).error().message,
            "主機名稱長度不對");
}

TEST(CheckResolvedAddresses, TheFirstRefusedAddressNamesTheHost) {
  EXPECT_EQ(check_resolved_addresses("ai.example.com", {}, false).error().message,
            "找不到 ai.example.com 的位址");
  EXPECT_TRUE(
      check_resolved_addresses("ai.example.com", {v4("8.8.8.8"), v6("2606:4700::1")}, false));
  // The public address passes and the second one is reported, so the loop must not stop at the
  // first acceptable answer.
  EXPECT_EQ(
      check_resolved_addresses("ai.example.com", {v4("8.8.8.8"), v4("10.0.0.5")}, false)
          .error()
          .message,
      "ai.example.com 解析到 10.0.0.5 "
      "是私人網路位址;只有管理員設定檔(allowPrivate)指定的端點才能用私人網路位址(連線前檢查)");
  EXPECT_TRUE(check_resolved_addresses("llm", {v4("10.0.0.5")}, true));
  EXPECT_EQ(check_resolved_addresses("llm", {v4("10.0.0.5"), v6("fe80::1")}, true).error().message,
            "llm 解析到 fe80::1 是本機、鏈路本地(含雲端中繼資料服務)或其他保留位址,不能當 AI "
            "端點(連線前檢查)");
}

}  // namespace
}  // namespace tw::ai
