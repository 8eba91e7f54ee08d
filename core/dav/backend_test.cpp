// The WebDAV backend against real servers on loopback (server_testing.h): the conformance table
// on Apache (Basic and Digest) and nginx, and what only WebDAV shows: the MKCOL walk, MOVE with
// and without overwrite, uploads streamed and spooled, a download resumed after a cut
// connection, a server that ignores Range, names Windows cannot use.
#include "core/dav/backend.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/dav/server_testing.h"
#include "core/fs/conformance.h"
#include "core/remote_common/cert_trust.h"
#include "core/transfer/delete_engine.h"
#include "core/transfer/move_onto_testing.h"

namespace tw::dav {
namespace {

using namespace std::chrono_literals;
using testing::DavServer;

const CancelToken kNone;

class PasswordAsker final : public AskDelegate {
 public:
  Result<json> ask(std::string_view kind, const json&, const CancelToken&) override {
    ++asked;
    if (kind != "password") return fail(cancelled_error());
    return json(testing::kPassword);
  }
  std::atomic<int> asked{0};
};

// A backend of one location, with the protocol that holds its client.
struct Opened {
  std::shared_ptr<DavProtocol> protocol;
  std::shared_ptr<fs::BackendRegistry> registry;
  std::shared_ptr<PasswordAsker> asker = std::make_shared<PasswordAsker>();
  vpath::RemoteKey key;
  fs::FileBackendPtr backend;

