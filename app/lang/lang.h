#pragma once
// Language packs and the language choice of the back end. The pages translate with the packs;
// the back end only reads and checks them, keeps the user's preference (lang-pref.txt) and the
// language the main page applied (lang.txt), and tells other subsystems which language their
// own texts and the AI answers should use.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace tw::app {

// One language pack: lang/<code>.json in the data folder.
struct LangPack {
  std::string code;
  std::string name;                            // trimmed, 1 to 40 characters, no control characters
  std::optional<std::string> ai_name;          // the language's name as written into AI prompts
  std::map<std::string, std::string> ui;       // page text -> translation, sorted by key bytes
  std::map<std::string, std::string> backend;  // back-end message -> translation
};

inline auto record_fields(const LangPack*) {
  using P = LangPack;
  return record<P>("LangPack", field("code", &P::code), field("name", &P::name),
                   field("aiName", &P::ai_name, Absent::omit), field("ui", &P::ui),
                   field("backend", &P::backend));
}

// Largest pack file that is read.
inline constexpr std::uint64_t kLangPackMaxBytes = 8 * 1024 * 1024;

// A valid pack code: 2 to 12 characters, an ASCII letter first, then ASCII letters, digits and
// "-"; never "en", "zh-TW" or "auto" in any letter case (those are not packs).
bool lang_code_ok(std::string_view code);
// lang/<code>.json in the data folder.
std::string lang_pack_path(std::string_view code);
// "en" and "zh-TW" (exactly), or a valid pack code whose pack file exists as a regular file.
bool lang_available(std::string_view code);
// "auto" or an available language.
bool lang_pref_valid(std::string_view pref);
// The trimmed content of lang-pref.txt when valid, else "auto".
std::string read_lang_pref();

// The AI name of a pack when it passes: 1 to 40 characters, each alphabetic, a space, "(", ")"
// or "-". The name comes trimmed.
std::optional<std::string> valid_ai_name(std::optional<std::string> name);
// The checked pack of a code, or none (an invalid code, a missing, oversized or invalid file, a
// pack that names another code).
std::optional<LangPack> read_lang_pack(std::string_view code);
// {code, name, aiName (only when present), ui, backend}, in that order.
ojson lang_pack_json(const LangPack& pack);

// A valid pack of the lang folder, as the page lists it.
struct LangPackInfo {
  std::string code;
  std::string name;
};

inline auto record_fields(const LangPackInfo*) {
  using I = LangPackInfo;
  return record<I>("LangPackInfo", field("code", &I::code), field("name", &I::name));
}

// Every valid pack in the lang folder, sorted by code bytes.
std::vector<LangPackInfo> lang_pack_list();

// Writes `pref` to lang-pref.txt when it is a valid preference; refusals and write failures are
// silent.
void set_lang_pref(std::string_view pref);

// The back-end language and the AI answer language, cached for the whole process.
class LangState {
 public:
  // The language in force: set by set_lang, else lang.txt read once it is valid; none when
  // there is no valid choice (the file is read again on the next call).
  std::optional<std::string> current_lang();
  // Makes an available language the one in force and writes it to lang.txt; anything else is
  // ignored. A failed write still changes the running language.
  void set_lang(std::string_view lang);
  // The language name the AI features must answer in.
  std::string ai_answer_language();

 private:
  std::mutex lang_mu_;
  std::optional<std::string> lang_;
  std::mutex ai_mu_;
  std::map<std::string, std::string, std::less<>> ai_names_;
};

// The process-wide state.
LangState& lang_state();
inline std::optional<std::string> current_lang() { return lang_state().current_lang(); }
inline std::string ai_answer_language() { return lang_state().ai_answer_language(); }

}  // namespace tw::app
