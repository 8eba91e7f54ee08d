/*
 * Keeps the interface language and its preference in small text files of the data folder, and
 * reads language packs from the JSON files in its `lang` folder. A code is checked for shape
 * before it becomes a path, then the file passes through UTF-8, JSON, type and value checks, and a
 * failure of a required part yields no pack. English and Traditional Chinese are built in and need
 * no file. `LangState` holds the language in force and the answer language names already looked
 * up, each under its own mutex.
 */
#include "app/lang/lang.h"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "core/settings/data_dir.h"
#include "core/settings/files.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

constexpr std::string_view kChineseAnswer = "Traditional Chinese (繁體中文)";
constexpr std::string_view kEnglishAnswer = "English";
// Counted in code points, not bytes: 40 Chinese characters fit although they take about 120 bytes
// in UTF-8.
constexpr std::size_t kMaxNameChars = 40;

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // The sizes are compared first because this form of `std::equal` reads as many characters from
  // `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) utf8_next(text, pos), ++n;
  return n;
}

// A small file of the data folder as trimmed UTF-8 text, or none.
std::optional<std::string> read_small_text(std::string_view name) {
  auto bytes = settings::read_file_bytes(settings::join_path(settings::app_data_dir(), name));
  // Trimming lets a file that ends in a newline still match a language code exactly.
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  return std::string(trim_white_space(*bytes));
}

// Stores a small file in the data folder; failures are silent by design (the callers answer
// null either way).
void write_small_text(std::string_view name, std::string_view text) {
  std::string dir = settings::app_data_dir();
  (void)platform::create_dir_all(dir);
  (void)settings::write_file_atomic(settings::join_path(dir, name), text);
}

// An optional map of texts: absent is empty; anything but an object of strings is invalid.
bool read_text_map(const json& pack, std::string_view key,
                   std::map<std::string, std::string>& out) {
  // On false, `out` may already hold some entries; `parse_pack` then drops the whole pack.
  auto it = pack.find(key);
  if (it == pack.end()) return true;
  if (!it->is_object()) return false;
  for (auto entry = it->begin(); entry != it->end(); ++entry) {
    if (!entry->is_string()) return false;
    out.emplace(entry.key(), entry->get<std::string>());
  }
  return true;
}

// The pack in a file's text, shape and types checked; the value rules come after.
std::optional<LangPack> parse_pack(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // the parser would skip it
  // A field of the pack given twice is refused. Keys that are not fields of a pack, and keys
  // inside "ui" and "backend", may repeat (the last one wins).
  static constexpr std::array<std::string_view, 5> kFields = {"code", "name", "aiName", "ui",
                                                              "backend"};
  std::array<bool, kFields.size()> seen{};
  JsonReadOptions options;
  options.check_key = [&](std::size_t depth, std::string_view key) -> std::optional<std::string> {
    // Depth 1 is the pack's own object, so a second "code" there is refused, while a key named
    // "code" inside "ui" is not looked at.
    if (depth != 1) return std::nullopt;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key != kFields[i]) continue;
      if (seen[i]) return "a pack field given twice";
      seen[i] = true;
    }
    return std::nullopt;
  };
  auto parsed = parse_json(text, options);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& doc = *parsed;
  LangPack pack;
  auto code = doc.find("code");
  auto name = doc.find("name");
  if (code == doc.end() || !code->is_string() || name == doc.end() || !name->is_string())
    return std::nullopt;
  pack.code = code->get<std::string>();
  pack.name = name->get<std::string>();
  // A null aiName counts as absent. A null "ui" or "backend" makes the pack invalid instead,
  // because null is not an object.
  if (auto ai = doc.find("aiName"); ai != doc.end() && !ai->is_null()) {
    if (!ai->is_string()) return std::nullopt;
    pack.ai_name = ai->get<std::string>();
  }
  if (!read_text_map(doc, "ui", pack.ui) || !read_text_map(doc, "backend", pack.backend))
    return std::nullopt;
  return pack;
}

bool name_ok(std::string_view name) {
  std::size_t count = char_count(name);
  if (count == 0 || count > kMaxNameChars) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t cp = utf8_next(name, pos);
    // Refuses the control characters: U+0000 to U+001F, and U+007F to U+009F.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

}  // namespace