  std::shared_ptr<DavClient> client() const { return protocol->session(key).value(); }
};

Opened open_backend(std::uint16_t port) {
  Opened o;
  o.protocol = std::make_shared<DavProtocol>(DavProtocol::Options{5, 10, nullptr});
  o.registry = std::make_shared<fs::BackendRegistry>();
  auto resolver = std::make_shared<fs::PooledResolver>(
      o.protocol, [](const fs::ConnectionPtr& c) { return make_dav_backend(c); });
  o.registry->register_resolver(vpath::RemoteKind::Dav, resolver);
  o.key = {std::string(testing::kUser), "127.0.0.1", port, vpath::RemoteKind::Dav};
  fs::OpContext ctx;
  ctx.asker = o.asker.get();
  ctx.registry = o.registry;
  auto backend = resolver->open(o.key, ctx);
  EXPECT_TRUE(backend) << (backend ? "" : backend.error().message);
  if (backend) o.backend = *backend;
  return o;
}

std::atomic<int> folder_counter{0};

// A fresh folder in the server's files: its local path and its location below `area`.
std::pair<std::string, std::string> fresh_folder(DavServer& server, const std::string& area) {
  const std::string name = "case" + std::to_string(folder_counter++);
  std::filesystem::create_directories(server.data + "/" + name);
  ::chmod((server.data + "/" + name).c_str(), 0777);
  return {server.data + "/" + name, area + "/" + name};
}

fs::ConformanceSubject subject_on(DavServer& server, const std::string& area) {
  EXPECT_TRUE(server.ready) << server.diagnostics();
  auto [local, served] = fresh_folder(server, area);
  auto opened = std::make_shared<Opened>(open_backend(server.port));
  fs::ConformanceSubject s;
  s.backend = opened->backend;
  s.root = served;
  s.keep = opened;
  s.sets_times = false;  // PROPPATCH of the modification time is refused by both servers
  s.removes_trees = false;
  return s;
}

const bool registered = [] {
  fs::register_backend_conformance("DavApacheBasic",
                                   [] { return subject_on(testing::apache(), "/basic"); });
  fs::register_backend_conformance("DavApacheDigest",
                                   [] { return subject_on(testing::apache(), "/digest"); });
  fs::register_backend_conformance("DavNginx", [] { return subject_on(testing::nginx(), ""); });
  return true;
}();

Result<void> put(fs::FileBackend& b, const std::string& path, std::string_view content,
                 fs::CommitMode mode = fs::CommitMode::Replace) {
  auto w = TW_TRY(b.create_write(path, false, kNone));
  TW_TRY(w->write(content));
  fs::CommitOptions options;
  options.mode = mode;
  return w->finish(options);
}

Result<std::string> get(fs::FileBackend& b, const std::string& path, std::uint64_t offset = 0) {
  fs::OpenedFile f = TW_TRY(b.open_read(path, offset, kNone));
  std::string out;
  std::string buf(65536, '\0');
  for (;;) {
    const std::size_t n = TW_TRY(f.reader->read(buf, kNone));
    if (n == 0) return out;
    out.append(buf.data(), n);
  }
}

std::vector<std::string> local_names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Area {
  const char* label;
  DavServer& (*server)();
  const char* prefix;
};
const Area kAreas[] = {{"apache", testing::apache, "/basic"}, {"nginx", testing::nginx, ""}};

// Making a folder three levels deep where only the first exists makes the other two; a file in
// the way refuses; making an existing folder again succeeds.
TEST(DavBackend, MakesFolderChainsAndRefusesAFileInTheWay) {
  for (const Area& a : kAreas) {
    auto [local, served] = fresh_folder(a.server(), a.prefix);
    Opened o = open_backend(a.server().port);
    ASSERT_TRUE(o.backend) << a.label;
    std::filesystem::create_directories(local + "/one");
    ::chmod((local + "/one").c_str(), 0777);
    auto made = o.backend->create_dir(served + "/one/two/three", kNone);
    ASSERT_TRUE(made) << a.label << ": " << made.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(local + "/one/two/three")) << a.label;
    EXPECT_TRUE(o.backend->create_dir(served + "/one/two", kNone)) << a.label;
    ASSERT_TRUE(put(*o.backend, served + "/one/f", "x")) << a.label;
    auto refused = o.backend->create_dir(served + "/one/f/g", kNone);
    ASSERT_FALSE(refused) << a.label;
    EXPECT_EQ(refused.error().kind, io_kind::kAlreadyExists) << a.label;
    EXPECT_EQ(refused.error().message, "已有同名檔案,無法建立資料夾") << a.label;
  }
}

// A file moves over a file (overwrite) and onto a free name; a folder never lands on a file or
// on a folder, and the server's copy is left as it was.
TEST(DavBackend, MovesWithAndWithoutOverwrite) {
  for (const Area& a : kAreas) {
    auto [local, served] = fresh_folder(a.server(), a.prefix);
    Opened o = open_backend(a.server().port);
    ASSERT_TRUE(o.backend) << a.label;
    fs::FileBackend& b = *o.backend;
    ASSERT_TRUE(put(b, served + "/a", "new"));
    ASSERT_TRUE(put(b, served + "/b", "old"));
    ASSERT_TRUE(b.create_dir(served + "/d/inner", kNone));
    ASSERT_TRUE(b.rename(served + "/a", served + "/b", fs::RenameMode::Replace, kNone)) << a.label;
    EXPECT_EQ(get(b, served + "/b").value_or("?"), "new") << a.label;
    ASSERT_TRUE(b.rename(served + "/b", served + "/c", fs::RenameMode::NoReplace, kNone));
    ASSERT_TRUE(b.rename(served + "/d", served + "/e", fs::RenameMode::Replace, kNone));
    EXPECT_TRUE(std::filesystem::is_directory(local + "/e/inner")) << a.label;
    struct Refusal {
      std::string from, to;
      fs::RenameMode mode;
      std::string_view text;
    };
    for (const Refusal& r : {
             Refusal{"/e", "/c", fs::RenameMode::Replace, "目的地已有同名檔案"},
             Refusal{"/c", "/e", fs::RenameMode::Replace, "目的地已有同名資料夾"},
             Refusal{"/c", "/e", fs::RenameMode::NoReplace, fs::kExistsText},
         }) {
      auto moved = b.rename(served + r.from, served + r.to, r.mode, kNone);
      ASSERT_FALSE(moved) << a.label << " " << r.from;
      EXPECT_EQ(moved.error().kind, io_kind::kAlreadyExists);
      EXPECT_EQ(moved.error().message, r.text);
    }
    EXPECT_EQ(local_names(local), (std::vector<std::string>{"c", "e"})) << a.label;
  }
}

// The first upload of a client finds out that the server takes chunked bodies (its probe file is
// gone afterwards); a client told to spool sends the same bytes with a declared length. Neither
// leaves a temporary file, and a writer given up halfway leaves nothing at all.
TEST(DavBackend, StreamedAndSpooledUploadsLandWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 % 251);
  for (const Area& a : kAreas) {
    auto [local, served] = fresh_folder(a.server(), a.prefix);
    Opened o = open_backend(a.server().port);
    ASSERT_TRUE(o.backend) << a.label;
    fs::FileBackend& b = *o.backend;
    ASSERT_TRUE(put(b, served + "/streamed", big)) << a.label;
    EXPECT_EQ(o.client()->upload_mode.load(), DavClient::kUploadChunked) << a.label;
    o.client()->upload_mode.store(DavClient::kUploadSpooled);
    auto spooled = put(b, served + "/spooled", big);
    ASSERT_TRUE(spooled) << a.label << ": " << spooled.error().message;
    ASSERT_TRUE(put(b, served + "/empty", "")) << a.label;
    {
      auto w = b.create_write(served + "/dropped", false, kNone);
      ASSERT_TRUE(w);
      ASSERT_TRUE((*w)->write(big.substr(0, 100000)));
    }
    for (const char* name : {"streamed", "spooled"})
      EXPECT_EQ(get(b, served + "/" + name).value_or("?") == big, true) << a.label << name;
    EXPECT_EQ(local_names(local), (std::vector<std::string>{"empty", "spooled", "streamed"}))
        << a.label;
    // The same with a streamed writer given up halfway (the server may take a moment to drop
    // what it had received of the aborted request).
    o.client()->upload_mode.store(DavClient::kUploadChunked);
    {
      auto w = b.create_write(served + "/dropped", false, kNone);
      ASSERT_TRUE(w);
      ASSERT_TRUE((*w)->write(big));
    }
    for (int i = 0; i < 100 && local_names(local).size() > 3; ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(local_names(local), (std::vector<std::string>{"empty", "spooled", "streamed"}))
        << a.label;
  }
}

// A copy within the server: the new file beside the old one, a namesake replaced or kept as the
// commit says, a folder refused; no temporary name is left behind.
TEST(DavBackend, CopiesOnTheServer) {
  for (const Area& a : kAreas) {
    auto [local, served] = fresh_folder(a.server(), a.prefix);
    Opened o = open_backend(a.server().port);
    ASSERT_TRUE(o.backend) << a.label;
    fs::FileBackend& b = *o.backend;
    fs::ServerCopy* copy = b.server_copy();
    ASSERT_TRUE(copy);
    ASSERT_TRUE(put(b, served + "/a", "first"));
    ASSERT_TRUE(put(b, served + "/b", "second"));
    ASSERT_TRUE(b.create_dir(served + "/d", kNone));
    EXPECT_TRUE(copy->can_copy(served + "/a", kNone));
    EXPECT_FALSE(copy->can_copy(served + "/d", kNone));
    std::uint64_t told = 0;
    const fs::ByteProgress progress = [&](std::uint64_t n) {
      told = n;
      return true;
    };
    auto done = copy->copy_file(served + "/a", served + "/d/c", {}, progress, kNone);
    ASSERT_TRUE(done) << a.label << ": " << done.error().message;
    EXPECT_EQ(get(b, served + "/d/c").value_or("?"), "first");
    EXPECT_EQ(told, 5u);
    fs::CommitOptions keep;
    keep.mode = fs::CommitMode::NoReplace;
    auto kept = copy->copy_file(served + "/a", served + "/b", keep, progress, kNone);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().kind, io_kind::kAlreadyExists);
    EXPECT_EQ(get(b, served + "/b").value_or("?"), "second");
    ASSERT_TRUE(copy->copy_file(served + "/a", served + "/b", {}, progress, kNone));
    EXPECT_EQ(get(b, served + "/b").value_or("?"), "first");
    auto folder = copy->copy_file(served + "/d", served + "/e", {}, progress, kNone);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, kIsFolderText);
    EXPECT_EQ(local_names(local), (std::vector<std::string>{"a", "b", "d"})) << a.label;
    EXPECT_EQ(local_names(local + "/d"), (std::vector<std::string>{"c"})) << a.label;
  }
}

