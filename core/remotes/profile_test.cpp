/*
 * Checks how a saved connection is validated, turned into JSON and back, and matched with a remote
 * location. The tests start mostly from one valid SFTP profile and alter a few fields, so a
 * refusal or a cleaned value can be traced to the change made. A form goes through check_profile
 * to a cleaned copy, and from there to a location key or a URL; profile_from_json and profile_json
 * cover the stored form. No settings file takes part.
 */
#include "core/remotes/profile.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tlspin/tlspin.h"

namespace tw::remotes {
namespace {

// Has to pass check_profile as it stands, otherwise a refusal case could report the message of
// some other field. The mixed-case host matters too: later tests expect example.org in the key
// made from it.
RemoteProfile sftp_profile() {
  RemoteProfile p;
  p.id = "c1";
  p.name = "Web";
  p.host = "Example.org";
  p.port = 22;
  p.user = "ann";
  return p;
}

// Messages are compared for equality, so a text changed in check_profile has to change here as
// well.
TEST(CheckProfile, RefusalsCarryThePagesMessages) {
  struct Case {
    const char* what;
    std::function<void(RemoteProfile&)> change;
    std::string message;
  };
  // Values lie just past a limit or break one rule: 81 letters against a maximum of 80, port 0
  // against a range that starts at 1. Cases that switch the protocol do so because the expected
  // rule belongs to that protocol.
  const Case cases[] = {
      {"blank name", [](RemoteProfile& p) { p.name = "  "; }, "請輸入名稱"},
      {"long name", [](RemoteProfile& p) { p.name = std::string(81, 'n'); }, "名稱最多 80 個字"},
      {"no host", [](RemoteProfile& p) { p.host = ""; }, "請輸入主機"},
      {"host with a space", [](RemoteProfile& p) { p.host = "a b"; },
       "主機只能包含英數字、. _ -(IPv6 請用 [ ] 包起來)"},
      {"host from a dot", [](RemoteProfile& p) { p.host = ".a"; },
       "主機只能包含英數字、. _ -(IPv6 請用 [ ] 包起來)"},
      {"IPv6 without colon", [](RemoteProfile& p) { p.host = "[abc]"; },
       "主機只能包含英數字、. _ -(IPv6 請用 [ ] 包起來)"},
      {"port 0", [](RemoteProfile& p) { p.port = 0; }, "連接埠需為 1–65535"},
      {"no user", [](RemoteProfile& p) { p.user = " "; }, "請輸入使用者"},
      {"protocol", [](RemoteProfile& p) { p.proto = "smb"; }, "不支援的協定"},
      {"sftp token", [](RemoteProfile& p) { p.auth = "token"; },
       "SFTP 只能用密碼、私鑰檔或 ssh-agent"},
      {"ftp agent",
       [](RemoteProfile& p) {
         // The SFTP message lists ssh-agent as allowed, so agent login is refused only after the
         // switch to another protocol.
         p.proto = "ftps";
         p.auth = "agent";
       },
       "FTP 只能用密碼(匿名登入請把使用者設為 anonymous)"},
      {"dav key",
       [](RemoteProfile& p) {
         p.proto = "dav";
         p.auth = "key";
       },
       "WebDAV 只能用密碼或權杖"},
      {"key without path",
       [](RemoteProfile& p) {
         p.auth = "key";
         // A path of spaces counts as no path.
         p.key_path = " ";
       },
       "請輸入私鑰檔路徑"},
      {"relative start", [](RemoteProfile& p) { p.start_dir = "www"; },
       "起始目錄需為空(登入資料夾)或以 / 開頭"},
      {"relative dav start",
       [](RemoteProfile& p) {
         // WebDAV has its own wording here: an empty start means the server's root, while for SFTP
         // it means the login folder.
         p.proto = "davs";
         p.start_dir = "x";
       },
       "起始目錄需為空(伺服器根目錄)或以 / 開頭"},
      {"colour", [](RemoteProfile& p) { p.color = "pink"; }, "不支援的顏色"},
      {"environment", [](RemoteProfile& p) { p.env = "stage"; }, "不支援的環境"},
      {"encoding",
       [](RemoteProfile& p) {
         // SFTP drops the encoding, as the next test shows, so the refusal is tried on a protocol
         // that uses it.
         p.proto = "ftp";
         p.encoding = "koi8-r";
       },
       "不支援的檔名編碼"},
      {"bad pin",
       [](RemoteProfile& p) {
         p.proto = "davs";
         p.cert_pin = "abc";
       },
       tlspin::cert_pin_format_error().message},
      {"id form", [](RemoteProfile& p) { p.id = "a/b"; }, "連線識別碼格式不正確"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    RemoteProfile p = sftp_profile();
    c.change(p);
    auto checked = check_profile(p);
    // Stops the test when a bad profile is accepted, because the next line may read error() only
    // from a failed result.
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().message, c.message) << c.what;
  }
}

TEST(CheckProfile, TrimsAndDropsWhatTheProtocolDoesNotUse) {
  RemoteProfile p = sftp_profile();
  p.name = "  Web  ";
  // Only the outer spaces go; the brackets are part of the stored IPv6 host.
  p.host = " [fd00::1] ";
  p.key_path = "/k";  // password login: no key path
  p.allow_plain = true;
  p.encoding = "big5";
  // 64 hex digits make a well-formed pin, so it is the protocol, not the format, that gets it
  // dropped.
  p.cert_pin = std::string(64, 'a');
  p.env = "prod";
  auto checked = check_profile(p);
  // Settings the protocol has no use for are cleared from the result and do not make the check
  // fail.
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(checked->name, "Web");
  EXPECT_EQ(checked->host, "[fd00::1]");
  EXPECT_EQ(checked->key_path, std::nullopt);
  EXPECT_FALSE(checked->allow_plain);
  EXPECT_EQ(checked->encoding, "");
  EXPECT_EQ(checked->cert_pin, std::nullopt);
  EXPECT_EQ(checked->env, "prod");

  // A TLS protocol keeps its pin in canonical form; a plain one keeps its plain-text allowance.
  RemoteProfile tls = sftp_profile();
  tls.proto = "ftps";
  // Without the colon this is 2 + 62 = 64 digits; lower-cased, it becomes "aa" followed by 62
  // times "b".
  tls.cert_pin = "AA:" + std::string(62, 'B');
  tls.encoding = "big5";
  checked = check_profile(tls);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(checked->cert_pin, "aa" + std::string(62, 'b'));
  EXPECT_EQ(checked->encoding, "big5");
  RemoteProfile plain = sftp_profile();
  plain.proto = "dav";
  plain.allow_plain = true;
  // Blank text comes out as no pin at all and is not refused as a malformed one.
  plain.cert_pin = "  ";
  checked = check_profile(plain);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->allow_plain);
  EXPECT_EQ(checked->cert_pin, std::nullopt);
}

TEST(ProfileJson, ReadsThePagesRecordAndWritesItBack) {
  // An empty id and null for keyPath, env and certPin must all be readable, since this is the form
  // the page sends.
  const json conn = json::parse(R"({"id":"","name":"N","proto":"davs","host":"h","port":8443,
      "user":"u","auth":"token","keyPath":null,"startDir":"/d","color":"red","env":null,
      "allowPlain":false,"encoding":"","certPin":null})");
  auto p = profile_from_json(conn);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->port, 8443);
  EXPECT_EQ(p->auth, "token");
  EXPECT_FALSE(p->code_login);
  // Comparing whole profiles catches a field that one direction writes and the other does not
  // read.
  auto again = profile_from_json(json(profile_json(*p)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *p);

  // Defaults for what is missing: the protocol's port.
  auto minimal = profile_from_json(json{{"proto", "ftp"}});
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->port, 21);

  // Wrong values are refused, not clamped or converted: 65536 is one past the top port, 22.5 is no
  // whole number and "22" is text. The last entry is an array where an object is needed.
  for (const char* bad :
       {R"({"port":0})", R"({"port":65536})", R"({"port":22.5})", R"({"port":-1})",
        R"({"port":"22"})", R"({"name":5})", R"({"allowPlain":"yes"})", R"([])"})
    EXPECT_FALSE(profile_from_json(json::parse(bad))) << bad;
}

