#pragma once
// Test support for the host-key tests: public keys made by OpenSSH's ssh-keygen at test time, and
// ssh-keygen's own lookup in a known-hosts file.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/sftp/known_hosts.h"

namespace tw::sftp::testing {

inline constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";

// Runs ssh-keygen with `args`; its exit code (-1 when it did not end) and output.
struct KeygenRun {
  int code = -1;
  std::string output;
};
inline KeygenRun run_keygen(const std::vector<std::string>& args) {
  tw::testing::Child child(kSshKeygen, args, tw::testing::environment_with({}));
  KeygenRun run;
  if (!child.started()) return run;
  run.code = child.wait(std::chrono::seconds(60)).value_or(-1);
  run.output = child.output();
  return run;
}

// Key pairs made once per test program, by type ("ed25519", "ecdsa", "rsa"); several of a type
// with `n`.
class Keys {
 public:
  // The public key line ("ssh-ed25519 AAAA... comment") of key `n` of `type`.
  const std::string& line(const std::string& type, int n = 0) {
    const std::string name = type + std::to_string(n);
    auto it = lines_.find(name);
    if (it != lines_.end()) return it->second;
    const std::string file = dir_ / name;
    std::vector<std::string> args{"-q", "-t", type, "-N", "", "-C", name + "@test", "-f", file};
    if (type == "rsa") args.insert(args.end(), {"-b", "2048"});
    run_keygen(args);
    std::string text = tw::testing::read_text(file + ".pub");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return lines_[name] = text;
  }
  PublicKey key(const std::string& type, int n = 0) {
    auto parsed = parse_public_key_text(line(type, n));
    return parsed ? *parsed : PublicKey{};
  }
  // "<algorithm> <base64>" without the comment.
  std::string bare(const std::string& type, int n = 0) {
    const std::string& l = line(type, n);
    return l.substr(0, l.rfind(' '));
  }
  std::string pub_path(const std::string& type, int n = 0) {
    line(type, n);
    return dir_ / (type + std::to_string(n)) + ".pub";
  }

  static Keys& shared() {
    static Keys keys;
    return keys;
  }

 private:
  tw::testing::TempDir dir_;
  std::map<std::string, std::string> lines_;
};

}  // namespace tw::sftp::testing
