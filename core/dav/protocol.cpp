#include "core/dav/protocol.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "core/dav/engine.h"

namespace tw::dav {

struct DavProtocol::Kept {
  std::mutex mu;
  std::optional<Secret> password;
};

namespace {

std::string key_text(const vpath::RemoteKey& key) {
  return fmt::format("{}|{}|{}|{}", int(key.kind), key.user.value_or(""), key.host, key.port);
}

}  // namespace

Result<void> DavLink::probe(const CancelToken& cancel) {
  DavCall call;
  call.method = "OPTIONS";
  call.url = client_->base() + "/";
  call.may_retry = true;
  if (cancel.can_cancel()) call.cancel = [cancel] { return cancel.cancelled(); };
  TW_TRY(dav_send(*client_, std::move(call)));
  return {};
}

Result<DavProtocol::Entry> DavProtocol::entry(const vpath::RemoteKey& key) {
  if (key.kind != vpath::RemoteKind::Dav && key.kind != vpath::RemoteKind::Davs)
    return fail(std::string(kNotDavText), std::string(io_kind::kInvalidInput));
  std::lock_guard lock(mu_);
  const std::string id = key_text(key);
  if (auto it = clients_.find(id); it != clients_.end()) return it->second;
  auto kept = std::make_shared<Kept>();
  DavClientConfig config;
  config.https = key.kind == vpath::RemoteKind::Davs;
  config.host = key.host;
  config.port = key.port;
  config.user = key.user.value_or("");
  config.connect_timeout_s = options_.connect_timeout_s;
  config.read_timeout_s = options_.read_timeout_s;
  if (config.https && options_.cert_pin) config.cert_pin = options_.cert_pin(key);
  if (options_.allow_plain)
    config.allow_plain = [allow = options_.allow_plain, key] { return allow(key); };
  config.login_methods = [kept]() -> Result<std::vector<LoginMethod>> {
    std::lock_guard lock(kept->mu);
    std::vector<LoginMethod> methods;
    if (kept->password) methods.push_back({LoginMethod::Kind::password, *kept->password});
    return methods;
  };
  auto client = TW_TRY(DavClient::create(std::move(config)));
  Entry e{key, std::move(client), std::move(kept)};
  clients_.emplace(id, e);
  return e;
}

Result<std::shared_ptr<DavClient>> DavProtocol::session(const vpath::RemoteKey& key) {
  return TW_TRY(entry(key)).client;
}

void DavProtocol::forget(const vpath::RemoteKey& key) {
  std::lock_guard lock(mu_);
  clients_.erase(key_text(key));
}

std::vector<vpath::RemoteKey> DavProtocol::connected() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : clients_) entries.push_back(e);
  }
  std::vector<vpath::RemoteKey> out;
  for (const Entry& e : entries)
    if (e.client->reached()) out.push_back(e.key);
  return out;
}

Result<std::unique_ptr<fs::RemoteLink>> DavProtocol::connect(const vpath::RemoteKey& key,
                                                             fs::OpContext& ctx) {
  Entry e = TW_TRY(entry(key));
  bool have = false;
  {
    std::lock_guard lock(e.kept->mu);
    have = e.kept->password.has_value();
  }
  if (!have) {
    // Nobody to ask and nothing kept: no login data, and no network contact.
    if (!ctx.asker)
      return fail(std::string(kNoPasswordText), std::string(io_kind::kPermissionDenied));
    std::string given = TW_TRY(fs::ask_password(key, ctx));
    std::lock_guard lock(e.kept->mu);
    e.kept->password = Secret(std::move(given));
  }
  auto link = std::make_unique<DavLink>(e.client);
  if (auto checked = link->probe(ctx.cancel); !checked) {
    // A refused login is not kept: the next sign-in asks again.
    if (checked.error().kind == io_kind::kPermissionDenied) {
      std::lock_guard lock(e.kept->mu);
      e.kept->password.reset();
    }
    return fail(std::move(checked).error());
  }
  return std::unique_ptr<fs::RemoteLink>(std::move(link));
}

}  // namespace tw::dav
