#pragma once
// The one way a child path is made: `name` under `folder`, with exactly one '/' between them
// when the folder does not end in one already.
#include <string>
#include <string_view>

namespace tw {

inline std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace tw
