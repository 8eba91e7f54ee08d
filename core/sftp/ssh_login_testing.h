#pragma once
// Test support for sign-ins against the loopback server: a question service that accepts a host
// key once, and credentials that offer one key file.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/json.h"
#include "core/fs/backend.h"
#include "core/sftp/ssh_client.h"

namespace tw::sftp::testing {

// Answers a host-key question with "once" and any other question with nothing.
class OnceAsker final : public AskDelegate {
 public:
  Result<json> ask(std::string_view kind, const json&, const CancelToken&) override {
    if (kind == "hostkey") return json{{"decision", "once"}};
    return json();
  }
};

// Signs in with the key file at `path` and nothing else.
class KeyCredentials final : public CredentialSource {
 public:
  explicit KeyCredentials(std::string path) : path_(std::move(path)) {}
  Result<std::vector<SignInCandidate>> resolve(const vpath::RemoteKey&, const SshSettings&,
                                               fs::OpContext&) override {
    SignInCandidate c;
    c.kind = SignInCandidate::Kind::KeyFile;
    c.path = path_;
    return std::vector<SignInCandidate>{c};
  }

 private:
  std::string path_;
};

}  // namespace tw::sftp::testing
