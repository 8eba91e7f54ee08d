// tw-pagehost: the loopback page host for tests (see pagehost.h for the protocol).
#include <cstdio>
#include <string_view>

#include "app/main/entry.h"
#include "shell/core/embedded_assets.h"
#include "tools/pagehost/pagehost.h"

int main(int argc, char** argv) {
  // The worker modes this host's commands start, as they start them in the programs it serves:
  // the OCR worker, the key derivation of a heavy database unlock and the JPEG XR decoder.
  if (argc == 2) {
    const std::string_view mode = argv[1];
    if (mode == "--tw-ocr") return tw::app::default_entry_hooks({}).ocr_worker();
    if (mode == "--tw-kdf") return tw::app::default_entry_hooks({}).kdf_worker();
    if (mode == "--tw-jxr") return tw::app::default_entry_hooks({}).jxr_worker();
  }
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