// Uploads refused before anything is sent.
TEST(DavBackend, RefusesUploadsItCannotDo) {
  Opened o = open_backend(testing::apache().port);
  ASSERT_TRUE(o.backend);
  auto [local, served] = fresh_folder(testing::apache(), "/basic");
  testing::run_tool("/usr/bin/touch", {local + "/file"});
  struct Case {
    std::string path;
    bool resume;
    std::string_view kind, text;
  };
  for (const Case& c : {
           Case{"/", false, io_kind::kInvalidInput, "不能寫入根目錄"},
           Case{served + "/x", true, io_kind::kUnsupported, "WebDAV 不支援續傳上傳"},
           Case{served + "/file/x", false, io_kind::kOther, "上層不是資料夾"},
       }) {
    auto w = o.backend->create_write(c.path, c.resume, kNone);
    ASSERT_FALSE(w) << c.path;
    EXPECT_EQ(w.error().kind, c.kind) << c.path;
    EXPECT_EQ(w.error().message, c.text) << c.path;
  }
}

// A loopback relay in front of a server that cuts the first `cuts` replies after `after`
// bytes, and records every request head it forwards.
class CuttingRelay {
 public:
  CuttingRelay(std::uint16_t target, std::size_t after, int cuts)
      : target_(target), after_(after), cuts_(cuts) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CuttingRelay() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (auto& t : relays_) t.join();
  }
  std::vector<std::string> heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }
  std::uint16_t port = 0;

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0 || stop_) {
        if (c >= 0) ::close(c);
        return;
      }
      relays_.emplace_back([this, c] { relay(c); });
    }
  }
  void relay(int c) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(target_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(c);
      ::close(s);
      return;
    }
    std::size_t sent = 0;
    bool cutting = false;
    char buf[16384];
    for (;;) {
      pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
      if (::poll(p, 2, 200) < 0 || stop_) break;
      if (p[0].revents) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        const std::string text(buf, std::size_t(n));
        if (text.starts_with("GET ")) {
          std::lock_guard lock(mu_);
          heads_.push_back(text.substr(0, text.find("\r\n\r\n")));
          cutting = cuts_ > 0;
          if (cutting) --cuts_;
          sent = 0;
        }
        if (::write(s, buf, std::size_t(n)) != n) break;
      }
      if (p[1].revents) {
        ssize_t n = ::read(s, buf, sizeof buf);
        if (n <= 0) break;
        if (cutting && sent + std::size_t(n) > after_) n = ssize_t(after_ - sent);
        if (n > 0 && ::write(c, buf, std::size_t(n)) != n) break;
        sent += std::size_t(n);
        if (cutting && sent >= after_) break;
      }
    }
    ::close(c);
    ::close(s);
  }

  std::uint16_t target_;
  std::size_t after_;
  int cuts_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> relays_;
  std::mutex mu_;
  std::vector<std::string> heads_;
};

