// Connects to an SSH server, signs in with a key file and opens the "sftp" subsystem, COUNT times
// one after another, and prints the seconds it took:
//   tw-bench-ssh HOST PORT USER KEY_FILE HOST_KEY_PUB COUNT
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/sftp/known_hosts.h"
#include "core/sftp/ssh_session.h"

// Times whole SSH sign-ins: both key files are read and checked before the clock starts, so the
// figure covers connecting, signing in, opening the channel and closing both. Passes run strictly
// in sequence, each on a fresh connection. Exit code 2 means a wrong argument count or an unusable
// key file, 1 a failed pass, which ends the run with no time printed.
int main(int argc, char** argv) {
  using namespace tw::sftp;
  if (argc != 7) {
    std::fprintf(stderr, "usage: tw-bench-ssh HOST PORT USER KEY_FILE HOST_KEY_PUB COUNT\n");
    return 2;
  }
  auto key = read_private_key_file(argv[4], std::nullopt);
  if (!key) {
    std::fprintf(stderr, "cannot read the key file %s\n", argv[4]);
    return 2;
  }
  std::ifstream pub(argv[5]);
  std::string line((std::istreambuf_iterator<char>(pub)), {});
  auto host_key = parse_public_key_text(line);
  if (!host_key) {
    std::fprintf(stderr, "cannot read the host key %s\n", argv[5]);
    return 2;
  }
  const int count = std::stoi(argv[6]);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    // Built anew in each pass because the connect call below is given it with std::move.
    SshConnectRequest req;
    req.host = argv[1];
    req.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    req.user = argv[3];
    req.methods = {SignInMethod::with_key(*key)};
    req.known_keys = {*host_key};
    // One deadline spans both steps: if connecting takes 10 of the 15 seconds, opening the
    // subsystem has 5 left.
    auto deadline = SshClock::now() + std::chrono::seconds(15);
    auto conn = ssh_connect_session(std::move(req), deadline, tw::CancelToken());
    if (!conn) {
      std::fprintf(stderr, "connect %d failed (kind %d): %s\n", i, int(conn.error().kind),
                   conn.error().text.c_str());
      return 1;
    }
    auto channel = (*conn)->open_subsystem("sftp", deadline, tw::CancelToken());
    if (!channel) {
      std::fprintf(stderr, "sftp %d failed: %s\n", i, channel.error().message.c_str());
      return 1;
    }
    (*channel)->close();
    (*conn)->close();
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", took.count());
  return 0;
}
