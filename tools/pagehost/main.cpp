// tw-pagehost: the loopback page host for tests (see pagehost.h for the protocol).
#include <cstdio>
#include <string_view>

#include "app/main/entry.h"
#include "shell/core/embedded_assets.h"
#include "tools/pagehost/pagehost.h"

int main(int argc, char** argv) {
  // The OCR commands start this program as their worker, as they start the programs it serves.
  if (argc >= 2 && std::string_view(argv[1]) == "--tw-ocr")
    return tw::app::default_entry_hooks({}).ocr_worker();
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