std::string lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

// F6 of local items onto the server: each source the copy read unchanged leaves the disk.
TEST(DavBackend, AMoveOntoTheServerRemovesTheSourcesItCopied) {
  DavServer& server = testing::apache();
  ASSERT_TRUE(server.ready) << server.diagnostics();
  auto [local, served] = fresh_folder(server, "/basic");
  Opened o = open_backend(server.port);
  ASSERT_TRUE(o.backend);
  transfer::testing::expect_move_onto_server(o.backend, served, local);
}

// A download cut in the middle continues where it stopped, asking for the same version with
// If-Range; the caller sees the whole file. A fourth cut in the reader's life is an error.
TEST(DavBackend, ResumesACutDownloadWithIfRange) {
  DavServer& server = testing::apache();
  auto [local, served] = fresh_folder(server, "/basic");
  std::string content(1 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 23);
  tw::testing::write_text(local + "/f", content);
  // Apache gives a file changed within the last second only a weak entity tag.
  std::filesystem::last_write_time(local + "/f",
                                   std::filesystem::file_time_type::clock::now() - 1h);
  {
    CuttingRelay relay(server.port, 200000, 3);
    Opened o = open_backend(relay.port);
    ASSERT_TRUE(o.backend);
    auto got = get(*o.backend, served + "/f");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(*got == content);
    const auto heads = relay.heads();
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_EQ(lower(heads[0]).find("range:"), std::string::npos);
    for (std::size_t i = 1; i < heads.size(); ++i) {
      EXPECT_NE(lower(heads[i]).find("if-range: \""), std::string::npos) << heads[i];
      EXPECT_NE(lower(heads[i]).find("range: bytes="), std::string::npos) << heads[i];
    }
  }
  {
    CuttingRelay relay(server.port, 200000, 4);
    Opened o = open_backend(relay.port);
    ASSERT_TRUE(o.backend);
    auto got = get(*o.backend, served + "/f");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, "unexpected-eof");
    EXPECT_NE(got.error().message.find("連線中斷"), std::string::npos) << got.error().message;
  }
}

