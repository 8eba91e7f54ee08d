/*
 * Decides whether a window may call a command, from the window's label and a table compiled into
 * the program. The label is first sorted into a class: main passes and an unknown label is refused
 * without touching the table, while the other classes look the command up in their own list. The
 * table is parsed on the first such lookup and kept for the life of the process.
 */
#include "app/gate/window_access.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"

namespace tw::app::gate {

// Generated at build time from app/gate/window_access.json, the one table of the commands each
// window other than "main" may call; the pages' tests read the same file.
extern const char kWindowAccessText[];
extern const std::size_t kWindowAccessTextSize;

namespace {

struct AccessLists {
  std::vector<std::string> confirm;     // the confirm page: fetch the question, size, answer
  std::vector<std::string> viewer;      // the F3 viewer page and what its views call
  std::vector<std::string> rdp_ask;     // the remote-desktop server's question window
  std::vector<std::string> rdp_banner;  // and its banner
};

// A missing key fails like a value of the wrong type, but an empty array is accepted and gives a
// list that refuses every command.
Result<std::vector<std::string>> read_list(const json& doc, std::string_view key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array())
    return fail(fmt::format("window access table: \"{}\" is no list", key));
  std::vector<std::string> out;
  for (const json& item : *it) {
    if (!item.is_string())
      return fail(fmt::format("window access table: \"{}\" holds a non-text", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// All four keys must be present. Other keys are ignored, so a new list in the table has no effect
// until it is read here.
Result<AccessLists> load_access_lists(std::string_view text) {
  json doc = TW_TRY(parse_json_strict(text));
  if (!doc.is_object()) return fail("window access table: the text is no object");
  AccessLists lists;
  lists.confirm = TW_TRY(read_list(doc, "confirm"));
  lists.viewer = TW_TRY(read_list(doc, "viewer"));
  lists.rdp_ask = TW_TRY(read_list(doc, "rdpAsk"));
  lists.rdp_banner = TW_TRY(read_list(doc, "rdpBanner"));
  return lists;
}

const AccessLists& access_lists() {
  // Initialising a function-local static is thread-safe, so concurrent first calls parse once. The
  // object is never deleted, which keeps the returned reference valid even during static
  // destruction.
  static const AccessLists* loaded = [] {
    auto lists = load_access_lists({kWindowAccessText, kWindowAccessTextSize});
    if (!lists) {
      // The table is compiled in: a broken one is a programming error.
      std::fprintf(stderr, "%s\n", lists.error().message.c_str());
      std::abort();
    }
    return new AccessLists(std::move(*lists));
  }();
  return *loaded;
}

bool digits_after(std::string_view label, std::string_view prefix) {
  // The size check is needed because all_of holds for an empty rest: "confirm-" would pass without
  // it. "confirm-3" leaves "3" and passes, "confirm-3x" stops at the x.
  if (!label.starts_with(prefix) || label.size() == prefix.size()) return false;
  return std::ranges::all_of(label.substr(prefix.size()),
                             [](char c) { return c >= '0' && c <= '9'; });
}

bool listed(const std::vector<std::string>& list, std::string_view command) {
  return std::ranges::find(list, command) != list.end();
}

}  // namespace

WindowClass window_class(std::string_view label) {
  if (label == "main") return WindowClass::Main;
  if (label == "rdp-banner") return WindowClass::RdpBanner;
  if (digits_after(label, "confirm-")) return WindowClass::Confirm;
  if (digits_after(label, "viewer-")) return WindowClass::Viewer;
  if (digits_after(label, "rdp-ask-")) return WindowClass::RdpAsk;
  return WindowClass::Other;
}

bool window_may_call(std::string_view window, std::string_view command) {
  switch (window_class(window)) {
    case WindowClass::Main:
      return true;
    case WindowClass::Confirm:
      return listed(access_lists().confirm, command);
    case WindowClass::Viewer:
      return listed(access_lists().viewer, command);
    case WindowClass::RdpAsk:
      return listed(access_lists().rdp_ask, command);
    case WindowClass::RdpBanner:
      return listed(access_lists().rdp_banner, command);
    case WindowClass::Other:
      return false;
  }
  // Each enumerator returns above, so only a value outside the enum gets here, and it is refused.
  return false;
}

Result<> check_window_access(std::string_view window, std::string_view command) {
  if (window_may_call(window, command)) return {};
  return fail(fmt::format("Command {} is not allowed in window {}", command, window));
}

}  // namespace tw::app::gate