// Accepts 2 to 12 ASCII letters, digits and hyphens, starting with a letter: "fr" and "pt-BR"
// pass, "f" and "1a" do not. No slash or dot gets through, so an accepted code names a file
// directly inside the `lang` folder.
bool lang_code_ok(std::string_view code) {
  if (code.size() < 2 || code.size() > 12 || !ascii_letter(code[0])) return false;
  for (char c : code.substr(1)) {
    if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  // The whole code is compared, in any case: "EN" is refused, "en-GB" is not.
  for (std::string_view reserved : {"en", "zh-tw", "auto"}) {
    if (equals_ignoring_ascii_case(code, reserved)) return false;
  }
  return true;
}

// Does not check the code; the callers here run `lang_code_ok` first.
std::string lang_pack_path(std::string_view code) {
  return settings::join_path(settings::join_path(settings::app_data_dir(), "lang"),
                             std::string(code) + ".json");
}

// Looks only for a regular file and does not open it, so true does not mean that `read_lang_pack`
// will accept the pack. The built-in codes must match exactly, "zh-TW" but not "zh-tw".
bool lang_available(std::string_view code) {
  if (code == "en" || code == "zh-TW") return true;
  if (!lang_code_ok(code)) return false;
  struct stat st;
  return stat(lang_pack_path(code).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool lang_pref_valid(std::string_view pref) { return pref == "auto" || lang_available(pref); }

std::string read_lang_pref() {
  auto pref = read_small_text("lang-pref.txt");
  // A preference whose pack file has since gone falls back to "auto" as well.
  return pref && lang_pref_valid(*pref) ? *pref : std::string("auto");
}

// One unfit character rejects the whole name. ASCII is limited to letters, space, parentheses and
// hyphen; beyond it, the character must be alphabetic in Unicode. "Français" passes, "Français 2"
// gives none because of the digit.
std::optional<std::string> valid_ai_name(std::optional<std::string> name) {
  if (!name) return std::nullopt;
  std::size_t count = char_count(*name);
  if (count == 0 || count > kMaxNameChars) return std::nullopt;
  for (std::size_t pos = 0; pos < name->size();) {
    char32_t cp = utf8_next(*name, pos);
    bool ok = cp < 0x80 ? ascii_letter(char(cp)) || cp == ' ' || cp == '(' || cp == ')' || cp == '-'
                        : u_hasBinaryProperty(UChar32(cp), UCHAR_ALPHABETIC);
    if (!ok) return std::nullopt;
  }
  return name;
}

std::optional<LangPack> read_lang_pack(std::string_view code) {
  if (!lang_code_ok(code)) return std::nullopt;
  // The size is taken from the file system before anything is read.
  auto bytes = settings::read_file_bytes(lang_pack_path(code), kLangPackMaxBytes);
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  auto pack = parse_pack(*bytes);
  // The code inside must equal the requested one byte for byte, so asking for "FR" gives none if
  // the file says "fr", even where the file system ignores case.
  if (!pack || pack->code != code) return std::nullopt;
  // Trimmed before the check, so a name of nothing but spaces becomes empty and is refused.
  pack->name = std::string(trim_white_space(pack->name));
  if (!name_ok(pack->name)) return std::nullopt;
  // An unfit aiName is dropped without losing the pack; `ai_answer_language` then uses English.
  if (pack->ai_name) pack->ai_name = valid_ai_name(std::string(trim_white_space(*pack->ai_name)));
  return pack;
}

ojson lang_pack_json(const LangPack& pack) { return record_json(pack); }

std::vector<LangPackInfo> lang_pack_list() {
  std::vector<std::pair<std::string, std::string>> packs;
  if (auto dir = platform::DirStream::open(settings::join_path(settings::app_data_dir(), "lang"))) {
    while (auto entry = dir->next()) {
      // An entry that could not be read is skipped and the listing goes on.
      if (!*entry) continue;
      std::string_view file = (*entry)->name;
      // A file named just ".json" has 5 characters and would leave an empty code; "fr.json" leaves
      // "fr".
      if (file.size() <= 5 || !file.ends_with(".json")) continue;
      std::string_view stem = file.substr(0, file.size() - 5);
      if (auto pack = read_lang_pack(stem)) packs.emplace_back(pack->code, pack->name);
    }
  }
  // Directory order is arbitrary; sorting the pairs orders the list by code.
  std::sort(packs.begin(), packs.end());
  std::vector<LangPackInfo> out;
  for (auto& [code, name] : packs) out.push_back({std::move(code), std::move(name)});
  return out;
}

void set_lang_pref(std::string_view pref) {
  if (lang_pref_valid(pref)) write_small_text("lang-pref.txt", pref);
}

std::optional<std::string> LangState::current_lang() {
  std::lock_guard hold(lang_mu_);
  // Once a language is held, neither the file nor the pack is checked again. A failed read is not
  // remembered, so the next call tries the file anew.
  if (lang_) return lang_;
  auto text = read_small_text("lang.txt");
  if (!text || !lang_available(*text)) return std::nullopt;
  lang_ = std::move(*text);
  return lang_;
}

void LangState::set_lang(std::string_view lang) {
  if (!lang_available(lang)) return;
  // The write stays under the lock so the file ends with the language that is in force.
  std::lock_guard hold(lang_mu_);
  // Takes effect in memory even when the write fails, since `write_small_text` reports nothing.
  lang_ = std::string(lang);
  write_small_text("lang.txt", lang);
}

std::string LangState::ai_answer_language() {
  auto lang = current_lang();
  if (!lang || *lang == "zh-TW") return std::string(kChineseAnswer);
  if (*lang == "en") return std::string(kEnglishAnswer);
  // `current_lang` has released its own mutex by now, so the two are not held together. Holding
  // this one across the read makes a second caller wait and then find the stored name.
  std::lock_guard hold(ai_mu_);
  if (auto it = ai_names_.find(*lang); it != ai_names_.end()) return it->second;
  auto pack = read_lang_pack(*lang);
  std::string name = pack && pack->ai_name ? *pack->ai_name : std::string(kEnglishAnswer);
  // The English fallback is stored too, so a pack without a usable aiName is not read again on
  // each call.
  ai_names_.emplace(*lang, name);
  return name;
}

LangState& lang_state() {
  // Built on the first call, which C++ makes thread-safe, and shared by all callers.
  static LangState state;
  return state;
}

}  // namespace tw::app
