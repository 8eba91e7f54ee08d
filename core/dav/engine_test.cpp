// The request engine, sign-in and PROPFIND against a real Apache with its DAV module on loopback:
// a scratch folder holds the configuration, the users (made by htpasswd and htdigest) and the
// shared files; the server is stopped when the fixture ends.
#include "core/dav/engine.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/ask.h"
#include "base/io_kind.h"
#include "base/json.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/dav/backend.h"
#include "core/dav/protocol.h"
#include "core/dav/server_testing.h"

namespace tw::dav {
namespace {

using namespace std::chrono_literals;

class ApacheDav : public ::testing::Test {
 protected:
  // A server of its own (not the shared one): the tests list its files and follow redirects
  // that only it has, and the root asks for a Basic sign-in.
  static void SetUpTestSuite() {
    server_ = std::make_unique<testing::DavServer>();
    const std::string& d = server_->data;
    std::filesystem::create_directories(d + "/sub");
    tw::testing::write_text(d + "/a b.txt", "twelve bytes");
    tw::testing::write_text(d + "/\xC3\xBC.txt", "");
    testing::start_apache(*server_, false, R"(Redirect 301 /r1 /r2
Redirect 302 /r2 /r3
Redirect 307 /r3 /basic/
Redirect 308 /s0 /r1
Redirect 302 /away http://127.0.0.2:{1}/basic/
Redirect 302 /tls https://127.0.0.1:{1}/basic/
Redirect 302 /cred http://amy@127.0.0.1:{1}/basic/
Redirect 302 /up HTTP://127.0.0.1:{1}/basic/
<Location />
  AuthType Basic
  AuthName tw
  AuthUserFile {0}/users
  Require valid-user
</Location>
)");
    ASSERT_TRUE(server_->ready) << server_->diagnostics();
    port_ = server_->port;
  }
  static void TearDownTestSuite() { server_.reset(); }

  static std::shared_ptr<DavClient> client(std::string password = "open sesame",
                                           std::uint16_t port = 0) {
    DavClientConfig c;
    c.host = "127.0.0.1";
    c.port = port ? port : port_;
    c.user = "amy";
    c.login_methods = [password]() -> Result<std::vector<LoginMethod>> {
      std::vector<LoginMethod> m;
      m.push_back({LoginMethod::Kind::password, Secret(password)});
      return m;
    };
    return DavClient::create(std::move(c)).value();
  }

  static std::string url(DavClient& c, std::vector<std::string> segments, bool folder) {
    return dav_url(c.base(), segments, folder);
  }

