// tw-pagehost-editor-pages: the loopback page host over the real pages and the real remote
// connections, whose built-in editor is the program "twedit" in the folder TW_FAKE_EDITOR_DIR
// names (a stand-in the test provides) instead of the one beside the running program. It lets
// the journeys edit files of a real server. A test build only.
#include <cstdio>
#include <cstdlib>

#include "app/cmds/open_edit.h"
#include "shell/core/embedded_assets.h"
#include "tools/pagehost/pagehost.h"

int main(int argc, char** argv) {
  const char* editor = std::getenv("TW_FAKE_EDITOR_DIR");
  if (!editor || editor[0] != '/') {
    std::fprintf(stderr, "tw-pagehost-editor-pages: TW_FAKE_EDITOR_DIR must name a folder\n");
    return 2;
  }
  auto options = tw::pagehost::parse_args({argv + 1, argv + argc});
  if (!options) {
    std::fprintf(stderr, "tw-pagehost-editor-pages: %s\n", options.error().message.c_str());
    return 2;
  }
  options->prepare_states = [folder = std::string(editor)](tw::app::ManagedStates& states) {
    states.manage(std::make_shared<tw::app::EditorFolder>(tw::app::EditorFolder{folder}));
  };
  return tw::pagehost::run(*options, tw::shell::embedded_assets());
}
