// tw-pagehost-remote: the loopback page host over the front end, with a fake SFTP server
// (core/fs/remote_testing.h) whose files live in the local folder named by TW_FAKE_REMOTE_ROOT:
// "sftp://<any host>/d/a.txt" is that folder's "d/a.txt". It lets the file jobs run against a
// server end to end. A test build only: the shipped programs and tw-pagehost know no such server.
#include <cstdio>
#include <cstdlib>

#include "app/state/backends.h"
#include "core/fs/local_backend.h"
#include "core/fs/remote_testing.h"
#include "shell/core/embedded_assets.h"
#include "tools/pagehost/pagehost.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("TW_FAKE_REMOTE_ROOT");
  if (!root || root[0] != '/') {
    std::fprintf(stderr, "tw-pagehost-remote: TW_FAKE_REMOTE_ROOT must name a local folder\n");
    return 2;
  }
  auto options = tw::pagehost::parse_args({argv + 1, argv + argc});
  if (!options) {
    std::fprintf(stderr, "tw-pagehost-remote: %s\n", options.error().message.c_str());
    return 2;
  }
  options->prepare_states = [server = std::string(root)](tw::app::ManagedStates& states) {
    auto backend = std::make_shared<tw::fs::testing::ScratchRemoteBackend>(
        tw::fs::make_local_backend(), server);
    tw::app::backend_registry(states)->register_resolver(
        tw::vpath::RemoteKind::Sftp,
        std::make_shared<tw::fs::testing::ScratchRemoteResolver>(std::move(backend)));
  };
  return tw::pagehost::run(*options, tw::shell::embedded_assets());
}
