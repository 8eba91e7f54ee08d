/*
 * Carries out the helper modes: conversion and office preview are forwarded, the preview with this
 * build's window function, while the firewall and VPN modes write a line to standard error and
 * report failure, as a failed Result or as an exit code.
 */
#include "app/main/helper_modes.h"

#include <cstdio>

#include "app/main/entry.h"
#include "app/main/office_preview.h"
#include "core/media/convert/worker.h"

namespace tw::app {

namespace {

int not_built(const char* mode) {
  std::fprintf(stderr, "tarnwright: %s is not available in this build\n", mode);
  return kHelperNotBuiltExit;
}

}  // namespace

// The shipped program takes no test switches: the worker converts the job as given.
int convert_worker_main(const std::string& job) { return media::convert_worker_main(job, {}); }

Result<void> run_firewall_helper(std::span<const std::string>) {
  not_built("the firewall helper");
  return fail("the firewall helper is not built");
}

std::optional<int> vpn_helper_mode(std::span<const std::string> args) {
  switch (vpn_helper_start(args)) {
    case VpnHelperStart::None:
      return std::nullopt;
    case VpnHelperStart::Cleanup:
      return not_built("the VPN cleanup");
    case VpnHelperStart::Helper:
      return not_built("the VPN helper");
  }
  // Reached only when vpn_helper_start gives a value outside the three cases; that counts as no
  // VPN mode.
  return std::nullopt;
}

int office_preview_helper(const std::string& path, std::uint64_t owner, std::uint32_t caller,
                          const std::string& title) {
  return run_office_preview_helper(path, owner, caller, title, office_preview_window);
}

}  // namespace tw::app
