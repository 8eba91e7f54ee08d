// Opens a database with the password read from standard input (one line, read straight into
// wiped memory), says "open" (or the error) on standard output and waits to be killed: the
// process whose core dump the tests search for the password and the database's secrets. It ends
// when its input does.
#include <cstdio>
#include <span>

#include "core/kdbx/open.h"
#include "platform/fs.h"
#include "platform/this_process.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tw::SecretString password(256, '\0');
  std::size_t have = 0;
  tw::platform::File in(tw::platform::kStandardInput);
  while (have < password.size()) {
    auto n = in.read(std::span(password.data() + have, 1));
    if (!n || *n == 0 || password[have] == '\n') break;
    ++have;
  }
  tw::kdbx::OpenRequest request;
  request.path = argv[1];
  request.password = tw::SecretText(std::string(password.data(), have));
  auto db = tw::kdbx::kdbx_open_database(request);
  std::printf("%s\n", db ? "open" : db.error().message.c_str());
  std::fflush(stdout);
  char rest[64];
  for (;;) {
    auto n = in.read(rest);
    if (!n || *n == 0) return 0;
  }
}
