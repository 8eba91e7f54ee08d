#include "app/main/entry.h"

#include <charconv>
#include <limits>

#include "app/main/helper_modes.h"
#include "app/main/single_instance.h"
#include "core/imgedit/hdr/jxr_worker.h"
#include "core/kdbx/kdf_worker.h"

namespace tw::app {

namespace {

template <class T>
T helper_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // from_chars takes no sign of its own here (T is unsigned), so "-1" and "++1" stop at once.
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::uint64_t helper_number_u64(std::string_view text) {
  return helper_number<std::uint64_t>(text);
}
std::uint32_t helper_number_u32(std::string_view text) {
  return helper_number<std::uint32_t>(text);
}

VpnHelperStart vpn_helper_start(std::span<const std::string> args) {
  bool helper = false, pipe = false, nonce = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--vpn-cleanup") return VpnHelperStart::Cleanup;
    if (a == "--vpn-helper") helper = true;
    if (a == "--vpn-pipe" && has_value) pipe = true;
    if (a == "--vpn-nonce" && has_value) nonce = true;
  }
  return helper && pipe && nonce ? VpnHelperStart::Helper : VpnHelperStart::None;
}

EntryHooks default_entry_hooks(std::function<int()> full_instance) {
  EntryHooks h;
  h.convert_worker = convert_worker_main;
  h.ocr_worker = ocr_worker_main;
  h.kdf_worker = kdbx::kdf_worker_main;
  h.jxr_worker = imgedit::jxr_worker_main;
  h.firewall_helper = run_firewall_helper;
  h.vpn_helper = vpn_helper_mode;
  h.office_preview = office_preview_helper;
  h.hand_off = [](const StartRequest& r) { return hand_off_open_path(r.path, r.action); };
  h.full_instance = std::move(full_instance);
  return h;
}

int main_entry(std::span<const std::string> args, const EntryHooks& hooks) {
  // "Count" includes the program path.
  const std::size_t count = args.size();
  auto first_is = [&](std::string_view s) { return count >= 2 && args[1] == s; };
  auto after_program = count > 0 ? args.subspan(1) : args;

  if (count == 3 && first_is("--tw-convert")) return hooks.convert_worker(args[2]);
  if (count == 2 && first_is("--tw-ocr")) return hooks.ocr_worker();
  if (count == 2 && first_is("--tw-kdf")) return hooks.kdf_worker();
  if (count == 2 && first_is("--tw-jxr")) return hooks.jxr_worker();
  // A failure is told only by the exit code.
  if (first_is("--tw-firewall")) return hooks.firewall_helper(args.subspan(2)) ? 0 : 1;
  // Before the VPN scan, which looks at every argument: a preview's path or title that reads
  // like a VPN switch must not turn the preview into a VPN run.
  if (count == 6 && first_is("--tw-office-preview"))
    return hooks.office_preview(args[2], helper_number_u64(args[3]), helper_number_u32(args[4]),
                                args[5]);
  if (auto code = hooks.vpn_helper(after_program)) return *code;

  // A start without a path always becomes a full instance, even while another one runs; a
  // hand-off that fails for any reason is no error either.
  if (auto request = parse_start_request(after_program); request && hooks.hand_off(*request))
    return 0;
  return hooks.full_instance();
}

}  // namespace tw::app
