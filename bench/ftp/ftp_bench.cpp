// One download or upload through the FTP client, for bench/ftp/run.sh: prints the seconds it took.
//   tw-bench-ftp down HOST PORT REMOTE_PATH LOCAL_FILE
//   tw-bench-ftp up   HOST PORT REMOTE_PATH LOCAL_FILE
// The server is an anonymous one on loopback.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/ftp/remote_path.h"
#include "core/ftp/transfer.h"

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
  auto segments = remote_path_segments(argv[4]);
  if (!segments) return 2;
  std::vector<char> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  if (mode == "down") {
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
    auto writer = FtpWriter::create(session, *segments, false);
    if (!writer) {
      std::fprintf(stderr, "%s\n", writer.error().message.c_str());
      return 1;
    }
    std::ifstream in(argv[5], std::ios::binary);
    while (in) {
      in.read(buffer.data(), std::streamsize(buffer.size()));
      if (in.gcount() <= 0) break;
      if (auto w = (*writer)->write(std::string_view(buffer.data(), std::size_t(in.gcount())));
          !w) {
        std::fprintf(stderr, "%s\n", w.error().message.c_str());
        return 1;
      }
    }
    if (auto done = (*writer)->commit(); !done) {
      std::fprintf(stderr, "%s\n", done.error().message.c_str());
      return 1;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
