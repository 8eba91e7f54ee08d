// Moves one file through the SFTP client to or from OpenSSH's sftp-server, the server run on a
// socket pair in the file's folder as OpenSSH's own client runs it, as the file transfers do: calls
// of 1 MiB (32 pieces of 32 KiB in flight each), four calls at a time. Driven by bench/sftp/run.sh
// beside OpenSSH's own client on the same server (`sftp -D`).
//   tw-bench-sftp get <folder> <remote name> <local file>
//   tw-bench-sftp put <folder> <local file> <remote name>
//   tw-bench-sftp list <folder> <remote folder> <expected count>
//   tw-bench-sftp tree <folder> <remote folder> <local folder>
// The listing reads the folder batch by batch as the SFTP backend's listing does, each name
// checked and its attributes turned into the panel's record. The tree is copied down as the
// transfer engine copies a server's folder: the folders listed on one thread (making the local
// folders), then the files on 4 workers (the engine's count for a network location), each file
// with the requests of the SFTP backend's reader: OPEN, FSTAT, READs of the engine's buffer size
// until the end, and a CLOSE in the background. The workers' requests are in flight together on
// the one channel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/sftp/listing.h"
#include "core/sftp/pipe_channel_testing.h"
#include "core/sftp/remote_path.h"
#include "core/sftp/requests.h"
#include "core/sftp/session.h"

namespace {

using namespace tw::sftp;

constexpr std::uint32_t kCall = 1024 * 1024;
constexpr int kCallers = 4;
constexpr TimeLimit kLimit{30, 0};

template <class T>
SftpResult<T> run(asio::awaitable<ClientResult<T>> op) {
  return sftp_outcome_result<T>(sftp_block_on<T>(std::move(op), kLimit));
}

int fail(const char* what, const SftpError& e) {
  std::fprintf(stderr, "%s: %s\n", what, sftp_error_to_io(e, kLimit).message.c_str());
  return 1;
}

int get(const Channel& ch, const std::string& remote, const std::string& local) {
  auto h = run(sftp_req_open(ch, remote, kOpenRead));
  if (!h) return fail("open", h.error());
  auto attrs = run(sftp_req_fstat(ch, *h));
  if (!attrs || !attrs->size)
    return fail("fstat", attrs ? SftpError::text("no size") : attrs.error());
  const std::uint64_t size = *attrs->size;
  const int out = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return 1;
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&] {
      for (;;) {
        const std::uint64_t at = next.fetch_add(kCall);
        if (at >= size || failed) return;
        auto bytes = run(sftp_req_read(ch, *h, at, kCall));
        if (!bytes ||
            ::pwrite(out, bytes->data(), bytes->size(), off_t(at)) != ssize_t(bytes->size()) ||
            (bytes->size() < kCall && at + bytes->size() < size)) {
          failed = true;
          return;
        }
      }
    });
  for (auto& c : callers) c.join();
  ::close(out);
  (void)run(sftp_req_close(ch, *h));
  return failed ? 1 : 0;
}

int put(const Channel& ch, const std::string& local, const std::string& remote) {
  const int in = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  const off_t size = ::lseek(in, 0, SEEK_END);
  auto h = run(sftp_req_open(ch, remote, kOpenWrite | kOpenCreate | kOpenTruncate));
  if (!h) return fail("open", h.error());
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&] {
      std::string buffer;
      for (;;) {
        const std::uint64_t at = next.fetch_add(kCall);
        if (at >= std::uint64_t(size) || failed) return;
        buffer.resize(std::min<std::uint64_t>(kCall, std::uint64_t(size) - at));
        if (::pread(in, buffer.data(), buffer.size(), off_t(at)) != ssize_t(buffer.size()) ||
            !run(sftp_req_write(ch, *h, at, buffer))) {
          failed = true;
          return;
        }
      }
    });
  for (auto& c : callers) c.join();
  ::close(in);
  auto closed = run(sftp_req_close(ch, *h));
  return failed || !closed ? 1 : 0;
}

