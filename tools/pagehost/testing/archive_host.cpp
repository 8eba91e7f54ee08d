// tw-pagehost-archives: the loopback page host over the fixture front end, with every archive
// opened as a fake one (core/fs/archive_testing.h), so the pages' archive listings can be
// driven before the real readers exist.
#include <cstdio>

#include "app/state/backends.h"
#include "core/fs/archive_testing.h"
#include "shell/core/embedded_assets.h"
#include "tools/pagehost/pagehost.h"

int main(int argc, char** argv) {
  auto options = tw::pagehost::parse_args({argv + 1, argv + argc});
  if (!options) {
    std::fprintf(stderr, "tw-pagehost-archives: %s\n", options.error().message.c_str());
    return 2;
  }
  options->prepare_states = [](tw::app::ManagedStates& states) {
    tw::app::backend_registry(states)->register_archive_resolver(
        std::make_shared<tw::fs::testing::FakeArchiveResolver>());
  };
  return tw::pagehost::run(*options, tw::shell::embedded_assets());
}
