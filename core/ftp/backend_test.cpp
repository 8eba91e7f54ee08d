// The backend conformance table on the FTP backend against real servers on loopback: vsftpd
// (LIST, status by CWD, SIZE and MDTM; anonymous, over FTPS with session reuse required) and the
// pyftpdlib peer (MLSD, MLST and MFMT; a user whose password is asked through the context).
#include "core/ftp/backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/io_kind.h"
#include "core/fs/conformance.h"
#include "core/ftp/server_testing.h"
#include "core/transfer/delete_engine.h"
#include "core/transfer/move_onto_testing.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;
using testing::Pyftpd;
using testing::Vsftpd;

// Answers every password question with one password, counting them.
class PasswordAsker final : public AskDelegate {
 public:
  explicit PasswordAsker(std::string password) : password_(std::move(password)) {}
  Result<json> ask(std::string_view kind, const json& question, const CancelToken&) override {
    ++asked;
    if (kind != "password") return fail(cancelled_error());
    return json(password_);
  }
  std::atomic<int> asked{0};

 private:
  std::string password_;
};

struct Opened {
  std::shared_ptr<fs::BackendRegistry> registry;
  fs::FileBackendPtr backend;
};

Result<Opened> open_backend(vpath::RemoteKey key, FtpProtocolOptions options,
                            AskDelegate* asker = nullptr) {
  Opened out;
  out.registry = std::make_shared<fs::BackendRegistry>();
  out.registry->register_resolver(key.kind, make_ftp_resolver(std::move(options)));
  fs::OpContext ctx;
  ctx.asker = asker;
  ctx.registry = out.registry;
  out.backend = TW_TRY(out.registry->resolver(key.kind)->open(key, ctx));
  return out;
}

// The backend of the loopback pyftpd server, signed in with its password.
Result<Opened> open_pyftpd(const Pyftpd& server, PasswordAsker& asker) {
  FtpProtocolOptions options;
  options.connect_timeout = 5s;
  options.io_timeout = 10s;
  return open_backend(
      {std::string(Pyftpd::kUser), "127.0.0.1", server.port, vpath::RemoteKind::Ftp}, options,
      &asker);
}

std::atomic<int> folder_counter{0};

// A fresh folder below `base` (a local path the server serves as `served`), writable by the
// server's anonymous account.
std::pair<std::string, std::string> fresh_folder(const std::string& base,
                                                 const std::string& served) {
  std::string name = "case" + std::to_string(folder_counter++);
  ::mkdir((base + "/" + name).c_str(), 0777);
  ::chmod((base + "/" + name).c_str(), 0777);
  return {base + "/" + name, served + "/" + name};
}

fs::ConformanceSubject vsftpd_subject() {
  auto server = std::make_shared<Vsftpd>();
  auto [local, served] = fresh_folder(server->root + "/pub", "/pub");
  FtpProtocolOptions options;
  options.connect_timeout = 5s;
  options.io_timeout = 10s;
  std::string pin = server->cert.sha256;
  options.cert_pin = [pin](const vpath::RemoteKey&) { return std::optional<std::string>(pin); };
  auto opened =
      open_backend({"anonymous", "127.0.0.1", server->port, vpath::RemoteKind::Ftps}, options);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  fs::ConformanceSubject subject;
  subject.backend = opened->backend;
  subject.root = served;
  subject.removes_trees = false;
  std::string root_local = server->root;
  subject.make_link = [root_local](const std::string& path,
                                   const std::string& target) -> Result<void> {
    if (::symlink(target.c_str(), (root_local + path).c_str()) != 0) return fail("symlink failed");
    return {};
  };
  subject.keep = std::make_shared<std::pair<std::shared_ptr<Vsftpd>, Opened>>(server, *opened);
  return subject;
}

fs::ConformanceSubject pyftpd_subject() {
  auto server = std::make_shared<Pyftpd>();
  auto [local, served] = fresh_folder(server->root, "");
  auto asker = std::make_shared<PasswordAsker>(Pyftpd::kPassword);
  auto opened = open_pyftpd(*server, *asker);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  fs::ConformanceSubject subject;
  subject.backend = opened->backend;
  subject.root = served;
  subject.removes_trees = false;
  // This server lists a link as what it points to: no link cases.
  struct Keep {
    std::shared_ptr<Pyftpd> server;
    std::shared_ptr<PasswordAsker> asker;
    Opened opened;
  };
  subject.keep = std::make_shared<Keep>(Keep{server, asker, *opened});
  return subject;
}

