// tw-pagehost-prompts: the loopback page host over the real pages, with a fake SFTP server whose
// connections ask for its host key first, as a server not yet known does. Its folder "/d" holds
// "a.txt" and "b.txt". A key accepted with "save" is not asked for again; "once" holds for one
// connection. A test build only: the shipped programs and tw-pagehost know no such server.
#include <cstdio>
#include <mutex>
#include <set>

#include "app/state/backends.h"
#include "core/listing/testing_backend.h"
#include "shell/core/embedded_assets.h"
#include "tools/pagehost/pagehost.h"

namespace {

using tw::listing::testing::MemoryBackend;

class HostKeyServer : public tw::fs::BackendResolver {
 public:
  static constexpr const char* kFingerprint = "SHA256:q1w2e3r4t5y6u7i8o9p0AbCdEfGhIjKlMnOpQrStUvW";

  HostKeyServer() : backend_(std::make_shared<MemoryBackend>()) {
    backend_->put("/d", MemoryBackend::folder());
    for (const char* name : {"a.txt", "b.txt"}) {
      backend_->put(std::string("/d/") + name, MemoryBackend::file(3));
      backend_->list_item("/d", name);
    }
  }

  tw::Result<tw::fs::FileBackendPtr> open(const tw::vpath::RemoteKey& key,
                                          tw::fs::OpContext& ctx) override {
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
                                                         std::make_shared<HostKeyServer>());
  };
  return tw::pagehost::run(*options, tw::shell::embedded_assets());
}
