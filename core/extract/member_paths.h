#pragma once
// Which members a selection picks and where each one goes below the destination: the rules every
// archive format shares. A name that could leave the destination (an absolute path, "..", a drive
// letter or stream name with ':', an empty component, a NUL) is never selected.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::extract {

// The selection with '\' turned into '/' and leading and trailing '/' removed.
std::vector<std::string> normalize_member_names(std::span<const std::string> selection);

// Why a member got no output path.
enum class Selected { Yes, NotSelected, Unsafe };

struct OutputPath {
  Selected selected = Selected::NotSelected;
  // The relative output path, '/'-separated, with "_" before Windows device names; empty unless
  // selected.
  std::string path;
};

// The member's relative output path under the normalised selection: an empty selection or an
// empty selected path selects everything under its own name; a selected "a/b" picks "a/b" and what
// lies below it, written as "b/...". Unsafe names among the selected ones answer Unsafe.
OutputPath member_output_path(std::span<const std::string> selection, std::string_view member);

// The components of a relative output path, each Windows device name prefixed with "_"; none
// when a component is empty, "..", "." or holds ':' or a NUL.
std::optional<std::vector<std::string>> safe_path_components(std::string_view relative);

// The member name with trailing '/' removed and '\' turned into '/'.
std::string normalize_member_name(std::string_view name);

}  // namespace tw::extract