// vsftpd is not run through the whole table: it cannot set times (no MFMT), its LIST gives
// minutes only, and its SIZE reports a dangling link as a file; its own case below covers FTPS.
const bool registered = [] {
  fs::register_backend_conformance("FtpPyftpd", pyftpd_subject);
  return true;
}();

TEST(FtpBackend, FtpsWithAPinnedCertificateThroughTheBackend) {
  fs::ConformanceSubject s = vsftpd_subject();
  ASSERT_TRUE(s.backend);
  fs::FileBackend& b = *s.backend;
  const CancelToken none;
  ASSERT_TRUE(b.create_dir(s.root + "/d/e", none));
  {
    auto w = b.create_write(s.root + "/d/file.bin", false, none);
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_TRUE((*w)->write(std::string(200000, 'z')));
    ASSERT_TRUE((*w)->finish({}));
  }
  auto listed = b.read_dir(s.root + "/d", none);
  ASSERT_TRUE(listed) << listed.error().message;
  std::map<std::string, fs::ItemMeta> items;
  while (auto item = (*listed)->next()) {
    ASSERT_TRUE(*item) << item->error().message;
    items[(*item)->name] = (*item)->meta;
  }
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items["e"].is_dir);
  EXPECT_EQ(items["file.bin"].size, 200000u);
  auto opened = b.open_read(s.root + "/d/file.bin", 199990, none);
  ASSERT_TRUE(opened) << opened.error().message;
  char buf[64];
  auto n = opened->reader->read(buf, none);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 10u);
  ASSERT_TRUE(
      b.rename(s.root + "/d/file.bin", s.root + "/d/e/moved.bin", fs::RenameMode::Replace, none));
  auto moved = b.stat(s.root + "/d/e/moved.bin", true, none);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->size, 200000u);
  // The tree goes item by item through the delete engine's walk.
  const std::vector<std::string> doomed = {s.root + "/d"};
  auto deleted = transfer::delete_items(s.backend, doomed, true, {});
  EXPECT_TRUE(deleted.errors.empty()) << deleted.errors.front();
  EXPECT_EQ(deleted.pairs.size(), 1u);
  auto gone = b.stat(s.root + "/d", true, none);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, io_kind::kNotFound);
  // Without MFMT the server cannot take a time; the backend says so.
  ASSERT_TRUE(b.create_dir(s.root + "/t", none));
  auto timed = b.set_modified(s.root + "/t", 133000000000000000, none);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message, "FTP 伺服器不支援設定修改時間(MFMT)");
}

// The server is stopped (SIGSTOP) in the middle of a download: once the socket buffers are read
// the data read blocks for good, and only the raised token can end it.
TEST(FtpBackend, ACancelEndsADataReadBlockedOnAStoppedServer) {
  Pyftpd server;
  ASSERT_TRUE(server.ready);
  {
    std::ofstream(server.root + "/big.bin").put('x');
    std::filesystem::resize_file(server.root + "/big.bin", 256u << 20);
  }
  PasswordAsker asker(Pyftpd::kPassword);
  auto opened = open_backend(
      {std::string(Pyftpd::kUser), "127.0.0.1", server.port, vpath::RemoteKind::Ftp}, {}, &asker);
  ASSERT_TRUE(opened) << opened.error().message;
  CancelSource cancel;
  auto reader = opened->backend->open_read("/big.bin", 0, cancel.token());
  ASSERT_TRUE(reader) << reader.error().message;
  std::vector<char> buf(65536);
  ASSERT_TRUE(reader->reader->read(buf, cancel.token()));
  ASSERT_EQ(::kill(server.server->pid(), SIGSTOP), 0);
  std::atomic<Clock::time_point> raised{Clock::time_point::max()};
  std::thread raiser([&] {
    std::this_thread::sleep_for(500ms);
    raised = Clock::now();
    cancel.cancel();
  });
  Result<std::size_t> n = std::size_t{0};
  while ((n = reader->reader->read(buf, cancel.token())) && *n > 0) {
  }
  const auto ended = Clock::now();
  raiser.join();
  ::kill(server.server->pid(), SIGCONT);
  ASSERT_FALSE(n);
  EXPECT_TRUE(is_cancelled(n.error())) << n.error().message;
  EXPECT_LT(ended - raised.load(), 100ms);
}

