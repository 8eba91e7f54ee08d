/*
 * Asks the user about a server's certificate, and looks up or keeps the pin that an answer of
 * always leaves.
 */
#include "core/remote_common/cert_trust.h"

#include "base/record.h"
#include "core/vpath/server_facts.h"

namespace tw::remote {

CertDecision ask_cert_pin(fs::OpContext& ctx, const vpath::RemoteKey& key,
                          const tlspin::CertProbe& probe) {
  json facts = record_json<json>(probe);
  record_into(facts, vpath::server_facts(key));
  auto answer = ctx.ask(kCertPromptKind, facts);
  if (!answer || !answer->is_string()) return CertDecision::Reject;
  if (*answer == "once") return CertDecision::Once;
  if (*answer == "always") return CertDecision::Always;
  return CertDecision::Reject;
}

std::optional<std::string> CertPins::pin_for(const vpath::RemoteKey& key) const {
  // An empty saved pin counts as none, and the lookup runs before the lock is taken.
  if (saved_)
    if (auto pin = saved_(key); pin && !pin->empty()) return pin;
  std::lock_guard lock(mutex_);
  for (const auto& [k, pin] : run_)
    if (k == key) return pin;
  return std::nullopt;
}

void CertPins::trust_always(const vpath::RemoteKey& key, const std::string& pin) {
  // A pin the store kept is not added to run_, which takes it when there is no store or it
  // declines.
  if (store_ && store_(key, pin)) return;
  std::lock_guard lock(mutex_);
  for (auto& [k, kept] : run_)
    if (k == key) {
      kept = pin;
      return;
    }
  run_.emplace_back(key, pin);
}

}  // namespace tw::remote
