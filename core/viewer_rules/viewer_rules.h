#pragma once
// The syntax of the external viewer rules in the settings: a rule's extension list, its
// argument template and the check that the chosen program is an ".exe" file. The rule texts
// come from the settings file, which any program of the user may have written: these routines
// take any text, never fail and keep no state.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::viewer_rules {

// The extensions of a rule's list, in order (duplicates kept): pieces between ';', ',', ' ' or
// '|', trimmed of Unicode white space, without leading '*' and then leading '.' characters,
// lower-cased with the full Unicode mapping; empty pieces dropped. "*.TXT; .log" gives txt, log.
std::vector<std::string> parse_extension_list(std::string_view text);

// The program's arguments for `path`: the template split into words at Unicode white space
// outside double quotes (quotes toggle quoting and are dropped; "" makes an empty word). When a
// word holds "%1", every "%1" of every word becomes the path; otherwise the path is appended as
// one more word. The path is inserted as it is: each word is one argument, never shell text.
std::vector<std::string> expand_argument_template(std::string_view templ, std::string_view path);

// True when the last component of `path` ('\' or '/' separated) ends in ".exe" (ASCII case
// ignored) after a dot that is not its first character.
bool is_exe_name(std::string_view path);

// One rule of the setting `viewerRules`: the extensions it serves, the viewer and its arguments.
struct ViewerRule {
  std::string exts;
  std::string program;
  std::string args;
};

struct ViewerChoice {
  std::string program;
  std::string args;
  bool operator==(const ViewerChoice&) const = default;
};

// The viewer of the first rule (in stored order, rules without a program skipped) whose list
// holds the extension of the file name or path: the text after the last dot of its last name,
// lower-cased. A name without a dot, or with its only dot first or last, has none. An entry that
// holds a dot itself ("tar.gz") matches the end of the name after a dot ("a.Tar.GZ").
std::optional<ViewerChoice> viewer_rule_for_name(std::span<const ViewerRule> rules,
                                                 std::string_view name);

}  // namespace tw::viewer_rules
