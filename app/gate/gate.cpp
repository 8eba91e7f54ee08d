/*
 * Decides whether a command may work on the paths in its arguments. gate_check_command finds the
 * command's gate, collects the path texts from the JSON, parses them into places, holds their
 * kinds against the rule and finally refuses what this machine cannot resolve; the places it read
 * go back to the caller. The functions at the end build on the rule named "sftp" and check the
 * paths of server-side copies and of the SFTP tools. Refusals carry fixed texts, and nothing is
 * kept between calls.
 */
#include "app/gate/gate.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/fs/remote_stream.h"

namespace tw::app::gate {

namespace {

// Returns the bare unexpected, which converts to whatever Result type the caller returns.
std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

// A new RemoteKind needs its own case: one that fell out of the switch would be judged by the
// rules for Sftp.
GateKind kind_of(vpath::RemoteKind kind) {
  switch (kind) {
    case vpath::RemoteKind::Sftp:
      return GateKind::Sftp;
    case vpath::RemoteKind::Dav:
      return GateKind::Dav;
    case vpath::RemoteKind::Davs:
      return GateKind::Davs;
    case vpath::RemoteKind::Ftp:
      return GateKind::Ftp;
    case vpath::RemoteKind::Ftps:
      return GateKind::Ftps;
  }
  return GateKind::Sftp;
}

// A place without a server key never matches, so a local path on either side gives false. Two keys
// on the same host still differ when one of them is not SFTP.
bool same_sftp(const fs::Place& a, const fs::Place& b) {
  auto x = a.server_key();
  auto y = b.server_key();
  return x && y && x->kind == vpath::RemoteKind::Sftp && y->kind == vpath::RemoteKind::Sftp &&
         x->port == y->port && x->user == y->user && x->host == y->host;
}

// A text the location seam cannot resolve on this machine: relative (it would be read against
// the process's working folder), a drive letter, or UNC in either spelling, also as the archive
// file of an archive path.
bool is_foreign(const fs::Place& place) { return place.kind() == fs::LocationKind::Foreign; }

// The viewer's readers, which take the pseudo-path of an open remote view in place of a file:
// such a name is looked up in the stream registry, never read against the working folder.
constexpr std::array<std::string_view, 6> kStreamReaders = {
    "checked_open", "view_text", "view_rows", "view_find", "read_hex", "read_text"};

// Both halves are needed: with any command outside the list, a stream name is treated like every
// other foreign text and refused.
bool names_open_view(std::string_view command, const fs::Place& place) {
  return fs::is_stream_path(place.text) &&
         std::ranges::find(kStreamReaders, command) != kStreamReaders.end();
}

}  // namespace

// An empty result means the place has no kind. gate_rule_eval counts on the source sets refusing
// it, since it uses the value right after that test.
std::optional<GateKind> gate_path_kind(const fs::Place& place) {
  const fs::Location& where = place.where;
  // The scheme is read first: a text that begins with a server's scheme names a place on that
  // server, also when it holds a '>' (an archive there is the server's kind to the table), and
  // it has a kind only when the whole text parses as that server's address.
  if (where.remote) {
    if (!place.server()) return std::nullopt;
    return kind_of(*where.remote);
  }
  // Places with a remote scheme have returned above; Invalid ends without a kind.
  switch (where.kind) {
    case fs::LocationKind::Local:
      return GateKind::Local;
    case fs::LocationKind::Archive:
      return GateKind::Archive;
    case fs::LocationKind::Remote:
      break;
    case fs::LocationKind::Foreign:
      // The table's kind for the text's form; the check at the end refuses such a path.
      return where.archive_depth > 0 ? GateKind::Archive : GateKind::Local;
    case fs::LocationKind::Invalid:
      break;
  }
  return std::nullopt;
}

// Follows a dotted path through the arguments, one part per call. For "sources.*" and {"sources":
// ["/a", "/b"]} it enters the member, then each item, and adds "/a" and "/b". The collected views
// point into the strings of value, which must stay alive and unchanged while they are used.
Result<> gate_collect_paths(const json& value, std::string_view arg_path, bool optional,
                            std::vector<std::string_view>& out) {
  auto dot = arg_path.find('.');
  std::string_view head = arg_path.substr(0, dot);
  std::string_view rest =
      dot == std::string_view::npos ? std::string_view() : arg_path.substr(dot + 1);
  // The path is used up, so this value must be the text itself; a number or an object here is
  // refused.
  if (head.empty()) {
    if (!value.is_string()) return refuse(kRefusedText);
    out.push_back(value.get_ref<const std::string&>());
    return {};
  }
  if (head == "*") {
    if (!value.is_array()) return refuse(kRefusedText);
    // Items are never optional, even when the argument is: it may be left out, but a list that is
    // given must hold a usable value in each place. An empty list adds nothing and passes.
    for (const json& item : value) TW_TRY(gate_collect_paths(item, rest, false, out));
    return {};
  }
  if (value.is_object()) {
    auto it = value.find(head);
    // A member set to null counts as missing and falls through to the optional test below, as do
    // arguments that are no object at all.
    if (it != value.end() && !it->is_null()) return gate_collect_paths(*it, rest, optional, out);
  }
  if (optional) return {};
  return refuse(kRefusedText);
}

// Sources are tested one by one and the first failure is returned. A null destination means the
// command has none or it was left out, and then just the source kinds and the grouping are tested.
Result<> gate_rule_eval(const GateRule& rule, std::span<const fs::Place> sources,
                        const fs::Place* destination) {
  if (!sources.empty() && rule.sources.empty()) return refuse(kRefusedText);
  if (destination) {
    auto dest_kind = gate_path_kind(*destination);
    for (const fs::Place& source : sources) {
      auto kind = gate_path_kind(source);
      if (!rule.sources.allows(kind)) return refuse(kRefusedText);
      // A set given for this source's kind replaces the general destination set rather than adding
      // to it. With neither set, the rule puts no limit on the destination's kind. Reading the
      // kind is valid because the line before has refused a source without one.
      const auto& by_source = rule.destination_by_source[std::size_t(*kind)];
      const std::optional<KindSet>& allowed = by_source ? by_source : rule.destinations;
      if (allowed && !allowed->allows(dest_kind)) return refuse(kRefusedText);
      if (rule.same_sftp && !same_sftp(source, *destination)) return refuse(kSameSftpText);
    }
    // Without sources there is no kind to choose a special set by, so the general set alone
    // decides.
    if (sources.empty() && rule.destinations && !rule.destinations->allows(dest_kind))
      return refuse(kRefusedText);
  } else {
    for (const fs::Place& source : sources)
      if (!rule.sources.allows(gate_path_kind(source))) return refuse(kRefusedText);
  }
  if (!sources.empty() && rule.same_group) {
    // All local, UNC and archive paths count as one place; remote ones must share a connection.
    auto first = sources.front().server_key();
    // Comparing with the first source is enough, since equality carries over to the rest. "/a"
    // with "/b" passes as neither has a server key; "/a" with an SFTP path is refused, as are two
    // different connections.
    for (const fs::Place& source : sources.subspan(1)) {
      auto target = source.server_key();
      if (target.has_value() != first.has_value() || (target && *target != *first))
        return refuse(kSameGroupText);
    }
  }
  return {};
}

// For callers that need just the verdict; the places read are dropped.
Result<> gate_check_command(const GateRules& rules, std::string_view command, const json& args) {
  std::vector<fs::Place> read;
  return gate_check_command(rules, command, args, read);
}

// On success the sources and then the destinations are appended to read, and what it already held
// stays. On any refusal read is left as it was. A command without a gate passes with nothing read.
Result<> gate_check_command(const GateRules& rules, std::string_view command, const json& args,
                            std::vector<fs::Place>& read) {
  const IpcGate* gate = rules.ipc_gate(command);
  if (!gate) return {};
  std::vector<std::string_view> source_texts;
  for (const auto& arg_path : gate->sources)
    TW_TRY(gate_collect_paths(args, arg_path, gate->is_optional(arg_path), source_texts));
  std::vector<std::string_view> destination_texts;
  if (gate->destination)
    TW_TRY(gate_collect_paths(args, *gate->destination, gate->is_optional(*gate->destination),
                              destination_texts));
  std::vector<fs::Place> sources;
  for (std::string_view text : source_texts) sources.push_back(fs::Place::parse(text));
  std::vector<fs::Place> destinations;
  for (std::string_view text : destination_texts) destinations.push_back(fs::Place::parse(text));
  const fs::Place* destination = destinations.empty() ? nullptr : &destinations.front();

  TW_TRY(gate_rule_eval(*gate->rule, sources, destination));

  // The stricter rule applies on top of the first one, and only when the flag is JSON true. It
  // judges a pair, so it asks for exactly one source and a destination.
  if (gate->server_side && args.is_object()) {
    auto flag = args.find(gate->server_side->flag);
    if (flag != args.end() && flag->is_boolean() && flag->get<bool>()) {
      if (!destination || sources.size() != 1) return refuse(kSameSftpText);
      TW_TRY(gate_rule_eval(*gate->server_side->rule, sources, destination));
    }
  }

  // What the seam cannot resolve is refused here, whatever the rule allows.
  for (const fs::Place& place : sources)
    if (is_foreign(place) && !names_open_view(command, place)) return refuse(kRefusedText);
  // Destinations get no exemption for stream names: an open view can be read from but not written
  // to.
  for (const fs::Place& place : destinations)
    if (is_foreign(place)) return refuse(kRefusedText);
  // Moving comes last because destination points into the vector emptied here, and the checks
  // above still use the places.
  read.insert(read.end(), std::make_move_iterator(sources.begin()),
              std::make_move_iterator(sources.end()));
  read.insert(read.end(), std::make_move_iterator(destinations.begin()),
              std::make_move_iterator(destinations.end()));
  return {};
}

// A missing "sftp" rule refuses just like a path the rule does not allow. On success the caller
// gets its own copy of the address.
Result<vpath::RemoteUrl> require_sftp_path(const GateRules& rules, const fs::Place& place) {
  const GateRule* sftp = rules.rule("sftp");
  if (!sftp || !gate_rule_eval(*sftp, std::span(&place, 1), nullptr)) return refuse(kSftpOnlyText);
  if (const vpath::RemoteUrl* url = place.server()) return *url;
  if (place.where.server_error) return std::unexpected(*place.where.server_error);
  return std::unexpected(vpath::remote_path_error(vpath::RemotePathError::NotRemote));
}

// Both paths must name the same server and the same user, and the user must be written out: two
// addresses that both lack one are refused.
Result<SftpPair> sftp_pair_connection(const GateRules& rules, const ProfileFinder& find_profile,
                                      const fs::Place& source, const fs::Place& destination) {
  SftpPair pair;
  pair.source = TW_TRY(require_sftp_path(rules, source));
  pair.destination = TW_TRY(require_sftp_path(rules, destination));
  const auto& s = pair.source;
  const auto& d = pair.destination;
  if (s.kind != d.kind || s.port != d.port || s.user != d.user || s.host != d.host || !s.user)
    return refuse(kServerCopyText);
  vpath::RemoteKey key{s.user, s.host, s.port, s.kind};
  // An empty finder counts as finding no profile and gives the refusal below, while an error from
  // the finder is passed on as it is.
  auto profile = find_profile ? TW_TRY(find_profile(key)) : std::nullopt;
  if (!profile) return refuse(kServerCopyText);
  pair.profile = std::move(*profile);
  return pair;
}

Result<SftpToolTargets> sftp_tool_targets(const GateRules& rules, const fs::Place& directory,
                                          std::span<const std::string> items) {
  SftpToolTargets out;
  out.directory = TW_TRY(require_sftp_path(rules, directory));
  // From 1 to 64 items are taken, which also keeps the linear search for duplicates short.
  if (items.empty() || items.size() > 64) return refuse(kToolCountText);
  const auto& dir = out.directory;
  std::vector<std::string> seen;
  for (const auto& item : items) {
    auto url = vpath::parse_remote_url(item);
    // Each item must lie directly in the directory: for a/b, a/b/c matches once its last segment
    // is left off, while a/b/c/d leaves three segments against two. The empty test has to come
    // first, since end() - 1 needs at least one segment. A port written in one address and left
    // out in the other fails, even if both mean the same number.
    if (!url || url->segments.empty() || url->kind != dir.kind || url->user != dir.user ||
        url->host != dir.host || url->port_explicit != dir.port_explicit ||
        (url->port_explicit && url->port != dir.port) ||
        !std::equal(url->segments.begin(), url->segments.end() - 1, dir.segments.begin(),
                    dir.segments.end()))
      return refuse(kToolFolderText);
    // Duplicates are compared by the text written from the parsed address, so two spellings that
    // parse alike count as one item given twice and refuse the whole list.
    std::string text = vpath::remote_url_text(*url);
    if (std::ranges::find(seen, text) != seen.end()) return refuse(kToolFolderText);
    seen.push_back(std::move(text));
    out.items.push_back(std::move(*url));
  }
  return out;
}

}  // namespace tw::app::gate