// Offsets: from the middle, from the very end (nothing to read), past the end (the server's
// 416).
TEST(DavBackend, ReadsFromOffsets) {
  for (const Area& a : kAreas) {
    auto [local, served] = fresh_folder(a.server(), a.prefix);
    tw::testing::write_text(local + "/f", "0123456789");
    Opened o = open_backend(a.server().port);
    ASSERT_TRUE(o.backend);
    EXPECT_EQ(get(*o.backend, served + "/f", 4).value_or("?"), "456789") << a.label;
    EXPECT_EQ(get(*o.backend, served + "/f", 10).value_or("?"), "") << a.label;
    auto past = get(*o.backend, served + "/f", 11);
    ASSERT_FALSE(past) << a.label;
    EXPECT_NE(past.error().message.find("416"), std::string::npos) << past.error().message;
    auto folder = o.backend->open_read(served, 0, kNone);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, kIsFolderText);
  }
}

// Names Windows cannot use, made on the server by hand, become item errors while the others
// are listed; the delete of their folder stops before it removes anything.
TEST(DavBackend, UnsafeNamesBecomeItemErrors) {
  DavServer& server = testing::apache();
  auto [local, served] = fresh_folder(server, "/basic");
  for (const char* name : {"fine", "CON", "dot.", "a:b"})
    tw::testing::write_text(local + "/" + name, "");
  Opened o = open_backend(server.port);
  ASSERT_TRUE(o.backend);
  auto it = o.backend->read_dir(served, kNone);
  ASSERT_TRUE(it) << it.error().message;
  std::vector<std::string> names, errors;
  while (auto item = (*it)->next()) {
    if (*item) {
      names.push_back((*item)->name);
    } else {
      EXPECT_EQ(item->error().kind, io_kind::kInvalidData);
      errors.push_back(item->error().message);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"fine"}));
  // Apache answers a folder's address of a file with 404.
  auto listed_file = o.backend->read_dir(served + "/fine", kNone);
  ASSERT_FALSE(listed_file);
  EXPECT_EQ(listed_file.error().kind, io_kind::kNotFound);
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"略過伺服器上無法在 Windows 安全使用的名稱:CON",
                                              "略過伺服器上無法在 Windows 安全使用的名稱:a:b",
                                              "略過伺服器上無法在 Windows 安全使用的名稱:dot."}));
}

