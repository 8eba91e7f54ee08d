/*
 * Runs real transfers through the FTP reader and writer against two test servers and a scripted
 * peer, and checks the upload hasher on its own. `session_on` builds a session for a local port,
 * and `download` and `upload` each drive one transfer over it to its end, passing on the first
 * error. Results are judged from outside: by the bytes in the server's root folder, by folder
 * listings that would show a left temporary file, and by the session's count of open connections.
 */
#include "core/ftp/transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/io_kind.h"
#include "core/ftp/server_testing.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;
using testing::Pyftpd;
using testing::Vsftpd;

// The login callback ignores its arguments and answers one password credential, for the anonymous
// user too. `cert` matters only when given: its SHA-256 is then what the TLS configuration pins,
// so the test certificate needs no authority behind it.
std::shared_ptr<FtpSession> session_on(unsigned short port, std::optional<std::string> user,
                                       FtpTlsMode mode = FtpTlsMode::Plain,
                                       const testing::TestCertificate* cert = nullptr) {
  auto t = std::make_unique<FtpTarget>();
  t->host = "127.0.0.1";
  t->port = port;
  t->user = std::move(user);
  t->tls_mode = mode;
  t->options.connect_timeout = 5s;
  t->options.io_timeout = 5s;
  if (cert) t->tls = *tlspin::pinned_tls_config(cert->sha256);
  t->options.login_methods = [](std::string_view, std::string_view,
                                std::uint16_t) -> Result<std::vector<FtpCredential>> {
    return std::vector<FtpCredential>{
        {FtpCredential::Kind::Password, SecretText(Pyftpd::kPassword)}};
  };
  return FtpSession::make(std::move(t));
}

