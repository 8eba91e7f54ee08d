#include "core/ftp/listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "base/io_kind.h"
#include "core/ftp/login.h"
#include "core/ftp/server_testing.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;
using testing::Pyftpd;
using testing::Vsftpd;

std::unique_ptr<FtpConnection> login_to(unsigned short port, std::optional<std::string> user,
                                        FtpTlsMode mode = FtpTlsMode::Plain,
                                        const testing::TestCertificate* cert = nullptr) {
  FtpTarget t;
  t.host = "127.0.0.1";
  t.port = port;
  t.user = std::move(user);
  t.tls_mode = mode;
  t.options.connect_timeout = 5s;
  t.options.io_timeout = 5s;
  if (cert) t.tls = *tlspin::pinned_tls_config(cert->sha256);
  t.options.login_methods = [](std::string_view, std::string_view,
                               std::uint16_t) -> Result<std::vector<FtpCredential>> {
    return std::vector<FtpCredential>{
        {FtpCredential::Kind::Password, SecretText(Pyftpd::kPassword)}};
  };
  auto login = ftp_connect_login(t);
  EXPECT_TRUE(login) << login.error().message;
  return login ? std::move(login->connection) : nullptr;
}

// The entries of a listing by name, and the error items' texts.
struct Listed {
  std::map<std::string, FtpListEntry> entries;
  std::vector<std::string> errors;
};
Listed split(const std::vector<FtpListItem>& items) {
  Listed out;
  for (const auto& item : items) {
    if (const auto* e = std::get_if<FtpListEntry>(&item))
      out.entries[e->name] = *e;
    else
      out.errors.push_back(std::get<Error>(item).message);
  }
  return out;
}

void plant_tree(const std::string& root) {
  tw::testing::write_text(root + "/a.txt", "hello");
  tw::testing::write_text(root + "/.hidden", "h");
  ::mkdir((root + "/sub").c_str(), 0755);
  tw::testing::write_text(root + "/sub/inner.bin", std::string(3000, 'x'));
  ASSERT_EQ(::symlink("sub", (root + "/linkdir").c_str()), 0);
}

void expect_tree(const Listed& l, bool links_as_links) {
  ASSERT_TRUE(l.entries.contains("a.txt"));
  EXPECT_EQ(l.entries.at("a.txt").size, 5u);
  EXPECT_TRUE(l.entries.at("a.txt").modified);
  ASSERT_TRUE(l.entries.contains("sub"));
  EXPECT_TRUE(l.entries.at("sub").is_dir);
  ASSERT_TRUE(l.entries.contains(".hidden"));
  EXPECT_TRUE(l.entries.at(".hidden").hidden);
  if (links_as_links) {
    ASSERT_TRUE(l.entries.contains("linkdir"));
    EXPECT_TRUE(l.entries.at("linkdir").is_symlink);
  }
  EXPECT_TRUE(l.errors.empty()) << l.errors.front();
}

TEST(FtpListingVsftpd, ListAndStatOverPlainAndTls) {
  Vsftpd server;
  ASSERT_TRUE(server.ready);
  plant_tree(server.root);
  for (FtpTlsMode mode : {FtpTlsMode::Plain, FtpTlsMode::Explicit}) {
    SCOPED_TRACE(int(mode));
    auto c = login_to(server.port, "anonymous", mode, &server.cert);
    ASSERT_TRUE(c);
    ASSERT_FALSE(c->features.mlst);  // LIST, and status by CWD, SIZE and MDTM
    auto root = ftp_list_folder(*c, {}, {});
    ASSERT_TRUE(root) << root.error().message;
    expect_tree(split(*root), true);
    auto sub = ftp_list_folder(*c, {"sub"}, {});
    ASSERT_TRUE(sub) << sub.error().message;
    EXPECT_EQ(split(*sub).entries.at("inner.bin").size, 3000u);

    auto file = ftp_stat(*c, {"a.txt"}, true);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_FALSE(file->is_dir);
    EXPECT_EQ(file->size, 5u);
    EXPECT_TRUE(file->modified);
    EXPECT_EQ(file->source, 1);
    auto folder = ftp_stat(*c, {"sub"}, false);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_dir);
    // The link to a folder: a folder when followed, the link itself when not.
    auto followed = ftp_stat(*c, {"linkdir"}, true);
    ASSERT_TRUE(followed);
    EXPECT_TRUE(followed->is_dir);
    auto link = ftp_stat(*c, {"linkdir"}, false);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->is_symlink);
    EXPECT_EQ(link->source, 2);
    auto missing = ftp_stat(*c, {"nope"}, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, io_kind::kNotFound);
    EXPECT_TRUE(missing.error().message.starts_with("FTP SIZE 失敗:550"))
        << missing.error().message;
    auto root_stat = ftp_stat(*c, {}, true);
    ASSERT_TRUE(root_stat);
    EXPECT_TRUE(root_stat->is_dir);
    EXPECT_FALSE(c->broken);
  }
}