// A tree is deleted 64 folder levels below the deleted folder; a folder one level deeper is
// refused before it is listed: the files met before it are gone, and it and every folder above it
// stay.
TEST(DavBackend, TreeDeletesStopBelowTheDepthLimit) {
  DavServer& server = testing::apache();
  auto [local, served] = fresh_folder(server, "/basic");
  Opened o = open_backend(server.port);
  ASSERT_TRUE(o.backend);
  for (int deepest : {64, 65}) {
    SCOPED_TRACE(deepest);
    const std::string top = "/chain" + std::to_string(deepest);
    std::string at = local + top, path = served + top;
    for (int level = 0; level <= deepest; ++level) {
      if (level > 0) at += "/d", path += "/d";
      std::filesystem::create_directory(at);
      ::chmod(at.c_str(), 0777);
      if (level >= deepest - 1) tw::testing::write_text(at + "/f", "x");
    }
    const std::vector<std::string> doomed = {served + top};
    auto report = transfer::delete_items(o.backend, doomed, true, {});
    if (deepest == 64) {
      EXPECT_TRUE(report.errors.empty()) << report.errors.front();
      EXPECT_EQ(report.pairs.size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(local + top));
    } else {
      EXPECT_EQ(report.errors, std::vector<std::string>{path + ": 資料夾層數過深,已停止刪除"});
      EXPECT_TRUE(report.pairs.empty());
      EXPECT_TRUE(std::filesystem::exists(at + "/f"));
      EXPECT_FALSE(std::filesystem::exists(at + "/../f"));
      EXPECT_TRUE(std::filesystem::exists(local + top));
    }
  }
}

// The reconnect check signs in afresh: a server that answers counts (Apache serves its root
// without a login, and asks no password), a refused password (nginx asks for one at its root) or
// no server fails.
TEST(DavBackend, ReconnectCheckSignsInAfresh) {
  struct Case {
    const char* what;
    std::uint16_t port;
    std::string password;
    std::optional<std::string_view> kind;  // none: success
  };
  const Case cases[] = {
      {"root without a login", testing::apache().port, "wrong", std::nullopt},
      {"right password", testing::nginx().port, testing::kPassword, std::nullopt},
      {"wrong password", testing::nginx().port, "wrong", io_kind::kPermissionDenied},
      {"no server", testing::free_port(), testing::kPassword, kConnectionRefusedKind},
  };
  for (const Case& c : cases) {
    DavClientConfig config;
    config.host = "127.0.0.1";
    config.port = c.port;
    config.user = testing::kUser;
    config.connect_timeout_s = 5;
    config.read_timeout_s = 10;
    const std::string password = c.password;
    config.login_methods = [password]() -> Result<std::vector<LoginMethod>> {
      std::vector<LoginMethod> m;
      m.push_back({LoginMethod::Kind::password, Secret(password)});
      return m;
    };
    auto client = DavClient::create(std::move(config));
    ASSERT_TRUE(client);
    auto checked = dav_reconnect_check(**client);
    if (!c.kind) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().message;
      EXPECT_TRUE((*client)->reached()) << c.what;
    } else {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().kind, *c.kind) << c.what << ": " << checked.error().message;
    }
  }
}

// davs: the pinned certificate alone is accepted, another pin refuses it, and without a pin the
// standard check refuses a self-signed one.
TEST(DavBackend, PinnedCertificatesOverHttps) {
  DavServer& server = testing::apache();
  ASSERT_EQ(server.pin.size(), 64u) << server.diagnostics();
  std::string other = server.pin;
  other[0] = other[0] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::optional<std::string> pin;
    std::optional<DavFailure> refused;  // none: the listing works
  };
  const Case cases[] = {
      {"the pin", server.pin, std::nullopt},
      {"the pin with colons, upper case",
       [&] {
         std::string t;
         for (std::size_t i = 0; i < 64; i += 2) t += (i ? ":" : "") + server.pin.substr(i, 2);
         for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
         return t;
       }(),
       std::nullopt},
      {"another pin", other, DavFailure::pin_mismatch},
      {"no pin", std::nullopt, DavFailure::certificate},
  };
  for (const Case& c : cases) {
    DavClientConfig config;
    config.https = true;
    config.host = "127.0.0.1";
    config.port = server.tls_port;
    config.user = testing::kUser;
    config.cert_pin = c.pin;
    config.login_methods = []() -> Result<std::vector<LoginMethod>> {
      std::vector<LoginMethod> m;
      m.push_back({LoginMethod::Kind::password, Secret(testing::kPassword)});
      return m;
    };
    auto client = DavClient::create(std::move(config));
    ASSERT_TRUE(client) << c.what;
    auto listed = dav_list_folder(**client, std::vector<std::string>{"basic"}, {});
    if (!c.refused) {
      EXPECT_TRUE(listed) << c.what << ": " << listed.error().message;
      continue;
    }
    ASSERT_FALSE(listed) << c.what;
    const Error want = dav_failure_error((*client)->peer(), *c.refused);
    EXPECT_EQ(listed.error().message, want.message) << c.what;
    EXPECT_EQ(listed.error().kind, want.kind) << c.what;
  }
  DavClientConfig bad;
  bad.https = true;
  bad.host = "127.0.0.1";
  bad.port = server.tls_port;
  bad.cert_pin = "not a pin";
  EXPECT_FALSE(DavClient::create(std::move(bad)));
}

