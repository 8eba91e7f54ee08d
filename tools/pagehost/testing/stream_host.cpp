// tw-pagehost-stream: the loopback page host over the fixture front end, serving only the test
// command that answers with a byte channel (shell/core/testing/counter_stream.h).
#include <cstdio>

#include "shell/core/embedded_assets.h"
#include "shell/core/testing/counter_stream.h"
#include "tools/pagehost/pagehost.h"

int main(int argc, char** argv) {
  auto options = tw::pagehost::parse_args({argv + 1, argv + argc});
  if (!options) {
    std::fprintf(stderr, "tw-pagehost-stream: %s\n", options.error().message.c_str());
    return 2;
  }
  options->make_entry = [](tw::shell::Host&) {
    return std::make_unique<tw::shell::testing::CounterStreamEntry>();
  };
  return tw::pagehost::run(*options, tw::shell::embedded_assets());
}
