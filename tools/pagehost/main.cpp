// tw-pagehost: the loopback page host for tests (see pagehost.h for the protocol).
#include <cstdio>
#include <string_view>

#include "core/kdbx/kdf_worker.h"
#include "shell/core/embedded_assets.h"
#include "tools/pagehost/pagehost.h"

int main(int argc, char** argv) {
  // The viewer's heavy database unlocks start this program as their key derivation worker.
  if (argc == 2 && std::string_view(argv[1]) == "--tw-kdf") return tw::kdbx::kdf_worker_main();
  auto options = tw::pagehost::parse_args({argv + 1, argv + argc});
  if (!options) {
    std::fprintf(stderr,
                 "tw-pagehost: %s\n"
                 "usage: tw-pagehost [--port N] [--program tarnwright|twedit|twssh|twrdp] [-- "
                 "program arguments]\n",
                 options.error().message.c_str());
    return 2;
  }
  return tw::pagehost::run(*options, tw::shell::embedded_assets());
}
