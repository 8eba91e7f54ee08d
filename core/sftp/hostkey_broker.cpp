/*
 * Puts a host-key question to the user through an asking delegate and turns the reply into a
 * decision, so that nothing but an explicit "once" or "save" lets a key through. host_key_asker
 * binds the delegate and a cancel token; each question then has its host text split into host and
 * port, travels as a JSON record and has its reply judged by ask_host_key. The rest compares
 * remote file versions and holds a test secret that is wiped on destruction.
 */
#include "core/sftp/hostkey_broker.h"

#include <charconv>

#include "base/json.h"
#include "base/record.h"

namespace tw::sftp {

namespace {

// Takes decimal digits alone: "70000" parses but is over 65535, "22x" stops before the end of the
// text, and "0" is no port.
std::optional<std::uint16_t> port_number(std::string_view text) {
  unsigned value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::pair<std::string, std::uint16_t> parse_host_port(std::string_view host_text) {
  if (host_text.starts_with('[')) {
    const auto close = host_text.find(']');
    if (close != std::string_view::npos) {
      const std::string_view host = host_text.substr(1, close - 1);
      const std::string_view after = host_text.substr(close + 1);
      if (after.empty()) return {std::string(host), 22};
      if (after.starts_with(':'))
        if (auto port = port_number(after.substr(1))) return {std::string(host), *port};
    }
    // Bracketed text that fails above ends here, so "[alpha]:0" stays whole and does not reach the
    // single-colon rule.
    return {std::string(host_text), 22};
  }
  // One colon separates a port; more are an IPv6 literal without brackets.
  const auto colon = host_text.find(':');
  if (colon != std::string_view::npos && host_text.find(':', colon + 1) == std::string_view::npos)
    if (auto port = port_number(host_text.substr(colon + 1)))
      return {std::string(host_text.substr(0, colon)), *port};
  return {std::string(host_text), 22};
}

namespace {

// A host-key question's facts: the server as the user named it and the key it showed.
struct HostKeyFacts {
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;
  std::string algorithm;
};
inline auto record_fields(const HostKeyFacts*) {
  return record<HostKeyFacts>("HostKeyFacts", field("host", &HostKeyFacts::host),
                              field("port", &HostKeyFacts::port),
                              field("fingerprint", &HostKeyFacts::fingerprint),
                              field("algorithm", &HostKeyFacts::algorithm));
}

}  // namespace

HostKeyDecision ask_host_key(AskDelegate& asker, const HostKeyQuestion& question,
                             const CancelToken& cancel) {
  const auto [host, port] = parse_host_port(question.host_text);
  const json facts =
      record_json<json>(HostKeyFacts{host, port, question.fingerprint, question.algorithm});
  auto answer = asker.ask("hostkey", facts, cancel);
  if (!answer || !answer->is_object()) return HostKeyDecision::Reject;
  const auto it = answer->find("decision");
  // get_ref needs a string, so a missing or differently typed decision is rejected first.
  if (it == answer->end() || !it->is_string()) return HostKeyDecision::Reject;
  const auto& decision = it->get_ref<const std::string&>();
  if (decision == "once") return HostKeyDecision::Once;
  if (decision == "save") return HostKeyDecision::Save;
  return HostKeyDecision::Reject;
}

HostKeyAsker host_key_asker(std::shared_ptr<AskDelegate> asker, CancelToken cancel) {
  // The closure shares ownership of the delegate, which lives at least as long as the asker.
  return [asker = std::move(asker), cancel = std::move(cancel)](const HostKeyQuestion& q,
                                                                const CancelToken& question_end) {
    if (!asker) return HostKeyDecision::Reject;
    // Built anew for each question, since question_end belongs to one call while cancel spans them
    // all.
    CancelSource either({cancel, question_end});
    return ask_host_key(*asker, q, either.token());
  };
}

// An absent field differs from a present one, so a missing version does not equal an empty one.
bool remote_version_eq(const RemoteVersion& a, const RemoteVersion& b) {
  return a.size == b.size && a.modified == b.modified && a.version == b.version;
}

RemoteVersion copy_remote_version(const RemoteVersion& stamp) { return stamp; }

TestSecretProvider::~TestSecretProvider() {
  // The secret does not linger in freed memory.
  volatile char* p = secret_.data();
  // Volatile writes are kept, where plain stores to a string about to be freed could be optimised
  // away.
  for (std::size_t i = 0; i < secret_.size(); ++i) p[i] = 0;
}

std::optional<std::string> test_secret_provider(const TestSecretProvider& provider) {
  if (provider.secret().empty()) return std::nullopt;
  return provider.secret();
}

}  // namespace tw::sftp