// F6 of local items onto the server: each source the copy read unchanged leaves the disk.
TEST(FtpBackend, AMoveOntoTheServerRemovesTheSourcesItCopied) {
  Pyftpd server;
  ASSERT_TRUE(server.ready);
  auto [local, served] = fresh_folder(server.root, "");
  PasswordAsker asker(Pyftpd::kPassword);
  auto opened = open_pyftpd(server, asker);
  ASSERT_TRUE(opened) << opened.error().message;
  transfer::testing::expect_move_onto_server(opened->backend, served, local);
}

// A tree is deleted 256 folder levels deep (the deleted folder is level 0); a folder one level
// deeper is refused before it is listed: the files met before it are gone, and it and every
// folder above it stay.
TEST(FtpBackend, TreeDeletesStopBelowTheDepthLimit) {
  Pyftpd server;
  ASSERT_TRUE(server.ready);
  PasswordAsker asker(Pyftpd::kPassword);
  auto opened = open_pyftpd(server, asker);
  ASSERT_TRUE(opened) << opened.error().message;
  for (int deepest : {255, 256}) {
    SCOPED_TRACE(deepest);
    // Folders of levels 0 to `deepest` below the server's root (its own listing limit is 256
    // levels below the root), a file in each of the last two.
    const std::string top = "/chain" + std::to_string(deepest);
    std::string local = server.root + top, served = top;
    for (int level = 0; level <= deepest; ++level) {
      if (level > 0) local += "/d", served += "/d";
      ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
      if (level >= deepest - 1) tw::testing::write_text(local + "/f", "x");
    }
    const std::vector<std::string> doomed = {top};
    auto report = transfer::delete_items(opened->backend, doomed, true, {});
    if (deepest == 255) {
      EXPECT_TRUE(report.errors.empty()) << report.errors.front();
      EXPECT_EQ(report.pairs.size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(server.root + top));
    } else {
      EXPECT_EQ(report.errors, std::vector<std::string>{served + ": 資料夾層數超過 256 層,已停止"});
      EXPECT_TRUE(report.pairs.empty());
      EXPECT_TRUE(std::filesystem::exists(local + "/f"));
      EXPECT_FALSE(std::filesystem::exists(local + "/../f"));
      EXPECT_TRUE(std::filesystem::exists(server.root + top));
    }
  }
}

TEST(FtpBackend, ThePasswordIsAskedOnceAndPlainTextToAnotherHostIsRefused) {
  Pyftpd server;
  ASSERT_TRUE(server.ready);
  tw::testing::write_text(server.root + "/a.txt", "abc");
  PasswordAsker asker(Pyftpd::kPassword);
  FtpProtocolOptions options;
  options.pool.max_connections = 2;
  auto opened =
      open_backend({std::string(Pyftpd::kUser), "127.0.0.1", server.port, vpath::RemoteKind::Ftp},
                   options, &asker);
  ASSERT_TRUE(opened) << opened.error().message;
  // Several connections of the pool log in with what the first sign-in learned.
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      auto meta = opened->backend->stat("/a.txt", true, CancelToken());
      if (meta && meta->size == 3) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(asker.asked.load(), 1);
  // After the connection is dropped, an operation (which cannot ask) signs in again with it.
  const vpath::RemoteKey key{std::string(Pyftpd::kUser), "127.0.0.1", server.port,
                             vpath::RemoteKind::Ftp};
  ASSERT_TRUE(opened->registry->connections().disconnect(key));
  auto again = opened->backend->stat("/a.txt", true, CancelToken());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(asker.asked.load(), 1);

  // The same user on a name that is not this computer, without consent: refused before any
  // password is asked or sent.
  PasswordAsker never(Pyftpd::kPassword);
  auto refused = open_backend(
      {std::string(Pyftpd::kUser), "ftp.example", 21, vpath::RemoteKind::Ftp}, {}, &never);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("FTP 不加密:bob@ftp.example:21"))
      << refused.error().message;
  EXPECT_EQ(never.asked.load(), 0);
}

// Answers every certificate question with one answer (null dismisses), keeping the facts.
class CertAsker final : public AskDelegate {
 public:
  explicit CertAsker(json answer) : answer_(std::move(answer)) {}
  Result<json> ask(std::string_view kind, const json& question, const CancelToken&) override {
    if (kind != kCertPromptKind) return fail(cancelled_error());
    ++asked;
    facts = question;
    return answer_;
  }
  int asked = 0;
  json facts;

 private:
  json answer_;
};