TEST(RemoteProfile, ProtocolsKeysAndLocations) {
  using K = vpath::RemoteKind;
  EXPECT_EQ(remote_proto_from_name("sftp"), K::Sftp);
  EXPECT_EQ(remote_proto_from_name("dav"), K::Dav);
  EXPECT_EQ(remote_proto_from_name("davs"), K::Davs);
  EXPECT_EQ(remote_proto_from_name("ftp"), K::Ftp);
  EXPECT_EQ(remote_proto_from_name("ftps"), K::Ftps);
  // Protocol names are matched exactly, so another letter case is an unknown protocol.
  EXPECT_EQ(remote_proto_from_name("SFTP"), std::nullopt);
  EXPECT_EQ(remote_proto_from_name(""), std::nullopt);

  RemoteProfile p = sftp_profile();
  // A port other than SFTP's 22 has to show up in both the key and the URL below.
  p.port = 2222;
  // The key holds the host in lower case, although the profile says Example.org.
  EXPECT_EQ(sftp_key_from_profile(p), (vpath::RemoteKey{"ann", "example.org", 2222, K::Sftp}));
  // Kind, user, host and port are compared together; each refusal below changes just one of them,
  // or leaves the user out.
  EXPECT_TRUE(profile_matches(p, {"ann", "example.org", 2222, K::Sftp}));
  EXPECT_FALSE(profile_matches(p, {"ann", "example.org", 22, K::Sftp}));
  EXPECT_FALSE(profile_matches(p, {"bob", "example.org", 2222, K::Sftp}));
  EXPECT_FALSE(profile_matches(p, {std::nullopt, "example.org", 2222, K::Sftp}));
  EXPECT_FALSE(profile_matches(p, {"ann", "example.org", 2222, K::Ftp}));

  // An FTP connection saved without a user, and an address typed without one, become the
  // location without a user (signed in as anonymous), never a user with an empty name.
  struct EmptyUser {
    std::string proto, user, location;
  };
  for (const EmptyUser& c :
       {EmptyUser{"ftp", "", "ftp://example.org/"}, EmptyUser{"ftp", " ", "ftp://example.org/"},
        EmptyUser{"ftps", "  ", "ftps://example.org/"}}) {
    SCOPED_TRACE(c.proto + " '" + c.user + "'");
    RemoteProfile form = sftp_profile();
    form.proto = c.proto;
    form.port = 21;
    form.user = c.user;
    auto checked = check_profile(form);
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(checked->user, "");
    const vpath::RemoteKey key = sftp_key_from_profile(*checked);
    // The empty user of the profile becomes an absent user in the key, which is not the same as a
    // user named "".
    EXPECT_EQ(
        key, (vpath::RemoteKey{std::nullopt, "example.org", 21, *remote_proto_from_name(c.proto)}));
    EXPECT_EQ(profile_location_url(*checked), c.location);
    // An empty name before the @ reads as no user. The third spelling adds the default port and a
    // folder, and neither prevents the match.
    for (const std::string& typed :
         {c.location, c.proto + "://@example.org/", c.proto + "://@example.org:21/pub"}) {
      const auto location = vpath::parse_remote_target(typed);
      ASSERT_TRUE(location) << typed;
      EXPECT_EQ(location->user, std::nullopt) << typed;
      EXPECT_TRUE(profile_matches(*checked, *location)) << typed;
    }
    EXPECT_FALSE(profile_matches(*checked, {"ann", "example.org", 21, key.kind}));
    // Signing in as anonymous by name is a different location from one that names no user.
    EXPECT_FALSE(profile_matches(*checked, {"anonymous", "example.org", 21, key.kind}));
  }
  // Other protocols still need a user, and a location without one is not theirs.
  RemoteProfile no_user = sftp_profile();
  no_user.user = " ";
  ASSERT_FALSE(check_profile(no_user));
  EXPECT_EQ(check_profile(no_user).error().message, "請輸入使用者");
  // Set directly, without check_profile, to show that an empty SFTP user does not match a location
  // without one either.
  p.user = "";
  EXPECT_FALSE(profile_matches(p, {std::nullopt, "example.org", 2222, K::Sftp}));
  // The URL checks below need the user again; the port is still 2222.
  p.user = "ann";

  EXPECT_EQ(profile_location_url(p), "sftp://ann@example.org:2222/");
  p.port = 22;
  // Dot segments are resolved, so /srv/./www/../data ends as /srv/data, and port 22 is left out of
  // the URL as the SFTP default.
  p.start_dir = "/srv/./www/../data";
  EXPECT_EQ(profile_location_url(p), "sftp://ann@example.org/srv/data");

  EXPECT_EQ(new_connection_id().size(), 16u);
  EXPECT_NE(new_connection_id(), new_connection_id());
}

}  // namespace
}  // namespace tw::remotes
