#pragma once
// The process entry of the main program. Before any window exists it decides what this process
// is: one of the helper modes that the program starts for itself (each runs alone and ends the
// process with its own code), a second start that only hands a path to the running first
// instance, or a full instance.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cmds/start_request.h"
#include "base/error.h"

namespace tw::app {

// What each outcome runs. The defaults are the program's own; tests put fakes in their place.
struct EntryHooks {
  // `--tw-convert <job>`: the conversion worker; its result is the exit code.
  std::function<int(const std::string& job)> convert_worker;
  // `--tw-ocr`: the OCR worker (reads its request from standard input).
  std::function<int()> ocr_worker;
  // `--tw-kdf`: the key derivation worker of a heavy database unlock (the same way).
  std::function<int()> kdf_worker;
  // `--tw-jxr`: the JPEG XR decoder of an HDR preview (the same way).
  std::function<int()> jxr_worker;
  // `--tw-firewall ...`: the elevated firewall helper with the arguments after the switch.
  std::function<Result<void>(std::span<const std::string> args)> firewall_helper;
  // The VPN helper modes anywhere on the command line; none when this is no VPN helper start.
  std::function<std::optional<int>(std::span<const std::string> args)> vpn_helper;
  // `--tw-office-preview <path> <owner window> <caller pid> <title>`.
  std::function<int(const std::string& path, std::uint64_t owner, std::uint32_t caller,
                    const std::string& title)>
      office_preview;
  // Hands a start request to a running first instance; true when it took it.
  std::function<bool(const StartRequest& request)> hand_off;
  // Builds the configuration and runs the application; its result is the exit code.
  std::function<int()> full_instance;
};

// The program's own hooks around `full_instance`.
EntryHooks default_entry_hooks(std::function<int()> full_instance);

// Runs the process entry over all arguments (the program path first) and returns the exit code.
int main_entry(std::span<const std::string> args, const EntryHooks& hooks);

// A number of the office preview helper's arguments: decimal digits with an optional leading
// "+"; an empty text, a lone sign, any other character or an overflow gives 0.
std::uint64_t helper_number_u64(std::string_view text);
std::uint32_t helper_number_u32(std::string_view text);

// Whether the command line asks for a VPN helper mode: `--vpn-cleanup` anywhere, or
// `--vpn-helper` together with `--vpn-pipe <name>` and `--vpn-nonce <value>`.
enum class VpnHelperStart { None, Cleanup, Helper };
VpnHelperStart vpn_helper_start(std::span<const std::string> args);

}  // namespace tw::app