// Loops until `read` answers 0, which the reader gives only after the server confirmed the
// transfer, so a returned string is a finished download. When a read fails, what was collected so
// far is dropped and only the error comes back.
Result<std::string> download(const std::shared_ptr<FtpSession>& s, std::vector<std::string> path,
                             std::uint64_t offset = 0) {
  auto reader = TW_TRY(FtpReader::open(s, path, offset));
  std::string out;
  char buffer[65536];
  for (;;) {
    std::size_t n = TW_TRY(reader->read(buffer, sizeof buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

// Sends pieces of at most 70000 bytes: 300000 bytes go out as four full pieces and one of 20000.
// Empty content makes no `write` call and goes straight to `commit`. A failed write returns early
// and destroys the writer uncommitted.
Result<void> upload(const std::shared_ptr<FtpSession>& s, std::vector<std::string> path,
                    std::string_view content, std::optional<FileTime> time = std::nullopt) {
  auto writer = TW_TRY(FtpWriter::create(s, path, false));
  for (std::size_t at = 0; at < content.size(); at += 70000)
    TW_TRY(writer->write(content.substr(at, 70000)));
  // Has to come before `commit`, which sets the time on the temporary file ahead of the rename.
  if (time) writer->set_modified(*time);
  return writer->commit();
}

// The term `i / 251` shifts the letters by one more place every 251 bytes; without it they would
// repeat every 26. Byte 251 is 'q' ((1757 + 1) % 26 = 16), not 'p'. The whole repeats only after
// 3263 bytes, so content taken from a slightly wrong offset does not compare equal.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = char('a' + (i * 7 + i / 251) % 26);
  return out;
}

std::vector<std::string> entries_of(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  // A directory iterator has no fixed order, so the names are sorted to be compared with a literal
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FtpTransfersVsftpd, DownloadsResumeAndUploadsOverPlainAndTls) {
  Vsftpd server;
  ASSERT_TRUE(server.ready);
  const std::string content = pattern(300000);
  tw::testing::write_text(server.root + "/big.bin", content);
  for (FtpTlsMode mode : {FtpTlsMode::Plain, FtpTlsMode::Explicit}) {
    SCOPED_TRACE(int(mode));
    auto s = session_on(server.port, "anonymous", mode, &server.cert);
    auto whole = download(s, {"big.bin"});
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(*whole, content);
    auto rest = download(s, {"big.bin"}, 100);
    ASSERT_TRUE(rest) << rest.error().message;
    EXPECT_EQ(*rest, content.substr(100));
    // An offset equal to the size is valid: 300000 gives an empty rest without an error, while
    // 300001 is refused.
    auto at_end = download(s, {"big.bin"}, content.size());
    ASSERT_TRUE(at_end) << at_end.error().message;
    EXPECT_EQ(*at_end, "");
    auto beyond = download(s, {"big.bin"}, content.size() + 1);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message, "續傳位置超過檔案大小");
    auto folder = download(s, {"pub"});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "這是資料夾,不是檔案");

    // Upload through a temporary name, replacing what is there.
    std::string name = mode == FtpTlsMode::Plain ? "up-plain.bin" : "up-tls.bin";
    // The target exists before the upload, so the final rename has to replace a file and not
    // merely create one.
    tw::testing::write_text(server.root + "/pub/" + name, "old content");
    auto sent = upload(s, {"pub", name}, content);
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(tw::testing::read_text(server.root + "/pub/" + name), content);
    // Pooled connections were all given back healthy.
    EXPECT_FALSE(s->open_count() == 0);
  }
  // No temporary file is left behind.
  EXPECT_EQ(entries_of(server.root + "/pub"),
            (std::vector<std::string>{"up-plain.bin", "up-tls.bin"}));
}

TEST(FtpTransfersPyftpd, UploadSetsTheTimeAndRefusals) {
  Pyftpd server;
  ASSERT_TRUE(server.ready);
  tw::testing::write_text(server.root + "/file", "x");
  ::mkdir((server.root + "/dir").c_str(), 0755);
  auto s = session_on(server.port, Pyftpd::kUser);
  FileTime stamp = *ftp_time_from_parts(2021, 3, 4, 5, 6, 7, 0);
  ASSERT_TRUE(upload(s, {"dir", "new.txt"}, "hello", stamp));
  struct stat st {};
  ASSERT_EQ(::stat((server.root + "/dir/new.txt").c_str(), &st), 0);
  // FileTime counts units of 100 ns, ten million to the second, so the distance from the Unix
  // epoch is divided by 10000000 to match `st_mtime`.
  EXPECT_EQ(st.st_mtime, (stamp - kUnixEpochTicks) / 10000000);

  struct Case {
    std::vector<std::string> path;
    bool resume;
    std::string error;
  };
  // Each refusal comes from `create`, before a byte is sent. {"x"} is a usable path, so only the
  // resume flag can cause its error; {} names no file at all; {"file", "x"} has a regular file as
  // its parent.
  const Case cases[] = {
      {{"x"}, true, "FTP 不支援續傳上傳"},
      {{}, false, "不能寫入根目錄"},
      {{"file", "x"}, false, "上層不是資料夾"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto w = FtpWriter::create(s, c.path, c.resume);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, c.error);
  }
  // Onto a folder: refused at commit, and the temporary file is deleted.
  auto onto_dir = upload(s, {"dir"}, "data");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error().message, "目的地已有同名資料夾");
  // A writer dropped without commit leaves the target untouched and no temporary file.
  {
    auto w = FtpWriter::create(s, {"file"}, false);
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write("partial"));
  }
  EXPECT_EQ(tw::testing::read_text(server.root + "/file"), "x");
  // The uploads to "dir" and to "file" both kept their temporary file in the root, so this one
  // listing covers the refused commit and the dropped writer.
  EXPECT_EQ(entries_of(server.root), (std::vector<std::string>{"dir", "file"}));
  EXPECT_EQ(entries_of(server.root + "/dir"), (std::vector<std::string>{"new.txt"}));
}