  static inline std::unique_ptr<testing::DavServer> server_;
  static inline std::uint16_t port_ = 0;
};

// "name:size" or "name/" for each child of the listing, in server order.
// A client of the loopback server at `port` that signs in with a password; `read_timeout_s` 0
// keeps the default.
std::shared_ptr<DavClient> password_client(std::uint16_t port, std::string user,
                                           unsigned read_timeout_s = 0) {
  DavClientConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  config.user = std::move(user);
  if (read_timeout_s != 0) config.read_timeout_s = read_timeout_s;
  config.login_methods = []() -> Result<std::vector<LoginMethod>> {
    std::vector<LoginMethod> m;
    m.push_back({LoginMethod::Kind::password, Secret("pw")});
    return m;
  };
  return DavClient::create(std::move(config)).value();
}

std::vector<std::string> children(const DavClient& c, const DavListing& l,
                                  const std::vector<std::string>& folder) {
  std::vector<std::string> out;
  for (const auto& r : l.responses) {
    const HrefTarget t = dav_resolve_href(r.href, c.origin(), folder);
    if (auto* child = std::get_if<HrefChild>(&t))
      out.push_back(child->name + (r.collection ? "/" : ":" + std::to_string(r.size.value_or(0))));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ApacheDav, ListsAFolderAfterBasicAndDigestSignIn) {
  for (const std::string area : {"basic", "digest"}) {
    auto c = client();
    auto listing = dav_propfind(*c, url(*c, {area}, true), true, {});
    ASSERT_TRUE(listing) << area << ": " << listing.error().message;
    EXPECT_EQ(children(*c, *listing, {area}),
              (std::vector<std::string>{"a b.txt:12", "sub/", "\xC3\xBC.txt:0"}))
        << area;
    EXPECT_TRUE(c->reached());
    // The same client signs the next request at once; Digest has been seen to work.
    auto item = dav_propfind(*c, url(*c, {area, "a b.txt"}, false), false, {});
    ASSERT_TRUE(item) << item.error().message;
    ASSERT_EQ(item->responses.size(), 1u);
    EXPECT_EQ(item->responses[0].size, 12u);
    EXPECT_TRUE(item->responses[0].etag.has_value());
    EXPECT_TRUE(item->responses[0].modified.has_value());
    EXPECT_EQ(c->auth().digest_succeeded(), area == "digest");
  }
}

// Many threads share one client: its connections, its Digest state and its counter.
TEST_F(ApacheDav, OneClientServesManyThreadsAtOnce) {
  auto c = client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto l = dav_propfind(*c, url(*c, {"digest"}, true), true, {});
        if (l && l->responses.size() == 4) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 30);
  EXPECT_TRUE(c->auth().digest_succeeded());
}

// A client takes the handles of finished exchanges for its next ones: a reply dropped with most
// of its body unread (a download stopped early) leaves none of those bytes to a later reply.
TEST_F(ApacheDav, AReplyDroppedHalfReadOrRefusedLeavesNothingForTheNextOne) {
  // The other cases list the shared folder: this one's files go again whatever its outcome.
  struct Folder {
    std::string path;
    ~Folder() { std::filesystem::remove_all(path); }
  } folder{server_->data + "/halves"};
  std::filesystem::create_directories(folder.path);
  tw::testing::write_text(server_->data + "/halves/big.bin", std::string(8 << 20, 'x'));
  tw::testing::write_text(server_->data + "/halves/small.txt", "small");
  auto c = client();
  const auto get = [&](const char* name) {
    DavCall call;
    call.method = "GET";
    call.url = url(*c, {"basic", "halves", name}, false);
    return dav_send(*c, std::move(call));
  };
  // Two ways to leave a long reply unfinished: drop it after its first piece, or refuse that
  // piece while it is handed over (the reader's error ends the exchange from within).
  const std::function<void()> leave[] = {
      [&] {
        auto big = get("big.bin");
        ASSERT_TRUE(big) << big.error().message;
        ASSERT_EQ(big->status(), 200u);
        auto piece = big->read_piece(10s, {});
        ASSERT_TRUE(piece) << piece.error().message;
        ASSERT_FALSE(piece->empty());
        // Let the server send more than one piece holds before the reply is dropped.
        std::this_thread::sleep_for(50ms);
      },
      [&] {
        auto big = get("big.bin");
        ASSERT_TRUE(big) << big.error().message;
        ASSERT_EQ(big->status(), 200u);
        std::size_t offered = 0;
        auto read = dav_read_reply_pieces(*c, *big, 16 << 20, std::nullopt, {},
                                          [&](std::string_view piece) -> Result<void> {
                                            offered += piece.size();
                                            return fail(Error("not this one", "test"));
                                          });
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, "not this one");
        EXPECT_GT(offered, 0u);
      },
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    leave[round % 2]();
    auto small = get("small.txt");
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(small->status(), 200u);
    auto body = dav_read_reply_body(*c, *small, 1 << 20, std::nullopt, {});
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "small");
    auto listing = dav_propfind(*c, url(*c, {"basic", "halves"}, true), true, {});
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(children(*c, *listing, {"basic", "halves"}),
              (std::vector<std::string>{"big.bin:8388608", "small.txt:5"}));
  }
}

