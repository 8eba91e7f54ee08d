// tw-pagehost-remote: the loopback page host over the fixture front end (tw-pagehost-remote-pages:
// over the real pages), with a fake SFTP server (core/fs/remote_testing.h) whose files live in
// the local folder named by TW_FAKE_REMOTE_ROOT: "sftp://<any host>/d/a.txt" is that folder's
// "d/a.txt". It lets the file jobs run against a server end to end. TW_FAKE_EDITOR_DIR, when set,
// names the folder that holds the built-in editor program the edits of server files start (a
// stand-in the test provides). A test build only: the shipped programs and tw-pagehost know no
// such server.
#include <cstdio>
#include <cstdlib>

#include "app/cmds/open_edit.h"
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
  const char* editor = std::getenv("TW_FAKE_EDITOR_DIR");
  options->prepare_states =
      [server = std::string(root),
       editor = std::string(editor ? editor : "")](tw::app::ManagedStates& states) {
        if (!editor.empty())
          states.manage(std::make_shared<tw::app::EditorFolder>(tw::app::EditorFolder{editor}));
        auto backend = std::make_shared<tw::fs::testing::ScratchRemoteBackend>(
            tw::fs::make_local_backend(), server);
        tw::app::backend_registry(states)->register_resolver(
            tw::vpath::RemoteKind::Sftp,
            std::make_shared<tw::fs::testing::ScratchRemoteResolver>(std::move(backend)));
      };
  return tw::pagehost::run(*options, tw::shell::embedded_assets());
}
