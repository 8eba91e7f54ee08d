/*
 * Answers the page's requests about a KeePass database by way of numbered sessions. Opening reads
 * the database, builds a tree for the page and then hands the database to the session store
 * together with the calling window. Later requests bring the session number back, and the store is
 * always asked with both number and window, so a number is of no use to another window. Lookups
 * run as callbacks inside the store, and what they return is copied out before the answer is made.
 */
#include "app/cmds/kdbx_commands.h"

#include <chrono>

#include "app/cmds/locations.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "contract/kdbx_commands.h"
#include "core/items/items.h"
#include "core/kdbx/open.h"
#include "core/kdbx/sessions.h"
#include "core/kdbx/view.h"
#include "core/vpath/vpath.h"
#include "shell/core/host.h"

namespace tw::app {

namespace {

// Whole seconds since 1970 from the system clock, which can be set back; a clock before 1970 gives
// a negative number, which the one-time code has to allow for.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::string> local_path(std::string_view text) {
  return local_path_of_text(text, items::kRemoteUnsupportedText);
}

bool only_white_space(std::string_view text) {
  return vpath::trim_spaces(text).empty();
}

// Flattens the database into two lists. Groups come in walk order with their depth, and each entry
// names its group by uuid, so the page can rebuild the nesting without knowing the indexes used
// inside the database.
KdbxTree tree_of(const kdbx::Database& db) {
  KdbxTree tree;
  tree.name = kdbx::kdbx_name(db);
  tree.version = kdbx::kdbx_version_text(db);
  // Read once, so that all entries are judged expired or not against the same moment.
  const std::int64_t now = unix_now();
  for (const auto& w : kdbx::kdbx_walk(db)) {
    const kdbx::Group& g = db.groups[w.group];
    std::optional<std::string> parent;
    // The parent is an index into db.groups; it is turned into a uuid here, and a group without a
    // parent keeps an empty optional.
    if (g.parent) parent = kdbx::uuid_text(db.groups[*g.parent].id);
    tree.groups.push_back(
        {kdbx::uuid_text(g.id), parent, g.name, w.depth, g.icon, w.recycled});
    for (std::size_t index : g.entries) {
      const kdbx::Entry& e = db.entries[index];
      // Filled by position: neighbouring members share types, so swapped arguments could still
      // compile and put a value under the wrong key. The password itself is left out; only whether
      // there is one is told.
      tree.entries.push_back({kdbx::uuid_text(e.id), kdbx::uuid_text(g.id),
                              kdbx::kdbx_plain_field(e, "Title"),
                              kdbx::kdbx_plain_field(e, "UserName"),
                              kdbx::kdbx_plain_field(e, "URL"), e.tags, e.icon,
                              kdbx::kdbx_has_password(e), kdbx::kdbx_totp_settings(e).has_value(),
                              e.attachments.size(), kdbx::kdbx_time_text(e.modified),
                              kdbx::kdbx_time_text(kdbx::kdbx_expiry(e)),
                              kdbx::kdbx_expired(e, now), w.recycled,
                              kdbx::kdbx_plain_field(e, "Notes")});
    }
  }
  return tree;
}

// Builds the full view of one entry or of one older version of it. `id` is the id the page asked
// with, and `older` leaves the history list empty, so versions are listed only under the current
// entry.
KdbxEntryDetail detail_of(const kdbx::Database& db, const kdbx::Entry& e, std::string id,
                          bool older) {
  KdbxEntryDetail d;
  d.id = std::move(id);
  d.title = kdbx::kdbx_plain_field(e, "Title");
  d.username = kdbx::kdbx_plain_field(e, "UserName");
  d.url = kdbx::kdbx_plain_field(e, "URL");
  d.notes = kdbx::kdbx_plain_field(e, "Notes");
  d.hidden = kdbx::kdbx_hidden(e);
  d.tags = e.tags;
  d.has_password = kdbx::kdbx_has_password(e);
  d.has_otp = kdbx::kdbx_totp_settings(e).has_value();
  for (auto& c : kdbx::kdbx_custom_fields(e))
    d.custom.push_back({std::move(c.name), c.is_protected, std::move(c.value)});
  for (auto& a : kdbx::kdbx_attachments(db, e)) d.attachments.push_back({std::move(a.name), a.size});
  d.created = kdbx::kdbx_time_text(e.created);
  d.modified = kdbx::kdbx_time_text(e.modified);
  d.expires = kdbx::kdbx_time_text(kdbx::kdbx_expiry(e));
  d.expired = kdbx::kdbx_expired(e, unix_now());
  if (!older)
    for (auto& h : kdbx::kdbx_history(e))
      d.history.push_back({h.index, kdbx::kdbx_time_text(h.modified), std::move(h.title)});
  return d;
}

// Overwrites the password in the request's arguments once it has been read.
void wipe_password_argument(Call& call) {
  if (!call.body.is_object()) return;
  auto it = call.body.find("password");
  if (it == call.body.end() || !it->is_string()) return;
  // The reference reaches the string held in the request itself; a copy would be wiped instead and
  // the request left as it was.
  wipe_text(it->get_ref<std::string&>());
}

// The row reads its arguments itself, the password first, so that no failed read leaves it in
// the request.
Result<shell::Reply> kdbx_open(Call& call) {
  auto args = call.args();
  auto password = args.get_optional<std::string>("password");
  // Comes after the read, which has made its own copy, and before the error check, so a failed
  // read passes through here too.
  wipe_password_argument(call);
  if (!password) return fail(std::move(password.error()));
  kdbx::OpenRequest request;
  // The outer star opens the Result, the inner one the optional. A null password leaves
  // request.password unset, which differs from an empty password.
  if (*password) request.password = SecretText(std::move(**password));
  const auto path = TW_TRY(args.get<std::string>("path"));
  const auto key_file = TW_TRY(args.get_optional<std::string>("keyFile"));
  request.allow_heavy = TW_TRY(args.get<bool>("allowHeavy"));
  request.path = TW_TRY(local_path(path));
  if (key_file) {
    const std::string normal = TW_TRY(local_path(*key_file));
    // A blank key file text, such as two spaces, means no key file. The path check above runs
    // first either way, so a place on a server is refused.
    if (!only_white_space(*key_file)) request.key_file = normal;
  }
  // Without a context or window tokens this stays a default token; otherwise it is the calling
  // window's own.
  CancelToken cancel;
  if (call.context)
    if (auto tokens = call.context->states.get<WindowTokens>())
      cancel = (*tokens)->token(call.window);
  kdbx::Database db = TW_TRY(kdbx::kdbx_open_database(request, cancel));
  // The tree has to be built before the database is moved into the store below.
  KdbxTree tree = tree_of(db);
  const std::uint64_t number = kdbx::kdbx_sessions().next_number();
  kdbx::kdbx_sessions().insert(number, std::move(db), call.window);
  return detail::reply_of(KdbxOpened{number, std::move(tree)});
}

// Runs `op` on the session's database and turns an error text, from the store or from `op`, into a
// failed Result. Callers name T themselves, since it cannot be deduced from a lambda.
template <class T>
Result<T> in_session(Call& call, std::uint64_t session,
                     const std::function<std::expected<T, std::string>(const kdbx::Database&)>& op) {
  auto r = kdbx::kdbx_sessions().use<T>(session, call.window, op);
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}

Result<KdbxEntryDetail> kdbx_entry(Call& call, const cmd::KdbxEntry::Args& args) {
  return in_session<KdbxEntryDetail>(
      call, args.session,
      [&](const kdbx::Database& db) -> std::expected<KdbxEntryDetail, std::string> {
        auto target = kdbx::kdbx_find_target(db, args.id, args.history);
        if (!target) return std::unexpected(std::string(target.error()));
        // Tests for presence, not for the number: history 0 is an older version too.
        return detail_of(db, **target, args.id, args.history.has_value());
      });
}

// Shared by reveal and copy. The value is copied into a SecretText, so it stays valid after the
// store has let go of the database.
Result<SecretText> field_value(Call& call, std::uint64_t session, const std::string& id,
                               std::optional<std::uint64_t> history, const std::string& field) {
  return in_session<SecretText>(
      call, session, [&](const kdbx::Database& db) -> std::expected<SecretText, std::string> {
        auto v = kdbx::kdbx_field_value(db, id, history, field, unix_now());
        if (!v) return std::unexpected(std::string(v.error()));
        return SecretText(std::string(*v));
      });
}

Result<std::string> kdbx_reveal(Call& call, const cmd::KdbxReveal::Args& args) {
  const SecretText value = TW_TRY(field_value(call, args.session, args.id, args.history, args.field));
  return std::string(value.reveal());
}

Result<std::uint64_t> kdbx_copy(Call& call, const cmd::KdbxCopy::Args& args) {
  const SecretText value = TW_TRY(field_value(call, args.session, args.id, args.history, args.field));
  // Outside the store's lock: the clipboard may take its time.
  if (!call.context) return fail("沒有剪貼簿");
  TW_TRY(call.context->host.set_clipboard_secret(value, shell::kSecretClipboardLifetime));
  // Answers the same constant the clipboard was given, so the page's figure cannot drift from the
  // real lifetime.
  return static_cast<std::uint64_t>(shell::kSecretClipboardLifetime.count());
}

Result<KdbxTotpCode> kdbx_totp(Call& call, const cmd::KdbxTotp::Args& args) {
  return in_session<KdbxTotpCode>(
      call, args.session,
      [&](const kdbx::Database& db) -> std::expected<KdbxTotpCode, std::string> {
        const std::int64_t now = unix_now();
        // A negative time becomes 0; cast directly, -1 would turn into 18446744073709551615.
        auto code = kdbx::kdbx_totp_at(db, args.id, args.history, now < 0 ? 0 : std::uint64_t(now));
        if (!code) return std::unexpected(std::string(code.error()));
        return KdbxTotpCode{std::move(code->code), code->period, code->remaining};
      });
}

Result<std::nullptr_t> kdbx_close(Call& call, const cmd::KdbxClose::Args& args) {
  kdbx::kdbx_sessions().close(args.session, call.window);
  return nullptr;
}

}  // namespace

std::vector<CommandRow> kdbx_command_rows() {
  return {{cmd::KdbxOpen::name, cmd::KdbxOpen::kind, kdbx_open},
          typed_row<cmd::KdbxEntry>(kdbx_entry),
          typed_row<cmd::KdbxReveal>(kdbx_reveal),
          typed_row<cmd::KdbxCopy>(kdbx_copy),
          typed_row<cmd::KdbxTotp>(kdbx_totp),
          typed_row<cmd::KdbxClose>(kdbx_close)};
}

}  // namespace tw::app