// Signs in with the test password and answers every certificate question with one answer
// (null dismisses), keeping the facts it was shown.
class CertAsker final : public AskDelegate {
 public:
  explicit CertAsker(json answer) : answer_(std::move(answer)) {}
  Result<json> ask(std::string_view kind, const json& question, const CancelToken&) override {
    if (kind == "password") return json(testing::kPassword);
    if (kind != remote::kCertPromptKind) return fail(cancelled_error());
    ++asked;
    facts = question;
    return answer_;
  }
  int asked = 0;
  json facts;

 private:
  json answer_;
};

// davs with a certificate the standard check refuses and no pin: the user is asked, and their
// word trusts it for one link, for the run, or not at all; a pinned location is never asked.
TEST(DavBackend, AnUntrustedCertificateIsPutToTheUserAndPinnedOnTheirWord) {
  DavServer& server = testing::apache();
  ASSERT_EQ(server.pin.size(), 64u) << server.diagnostics();
  const vpath::RemoteKey key{std::string(testing::kUser), "127.0.0.1", server.tls_port,
                             vpath::RemoteKind::Davs};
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
      {"an unknown answer refuses", json("maybe"), std::nullopt, false, 2},
      {"trusted once", json("once"), std::nullopt, true, 2},
      {"trusted always", json("always"), std::nullopt, true, 1},
      // A certificate other than the pinned one is a changed certificate, never offered again.
      {"pinned to another", json("always"), other_pin, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DavProtocol::Options options{5, 10, nullptr};
    options.cert_pin = [pin = c.profile_pin](const vpath::RemoteKey&) { return pin; };
    DavProtocol protocol(options);
    CertAsker asker(c.answer);
    fs::OpContext ctx;
    ctx.asker = &asker;
    for (int round = 0; round < 2; ++round) {
      auto link = protocol.connect(key, ctx);
      ASSERT_EQ(static_cast<bool>(link), c.connects) << (link ? "" : link.error().message);
      if (link) {
        // The link's client lists the signed-in area over the trusted certificate.
        auto listed = dav_list_folder(*static_cast<DavLink&>(**link).client(),
                                      std::vector<std::string>{"basic"}, {});
        EXPECT_TRUE(listed) << listed.error().message;
      } else if (c.profile_pin) {
        EXPECT_TRUE(link.error().message.starts_with("TLS 憑證已變更:")) << link.error().message;
      } else {
        EXPECT_TRUE(is_dav_untrusted_certificate_error(link.error())) << link.error().message;
      }
    }
    EXPECT_EQ(asker.asked, c.asked_after_two);
    if (asker.asked == 0) continue;
    // The question shows the certificate the server presented.
    EXPECT_EQ(asker.facts.value("sha256", ""), server.pin);
    EXPECT_NE(asker.facts.value("subject", "").find("CN=127.0.0.1"), std::string::npos)
        << asker.facts.dump();
    EXPECT_EQ(asker.facts.value("notAfter", "").size(), 10u);
    EXPECT_EQ(asker.facts.value("host", ""), "127.0.0.1");
    EXPECT_EQ(asker.facts.value("port", 0), server.tls_port);
    EXPECT_EQ(asker.facts.value("user", ""), testing::kUser);
  }
}

