#pragma once
// What the editor window reads from its own process's command line: the document to open, the
// two files of a comparison, the title and save-back target of a local copy of a remote file,
// and the theme the process was started with. Each reader looks at the arguments afresh; the
// program path comes first in `args`.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/call.h"

namespace tw::app::editor {

// The first argument after the program that does not begin with "--" (an argument shorter than
// two characters counts as a path).
std::optional<std::string> document_arg(std::span<const std::string> args);

// With "--compare" anywhere: the first two arguments after the program that are no "--"
// switches, as left and right; none with fewer than two.
std::optional<std::pair<std::string, std::string>> compare_args(std::span<const std::string> args);

struct RemoteInfo {
  bool readonly = false;
  std::optional<std::string> save_as;
};
// "--remote-readonly" anywhere; the last "--save-as=" (an empty value clears it).
RemoteInfo remote_info(std::span<const std::string> args);

// The first "--remote-title=" whose value, without control characters (below U+0020 and
// U+007F..U+009F) and cut to 500 characters, is not empty.
std::optional<std::string> remote_title(std::span<const std::string> args);

// The value of the first "--theme=" (the program path included) when it is one of the five
// themes; none otherwise, whatever later ones say.
std::optional<std::string> arg_theme(std::span<const std::string> args);

// The member "theme" of the settings text (a leading UTF-8 byte-order mark skipped) when it is
// a JSON string; none for anything else.
std::optional<std::string> theme_of_settings(std::string_view text);

// The rows of the argument readers and of `ed_theme`.
std::vector<CommandRow> window_arg_rows();

}  // namespace tw::app::editor