int list(const Channel& ch, const std::string& folder, std::uint64_t expected) {
  auto h = run(sftp_req_opendir(ch, folder));
  if (!h) return fail("opendir", h.error());
  std::uint64_t items = 0, bytes = 0;
  for (;;) {
    auto batch = run(sftp_req_readdir(ch, *h));
    if (!batch) {
      if (batch.error().kind == SftpError::Kind::Status && batch.error().code == kStatusEof) break;
      return fail("readdir", batch.error());
    }
    for (const auto& e : *batch) {
      if (e.filename == "." || e.filename == ".." || !is_safe_windows_name(e.filename)) continue;
      const auto meta = stat_record_from_attrs(e.attrs, e.filename);
      ++items;
      bytes += meta.size;
    }
  }
  (void)run(sftp_req_close(ch, *h));
  if (items != expected) {
    std::fprintf(stderr, "listed %llu items, expected %llu\n", (unsigned long long)items,
                 (unsigned long long)expected);
    return 1;
  }
  return bytes == ~0ull ? 1 : 0;
}

// The transfer engine's copy buffer for a file of `size` bytes: the size, kept within 4 KiB and
// 1 MiB.
std::size_t engine_buffer(std::uint64_t size) {
  return std::size_t(std::clamp<std::uint64_t>(size, 4096, kCall));
}

asio::awaitable<void> close_quietly(Channel ch, Handle handle) {
  co_await sftp_timed_task<Done>(kLimit, sftp_req_close(std::move(ch), std::move(handle)));
}

// One file down; false on any failure.
bool copy_file(const Channel& ch, const std::string& remote, const std::string& local) {
  auto h = run(sftp_req_open(ch, remote, kOpenRead));
  if (!h) {
    fail("open", h.error());
    return false;
  }
  auto attrs = run(sftp_req_fstat(ch, *h));
  const int out = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = attrs && attrs->size && out >= 0;
  const std::uint32_t want = ok ? std::uint32_t(engine_buffer(*attrs->size)) : 0;
  for (std::uint64_t at = 0; ok;) {
    auto bytes = run(sftp_req_read(ch, *h, at, want));
    if (!bytes) {
      ok = bytes.error().kind == SftpError::Kind::Status && bytes.error().code == kStatusEof;
      break;
    }
    if (bytes->empty()) break;
    ok = ::write(out, bytes->data(), bytes->size()) == ssize_t(bytes->size());
    at += bytes->size();
  }
  if (out >= 0) ::close(out);
  spawn_task(close_quietly(ch, std::move(*h)));
  return ok;
}

int tree(const Channel& ch, const std::string& remote_root, const std::string& local_root) {
  std::vector<std::string> folders{""}, files;
  for (std::size_t at = 0; at < folders.size(); ++at) {
    const std::string rel = folders[at];
    auto h = run(sftp_req_opendir(ch, remote_root + rel));
    if (!h) return fail("opendir", h.error());
    for (;;) {
      auto batch = run(sftp_req_readdir(ch, *h));
      if (!batch) {
        if (batch.error().kind == SftpError::Kind::Status && batch.error().code == kStatusEof)
          break;
        return fail("readdir", batch.error());
      }
      for (const auto& e : *batch) {
        if (e.filename == "." || e.filename == ".." || !is_safe_windows_name(e.filename)) continue;
        const auto meta = stat_record_from_attrs(e.attrs, e.filename);
        (meta.is_dir ? folders : files).push_back(rel + "/" + e.filename);
      }
    }
    (void)run(sftp_req_close(ch, *h));
    if (::mkdir((local_root + rel).c_str(), 0700) != 0 && errno != EEXIST) return 1;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < kCallers; ++i)
    workers.emplace_back([&] {
      for (std::size_t f; (f = next++) < files.size() && !failed;)
        if (!copy_file(ch, remote_root + files[f], local_root + files[f])) failed = true;
    });
  for (auto& w : workers) w.join();
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(
        stderr,
        "usage: tw-bench-sftp get|put|tree <folder> <from> <to> | list <folder> <dir> <count>\n");
    return 2;
  }
  const std::string mode = argv[1];
  testing::LocalSftpServer server(argv[2], testing::LocalSftpServer::OnSocketPair{});
  if (!server.ok()) return 1;
  auto session = run(sftp_session_start(server.channel(), kLimit, 1));
  if (!session) return fail("start", session.error());
  if (mode == "get") return get(session->sftp, argv[3], argv[4]);
  if (mode == "put") return put(session->sftp, argv[3], argv[4]);
  if (mode == "list") return list(session->sftp, argv[3], std::stoull(argv[4]));
  if (mode == "tree") return tree(session->sftp, argv[3], argv[4]);
  return 2;
}