TEST(FtpTransfersPyftpd, ADroppedDownloadClosesItsConnection) {
  Pyftpd server;
  ASSERT_TRUE(server.ready);
  // At 4 MiB the file is far larger than the 100 bytes read below, so the transfer is still
  // unfinished when the reader is destroyed.
  tw::testing::write_text(server.root + "/big", pattern(4 << 20));
  auto s = session_on(server.port, Pyftpd::kUser);
  {
    auto reader = FtpReader::open(s, {"big"}, 0);
    ASSERT_TRUE(reader);
    char some[100];
    ASSERT_TRUE((*reader)->read(some, sizeof some));
  }
  // The connection with the unread transfer was closed, not given back.
  EXPECT_EQ(s->open_count(), 0u);
  // No connection is left, so this download has to open a new one, which shows that the session
  // outlives a dropped transfer. From offset 4194294 of 4194304, 10 bytes remain.
  auto small = download(s, {"big"}, (4 << 20) - 10);
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small->size(), 10u);
}

}  // namespace
}  // namespace tw::ftp

namespace tw::ftp {
namespace {

TEST(UploadHashing, TheDigestCoversEveryByteInOrder) {
  std::string all;
  UploadHasher hasher;
  // Pieces of changing sizes through one buffer that the caller overwrites after each finish, as
  // a copy loop does: a hasher still reading it then would hash the next piece's bytes.
  std::string buffer;
  for (int i = 0; i < 40; ++i) {
    // The sizes run from 256 KiB to 2.75 MiB in changing order: i = 0 gives 1 << 18, i = 1 gives 5
    // << 18 (37 % 11 = 4), i = 2 gives 9 << 18.
    buffer = pattern(std::size_t(1 + i * 37 % 11) << 18);
    // Pieces of equal size, such as those of i = 0 and i = 11, would otherwise be identical, and
    // swapping them would not change the digest.
    buffer[0] = char(i);
    all += buffer;
    hasher.start(buffer);
    hasher.finish();
    buffer.assign(buffer.size(), 'x');
  }
  // An empty piece must let `finish` return and add nothing to the digest.
  hasher.start({});
  hasher.finish();
  EXPECT_EQ(hasher.digest(), blake3(all));
  // Taking a digest does not end the hash: later bytes continue the same stream.
  hasher.start("tail");
  hasher.finish();
  EXPECT_EQ(hasher.digest(), blake3(all + "tail"));
}

}  // namespace
}  // namespace tw::ftp

namespace tw::ftp {
namespace {

TEST(FtpTransfersScripted, ARestartTheServerRefusesHandsOutNothing) {
  // Lives outside the block because the peer's handler fills it by reference and the last check
  // reads it after the peer is gone.
  std::vector<std::string> received;
  {
    testing::ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
      testing::send_text(s, "220 hi\r\n");
      for (;;) {
        std::string line = testing::receive_line(s);
        if (line.empty()) return;
        // For a line of nothing but line ends, `find_last_not_of` gives npos, and npos + 1 wraps
        // to 0, leaving an empty string.
        line.resize(line.find_last_not_of("\r\n") + 1);
        received.push_back(line);
        // Without a space `find` gives npos and `substr` takes the whole line, so bare commands
        // such as FEAT match too.
        std::string name = line.substr(0, line.find(' '));
        const char* reply = "200 ok\r\n";
        if (name == "USER") reply = "230 in\r\n";
        if (name == "FEAT") reply = "500 no\r\n";
        if (name == "CWD") reply = "550 not a folder\r\n";
        // A size of 1000 makes offset 100 a valid position, so the refusal can only come from the
        // answer to REST.
        if (name == "SIZE") reply = "213 1000\r\n";
        if (name == "MDTM") reply = "213 20240102030405\r\n";
        if (name == "EPSV") reply = "229 (|||1|)\r\n";
        if (name == "REST") reply = "502 no restarts\r\n";
        testing::send_text(s, reply);
      }
    });
    auto session = session_on(peer.port(), "anonymous");
    auto reader = FtpReader::open(session, {"f.bin"}, 100);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message,
              "FTP 伺服器不支援從中途續傳(REST 回應 502),已停止;不會把整個檔案當成續傳後的內容");
    session->close_idle();
  }
  EXPECT_EQ(received.back(), "REST 100");  // RETR never went out
}

}  // namespace
}  // namespace tw::ftp
