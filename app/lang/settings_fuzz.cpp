// Fuzz target of the readers of the data folder's JSON files: the bytes become settings.json and
// a language pack, and go through every reader of them (the quick readers, the store's load and
// update, the pack reader and list) and through the JSON reader itself. None may crash, and what
// the JSON reader accepts stays within its limits and reads back the same once written.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/lang/lang.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/settings/settings.h"

namespace {

using namespace tw;

struct Scratch {
  tw::testing::TempDir config;
  std::string data_dir;

  Scratch() {
    if (!config.ok()) std::abort();
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    data_dir = config / "tarnwright";
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

template <class Json>
void check_reader(std::string_view text) {
  Result<Json> value;
  if constexpr (std::is_same_v<Json, ojson>)
    value = parse_ojson(text);
  else
    value = parse_json(text);
  if (!value) return;
  if (json_depth(*value) > kJsonMaxDepth) {
    std::fprintf(stderr, "the reader took a value deeper than its limit\n");
    std::abort();
  }
  const std::string written = to_json_text(*value);
  Result<Json> again;
  if constexpr (std::is_same_v<Json, ojson>)
    again = parse_ojson(written);
  else
    again = parse_json(written);
  if (!again || *again != *value) {
    std::fprintf(stderr, "a value read does not read back once written\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_reader<json>(bytes);
  check_reader<ojson>(bytes);
  (void)parse_json_strict(bytes);

  Scratch& s = scratch();
  std::filesystem::create_directories(s.data_dir + "/lang");
  tw::testing::write_text(s.data_dir + "/settings.json", bytes);
  tw::testing::write_text(s.data_dir + "/lang/fr.json", bytes);

  (void)settings::read_settings_value();
  (void)settings::read_theme_setting();
  (void)settings::settings_read_object(s.data_dir + "/settings.json");
  settings::SettingsStore store(s.data_dir + "/settings.json");
  (void)to_json_text(store.load_without_remotes());
  // An unreadable file is copied aside and kept; a readable one takes the update.
  (void)store.update(json{{"fuzz", 1}});
  if (auto pack = app::read_lang_pack("fr")) (void)to_json_text(app::lang_pack_json(*pack));
  (void)to_json_text(json_value<ojson>(app::lang_pack_list()));

  // The copies kept aside would pile up over a long run.
  std::error_code ec;
  std::filesystem::remove_all(s.data_dir, ec);
  return 0;
}
