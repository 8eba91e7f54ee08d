// One download, upload or folder listing through the WebDAV backend, for bench/dav/run.sh.
//   tw-bench-dav down PORT REMOTE_PATH LOCAL_FILE
//   tw-bench-dav up   PORT REMOTE_PATH LOCAL_FILE
//   tw-bench-dav list PORT REMOTE_DIR  -
// The server is a throw-away one on loopback; the account is "bench", its password is read from
// the environment variable TW_BENCH_PASSWORD.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/dav/backend.h"

namespace {

class Asker final : public tw::AskDelegate {
 public:
  tw::Result<tw::json> ask(std::string_view, const tw::json&, const tw::CancelToken&) override {
    const char* p = std::getenv("TW_BENCH_PASSWORD");
    return tw::json(p ? p : "");
  }
};

int failed(const tw::Error& e) {
  std::fprintf(stderr, "%s\n", e.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tw;
  if (argc != 5) {
    std::fprintf(stderr, "usage: tw-bench-dav down|up|list PORT REMOTE_PATH LOCAL_FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  auto registry = std::make_shared<fs::BackendRegistry>();
  registry->register_resolver(vpath::RemoteKind::Dav, dav::make_dav_resolver());
  Asker asker;
  fs::OpContext ctx;
  ctx.asker = &asker;
  ctx.registry = registry;
  const vpath::RemoteKey key{std::string("bench"), "127.0.0.1",
                             static_cast<std::uint16_t>(std::stoi(argv[2])),
                             vpath::RemoteKind::Dav};
  auto backend = registry->resolver(vpath::RemoteKind::Dav)->open(key, ctx);
  if (!backend) return failed(backend.error());
  fs::FileBackend& b = **backend;
  const CancelToken none;
  if (mode == "list") {
    auto items = b.read_dir(argv[3], none);
    if (!items) return failed(items.error());
    std::size_t n = 0;
    while (auto item = (*items)->next()) {
      if (!*item) return failed(item->error());
      ++n;
    }
    std::printf("%zu\n", n);
  } else if (mode == "down") {
    auto opened = b.open_read(argv[3], 0, none);
    if (!opened) return failed(opened.error());
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    // The transfer buffer only where bytes pass through it: a listing would pay for zeroing it.
    std::vector<char> buffer(1 << 20);
    for (;;) {
      auto n = opened->reader->read(buffer, none);
      if (!n) return failed(n.error());
      if (*n == 0) break;
      out.write(buffer.data(), std::streamsize(*n));
    }
  } else {
    auto writer = b.create_write(argv[3], false, none);
    if (!writer) return failed(writer.error());
    std::ifstream in(argv[4], std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
      in.read(buffer.data(), std::streamsize(buffer.size()));
      if (in.gcount() <= 0) break;
      if (auto w = (*writer)->write(std::string_view(buffer.data(), std::size_t(in.gcount()))); !w)
        return failed(w.error());
    }
    if (auto done = (*writer)->finish(); !done) return failed(done.error());
  }
  return 0;
}
