#pragma once
// The native office preview's helper mode: a second copy of the program, started by the main
// program with `--tw-office-preview`, that checks who asked, screens the document and only then
// shows it in a window of its own. It shares nothing with the main program but its command
// line, two status lines on its standard output ("ready", "closed"), its standard input (the
// lifeline: when it ends, the helper ends) and its exit code: 0 when the document was shown and
// closed, 1 for anything else.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/office/plain/plain.h"

namespace tw::app {

inline constexpr int kPreviewShown = 0;
inline constexpr int kPreviewRefused = 1;

// Shows the document and returns once the user has closed it, after writing "ready" when it is
// shown and "closed" when it has gone.
using PreviewWindow =
    std::function<Result<void>(const std::string& path, std::uint64_t owner,
                               office::OfficeKind kind, const std::string& title)>;

// The window of this build: no previewer for Office documents is installed on Linux, so it
// fails before it shows anything.
Result<void> office_preview_window(const std::string& path, std::uint64_t owner,
                                   office::OfficeKind kind, const std::string& title);

// Writes the word and a line feed to standard output at once, one line at a time.
Result<void> write_status_line(std::string_view word);

// The helper's steps over `window`; the exit code.
int run_office_preview_helper(const std::string& path, std::uint64_t owner, std::uint32_t caller,
                              const std::string& title, const PreviewWindow& window);

}  // namespace tw::app
