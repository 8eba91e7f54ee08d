// Fuzz target of the saved connections read from settings.json: the bytes are the file, read
// through the store's list and lookups, and every entry that reads as a profile goes through the
// profile check and back to its stored form. None may crash; a checked profile checks again to
// itself (the check is settled), and its stored form reads back the same.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/testing/temp_dir.h"
#include "core/remotes/store.h"

namespace {

using namespace tw;

void check_settled(const remotes::RemoteProfile& profile) {
  auto checked = remotes::check_profile(profile);
  if (!checked) return;
  auto again = remotes::check_profile(*checked);
  if (!again || !(*again == *checked)) std::abort();
  auto read = remotes::profile_from_json(json(remotes::profile_json(*checked)));
  if (!read || !(*read == *checked)) std::abort();
  (void)remotes::profile_location_url(*checked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tw::testing::TempDir dir;
  const std::string path = dir / "settings.json";
  tw::testing::write_text(path, std::string(reinterpret_cast<const char*>(data), size));
  settings::SettingsStore store(path);
  auto list = remotes::remotes_list(store);
  if (!list) return 0;
  for (const auto& p : *list) {
    check_settled(p);
    (void)remotes::profile_matches(p, remotes::sftp_key_from_profile(p));
  }
  (void)remotes::remotes_find_for_location(store, {"u", "h", 22, vpath::RemoteKind::Sftp});
  return 0;
}