TEST_F(ApacheDav, RedirectsStayInsideTheOriginAndAreCounted) {
  auto c = client();
  const auto propfind = [&](std::string_view path) {
    auto l = dav_propfind(*c, c->base() + std::string(path), true, {});
    return l ? "ok " + l->url : l.error().message;
  };
  const std::string base = c->base();
  EXPECT_EQ(propfind("/r1"), "ok " + base + "/basic/");  // three redirects
  EXPECT_EQ(propfind("/up"), "ok " + base + "/basic/");  // the scheme's case does not matter
  EXPECT_EQ(propfind("/s0"), "WebDAV 伺服器重新導向次數過多");
  EXPECT_EQ(
      propfind("/away"),
      fmt::format("WebDAV 伺服器要求重新導向到其他主機或協定(http://127.0.0.2:{}),基於安全已拒絕",
                  port_));
  EXPECT_EQ(
      propfind("/tls"),
      fmt::format("WebDAV 伺服器要求重新導向到其他主機或協定(https://127.0.0.1:{}),基於安全已拒絕",
                  port_));
  EXPECT_EQ(propfind("/cred"), "WebDAV 伺服器要求重新導向到含帳號資訊的位址,基於安全已拒絕");

  DavCall move{"MOVE", base + "/r3", {{"destination", base + "/basic/x"}}, std::nullopt, false, {}};
  auto moved = dav_send(*c, std::move(move));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "WebDAV 伺服器對 MOVE 要求重新導向,為避免重送資料已停止");
  EXPECT_EQ(moved.error().kind, io_kind::kUnsupported);
}

TEST_F(ApacheDav, FailuresAreWordedForTheUser) {
  for (const std::string area : {"basic", "digest"}) {
    auto wrong = client("not it");
    auto denied = dav_propfind(*wrong, url(*wrong, {area}, true), true, {});
    ASSERT_FALSE(denied) << area;
    EXPECT_EQ(denied.error().message,
              fmt::format("WebDAV 登入失敗:amy@127.0.0.1:{} 的帳號、密碼或權杖不正確", port_));
    EXPECT_EQ(denied.error().kind, io_kind::kPermissionDenied);
  }

  auto c = client();
  auto missing = dav_propfind(*c, url(*c, {"basic", "nothing here"}, false), false, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, io_kind::kNotFound);

  CancelSource raised;
  raised.cancel();
  auto cancelled = dav_propfind(*c, url(*c, {"basic"}, true), true, raised.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is_cancelled(cancelled.error()));

  // A body over the limit stops before it is parsed.
  DavCall call{"PROPFIND", url(*c, {"basic"}, true), {{"depth", "1"}}, std::nullopt, true, {}};
  auto reply = dav_send(*c, std::move(call));
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->status(), 207u);
  auto body = dav_read_reply_body(*c, *reply, 100, std::nullopt, {});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "WebDAV 回應過大(超過 0 KB),已停止");

  // Nobody listens on a fresh port.
  auto nobody = client("open sesame", testing::free_port());
  auto refused = dav_propfind(*nobody, url(*nobody, {}, true), true, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, kConnectionRefusedKind) << refused.error().message;
  EXPECT_FALSE(nobody->reached());
}

// Answers every password question with one text and remembers how often it was asked.
struct Answerer : AskDelegate {
  explicit Answerer(std::string a) : answer(std::move(a)) {}
  Result<json> ask(std::string_view kind, const json& question, const CancelToken&) override {
    ++asked;
    EXPECT_EQ(kind, "password");
    EXPECT_EQ(question.value("user", ""), "amy");
    return json(answer);
  }
  std::string answer;
  int asked = 0;
};

