#pragma once
// The helper modes the main program starts itself in. Each belongs to a subsystem of its own,
// which fills in its body here; until it does, the mode says on standard error that it is not
// built and ends with kHelperNotBuiltExit, so the process that started it sees a failure
// instead of a helper that silently did nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace tw::app {

inline constexpr int kHelperNotBuiltExit = 1;

// The conversion worker: runs the conversion job named by `job`; its exit code tells the outcome.
int convert_worker_main(const std::string& job);
// The OCR worker (core/ocr/worker): reads one request from standard input and writes
// its answer; 0 when a reply was written, 1 when the request was unreadable or the reply could
// not be written.
int ocr_worker_main();
// The elevated firewall helper: applies the rule changes its arguments describe.
Result<void> run_firewall_helper(std::span<const std::string> args);
// The VPN helper modes (cleanup, elevated helper); none when the command line asks for neither.
std::optional<int> vpn_helper_mode(std::span<const std::string> args);
// The native office preview, shown for `caller` over the window `owner` (0: none).
int office_preview_helper(const std::string& path, std::uint64_t owner, std::uint32_t caller,
                          const std::string& title);

}  // namespace tw::app
