// The main program: two file panels.
#include "app/bin/program.h"
#include "shell/core/embedded_assets.h"

int main(int argc, char** argv) {
  return tw::bin::tarnwright_main(argc, argv, tw::shell::embedded_assets());
}