TEST(FtpBackend, AnUntrustedCertificateIsPutToTheUserAndPinnedOnTheirWord) {
  Vsftpd server;
  ASSERT_TRUE(server.ready);
  const vpath::RemoteKey key{std::nullopt, "127.0.0.1", server.port, vpath::RemoteKind::Ftps};
  const std::string other_pin(64, 'a');
  struct Case {
    const char* name;
    json answer;
    std::optional<std::string> profile_pin;
    bool connects;
    int asked_after_two;  // questions over two connections in a row
  };
  const Case cases[] = {
      {"refused", json(nullptr), std::nullopt, false, 2},
      {"trusted once", json("once"), std::nullopt, true, 2},
      {"trusted always", json("always"), std::nullopt, true, 1},
      // A certificate other than the pinned one is a changed certificate, never offered again.
      {"pinned to another", json("always"), other_pin, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpProtocolOptions options;
    options.cert_pin = [pin = c.profile_pin](const vpath::RemoteKey&) { return pin; };
    FtpProtocol protocol(options);
    CertAsker asker(c.answer);
    fs::OpContext ctx;
    ctx.asker = &asker;
    for (int round = 0; round < 2; ++round) {
      auto link = protocol.connect(key, ctx);
      ASSERT_EQ(static_cast<bool>(link), c.connects) << (link ? "" : link.error().message);
      if (link) {
        ASSERT_TRUE((*link)->probe(CancelToken()));
        (*link)->close();
      } else if (c.profile_pin) {
        EXPECT_TRUE(link.error().message.starts_with("TLS 憑證已變更:")) << link.error().message;
      } else {
        EXPECT_TRUE(is_untrusted_certificate_error(link.error())) << link.error().message;
      }
    }
    EXPECT_EQ(asker.asked, c.asked_after_two);
    if (asker.asked == 0) continue;
    // The question shows the certificate the server presented.
    EXPECT_EQ(asker.facts.value("sha256", ""), server.cert.sha256);
    EXPECT_NE(asker.facts.value("subject", "").find("CN=localhost"), std::string::npos)
        << asker.facts.dump();
    EXPECT_EQ(asker.facts.value("notBefore", "").size(), 10u);
    EXPECT_EQ(asker.facts.value("host", ""), "127.0.0.1");
    EXPECT_EQ(asker.facts.value("port", 0), server.port);
  }

  // Without anyone to ask, the certificate is refused as before.
  FtpProtocol protocol(FtpProtocolOptions{});
  fs::OpContext ctx;
  auto link = protocol.connect(key, ctx);
  ASSERT_FALSE(link);
  EXPECT_TRUE(is_untrusted_certificate_error(link.error())) << link.error().message;
}

// "Always" goes to the saved connection when the location has one, so a later run (a protocol
// made afresh over the same settings) trusts the certificate without asking; without one the
// pin lasts the run only.
TEST(FtpBackend, TrustedAlwaysIsKeptByTheSavedConnectionForLaterRuns) {
  Vsftpd server;
  ASSERT_TRUE(server.ready);
  const vpath::RemoteKey key{std::string("anonymous"), "127.0.0.1", server.port,
                             vpath::RemoteKind::Ftps};
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved connection" : "no saved connection");
    std::optional<std::string> profile_pin;  // what the settings hold
    std::vector<std::string> offered;
    FtpProtocolOptions options;
    options.cert_pin = [&](const vpath::RemoteKey&) { return profile_pin; };
    options.store_cert_pin = [&](const vpath::RemoteKey& k, const std::string& pin) {
      EXPECT_EQ(k, key);
      offered.push_back(pin);
      if (saved) profile_pin = pin;
      return saved;
    };
    const auto connect_twice = [&](FtpProtocol& protocol) {
      CertAsker asker(json("always"));
      fs::OpContext ctx;
      ctx.asker = &asker;
      for (int round = 0; round < 2; ++round) {
        auto link = protocol.connect(key, ctx);
        EXPECT_TRUE(link) << link.error().message;
        if (link) (*link)->close();
      }
      return asker.asked;
    };
    FtpProtocol first_run(options);
    EXPECT_EQ(connect_twice(first_run), 1);
    EXPECT_EQ(offered, std::vector<std::string>{server.cert.sha256});
    EXPECT_EQ(profile_pin, saved ? std::optional(server.cert.sha256) : std::nullopt);
    FtpProtocol next_run(options);
    EXPECT_EQ(connect_twice(next_run), saved ? 0 : 1);
  }
}

}  // namespace
}  // namespace tw::ftp
