#include "core/dav/auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io_kind.h"

namespace tw::dav {
namespace {

constexpr const char* kUrl = "https://files.example:8443/dir/a%20b?x=1";

// A client of `host` whose settings offer `methods`; counts how often they were asked.
struct Fixture {
  int asked = 0;
  bool allow_plain = false;
  std::vector<LoginMethod> methods;
  DavAuth auth;

  Fixture(std::string host, bool https, std::vector<LoginMethod> m, std::string user = "amy")
      : methods(std::move(m)),
        auth(DavAuthTarget{DavPeer{std::move(user), std::move(host), 8443}, https,
                           [this] { return allow_plain; }},
             [this]() -> Result<std::vector<LoginMethod>> {
               ++asked;
               return methods;
             }) {}

  std::string header(std::string_view method = "PROPFIND") {
    auto h = auth.header(method, kUrl);
    if (!h) return "error:" + h.error().message;
    return *h ? (*h)->view() : "none";
  }
  std::string challenge(std::vector<std::string> values, bool carried, bool repeated = false) {
    auto r = auth.challenged(values, carried, repeated);
    return r ? "repeat" : r.error().message;
  }
};

LoginMethod password(std::string s) { return {LoginMethod::Kind::password, Secret(std::move(s))}; }
LoginMethod token(std::string s) { return {LoginMethod::Kind::token, Secret(std::move(s))}; }
LoginMethod key() { return {LoginMethod::Kind::other, Secret("-----BEGIN KEY-----")}; }

std::string field(const std::string& header, std::string_view name) {
  const std::string at = std::string(name) + "=";
  const std::size_t p = header.find(at);
  if (p == std::string::npos) return "";
  std::size_t start = p + at.size();
  if (header[start] == '"') ++start;
  const std::size_t end = header.find_first_of("\",", start);
  return header.substr(start, end - start);
}

TEST(DavAuthDigest, MatchesTheWorkedExamplesOfTheDigestStandard) {
  DavCredential c{false, "Mufasa", Secret("Circle of Life")};
  for (const auto& [sha256, response] : std::vector<std::pair<bool, std::string>>{
           {false, "8ca523f5e9506fed4657c9700eebdbec"},
           {true, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
    DigestParams d{"http-auth@example.org",
                   "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
                   "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS",
                   0,
                   sha256,
                   false,
                   true};
    auto v = digest_value(d, c, "GET", "http://www.example.org/dir/index.html",
                          "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    ASSERT_TRUE(v);
    EXPECT_EQ(field(v->view(), "response"), response);
    EXPECT_EQ(field(v->view(), "uri"), "/dir/index.html");
    EXPECT_EQ(field(v->view(), "nc"), "00000001");
    EXPECT_EQ(field(v->view(), "opaque"), "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");
    EXPECT_EQ(field(v->view(), "algorithm"), sha256 ? "SHA-256" : "MD5");
  }
}

TEST(DavAuthDigest, ChallengesPickTheStrongestAndCountRequests) {
  Fixture f("files.example", true, {password("pw")});
  EXPECT_EQ(f.header(), "none");  // a password login starts without a header
  EXPECT_EQ(f.challenge({R"(Digest realm="r", nonce="n1", qop="auth", algorithm=MD5)"}, false),
            "repeat");
  const std::string first = f.header();
  EXPECT_EQ(field(first, "nc"), "00000001");
  EXPECT_EQ(field(first, "uri"), "/dir/a%20b?x=1");
  EXPECT_EQ(field(first, "algorithm"), "MD5");
  const std::string second = f.header();
  EXPECT_EQ(field(second, "nc"), "00000002");
  EXPECT_NE(field(first, "cnonce"), field(second, "cnonce"));
  EXPECT_EQ(f.asked, 1);

  struct Case {
    std::vector<std::string> values;
    std::string nonce, algorithm;
  };
  const std::vector<Case> cases = {
      {{R"(Digest nonce="a", algorithm=SHA-256, Digest nonce="b", algorithm=MD5)"}, "a", "SHA-256"},
      {{R"(Digest nonce="b", algorithm=MD5)", R"(Digest nonce="a", algorithm=SHA-256)"},
       "a",
       "SHA-256"},
      {{R"(Digest nonce="a", algorithm=SHA-256, Digest nonce="c", algorithm=SHA-256)"},
       "c",
       "SHA-256"},
      {{R"(Digest nonce="d")"}, "d", "MD5"},
      {{R"(Digest nonce="e", algorithm=sha-256-sess, qop="auth-int, auth")"}, "e", "SHA-256-sess"},
      {{R"(Digest nonce="f", algorithm=SHA-512-256, Digest nonce="g", algorithm=MD5-sess)"},
       "g",
       "MD5-sess"},
  };
  for (const auto& c : cases) {
    Fixture g("files.example", true, {password("pw")});
    ASSERT_EQ(g.challenge(c.values, false), "repeat") << c.values[0];
    const std::string h = g.header();
    EXPECT_EQ(field(h, "nonce"), c.nonce) << c.values[0];
    EXPECT_EQ(field(h, "algorithm"), c.algorithm) << c.values[0];
  }
}

TEST(DavAuthDigest, StaleRepeatsOnceThenTheLoginFailsAndIsForgotten) {
  Fixture f("files.example", true, {password("pw")});
  ASSERT_EQ(f.challenge({R"(Digest nonce="n1", qop=auth)"}, false), "repeat");
  (void)f.header();
  f.auth.answered(true);
  EXPECT_TRUE(f.auth.digest_succeeded());
  // The same nonce again without stale: the password is wrong.
  EXPECT_EQ(f.challenge({R"(Digest nonce="n1", qop=auth)"}, true),
            "WebDAV 登入失敗:amy@files.example:8443 的帳號、密碼或權杖不正確");
  EXPECT_EQ(f.header(), "none");  // the state is gone and the settings are asked again
  EXPECT_EQ(f.asked, 2);

  ASSERT_EQ(f.challenge({R"(Digest nonce="n2", qop=auth)"}, false), "repeat");
  (void)f.header();
  EXPECT_EQ(f.challenge({R"(Digest nonce="n2", qop=auth, stale=TRUE)"}, true), "repeat");
  EXPECT_EQ(field(f.header(), "nc"), "00000001");
  EXPECT_TRUE(
      f.challenge({R"(Digest nonce="n3", stale=true)"}, true, true).starts_with("WebDAV 登入失敗"));

  // Once Digest worked, a 401 offering only Basic is a downgrade, even over https.
  EXPECT_EQ(f.challenge({R"(Basic realm="r")"}, false),
            "WebDAV 伺服器 amy@files.example:8443 先前使用 Digest 登入,現在卻只接受明碼 Basic:"
            "可能是降級攻擊,已拒絕");
}

TEST(DavAuthPlain, BasicAndBearerOnlyWhereTheSecretIsSafe) {
  const std::string refusal_basic =
      "WebDAV(http)不加密:amy@files.example:8443 要求以明碼 "
      "Basic登入,密碼或權杖會以可被竊聽的方式傳送,"
      "已拒絕。請改用 WebDAV(https),或在連線設定 / 登入對話框勾選「允許以明碼傳送密碼」";
  struct Case {
    std::string host;
    bool https, allow_plain;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", false, false, "repeat"},
      {"LocalHost", false, false, "repeat"},
      {"[::1]", false, false, "repeat"},
      {"127.9.8.7", false, false, "repeat"},
      {"files.example", true, false, "repeat"},
      {"files.example", false, true, "repeat"},
      {"files.example", false, false, refusal_basic},
      {"127.0.0.1.example", false, false,
       "WebDAV(http)不加密:amy@127.0.0.1.example:8443 要求以明碼 "
       "Basic登入,密碼或權杖會以可被竊聽的方式傳送,已拒絕。請改用 WebDAV(https),或在連線設定 / "
       "登入對話框勾選「允許以明碼傳送密碼」"},
  };
  for (const auto& c : cases) {
    Fixture f(c.host, c.https, {password("open sesame")});
    f.allow_plain = c.allow_plain;
    EXPECT_EQ(f.challenge({R"(Basic realm="r")"}, false), c.expected) << c.host;
    if (c.expected == "repeat") {
      EXPECT_EQ(f.header(), "Basic YW15Om9wZW4gc2VzYW1l") << c.host;
    }
  }

  Fixture bearer("files.example", false, {key(), token("t0k")});
  EXPECT_TRUE(bearer.header().starts_with(
      "error:WebDAV(http)不加密:amy@files.example:8443 要求以權杖(Bearer)登入"));
  bearer.allow_plain = true;
  EXPECT_EQ(bearer.header(), "Bearer t0k");
  EXPECT_EQ(bearer.challenge({R"(Bearer realm="r")"}, true),
            "WebDAV 登入失敗:amy@files.example:8443 的帳號、密碼或權杖不正確");
}

TEST(DavAuthPlain, UnsupportedDigestNeverTurnsIntoBasicByItself) {
  const std::vector<std::string> offer = {R"(Digest nonce="n", qop="auth-int")", "Basic realm=r"};
  Fixture f("files.example", true, {password("pw")});
  EXPECT_EQ(f.challenge(offer, false),
            "WebDAV 伺服器 amy@files.example:8443 提供的 Digest 登入方式不支援(例如 SHA-512-256 / "
            "auth-int);不會自動改用明碼 Basic。若確定要用,請在連線設定勾選「允許以明碼傳送密碼」");
  f.allow_plain = true;
  EXPECT_EQ(f.challenge(offer, false), "repeat");
  EXPECT_TRUE(f.header().starts_with("Basic "));
}

TEST(DavAuthErrors, CredentialsAndHeaderSafety) {
  struct Case {
    std::vector<LoginMethod> methods;
    std::string user;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{key(), token("t")}, "amy", "Bearer t"},
      {{password("p"), token("t")}, "amy", "none"},
      {{key()}, "amy", "error:" + std::string(kNoPasswordText)},
      {{token("a\nb")}, "amy", "error:" + std::string(kBadHeaderText)},
  };
  for (const auto& c : cases) {
    Fixture f("127.0.0.1", false, c.methods, c.user);
    EXPECT_EQ(f.header(), c.expected);
  }

  Fixture quoted("127.0.0.1", false, {password("p")}, "a\"b\\c");
  ASSERT_EQ(quoted.challenge({R"(Digest realm="x\"y", nonce="n")"}, false), "repeat");
  const std::string h = quoted.header();
  EXPECT_NE(h.find(R"(username="a\"b\\c")"), std::string::npos) << h;
  EXPECT_NE(h.find(R"(realm="x\"y")"), std::string::npos) << h;

  Fixture bare("127.0.0.1", false, {password("p")}, "");
  EXPECT_EQ(bare.challenge({}, false),
            "WebDAV 伺服器 @127.0.0.1:8443 要求的登入方式不支援(只支援 Basic / Digest / Bearer)");
  EXPECT_EQ(dav_header_value("a\tb\x80")->view(), "a\tb\x80");
  EXPECT_FALSE(dav_header_value("a\x7f"));
}

TEST(DavAuthChallenges, ParsesQuotedAndBareParameters) {
  const auto got = parse_www_authenticate(std::vector<std::string>{
      R"(Digest realm="a, \"b\"", nonce=xyz , algorithm = MD5, Basic realm="r")",
      "=junk, Negotiate", "Digest nonce=\"caf\xC3\xA9\""});
  // A stray "=" is skipped; what follows it is read as a token of its own.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].scheme, "digest");
  EXPECT_EQ(got[0].params, (std::vector<std::pair<std::string, std::string>>{
                               {"realm", "a, \"b\""}, {"nonce", "xyz"}, {"algorithm", "MD5"}}));
  EXPECT_EQ(got[1].scheme, "basic");
  EXPECT_EQ(got[1].params, (std::vector<std::pair<std::string, std::string>>{{"realm", "r"}}));
  EXPECT_EQ(got[2].scheme, "junk");
  EXPECT_EQ(got[3].scheme, "negotiate");  // the value that is not ASCII was skipped
}

}  // namespace
}  // namespace tw::dav