// "Always" goes to the saved connection when the location has one, so a later run (a protocol
// made afresh over the same settings) trusts the certificate without asking; without one the
// pin lasts the run only.
TEST(DavBackend, TrustedAlwaysIsKeptByTheSavedConnectionForLaterRuns) {
  DavServer& server = testing::apache();
  ASSERT_EQ(server.pin.size(), 64u) << server.diagnostics();
  const vpath::RemoteKey key{std::string(testing::kUser), "127.0.0.1", server.tls_port,
                             vpath::RemoteKind::Davs};
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved connection" : "no saved connection");
    std::optional<std::string> profile_pin;  // what the settings hold
    std::vector<std::string> offered;
    DavProtocol::Options options{5, 10, nullptr};
    options.cert_pin = [&](const vpath::RemoteKey&) { return profile_pin; };
    options.store_cert_pin = [&](const vpath::RemoteKey& k, const std::string& pin) {
      EXPECT_EQ(k, key);
      offered.push_back(pin);
      if (saved) profile_pin = pin;
      return saved;
    };
    const auto connect_twice = [&](DavProtocol& protocol) {
      CertAsker asker(json("always"));
      fs::OpContext ctx;
      ctx.asker = &asker;
      for (int round = 0; round < 2; ++round) {
        auto link = protocol.connect(key, ctx);
        EXPECT_TRUE(link) << link.error().message;
      }
      return asker.asked;
    };
    DavProtocol first_run(options);
    EXPECT_EQ(connect_twice(first_run), 1);
    EXPECT_EQ(offered, std::vector<std::string>{server.pin});
    EXPECT_EQ(profile_pin, saved ? std::optional(server.pin) : std::nullopt);
    DavProtocol next_run(options);
    EXPECT_EQ(connect_twice(next_run), saved ? 0 : 1);
  }
}

TEST(DavBackendText, ContentRangeGrammar) {
  struct Case {
    std::string_view text;
    std::optional<DavContentRange> want;
  };
  const Case cases[] = {
      {"bytes 5-9/10", DavContentRange{5, 9, 10}},
      {" bytes +5-9/*", DavContentRange{5, 9, std::nullopt}},
      {"bytes 5 - 9 / 10 ", DavContentRange{5, 9, 10}},
      {"bytes 5-9/9", std::nullopt},  // the total must lie beyond the last byte
      {"bytes=5-9/10", std::nullopt},
      {"Bytes 5-9/10", std::nullopt},
      {"bytes 9-5/10", std::nullopt},
      {"bytes 5-9", std::nullopt},
      {"bytes 5/10", std::nullopt},
      {"bytes -9/10", std::nullopt},
      {"bytes 5-99999999999999999999/*", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = dav_parse_content_range(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->first, c.want->first) << c.text;
      EXPECT_EQ(got->last, c.want->last) << c.text;
      EXPECT_EQ(got->total, c.want->total) << c.text;
    }
  }
}

TEST(DavBackendText, TemporaryNamesAndStrongTags) {
  const std::string short_name(180, 'n');
  const std::string t1 = dav_upload_temp_name(short_name);
  EXPECT_TRUE(t1.starts_with("." + short_name + ".")) << t1;
  EXPECT_TRUE(t1.ends_with(".twpart"));
  const std::string t2 = dav_upload_temp_name(short_name + "n");
  EXPECT_TRUE(t2.starts_with(".tw-")) << t2;
  EXPECT_EQ(t2.find_first_not_of("0123456789abcdef", 4), 20u) << t2;
  EXPECT_NE(dav_upload_temp_name("a"), dav_upload_temp_name("a"));
  EXPECT_EQ(strong_etag("\"x\""), "\"x\"");
  EXPECT_EQ(strong_etag(" W/\"x\""), std::nullopt);
  EXPECT_EQ(strong_etag(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tw::dav
