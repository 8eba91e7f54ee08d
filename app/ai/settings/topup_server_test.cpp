/*
 * Tests the top-up page at two levels: `topup_handle_request` called directly with requests built
 * in memory, and the running server reached over loopback by a real HTTP client. The handler
 * fixture fills in the context itself, with a store that records each call and returns a chosen
 * result. The server fixture works in a scratch configuration folder with shortened lifetimes, and
 * its browser opener only records the address, from which the tests cut the port and the token.
 * The timings, the opener and the key store outlive a single test, so they are set up afresh each
 * time.
 */
#include "app/ai/settings/topup_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "app/ai/settings/gateway_keys.h"
#include "base/testing/temp_dir.h"
#include "core/ai/client/deployment.h"
#include "core/ai/client/provider_server_testing.h"
#include "core/ai/config/key_entries.h"
#include "platform/linux/secret_service_testing.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;

// As long as a real token, 48 characters; the refused cases derive near misses from it, one
// character longer or one shorter.
const std::string kToken = std::string(47, 'a') + "b";
// Long enough to pass the form check, unlike `vdr-u-short` below, which has the same prefix.
const std::string kKey = "vdr-u-from-checkout-1";

// The compact dump ends in the closing brace with nothing after it, which the padding to the exact
// body limit relies on.
std::string key_body(const std::string& token, const std::string& key, bool automatic) {
  return json{{"t", token}, {"key", key}, {"auto", automatic}}.dump();
}

// The handler with a store that records what it was given.
class TopupHandler : public ::testing::Test {
 protected:
  // No socket is bound here: port 40000 only has to agree with the Host header that `ask` sends by
  // default.
  TopupHandler() {
    context.token = kToken;
    context.port = 40000;
    context.partner = "vdr-p-partner-credential";
    context.store = [this](std::string_view key, bool automatic) -> Result<void> {
      // Builds a string from the view, so the record stays valid after the call.
      stored.emplace_back(key, automatic);
      return store_answer;
    };
    context.saved = [this] { ++notified; };
  }
  TopupResponse ask(std::string method, std::string target, std::string body = "",
                    std::string host = "localhost:40000") {
    // The odd spelling of the header's name makes each request check that names match whatever
    // their case; the value, by contrast, must match exactly.
    TopupRequest r{std::move(method), std::move(target), {{"hOsT", std::move(host)}},
                   std::move(body)};
    TopupResponse out;
    // Overwritten by each request, so a test has to look at it before asking again.
    last_stored = topup_handle_request(r, context, out);
    return out;
  }
  TopupContext context;
  std::vector<std::pair<std::string, bool>> stored;
  Result<void> store_answer;
  int notified = 0;
  bool last_stored = false;
};

// A wrong host gives 403 even for a picture that needs no token, while a wrong token, path or
// method gives 404. Of two `t` parameters the first counts, and `tt` does not pass for `t`.
TEST_F(TopupHandler, OnlyTheLoopbackNamesWithThePortAndTheTokenGetThePage) {
  struct Case {
    std::string method, target, host;
    int status;
  } cases[] = {
      {"GET", "/topup?t=" + kToken, "localhost:40000", 200},
      {"GET", "/topup?t=" + kToken, "127.0.0.1:40000", 200},
      {"GET", "/topup?x=1&t=" + kToken, "localhost:40000", 200},
      {"GET", "/topup?t=" + kToken + "&t=other", "localhost:40000", 200},
      {"GET", "/topup?t=" + kToken + "x", "localhost:40000", 404},
      {"GET", "/topup?t=" + kToken.substr(1), "localhost:40000", 404},
      {"GET", "/topup?tt=" + kToken, "localhost:40000", 404},
      {"GET", "/topup", "localhost:40000", 404},
      {"HEAD", "/topup?t=" + kToken, "localhost:40000", 404},
      {"GET", "/topup?t=" + kToken, "LOCALHOST:40000", 403},
      {"GET", "/topup?t=" + kToken, "localhost:40001", 403},
      {"GET", "/topup?t=" + kToken, "localhost", 403},
      {"GET", "/topup?t=" + kToken, "evil.example:40000", 403},
      {"GET", "/logo.png", "localhost:40000", 200},
      {"GET", "/logo.png?t=1", "localhost:40000", 200},
      {"GET", "/img/en/space.webp", "localhost:40000", 200},
      {"GET", "/img/zh/whatis.webp", "localhost:40000", 200},
      {"GET", "/img/fr/space.webp", "localhost:40000", 404},
      {"GET", "/img/en/space.png", "localhost:40000", 404},
      {"GET", "/img/en/../zh/space.webp", "localhost:40000", 404},
      {"GET", "/img/.webp", "localhost:40000", 404},
      {"POST", "/logo.png", "localhost:40000", 404},
      {"GET", "/logo.png", "LOCALHOST:40000", 403},
      {"PUT", "/key", "localhost:40000", 404},
  };
  for (const auto& c : cases) {
    const TopupResponse r = ask(c.method, c.target, "", c.host);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.host;
    if (c.status != 200) {
      EXPECT_EQ(r.body, "no");
    }
  }
  // Built by hand because `ask` adds a Host header to each request; a missing one is refused like
  // a wrong one.
  TopupRequest no_host{"GET", "/topup?t=" + kToken, {}, ""};
  TopupResponse out;
  topup_handle_request(no_host, context, out);
  EXPECT_EQ(out.status, 403);
}

