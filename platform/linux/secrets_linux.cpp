/*
 * Keeps secrets in the desktop's Secret Service through libsecret, found by a pair of attributes,
 * service and user. Two stores share one schema: one takes connection ids, which
 * remote_secret_entry checks and turns into attributes, the other takes entry names as they are.
 * The calls are synchronous, so the calling thread waits until the service answers. A missing item
 * is an ordinary empty result, while a failure of the service goes through store_error. The stores
 * hold no state of their own, and each is handed out as one shared instance.
 */
#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform/secrets.h"

namespace tw::platform {

namespace {

// Items are found by their attributes alone, so that a store filled by another build of the
// suite (or by hand with secret-tool) is read alike.
const SecretSchema* connection_schema() {
  // Static because callers get a pointer to it. The row with a null name ends the attribute list;
  // a new attribute has to go before it.
  static const SecretSchema schema = {"org.tarnwright.ConnectionSecret",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes ownership of `error`: the message is copied into a string first, since g_error_free
// releases the text too. Null is accepted and gives "unknown failure", which the set methods need
// when a store call reports false without an error.
Error store_error(GError* error) {
  std::string why = error && error->message ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return Error(fmt::format("無法使用系統的密碼保存服務(Secret Service):{}", why), "unavailable");
}

// Each method turns the id into attributes before anything else, so a malformed id returns
// "invalid-input" without a call to the service.
class DesktopSecretStore final : public ConnectionSecretStore {
 public:
  Result<std::optional<SecretText>> get(std::string_view id) override {
    const SecretEntry entry = TW_TRY(remote_secret_entry(id));
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(connection_schema(), nullptr, &error, "service",
                                    entry.service.c_str(), "user", entry.user.c_str(), nullptr);
    // The error has to be looked at first: a null result comes back both for a failed lookup and
    // for an item that is not there.
    if (error) return fail(store_error(error));
    if (!found) return std::optional<SecretText>();
    SecretText text{std::string(found)};
    secret_password_free(found);  // wipes the library's copy
    return std::optional<SecretText>(std::move(text));
  }

  Result<bool> has(std::string_view id) override {
    const SecretEntry entry = TW_TRY(remote_secret_entry(id));
    GError* error = nullptr;
    // Without the flag for loading secrets the search brings back items only, so asking whether
    // one exists does not fetch its secret text.
    GList* found = secret_password_search_sync(connection_schema(), SECRET_SEARCH_NONE, nullptr,
                                               &error, "service", entry.service.c_str(), "user",
                                               entry.user.c_str(), nullptr);
    if (error) return fail(store_error(error));
    const bool any = found != nullptr;
    // Frees the list and drops the reference held on each item; an empty list is null, which
    // g_list_free_full accepts.
    g_list_free_full(found, g_object_unref);
    return any;
  }

  Result<void> set(std::string_view id, const SecretText& secret) override {
    const SecretEntry entry = TW_TRY(remote_secret_entry(id));
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(
        connection_schema(), SECRET_COLLECTION_DEFAULT, entry.label.c_str(),
        secret.reveal().c_str(), nullptr, &error, "service", entry.service.c_str(), "user",
        entry.user.c_str(), nullptr);
    // Either sign counts as failure; with ok false and error null, store_error still produces a
    // message.
    if (error || !ok) return fail(store_error(error));
    return {};
  }

  Result<void> remove(std::string_view id) override {
    const SecretEntry entry = TW_TRY(remote_secret_entry(id));
    GError* error = nullptr;
    // False without an error: there was nothing to delete.
    secret_password_clear_sync(connection_schema(), nullptr, &error, "service",
                               entry.service.c_str(), "user", entry.user.c_str(), nullptr);
    if (error) return fail(store_error(error));
    return {};
  }
};

// Uses the entry name unchanged as the user attribute, with no format check. Schema and service
// are the same as for connections, so only the user value keeps the two kinds apart: connection
// items begin with "remote/", and a name of that form here would address the same item.
class DesktopNamedStore final : public NamedSecretStore {
 public:
  Result<std::optional<SecretText>> get(std::string_view entry) override {
    // A string_view need not end in a null, and libsecret takes C strings, hence the copy.
    // kSecretService.data() is passed directly and so relies on that constant being
    // null-terminated.
    const std::string user(entry);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(connection_schema(), nullptr, &error, "service",
                                               kSecretService.data(), "user", user.c_str(),
                                               nullptr);
    if (error) return fail(store_error(error));
    if (!found) return std::optional<SecretText>();
    SecretText text{std::string(found)};
    secret_password_free(found);
    return std::optional<SecretText>(std::move(text));
  }

  Result<void> set(std::string_view entry, const SecretText& secret) override {
    const std::string user(entry);
    const std::string label = fmt::format("{}/{}", kSecretService, entry);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(
        connection_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.reveal().c_str(),
        nullptr, &error, "service", kSecretService.data(), "user", user.c_str(), nullptr);
    if (error || !ok) return fail(store_error(error));
    return {};
  }

  Result<void> remove(std::string_view entry) override {
    const std::string user(entry);
    GError* error = nullptr;
    secret_password_clear_sync(connection_schema(), nullptr, &error, "service",
                               kSecretService.data(), "user", user.c_str(), nullptr);
    if (error) return fail(store_error(error));
    return {};
  }
};

}  // namespace

// Accepts 1 to 64 bytes of ASCII letters, digits, "-" and "_". With "/" ruled out, an id cannot
// add a further level to the label or user value: "abc" gives the user "remote/abc". Changing
// these forms would leave items already stored under the old attributes unfound.
Result<SecretEntry> remote_secret_entry(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 64;
  for (char c : id)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_');
  if (!ok) return fail(Error(std::string(kConnectionIdFormatText), "invalid-input"));
  SecretEntry e;
  e.label = fmt::format("{}/remote/{}", kSecretService, id);
  e.service = std::string(kSecretService);
  e.user = fmt::format("remote/{}", id);
  return e;
}

ConnectionSecretStorePtr desktop_secret_store() {
  // Built on the first call, which C++ makes thread-safe for a local static; later calls return
  // another reference to the same store.
  static const ConnectionSecretStorePtr store = std::make_shared<DesktopSecretStore>();
  return store;
}

NamedSecretStorePtr desktop_named_secret_store() {
  static const NamedSecretStorePtr store = std::make_shared<DesktopNamedStore>();
  return store;
}

}  // namespace tw::platform
