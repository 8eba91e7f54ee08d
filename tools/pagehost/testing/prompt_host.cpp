// tw-pagehost-prompts: the loopback page host over the real pages, with a fake SFTP server whose
// connections ask for its host key first, as a server not yet known does. Its folder "/d" holds
// "a.txt" and "b.txt". A key accepted with "save" is not asked for again; "once" holds for one
// connection. A test build only: the shipped programs and tw-pagehost know no such server.
//
// The host "nas" answers with a fixed fingerprint and remembers saved keys itself. Every other
// host checks its key as an SSH connection does: against the known_hosts of the data folder and
// what the run remembers, through the program's host-key question. Each host has a key of its
// own; "moved" is stored with another key, so it meets the changed-key warning. The user "pw"
// is then asked for a password, which must be "secret".
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "app/prompts/host_key_commands.h"
#include "app/state/backends.h"
#include "core/fs/connection.h"
#include "core/listing/testing_backend.h"
#include "core/sftp/hostkey_broker.h"
#include "shell/core/embedded_assets.h"
#include "tools/pagehost/pagehost.h"

namespace {

using tw::listing::testing::MemoryBackend;

// An Ed25519 public key made from `seed`: the key a fake server presents.
tw::sftp::PublicKey server_key(std::string_view seed) {
  std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
  for (std::size_t i = 0; i < 32; ++i)
    blob += static_cast<char>(seed[i % seed.size()] ^ static_cast<char>(i * 7));
  return {"ssh-ed25519", blob, {}};
}

// The key checks of an SSH connection, over the program's own host-key store and memory.
class CheckedHostKeys {
 public:
  explicit CheckedHostKeys(tw::app::ManagedStates& states) : states_(states) {}

  tw::Result<void> check(const tw::vpath::RemoteKey& key, tw::fs::OpContext& ctx) {
    auto keys = TW_TRY(tw::app::host_keys(states_));
    const std::string host_text = tw::sftp::known_hosts_host_text(key.host, key.port);
    const auto presented = server_key(key.host);
    if (key.host == "moved" && !seeded_.exchange(true))
      TW_TRY(tw::sftp::known_hosts_learn(keys->store, host_text, server_key("moved-before")));
    // The delegate is the call's: it outlives the question, which ends at the call's cancel.
    const auto asker = tw::sftp::host_key_asker(
        std::shared_ptr<tw::AskDelegate>(std::shared_ptr<void>(), ctx.asker), ctx.cancel);
    tw::sftp::HostKeyCallState call;
    for (;;) {
      auto known = tw::sftp::known_hosts_read(keys->store, host_text);
      if (!known) {
        tw::sftp::withdraw_pending_save(*keys->memory, call);
        return tw::fail(known.error());
      }
      for (auto& accepted : keys->memory->accepted_keys(host_text)) known->keys.push_back(accepted);
      bool matched = false;
      for (const auto& k : known->keys) matched = matched || tw::sftp::same_key(k, presented);
      if (matched) break;
      if (!known->keys.empty() || known->unreadable > 0) {
        tw::sftp::withdraw_pending_save(*keys->memory, call);
        if (call.confirmed)
          return tw::fail(tw::sftp::host_key_changed_after_answer_error(host_text, presented));
        return tw::fail(tw::sftp::host_key_changed_error(host_text, presented, "ed25519",
                                                         known->unreadable > 0, keys->store));
      }
      TW_TRY(tw::sftp::host_key_question(*keys->memory, lock_, call, host_text, presented, asker,
                                         ctx.cancel));
    }
    if (key.user && *key.user == "pw") {
      auto password = tw::fs::ask_password(key, ctx);
      if (!password || *password != "secret") {
        tw::sftp::withdraw_pending_save(*keys->memory, call);
        return password ? tw::fail("the password of " + key.host + " was wrong")
                        : tw::fail(password.error());
      }
    }
    return tw::sftp::pending_save_write(keys->store, *keys->memory, call);
  }

 private:
  tw::app::ManagedStates& states_;
  tw::sftp::HostKeyQuestionLock lock_;
  std::atomic<bool> seeded_{false};
};

class HostKeyServer : public tw::fs::BackendResolver {
 public:
  static constexpr const char* kFingerprint = "SHA256:q1w2e3r4t5y6u7i8o9p0AbCdEfGhIjKlMnOpQrStUvW";

  explicit HostKeyServer(tw::app::ManagedStates& states)
      : backend_(std::make_shared<MemoryBackend>()), checked_(states) {
    backend_->put("/d", MemoryBackend::folder());
    for (const char* name : {"a.txt", "b.txt"}) {
      backend_->put(std::string("/d/") + name, MemoryBackend::file(3));
      backend_->list_item("/d", name);
    }
  }

  tw::Result<tw::fs::FileBackendPtr> open(const tw::vpath::RemoteKey& key,
                                          tw::fs::OpContext& ctx) override {
    if (key.host != "nas") {
      TW_TRY(checked_.check(key, ctx));
      return backend_;
    }
    {
      std::lock_guard lock(mu_);
      if (saved_.contains(key.host)) return backend_;
    }
    const tw::json answer = TW_TRY(ctx.ask("hostkey", {{"host", key.host},
                                                       {"port", key.port},
                                                       {"fingerprint", kFingerprint},
                                                       {"algorithm", "ssh-ed25519"}}));
    const std::string decision = answer.value("decision", "reject");
    if (decision == "save") {
      std::lock_guard lock(mu_);
      saved_.insert(key.host);
    } else if (decision != "once") {
      return tw::fail("the host key of " + key.host + " was rejected");
    }
    return backend_;
  }

 private:
  std::shared_ptr<MemoryBackend> backend_;
  CheckedHostKeys checked_;
  std::mutex mu_;
  std::set<std::string> saved_;
};

}  // namespace

int main(int argc, char** argv) {
  auto options = tw::pagehost::parse_args({argv + 1, argv + argc});
  if (!options) {
    std::fprintf(stderr, "tw-pagehost-prompts: %s\n", options.error().message.c_str());
    return 2;
  }
  options->prepare_states = [](tw::app::ManagedStates& states) {
    tw::app::backend_registry(states)->register_resolver(tw::vpath::RemoteKind::Sftp,
                                                         std::make_shared<HostKeyServer>(states));
  };
  return tw::pagehost::run(*options, tw::shell::embedded_assets());
}