TEST_F(TopupHandler, PicturesComeWithTheirTypesAndMayBeCachedForAnHour) {
  struct Case {
    std::string target, type, magic;
  } cases[] = {
      {"/logo.png", "image/png", "\x89PNG"},
      {"/img/zh/compare.webp", "image/webp", "RIFF"},
      {"/img/en/duplicates.webp", "image/webp", "RIFF"},
  };
  for (const auto& c : cases) {
    const TopupResponse r = ask("GET", c.target);
    EXPECT_EQ(r.content_type, c.type) << c.target;
    EXPECT_TRUE(r.body.starts_with(c.magic)) << c.target;
    // Looking up an absent header in the map yields an empty string, so a missing header fails the
    // comparison instead of ending the test.
    std::map<std::string, std::string> headers(r.headers.begin(), r.headers.end());
    EXPECT_EQ(headers["Cache-Control"], "max-age=3600") << c.target;
  }
  // Each screenshot is its own picture.
  EXPECT_NE(ask("GET", "/img/zh/space.webp").body, ask("GET", "/img/en/space.webp").body);
}

// The first instant has a one-digit day, which must be padded to two; the second has a time of all
// zeros.
TEST(TopupDate, IsTheHttpFormInUtcWhateverTheLocale) {
  EXPECT_EQ(http_date(std::chrono::system_clock::from_time_t(784111777)),
            "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(std::chrono::system_clock::from_time_t(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST_F(TopupHandler, ThePageCarriesItsConfigurationEscapedAndAPolicyByHash) {
  context.partner = "vdr-p-</script><b>";
  const TopupResponse r = ask("GET", "/topup?t=" + kToken);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_NE(r.body.find(R"("pk":"vdr-p-\u003c/script>\u003cb>")"), std::string::npos);
  EXPECT_EQ(r.body.find("__CFG__"), std::string::npos);
  EXPECT_NE(r.body.find(R"(<html lang="zh-Hant">)"), std::string::npos);
  EXPECT_NE(r.body.find(topup_sdk_url()), std::string::npos);
  std::map<std::string, std::string> headers(r.headers.begin(), r.headers.end());
  EXPECT_EQ(headers["Cache-Control"], "no-store");
  EXPECT_EQ(headers["Referrer-Policy"], "no-referrer");
  EXPECT_NE(headers["Content-Security-Policy"].find("script-src 'sha256-"), std::string::npos);
  // The page is built from the context on each request, so the change shows in the very next
  // answer.
  context.english = true;
  EXPECT_NE(ask("GET", "/topup?t=" + kToken).body.find(R"("lang":"en")"), std::string::npos);
}

// Refused bodies must not reach the store at all. An accepted key is stored and notified once, and
// each kind of store failure has its own status.
TEST_F(TopupHandler, TheKeyCallbackStoresAWellFormedKeyOnce) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } refused[] = {
      {key_body("wrong", kKey, false), 400, "no"},
      {key_body(kToken, "vdr-u-short", false), 400, "no"},
      {key_body(kToken, "sk-proj-abcdefghijklmnop", false), 400, "no"},
      {"not json", 400, "no"},
      {R"({"t":")" + kToken + R"(","key":7})", 400, "no"},
      {std::string(kTopupBodyLimit + 1, ' '), 413, "too big"},
  };
  for (const auto& c : refused) {
    const TopupResponse r = ask("POST", "/key", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 60);
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_TRUE(stored.empty());
  // A body of exactly the limit is read.
  std::string padded = key_body(kToken, kKey, false);
  // Spaces before the closing brace are legal JSON, so the body stays valid while growing to the
  // limit: its 99 characters gain 3,997 spaces and make 4,096.
  padded.insert(padded.size() - 1, std::string(kTopupBodyLimit - padded.size(), ' '));
  ASSERT_EQ(padded.size(), kTopupBodyLimit);
  const TopupResponse first = ask("POST", "/key", padded);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"ok":true})");
  EXPECT_TRUE(last_stored);
  // A repeat of the saved key is answered as a success, but neither the store nor the notifier is
  // called again.
  const TopupResponse again = ask("POST", "/key", key_body(kToken, kKey, false));
  EXPECT_EQ(again.status, 200);
  EXPECT_FALSE(last_stored);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], std::make_pair(kKey, false));
  EXPECT_EQ(notified, 1);

  // The failing cases need keys other than the saved one, since a repeat would be answered before
  // the store is asked. A kept key gives 409; another error gives 500 with a fixed text, so the
  // store's own message does not reach the page.
  store_answer = fail(std::string(kKeepExisting));
  EXPECT_EQ(ask("POST", "/key", key_body(kToken, "vdr-u-other-key-22", true)).status, 409);
  store_answer = fail(std::string("the keyring is locked"));
  const TopupResponse broken = ask("POST", "/key", key_body(kToken, "vdr-u-other-key-33", false));
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "save failed");
  EXPECT_EQ(notified, 1);
}