TEST_F(ApacheDav, TheProtocolSignsInOnceAndKeepsOneClientPerKey) {
  DavProtocol protocol;
  const vpath::RemoteKey key{"amy", "127.0.0.1", port_, vpath::RemoteKind::Dav};
  Answerer wrong("not it"), right("open sesame");
  fs::OpContext ctx;
  ctx.asker = &wrong;
  auto refused = protocol.connect(key, ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io_kind::kPermissionDenied);

  ctx.asker = &right;
  auto link = protocol.connect(key, ctx);
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_TRUE((*link)->alive());
  EXPECT_TRUE((*link)->probe({}));
  // A reconnect has nobody to ask and signs in with what the first sign-in kept.
  fs::OpContext nobody;
  EXPECT_TRUE(protocol.connect(key, nobody));
  EXPECT_EQ(right.asked, 1);
  EXPECT_EQ(protocol.session(key).value(), protocol.session(key).value());
  EXPECT_EQ(protocol.connected(), std::vector{key});

  auto listing = dav_propfind(*protocol.session(key).value(),
                              protocol.session(key).value()->base() + "/basic/", true, {});
  EXPECT_TRUE(listing) << listing.error().message;

  // Without login data the sign-in fails before any network contact (nothing listens here).
  const vpath::RemoteKey elsewhere{"amy", "127.0.0.1", testing::free_port(),
                                   vpath::RemoteKind::Dav};
  auto none = protocol.connect(elsewhere, nobody);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNoPasswordText);

  // A forgotten key is no longer connected, even while a handle to its old client is held.
  auto old = protocol.session(key).value();
  protocol.forget(key);
  EXPECT_TRUE(protocol.connected().empty());
  EXPECT_NE(protocol.session(key).value(), old);

  const vpath::RemoteKey sftp{"amy", "127.0.0.1", port_, vpath::RemoteKind::Sftp};
  auto other = protocol.session(sftp);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, kNotDavText);
}

// A server that takes the connection and never answers.
class SilentServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    client_ = password_client(ntohs(a.sin_port), "", 1);
  }
  void TearDown() override { ::close(fd_); }
  int fd_ = -1;
  std::shared_ptr<DavClient> client_;
};

TEST_F(SilentServer, NoAnswerEndsAfterTheReadTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  auto silent = dav_propfind(*client_, dav_url(client_->base(), {}, true), true, {});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "WebDAV 伺服器沒有回應(逾時 1 秒)");
  EXPECT_EQ(silent.error().kind, kTimedOutKind);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(client_->reached());
}

// A scripted peer for the faults a real server does not show on demand: each connection gets
// the next answer of the script, "reset" drops it unanswered, and the connection is closed. An
// answer after "hold:" is sent and the connection then stays open, silent, until the server ends.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void serve() {
    for (const std::string& answer : script_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::string request;
      char buffer[4096];
      // The head and the body of the PROPFIND (its 165 bytes) arrive before the answer.
      while (request.find("</d:propfind>") == std::string::npos) {
        const ssize_t got = ::read(c, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, std::size_t(got));
      }
      if (answer == "reset") {
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      } else if (answer.starts_with("hold:")) {
        (void)!::write(c, answer.data() + 5, answer.size() - 5);
        held_.push_back(c);
        continue;
      } else {
        (void)!::write(c, answer.data(), answer.size());
      }
      ::close(c);
    }
  }

  std::vector<std::string> script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  std::thread thread_;
};

std::string answer(std::string_view status, std::string_view body, std::string_view extra = "") {
  return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status,
                     body.size(), extra, body);
}

