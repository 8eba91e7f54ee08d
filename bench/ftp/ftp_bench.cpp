// One download through the FTP client, one upload through the product's copy of a file's data
// (local backend to FTP backend), or a folder tree mirrored down on parallel leases, for
// bench/ftp/run.sh: prints the seconds it took.
//   tw-bench-ftp down   HOST PORT REMOTE_PATH LOCAL_FILE
//   tw-bench-ftp up     HOST PORT REMOTE_PATH LOCAL_FILE
//   tw-bench-ftp mirror HOST PORT REMOTE_DIR  LOCAL_DIR
// The server is an anonymous one on loopback.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/backend.h"
#include "core/ftp/backend.h"
#include "core/ftp/listing.h"
#include "core/ftp/transfer.h"
#include "core/remote_common/remote_path.h"
#include "core/transfer/file_copy.h"

int main(int argc, char** argv) {
  using namespace tw::ftp;
  if (argc != 6) {
    std::fprintf(stderr, "usage: tw-bench-ftp down|up HOST PORT REMOTE_PATH LOCAL_FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  auto target = std::make_unique<FtpTarget>();
  target->host = argv[2];
  target->port = static_cast<std::uint16_t>(std::stoi(argv[3]));
  target->user = "anonymous";
  auto session = FtpSession::make(std::move(target));
  auto segments = tw::remote::remote_path_segments(argv[4]);
  if (!segments) return 2;
  std::vector<char> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  if (mode == "mirror") {
    // The folders first (one listing each, breadth first), then every file on 4 threads, each
    // on its own lease of the session.
    std::vector<std::vector<std::string>> files, folders{*segments};
    for (std::size_t at = 0; at < folders.size(); ++at) {
      auto lease = session->acquire();
      if (!lease) return 1;
      auto items = ftp_list_folder(lease->connection(), folders[at], FtpListLimits{});
      if (!items) return 1;
      for (const auto& item : *items) {
        const auto* e = std::get_if<FtpListEntry>(&item);
        if (!e) continue;
        auto child = folders[at];
        child.push_back(e->name);
        (e->is_dir ? folders : files).push_back(std::move(child));
      }
    }
    auto local_of = [&](const std::vector<std::string>& path) {
      std::string out = argv[5];
      for (std::size_t i = segments->size(); i < path.size(); ++i) out += "/" + path[i];
      return out;
    };
    for (const auto& f : folders) std::filesystem::create_directories(local_of(f));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&] {
        std::vector<char> chunk(1 << 16);
        for (std::size_t i; (i = next++) < files.size() && !failed;) {
          auto reader = FtpReader::open(session, files[i], 0);
          if (!reader) {
            failed = true;
            return;
          }
          std::ofstream out(local_of(files[i]), std::ios::binary | std::ios::trunc);
          for (;;) {
            auto n = (*reader)->read(chunk.data(), chunk.size());
            if (!n) {
              failed = true;
              return;
            }
            if (*n == 0) break;
            out.write(chunk.data(), std::streamsize(*n));
          }
        }
      });
    for (auto& t : workers) t.join();
    if (failed) return 1;
  } else if (mode == "down") {
    auto reader = FtpReader::open(session, *segments, 0);
    if (!reader) {
      std::fprintf(stderr, "%s\n", reader.error().message.c_str());
      return 1;
    }
    std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
    for (;;) {
      auto n = (*reader)->read(buffer.data(), buffer.size());
      if (!n) {
        std::fprintf(stderr, "%s\n", n.error().message.c_str());
        return 1;
      }
      if (*n == 0) break;
      out.write(buffer.data(), std::streamsize(*n));
    }
  } else {
    // What a user's copy from a local folder to the server runs: the product's copy of one
    // file's data, from the local backend to the FTP backend.
    auto registry = std::make_shared<tw::fs::BackendRegistry>();
    registry->register_resolver(tw::vpath::RemoteKind::Ftp, make_ftp_resolver());
    tw::fs::OpContext ctx;
    ctx.registry = registry;
    auto remote = registry->resolver(tw::vpath::RemoteKind::Ftp)
                      ->open({"anonymous", argv[2], std::uint16_t(std::stoi(argv[3])),
                              tw::vpath::RemoteKind::Ftp},
                             ctx);
    if (!remote) {
      std::fprintf(stderr, "%s\n", remote.error().message.c_str());
      return 1;
    }
    auto copied = tw::transfer::copy_file_data(*registry->local(), argv[5], **remote, argv[4],
                                               tw::transfer::Expectation{},
                                               tw::transfer::FileCopyOptions{}, nullptr);
    if (!copied) {
      std::fprintf(stderr, "%s\n", copied.error().message.c_str());
      return 1;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
