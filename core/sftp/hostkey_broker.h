#pragma once
// The host-key question as the page sees it, and two small pieces of remote data handling.
//
// `ask_host_key` puts a host-key question to the user through the asking delegate of the work
// that connects (the prompt broker behind it gives the question its id, sends `hostkey-prompt`
// {id, kind, host, port, fingerprint, algorithm} to the calling window, withdraws it with
// `hostkey-cancel` after its time limit, and takes the answer of `hostkey_answer` only under the
// fingerprint it showed). Whatever keeps the question from being answered rejects the key.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ask.h"
#include "base/cancel.h"
#include "core/sftp/host_keys.h"

namespace tw::sftp {

// A connection's host text split into host and port: "[h]:p" and "h:p" give h and p, "[h]" and a
// bare name or IPv6 literal give the name and 22. A port that is not a number from 1 to 65535
// leaves the text whole, on 22.
std::pair<std::string, std::uint16_t> parse_host_port(std::string_view host_text);

// Asks the user about the key of `question` through `asker` under `cancel`. The answer
// {"decision": "once" | "save" | anything else} gives Once, Save or Reject; a question that
// could not be shown, was withdrawn, cancelled or dismissed gives Reject.
HostKeyDecision ask_host_key(AskDelegate& asker, const HostKeyQuestion& question,
                             const CancelToken& cancel);

// The host-key question service of a connection pool over a shared asking delegate: each
// question runs `ask_host_key` until `cancel` or the asking call's end of the question.
HostKeyAsker host_key_asker(std::shared_ptr<AskDelegate> asker, CancelToken cancel);

// What remote editing compares to notice that a server file changed meanwhile.
struct RemoteVersion {
  std::optional<std::uint64_t> size;
  // The modification time as the server sent it: two 32-bit words, compared together.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> modified;
  std::optional<std::string> version;
};

// Equal when each field is absent in both or present in both with equal values.
bool remote_version_eq(const RemoteVersion& a, const RemoteVersion& b);
RemoteVersion copy_remote_version(const RemoteVersion& stamp);

// The secret typed into a connection test's form, offered to its sign-in.
class TestSecretProvider {
 public:
  explicit TestSecretProvider(std::string secret) : secret_(std::move(secret)) {}
  ~TestSecretProvider();
  TestSecretProvider(const TestSecretProvider&) = delete;
  TestSecretProvider& operator=(const TestSecretProvider&) = delete;

  const std::string& secret() const { return secret_; }

 private:
  std::string secret_;
};

// The provider's secret, or nothing when the field was left empty.
std::optional<std::string> test_secret_provider(const TestSecretProvider& provider);

}  // namespace tw::sftp