// A raised token wakes the waiting exchange at once, whether it waits for the head or for the
// rest of a body, long before the read time-out.
TEST(DavScripted, ACancelEndsABlockedRequestAtOnce) {
  struct Case {
    const char* name;
    std::string answer;
  };
  for (const Case& c :
       {Case{"no head", "hold:"},
        Case{"stalled body",
             "hold:HTTP/1.1 207 Multi-Status\r\nContent-Length: 4000\r\n\r\n<d:multistatus"}}) {
    ScriptedServer server({c.answer});
    auto client = password_client(server.port(), "", 10);
    CancelSource source;
    std::chrono::steady_clock::time_point raised_at;
    std::thread raiser([&] {
      std::this_thread::sleep_for(300ms);
      raised_at = std::chrono::steady_clock::now();
      source.cancel();
    });
    auto got = dav_propfind(*client, dav_url(client->base(), {}, true), true, source.token());
    const auto ended = std::chrono::steady_clock::now();
    raiser.join();
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(is_cancelled(got.error())) << c.name << ": " << got.error().message;
    EXPECT_LT(ended - raised_at, 100ms) << c.name;
  }
}

// A reply without a length is read into a text made at its size once it ended, not grown
// through every doubling on the way; the limit still refuses a byte more.
TEST(DavScripted, ABodyWithoutALengthTakesTheRoomItNeedsWithinTheLimit) {
  const std::string body(3 * 1024 * 1024 + 12345, 'x');
  struct Case {
    std::size_t limit;
    bool fits;
  };
  for (const Case& c : {Case{4 << 20, true}, Case{body.size() - 1, false}}) {
    ScriptedServer server({"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body});
    auto client = password_client(server.port(), "", 10);
    DavCall call{"PROPFIND", dav_url(client->base(), {}, true),
                 {},         std::string("<d:propfind xmlns:d=\"DAV:\"></d:propfind>"),
                 false,      {}};
    auto reply = dav_send(*client, std::move(call));
    ASSERT_TRUE(reply) << reply.error().message;
    auto read = dav_read_reply_body(*client, *reply, c.limit, std::nullopt, {});
    if (!c.fits) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message,
                fmt::format("WebDAV 回應過大(超過 {} KB),已停止", c.limit / 1024));
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, body);
    EXPECT_LT(read->capacity(), body.size() + 64);
  }
}

TEST(DavScripted, RepeatsAfterABrokenConnectionAndJudgesTheReply) {
  const std::string listing =
      R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/</d:href></d:response></d:multistatus>)";
  struct Case {
    const char* what;
    std::vector<std::string> script;
    std::string expected;  // "ok N" (responses) or the error text
    int connections;
  };
  const std::vector<Case> cases = {
      {"three resets are repeated",
       {"reset", "reset", "reset", answer("207 Multi-Status", listing)},
       "ok 1",
       4},
      {"a fourth reset is not", {"reset", "reset", "reset", "reset"}, "WebDAV 連線已中斷", 4},
      {"200 instead of 207", {answer("200 OK", listing)}, "WebDAV 操作失敗(HTTP 200)", 1},
      {"404", {answer("404 Not Found", "")}, "找不到檔案或資料夾", 1},
      {"207 with an empty body",
       {answer("207 Multi-Status", "")},
       "WebDAV 回應不是 multistatus",
       1},
      {"an announced body over the limit",
       {"HTTP/1.1 207 Multi-Status\r\nContent-Length: 67108865\r\n\r\n"},
       "WebDAV 回應過大(超過 65536 KB),已停止",
       1},
      {"a 401 without a challenge",
       {answer("401 Unauthorized", "")},
       "WebDAV 伺服器 amy@127.0.0.1:{} 要求的登入方式不支援(只支援 Basic / Digest / Bearer)",
       1},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    auto client = password_client(server.port(), "amy");
    auto got = dav_propfind(*client, dav_url(client->base(), {}, true), true, {});
    const std::string seen =
        got ? "ok " + std::to_string(got->responses.size()) : got.error().message;
    EXPECT_EQ(seen, fmt::format(fmt::runtime(c.expected), server.port())) << c.what;
    EXPECT_EQ(server.connections(), c.connections) << c.what;
  }
}

// A reply without a length, sent until the connection closes, as a server that streams it does.
std::string streamed_answer(std::string_view body) {
  return fmt::format("HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n{}", body);
}

