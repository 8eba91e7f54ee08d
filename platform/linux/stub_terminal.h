#pragma once
// Test support: a stand-in terminal emulator named x-terminal-emulator in a folder of its own.
// It writes its working folder, its arguments and TW_RUN_COMMAND (one "key=value" line each) to
// the file `log`, then runs what follows its "-e" without opening any window.

#include <sys/stat.h>

#include <string>

#include "base/testing/temp_dir.h"

namespace tw::testing {

inline std::string write_stub_terminal(const std::string& folder, const std::string& log) {
  const std::string path = folder + "/x-terminal-emulator";
  write_text(path,
             "#!/bin/sh\n"
             "{ printf 'cwd=%s\\n' \"$(pwd)\"\n"
             "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
             "  printf 'command=%s\\n' \"$TW_RUN_COMMAND\"\n"
             "} > '" +
                 log + ".part' && mv '" + log + ".part' '" + log +
                 "'\n"
                 "[ \"$1\" = -e ] && shift && exec \"$@\"\n"
                 "exit 0\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace tw::testing
