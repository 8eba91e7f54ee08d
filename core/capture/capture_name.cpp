/*
 * Finds a free name by trying to create each candidate in turn, so the test for a taken name and
 * the claim on it are one step.
 */
#include "core/capture/capture_name.h"

#include "platform/fs.h"

namespace tw::capture {

namespace {

std::string joined(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

Result<std::string> unique_capture_path(std::string_view folder, std::string_view stamp) {
  const std::string base = "TW-" + std::string(stamp);
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? base + ".png" : base + " (" + std::to_string(n) + ").png";
    std::string path = joined(folder, name);
    auto made = platform::File::create_new(path);
    if (made) {
      TW_TRY(made->close());
      return path;
    }
    // Only a taken name leads to the next number; another error, such as a missing folder, would
    // come back for each n and the loop would not end.
    if (made.error().os_code != platform::kErrFileExists) return fail(std::move(made.error()));
  }
}

}  // namespace tw::capture
