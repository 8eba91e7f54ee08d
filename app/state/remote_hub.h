#pragma once
// The remote connections hub of a program, as managed state: the saved connections (settings.json
// "remotes" through the program's settings store), their secrets in the desktop's credential
// store, and what this run remembers (secrets given, plain-text allowances). The SFTP, FTP and
// WebDAV clients of the program sign in from it.

#include <memory>

#include "app/state/managed.h"
#include "core/remotes/logins.h"

namespace tw::app {

struct RemoteHub {
  remotes::RemotesPtr remotes;
};

// The hub of `states`, made the first time it is asked for: over the settings store the states
// hold (one is made and registered when none is) and the desktop's credential store.
remotes::RemotesPtr remote_hub(ManagedStates& states);

}  // namespace tw::app