std::string child(std::string_view href, bool ok = true) {
  return fmt::format(
      "<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getcontentlength>1"
      "</d:getcontentlength></d:prop><d:status>HTTP/1.1 {}</d:status></d:propstat>"
      "</d:response>\n",
      href, ok ? "200 OK" : "404 Not Found");
}

TEST(DavScripted, AFolderListedAsItArrivesKeepsItsItemsAndRepeatsApart) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += child(fmt::format("/d/f{:03}", i));
  const std::string self_folder =
      "<d:response><d:href>/d/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
      "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
      "</d:response>\n";
  const std::string self_file =
      "<d:response><d:href>/d/</d:href><d:propstat><d:prop></d:prop>"
      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
  const auto ms = [](std::string_view inner) {
    return fmt::format(R"(<d:multistatus xmlns:d="DAV:">{}</d:multistatus>)", inner);
  };
  struct Case {
    const char* what;
    std::string body;
    std::string expected;    // items and item errors, or the error text
    bool announced = false;  // the reply gives its length: room is made up front
  };
  const std::string repeats = ms(self_folder + many + child("/d/f000") + child("/d/gone", false) +
                                 child("/d/gone") + child("/d/f299"));
  const std::vector<Case> cases = {
      // Names seen early are still known after the list of items has grown many times.
      {"repeats after many items", repeats, "300 items, 4 errors"},
      {"repeats after many items, the length announced", repeats, "300 items, 4 errors", true},
      {"the folder answers as a file", ms(many + self_file), std::string(kNotFolderText)},
      {"a broken reply after the items", ms(many) + "<d:x>", "WebDAV 回應不是有效的 XML"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(
        {c.announced ? answer("207 Multi-Status", c.body) : streamed_answer(c.body)});
    auto client = password_client(server.port(), "amy");
    auto got = dav_list_folder(*client, std::vector<std::string>{"d"}, {});
    std::string seen;
    if (got) {
      std::size_t items = 0, errors = 0;
      for (const auto& item : *got) (std::holds_alternative<fs::DirItem>(item) ? items : errors)++;
      seen = fmt::format("{} items, {} errors", items, errors);
    } else {
      seen = got.error().message;
    }
    EXPECT_TRUE(seen.starts_with(c.expected)) << c.what << ": " << seen;
  }
}

TEST(DavUrl, EncodesEveryByteButTheUnreserved) {
  const std::vector<std::string> two = {"a b", "\xC3\xBC"};
  EXPECT_EQ(dav_url("http://h:80", two, true), "http://h:80/a%20b/%C3%BC/");
  EXPECT_EQ(dav_url("http://h:80", two, false), "http://h:80/a%20b/%C3%BC");
  EXPECT_EQ(dav_url("http://h:80", {}, true), "http://h:80/");
  const std::vector<std::string> odd = {"a/b?c#d%-._~"};
  EXPECT_EQ(dav_url("http://h:80", odd, false), "http://h:80/a%2Fb%3Fc%23d%25-._~");
}

TEST(DavUrl, ContentLength) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {{"+12", 12},           {" 12 ", 12},
                                   {"12a", std::nullopt}, {"-", std::nullopt},
                                   {"", std::nullopt},    {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(dav_content_length({{"Content-Length", c.value}}), c.expected) << c.value;
  EXPECT_EQ(dav_content_length({{"content-length", "7"}, {"Content-Length", "8"}}), 7u);
  EXPECT_EQ(dav_content_length({}), std::nullopt);
}

TEST(DavClientCreate, RefusesAHostThatFormsNoUrl) {
  for (const char* host : {"a b", "", "x/y", "u@h"}) {
    DavClientConfig c;
    c.host = host;
    c.port = 80;
    auto made = DavClient::create(std::move(c));
    ASSERT_FALSE(made) << host;
    EXPECT_EQ(made.error().message, kBadHostText);
  }
}

}  // namespace
}  // namespace tw::dav