// 48 hexadecimal digits are 192 bits, so two equal draws by chance are no practical concern.
TEST(TopupToken, FortyEightLowerCaseHexDigitsFreshEachTime) {
  const std::string a = topup_token(), b = topup_token();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// The whole top-up: the command's server on loopback, a browser stand-in that records the
// address, requests by a real HTTP client.
class TopupServer : public ::testing::Test {
 protected:
  // The removals ignore their results, because there may be no key to remove. A key left by an
  // earlier test could otherwise bring the balance check into play.
  void SetUp() override {
    ASSERT_TRUE(platform::testing::SecretServiceFixture::shared().ready());
    (void)ai::key_store()->remove(ai::kGatewayKeyEntry);
    (void)ai::key_store()->remove(ai::kPreviousGatewayKeyEntry);
    set_topup_timings_for_tests({5s, 300ms});
    set_topup_opener_for_tests([this](const std::string& address) -> Result<void> {
      opened.push_back(address);
      return open_answer;
    });
  }
  // The opener captures this fixture and must be dropped before the fixture is destroyed. The
  // empty timings bring back the defaults of 15 minutes and 30 seconds.
  void TearDown() override {
    set_topup_timings_for_tests({});
    set_topup_opener_for_tests(nullptr);
  }
  // Must run before `start_topup`; without this file the built-in credential is the one judged.
  void partner(std::string_view value) {
    std::filesystem::create_directories(config / "tarnwright");
    tw::testing::write_text(config / "tarnwright/settings.json",
                            json{{"aiTopupPartnerKey", value}}.dump());
  }
  // Declared before `home`, which takes its path, and therefore destroyed after it.
  tw::testing::TempDir config;
  tw::testing::ScopedEnv home{"XDG_CONFIG_HOME", config.path().c_str()};
  std::vector<std::string> opened;
  Result<void> open_answer;
};

// The two failure texts tell a damaged built-in credential from a malformed one in the settings.
// In both cases the check comes before the browser is opened.
TEST_F(TopupServer, WithoutAUsablePartnerCredentialNothingStarts) {
  EXPECT_FALSE(topup_available());
  EXPECT_EQ(start_topup({}).error().message,
            "內建的合作夥伴金鑰損毀,無法儲值。請重新安裝 tarnwright");
  partner("pk-live-abcdefghijkl");
  EXPECT_FALSE(topup_available());
  EXPECT_EQ(start_topup({}).error().message, "合作夥伴金鑰無效,無法儲值");
  EXPECT_TRUE(opened.empty());
}

TEST_F(TopupServer, ServesTheBrowserAndClosesSoonAfterASave) {
  partner("vdr-p-partner-credential");
  // Atomic because the notifier runs on the server's side while the test reads the count from its
  // own thread.
  std::atomic<int> saved{0};
  const auto address = start_topup([&] { ++saved; });
  ASSERT_TRUE(address) << address.error().message;
  ASSERT_EQ(opened, std::vector<std::string>{*address});
  ASSERT_TRUE(address->starts_with("http://localhost:"));
  const int port = std::stoi(address->substr(17));
  const std::string token = address->substr(address->find("t=") + 2);
  // Connects by number, so name resolution plays no part; the Host header is given separately with
  // each request.
  httplib::Client client("127.0.0.1", port);
  const std::string host = "localhost:" + std::to_string(port);

  auto page = client.Get("/topup?t=" + token, {{"Host", host}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Server"), kTopupServerName);
  EXPECT_TRUE(page->get_header_value("Date").ends_with(" GMT"));
  auto caps = client.Get("/topup?t=" + token, {{"Host", "LOCALHOST:" + std::to_string(port)}});
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->status, 403);
  // Our own refusal of a large body, after the host check, whatever the client expects.
  auto big = client.Post("/key", {{"Host", host}}, std::string(kTopupBodyLimit + 1, ' '),
                         "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body, "too big");
  auto big_elsewhere = client.Post("/key", {{"Host", "a.example:1"}},
                                   std::string(kTopupBodyLimit + 1, ' '), "application/json");
  ASSERT_TRUE(big_elsewhere);
  EXPECT_EQ(big_elsewhere->status, 403);

  // An `Expect` header must not keep the body from being read: the final answer is still 200 and
  // the key is stored.
  auto stored = client.Post("/key", {{"Host", host}, {"Expect", "100-continue"}},
                            key_body(token, kKey, false), "application/json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  EXPECT_EQ(saved, 1);
  // Reads the key back from the key store, which shows that the save went all the way through.
  auto key = ai::load_api_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(std::string(key->reveal()), kKey);
  EXPECT_TRUE(std::filesystem::exists(config / "tarnwright/topup_at.txt"));
  // Still answering for a short while, then the port closes.
  std::this_thread::sleep_for(1500ms);
  // The wait of 1.5 s is past the 300 ms allowed after a save but short of the 5 s life, so the
  // save is what closed the port. A new client makes sure a new connection is tried.
  httplib::Client late("127.0.0.1", port);
  late.set_connection_timeout(1s);
  EXPECT_FALSE(late.Get("/topup?t=" + token, {{"Host", host}}));
}

TEST_F(TopupServer, AKeyWithCreditsLeftNeedsNoTopUpYet) {
  ai::testing::ScriptedProvider gateway;
  ASSERT_TRUE(gateway.ok());
  ai::set_ai_deployment_for_tests(ai::testing::loopback_deployment(gateway, 3s, 4s));
  partner("vdr-p-partner-credential");
  // The balance can only be asked for with a stored key; without one the check would not hold the
  // top-up back.
  ASSERT_TRUE(store_gateway_key("vdr-u-stored-key-1", true));
  // The message names whole credits only, so 37.9 appears as 37.
  gateway.answer_json(200, R"({"balance":37.9})");
  const auto refused = start_topup({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "還有 37 點,用完後再補充就好(避免重複儲值)");
  EXPECT_TRUE(opened.empty());
  // Less than one credit, or a gateway that does not answer: the page opens.
  gateway.answer_json(200, R"({"balance":0.5})");
  EXPECT_TRUE(start_topup({}));
  gateway.answer_json(503, "busy");
  EXPECT_TRUE(start_topup({}));
  // The port comparison needs both addresses. It takes 23 characters, the 17 before the port, five
  // digits and the slash, because the tokens that follow differ anyway.
  ASSERT_EQ(opened.size(), 2u);
  // Two top-ups at once never share a port.
  EXPECT_NE(opened[0].substr(0, 23), opened[1].substr(0, 23));
  // The deployment is shared by the whole process and `TearDown` does not reset it.
  ai::set_ai_deployment_for_tests(ai::shipped_deployment());
}

// The server is already listening when the browser is asked to open, so this failure has to shut
// it down again.
TEST_F(TopupServer, ABrowserThatFailsToOpenStopsTheServer) {
  partner("vdr-p-partner-credential");
  open_answer = fail(std::string("no browser"));
  const auto refused = start_topup({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "無法開啟瀏覽器:no browser");
  ASSERT_EQ(opened.size(), 1u);
  const int port = std::stoi(opened[0].substr(17));
  std::this_thread::sleep_for(300ms);
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1s);
  // Any HTTP answer, even a refusal, would count as true here; only a failed connection passes.
  EXPECT_FALSE(client.Get("/", {{"Host", "localhost:" + std::to_string(port)}}));
}

}  // namespace
}  // namespace tw::app
