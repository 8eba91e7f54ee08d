/*
 * Turns the process's argument list into the answers of the editor window's commands. Each `ed_`
 * handler but `ed_theme` fetches the list through `process_args` and hands it to a plain function
 * over a span, which can be called without a `Call`. `ed_theme` reads the settings file instead
 * and passes its text to `theme_of_settings`. Nothing is kept between calls, and a value that is
 * not there is an empty answer, not an error. `window_arg_rows` ties the handlers to their command
 * types.
 */
#include "app/editor/window_args.h"

#include <array>

#include "app/app.h"
#include "app/dispatch/dispatcher.h"
#include "contract/window_args.h"
#include "core/settings/data_dir.h"
#include "core/settings/files.h"

namespace tw::app::editor {

namespace {

// Counts code points, not bytes: 500 three-byte characters make a title of 1500 bytes.
constexpr std::size_t kTitleChars = 500;

// A bare "--" is a switch too and does not end the switches; "-" and "-x" count as paths.
bool is_switch(const std::string& arg) { return arg.size() >= 2 && arg.starts_with("--"); }

// The code point starting at `i` of UTF-8 text and its length; a byte that starts no valid
// sequence counts as one character of its own.
std::pair<char32_t, std::size_t> next_char(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length: 0xE4 >> 4 is 14, so 3 bytes. A stray continuation
  // byte matches no case and gets 1.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text falls back to one byte, which keeps `s[i + k]` below
  // in range.
  if (i + n > s.size()) n = 1;
  if (n == 1) return {b, 1};
  // The mask drops the length bits. For E4 BD A0, n is 3 and the mask 0x0F, leaving 4; the loop
  // then makes 0x13D and 0x4F60.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is used up here, so the byte that broke the sequence is looked at again
    // as a possible start.
    if ((t >> 6) != 2) return {b, 1};
    c = (c << 6) | (t & 0x3F);
  }
  return {c, n};
}

std::string clean_title(std::string_view raw) {
  std::string out;
  std::size_t kept = 0;
  // Dropped characters do not count towards the limit, since only `kept` is compared with it.
  for (std::size_t i = 0; i < raw.size() && kept < kTitleChars;) {
    auto [c, n] = next_char(raw, i);
    if (!(c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      out.append(raw.substr(i, n));
      ++kept;
    }
    i += n;
  }
  return out;
}

// The reference points into the call's context, so it must not outlive it.
const std::vector<std::string>& process_args(const Call& call) {
  return call.context->options.args;
}

Result<std::optional<std::string>> ed_args(Call& call, const cmd::EdArgs::Args&) {
  return document_arg(process_args(call));
}

Result<std::optional<std::vector<std::string>>> ed_compare_args(Call& call,
                                                                const cmd::EdCompareArgs::Args&) {
  auto pair = compare_args(process_args(call));
  if (!pair) return std::nullopt;
  return std::vector<std::string>{pair->first, pair->second};
}

Result<EditorRemoteInfo> ed_remote_info(Call& call, const cmd::EdRemoteInfo::Args&) {
  auto info = remote_info(process_args(call));
  return EditorRemoteInfo{info.readonly, info.save_as};
}

Result<std::optional<std::string>> ed_remote_title(Call& call, const cmd::EdRemoteTitle::Args&) {
  return remote_title(process_args(call));
}

Result<std::optional<std::string>> ed_arg_theme(Call& call, const cmd::EdArgTheme::Args&) {
  return arg_theme(process_args(call));
}

// Read afresh on every call, so the window follows a theme change in the main program.
Result<std::optional<std::string>> ed_theme(Call&, const cmd::EdTheme::Args&) {
  const std::string data_dir = settings::app_data_dir();
  if (data_dir.empty()) return std::nullopt;
  // settings.json is small; a file grown beyond reason is not a theme setting.
  auto text = settings::read_file_bytes(settings::join_path(data_dir, "settings.json"),
                                        std::uint64_t{16} << 20);
  // A settings file that cannot be read gives no theme rather than a failed command.
  if (!text) return std::nullopt;
  return theme_of_settings(*text);
}

}  // namespace

std::optional<std::string> document_arg(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (!is_switch(args[i])) return args[i];
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> compare_args(std::span<const std::string> args) {
  bool compare = false;
  // Pointers into `args`, so only the two chosen paths are copied.
  std::vector<const std::string*> paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // The switch may stand after the paths: "a --compare b c" gives a and b, and c is ignored.
    if (args[i] == "--compare")
      compare = true;
    else if (!is_switch(args[i]))
      paths.push_back(&args[i]);
  }
  if (!compare || paths.size() < 2) return std::nullopt;
  return std::pair{*paths[0], *paths[1]};
}

RemoteInfo remote_info(std::span<const std::string> args) {
  RemoteInfo info;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--remote-readonly") {
      info.readonly = true;
    } else if (a.starts_with("--save-as=")) {
      // 10 is the length of "--save-as=".
      std::string rest = a.substr(10);
      info.save_as = rest.empty() ? std::nullopt : std::optional(std::move(rest));
    }
  }
  return info;
}

std::optional<std::string> remote_title(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i].starts_with("--remote-title=")) continue;
    std::string title = clean_title(std::string_view(args[i]).substr(15));
    // A title left empty by the cleaning does not end the search; a later switch can still supply
    // one.
    if (!title.empty()) return title;
  }
  return std::nullopt;
}

std::optional<std::string> arg_theme(std::span<const std::string> args) {
  static constexpr std::array<std::string_view, 5> kThemes = {"dark", "light", "moranti", "nc",
                                                              "silver"};
  for (const auto& a : args) {
    if (!a.starts_with("--theme=")) continue;
    std::string_view value = std::string_view(a).substr(8);
    // The match is exact, so "Dark" is refused.
    for (auto theme : kThemes)
      if (value == theme) return std::string(value);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> theme_of_settings(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // With `false` the parser throws nothing; malformed text comes back as a discarded value, tested
  // next.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto it = parsed.find("theme");
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  // The string is returned as it stands, not matched against the list in `arg_theme`, so a caller
  // can get an unknown or empty name.
  return it->get<std::string>();
}

std::vector<CommandRow> window_arg_rows() {
  return {
      typed_row<cmd::EdArgs>(ed_args),
      typed_row<cmd::EdCompareArgs>(ed_compare_args),
      typed_row<cmd::EdRemoteInfo>(ed_remote_info),
      typed_row<cmd::EdRemoteTitle>(ed_remote_title),
      typed_row<cmd::EdArgTheme>(ed_arg_theme),
      typed_row<cmd::EdTheme>(ed_theme),
  };
}

}  // namespace tw::app::editor
