// The document editor (the page names the window after the document).
#include "app/bin/program.h"
#include "shell/core/embedded_assets.h"

int main(int argc, char** argv) {
  return tw::bin::twedit_main(argc, argv, tw::shell::embedded_assets());
}