TEST(FtpListingPyftpd, MlsdMlstAndDosListings) {
  for (bool dos : {false, true}) {
    SCOPED_TRACE(dos);
    Pyftpd server({.dos_list = dos, .no_mlsd = dos});
    ASSERT_TRUE(server.ready);
    plant_tree(server.root);
    auto c = login_to(server.port, Pyftpd::kUser);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->features.mlst, !dos);
    auto root = ftp_list_folder(*c, {}, {});
    ASSERT_TRUE(root) << root.error().message;
    // This server lists a link as the folder it points to.
    expect_tree(split(*root), false);
    auto file = ftp_stat(*c, {"sub", "inner.bin"}, true);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->size, 3000u);
    EXPECT_EQ(file->source, dos ? 1 : 0);
    auto missing = ftp_stat(*c, {"nope"}, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, io_kind::kNotFound);
  }
}

TEST(FtpListingPyftpd, LimitsStopWithTheEntriesReadSoFar) {
  Pyftpd server;
  ASSERT_TRUE(server.ready);
  for (int i = 0; i < 5; ++i) tw::testing::write_text(server.root + "/f" + std::to_string(i), "x");
  tw::testing::write_text(server.root + "/" + std::string(100, 'n'), "x");
  struct Case {
    FtpListLimits limits;
    std::string error;
  };
  const Case cases[] = {
      {{.max_lines = 3}, "FTP 伺服器的清單超過 3 行,已停止"},
      {{.max_bytes = 100}, "FTP 伺服器的清單超過 0 MB,已停止"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto conn = login_to(server.port, Pyftpd::kUser);
    ASSERT_TRUE(conn);
    auto listed = ftp_list_folder(*conn, {}, c.limits);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_FALSE(listed->empty());
    ASSERT_TRUE(std::holds_alternative<Error>(listed->back()));
    EXPECT_EQ(std::get<Error>(listed->back()).message, c.error);
    EXPECT_TRUE(conn->broken);
  }
  // Exactly at the line limit is still whole.
  auto conn = login_to(server.port, Pyftpd::kUser);
  auto whole = ftp_list_folder(*conn, {}, {.max_lines = 6});
  ASSERT_TRUE(whole);
  EXPECT_EQ(split(*whole).entries.size(), 6u);
}

// A server that answers CWD and EPSV, sends `payload` on the data connection after 150 and then
// neither ends it nor sends more until the test is done.
struct StallingListing {
  std::string payload;
  std::promise<void> finished;
  testing::ScriptedPeer peer{[this](asio::ip::tcp::socket& control) {
    asio::ip::tcp::acceptor data(control.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
    testing::receive_line(control);  // CWD
    testing::send_text(control, "250 ok\r\n");
    testing::receive_line(control);  // EPSV
    testing::send_text(control,
                       "229 (|||" + std::to_string(data.local_endpoint().port()) + "|)\r\n");
    asio::ip::tcp::socket s(control.get_executor());
    data.accept(s);
    testing::receive_line(control);  // LIST -a
    testing::send_text(control, "150 go\r\n");
    testing::send_text(s, payload);
    finished.get_future().wait();
  }};
  explicit StallingListing(std::string bytes) : payload(std::move(bytes)) {}
  ~StallingListing() { finished.set_value(); }

  FtpConnection connect() {
    FtpConnection c;
    c.stream = *FtpStream::connect({"127.0.0.1", peer.port()}, Clock::now() + 5s);
    c.peer = "127.0.0.1";
    c.io_timeout = 30s;
    return c;
  }
};

// The data channel stalls after the first line: the cancel must end the blocked data read
// itself, not wait for the next byte or the connection's time-out.
TEST(FtpListingScripted, CancelDuringASlowListingGivesNoPartialList) {
  StallingListing server("-rw-r--r-- 1 a b 1 Mar 5 2021 first\r\n");
  FtpConnection c = server.connect();
  CancelSource cancel;
  std::atomic<Clock::time_point> raised{};
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    raised = Clock::now();
    cancel.cancel();
  });
  auto listed = ftp_list_with_cancel(c, {}, {}, cancel.token());
  auto ended = Clock::now();
  canceller.join();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(is_cancelled(listed.error()));
  EXPECT_TRUE(c.broken);
  EXPECT_FALSE(c.lost);
  EXPECT_LT(ended - raised.load(), 100ms);
  c.stream.close();
}

TEST(FtpListingScripted, AnOverlongUnfinishedLineStopsTheListing) {
  StallingListing server("-rw-r--r-- 1 a b 1 Mar 5 2021 first\r\n" + std::string(100, 'x'));
  FtpConnection c = server.connect();
  auto listed = ftp_list_folder(c, {}, {.max_line = 50});
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(std::get<FtpListEntry>(listed->front()).name, "first");
  EXPECT_EQ(std::get<Error>(listed->back()).message, "FTP 伺服器的清單行過長,已停止");
  EXPECT_TRUE(c.broken);
  c.stream.close();
}

TEST(FtpPaths, TextsAndEncodings) {
  EXPECT_EQ(ftp_path_text({}), "/");
  EXPECT_EQ(ftp_path_text({"a", "b c", "d"}), "/a/b c/d");
  EXPECT_EQ(*ftp_path_bytes(std::nullopt, {"中"}), "/中");
  auto refused = ftp_path_bytes(std::string("windows-1252"), {"中"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, io_kind::kInvalidInput);
}

}  // namespace
}  // namespace tw::ftp
