/*
 * Builds the list of known temporary, cache and system folders for one environment.
 * known_cache_catalogue resolves the base folders, derives each entry's locations from them, from
 * a tool's own variable or from fixed system paths, and hands them to push_cache_entry, which
 * drops an entry without locations. A missing base folder therefore needs no special case: it
 * yields no paths, and the entry disappears. Entries are appended group by group, and that order
 * is the order of the result. Two fields, measure and unusual, are filled in after the entries
 * have been appended.
 */
#include "core/cleanup/catalogue.h"

#include <algorithm>

#include "core/cleanup/guard.h"
#include "platform/fs.h"

namespace tw::cleanup {

namespace {

constexpr std::string_view kGroupTemp = "暫存檔與當機記錄";
constexpr std::string_view kGroupBrowsers = "瀏覽器快取";
constexpr std::string_view kGroupTools = "開發工具與 AI 的全域快取";
constexpr std::string_view kGroupSystem = "系統(請用系統的工具,不要手動刪)";

constexpr std::string_view kBrowserNote =
    "網頁的暫存副本,清掉後網站第一次開會稍慢,登入狀態與書籤不受影響。建議先關閉該瀏覽器。";
constexpr std::string_view kDownloadNote =
    "這些是下載來的套件 / 模型的副本,刪掉後下次用到會重新下載(要花時間與流量),不會損失你寫的東西。";

using Paths = std::vector<std::string>;

// The locations under `base` (none when the base is absent).
Paths under(const std::optional<std::string>& base, std::initializer_list<std::string_view> rels) {
  Paths out;
  if (!base) return out;
  for (auto rel : rels) out.push_back(join(*base, rel));
  return out;
}

// Takes `more` by value so that its strings can be moved out; the order of both lists is kept.
void append(Paths& to, Paths more) {
  for (auto& p : more) to.push_back(std::move(p));
}

// A tool's own folder variable when set to an absolute path, else `fallback` under the home.
std::optional<std::string> tool_home(const EnvLookup& env, std::string_view var,
                                     const std::optional<std::string>& home,
                                     std::string_view fallback) {
  // An unset, empty or relative value falls through to the fallback. Without a colon, find returns
  // npos and substr keeps the whole value; "/a:/b" gives "/a".
  if (auto set = env(var); set && set->starts_with('/')) {
    // GOPATH may list several folders; the first is where modules are kept.
    return set->substr(0, set->find(':'));
  }
  // Reached only when the variable gave nothing, so a tool with its own absolute folder is still
  // found without a home.
  if (!home) return std::nullopt;
  return join(*home, fallback);
}

// "Default" and "Profile 1" pass; "Guest Profile" and "System Profile" do not, since the prefix
// must stand at the start.
bool is_chromium_profile(std::string_view name) {
  return name == "Default" || (name.size() >= 8 && name.starts_with("Profile "));
}

// The user temporary folder: $TMPDIR, then /tmp, the first that the guard accepts.
std::optional<std::pair<std::string, bool>> user_temp(const EnvLookup& env) {
  std::vector<std::string> candidates;
  // Order matters: the first accepted candidate wins, so /tmp is used only when TMPDIR is unset or
  // refused by the guard.
  if (auto tmpdir = env("TMPDIR")) candidates.push_back(*tmpdir);
  candidates.emplace_back("/tmp");
  for (const auto& c : candidates) {
    const GuardAnswer answer = guard_known_folder(c, env);
    // The guard's unusual flag travels with the path, because the catalogue copies it into the
    // entry at the end.
    if (!answer.refusal) return std::pair(c, answer.unusual);
  }
  // With no accepted folder the caller passes an empty list, and the entry is left out.
  return std::nullopt;
}

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Safe: return "safe";
    case Kind::Maybe: return "maybe";
    case Kind::Admin: return "admin";
    case Kind::Never: return "never";
  }
  // Reached only by a value outside the enum; it gets the most restrictive name.
  return "never";
}

// Label and note are copied into the entry, but id, group and tool are kept as views. Their text
// must outlive the catalogue, which holds for the literals and constants used here; a temporary
// string would leave them dangling.
void push_cache_entry(std::vector<CacheEntry>& catalogue, std::string_view id,
                      std::string_view label, std::string_view group, Kind kind,
                      std::string_view note, std::vector<std::string> roots,
                      std::uint64_t min_age_days, std::optional<std::string_view> tool) {
  // Lets callers pass whatever they found without checking it first, and keeps the rule that a
  // catalogue entry has at least one location.
  if (roots.empty()) return;
  CacheEntry e;
  e.label = label;
  e.note = note;
  e.roots = std::move(roots);
  e.id = id;
  e.group = group;
  e.min_age_days = min_age_days;
  e.tool = tool;
  e.kind = kind;
  catalogue.push_back(std::move(e));
}

std::vector<std::string> add_chromium_caches(const std::optional<std::string>& user_data,
                                             std::span<const std::string_view> cache_names) {
  std::vector<std::string> out;
  if (!user_data) return out;
  for (const auto& profile : sub_folders(*user_data)) {
    // Other folders beside the profiles are skipped, so their contents never become cache
    // locations.
    if (!is_chromium_profile(last_name(profile))) continue;
    for (auto name : cache_names) out.push_back(join(profile, name));
  }
  // These two lie beside the profiles and are added once per browser folder, even when no profile
  // was found. Two profiles and six cache names thus give 2 * 6 + 2 = 14 paths.
  out.push_back(join(*user_data, "ShaderCache"));
  out.push_back(join(*user_data, "GrShaderCache"));
  return out;
}

std::vector<std::string> collect_present_paths(const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates)
    if (platform::stat_path(c, true)) out.push_back(c);
  return out;
}

std::vector<CacheEntry> known_cache_catalogue(const EnvLookup& env) {
  const BaseFolders b = base_folders(env);
  std::vector<CacheEntry> cat;
  // Kept for the whole function: the path is used for the first entry and the unusual flag in the
  // last loop.
  const auto temp = user_temp(env);

  // On Linux a browser keeps its disk cache under the cache folder and its code and GPU caches
  // in the profile under the configuration folder; both hold the same profile names.
  const auto chromium = [&](std::string_view rel) {
    Paths roots;
    // Configuration paths come before cache paths. With one profile in both places the result is 2
    // * (6 + 2) = 16 locations.
    if (b.config) append(roots, add_chromium_caches(join(*b.config, rel), kChromiumCacheNames));
    if (b.cache) append(roots, add_chromium_caches(join(*b.cache, rel), kChromiumCacheNames));
    return roots;
  };

  // The only entry with an age rule: 2 days, as running programs may still be using recent
  // temporary files. The rest pass 0.
  push_cache_entry(cat, "user_temp", "使用者暫存資料夾", kGroupTemp, Kind::Safe,
                   "程式用完沒清掉的暫存檔。最近 2 天內有動過的先不動;只列出屬於你的項目。",
                   temp ? Paths{temp->first} : Paths{}, 2, std::nullopt);
  push_cache_entry(cat, "thumbnails", "縮圖快取", kGroupTemp, Kind::Safe,
                   "檔案管理員替圖片與影片做的縮圖,清掉後需要時會重新產生。",
                   under(b.cache, {"thumbnails"}), 0, std::nullopt);
  push_cache_entry(cat, "crash_dumps", "程式當機記錄", kGroupTemp, Kind::Safe,
                   "程式當機時留下的記錄與記憶體傾印(給開發者除錯用),一般使用者用不到。只列出屬於你的檔案。",
                   {"/var/crash"}, 0, std::nullopt);
  // A fixed path does not depend on the environment and is not checked for existence, so this
  // entry is present in each catalogue.
  push_cache_entry(cat, "sys_dumps", "系統當機傾印檔", kGroupTemp, Kind::Admin,
                   "systemd-coredump 保存的程式當機傾印,需要系統管理員權限;systemd 會依設定自動清理,可用 coredumpctl 查看。",
                   {"/var/lib/systemd/coredump"}, 0, "coredumpctl");
  // The home trash is the user's own (unlike a system-wide recycle bin): offered, never chosen
  // for the user, since what is deleted from it cannot be restored. Its items are the trash's
  // own folders (files, info, ...), which the next move to the trash makes again.
  push_cache_entry(cat, "recycle", "垃圾桶", kGroupTemp, Kind::Maybe,
                   "已刪除、還能還原的檔案。在這裡刪除就無法再還原;確定不要了再勾選。",
                   under(b.data, {"Trash"}), 0, std::nullopt);

  push_cache_entry(cat, "chrome", "Google Chrome 快取", kGroupBrowsers, Kind::Safe, kBrowserNote,
                   chromium("google-chrome"), 0, std::nullopt);
  push_cache_entry(cat, "chromium", "Chromium 快取", kGroupBrowsers, Kind::Safe, kBrowserNote,
                   chromium("chromium"), 0, std::nullopt);
  push_cache_entry(cat, "edge", "Microsoft Edge 快取", kGroupBrowsers, Kind::Safe, kBrowserNote,
                   chromium("microsoft-edge"), 0, std::nullopt);
  push_cache_entry(cat, "brave", "Brave 快取", kGroupBrowsers, Kind::Safe, kBrowserNote,
                   chromium("BraveSoftware/Brave-Browser"), 0, std::nullopt);
  {
    Paths roots;
    // Each subfolder counts as a profile, with no name filter like the Chromium one. With no
    // subfolders roots stays empty and the entry is dropped.
    if (b.cache)
      for (const auto& profile : sub_folders(join(*b.cache, "mozilla/firefox")))
        roots.push_back(join(profile, "cache2"));
    push_cache_entry(cat, "firefox", "Firefox 快取", kGroupBrowsers, Kind::Safe, kBrowserNote,
                     std::move(roots), 0, std::nullopt);
  }

  const auto cargo = tool_home(env, "CARGO_HOME", b.home, ".cargo");
  push_cache_entry(cat, "cargo", "Rust cargo 套件快取", kGroupTools, Kind::Maybe, kDownloadNote,
                   under(cargo, {"registry/cache", "registry/src", "git/checkouts"}), 0,
                   std::nullopt);
  const auto gradle = tool_home(env, "GRADLE_USER_HOME", b.home, ".gradle");
  push_cache_entry(cat, "gradle", "Gradle 快取", kGroupTools, Kind::Maybe, kDownloadNote,
                   under(gradle, {"caches"}), 0, std::nullopt);
  push_cache_entry(cat, "nuget", "NuGet 套件", kGroupTools, Kind::Maybe, kDownloadNote,
                   under(b.home, {".nuget/packages"}), 0, std::nullopt);
  {
    // One entry gathers locations from three bases. A missing base only shortens the list; the
    // entry goes when none of them is known.
    Paths roots = under(b.home, {".npm/_cacache"});
    append(roots, under(b.cache, {"yarn", "pnpm"}));
    append(roots, under(b.data, {"pnpm/store"}));
    push_cache_entry(cat, "npm", "npm / Yarn / pnpm 快取", kGroupTools, Kind::Maybe,
                     kDownloadNote, std::move(roots), 0, std::nullopt);
  }
  push_cache_entry(cat, "pip", "Python pip 快取", kGroupTools, Kind::Maybe, kDownloadNote,
                   under(b.cache, {"pip"}), 0, std::nullopt);
  push_cache_entry(cat, "maven", "Maven 本機套件庫", kGroupTools, Kind::Maybe, kDownloadNote,
                   under(b.home, {".m2/repository"}), 0, std::nullopt);
  {
    Paths roots = under(b.cache, {"go-build"});
    // The build cache follows the cache folder while the modules follow GOPATH, so either part can
    // be present without the other.
    append(roots, under(tool_home(env, "GOPATH", b.home, "go"), {"pkg/mod/cache"}));
    push_cache_entry(cat, "go", "Go 建置與模組快取", kGroupTools, Kind::Maybe, kDownloadNote,
                     std::move(roots), 0, std::nullopt);
  }
  // The fallback is joined to the cache folder here, not to the home as for the other tools.
  const auto hf = tool_home(env, "HF_HOME", b.cache, "huggingface");
  push_cache_entry(cat, "hf", "Hugging Face 模型快取", kGroupTools, Kind::Maybe,
                   "下載過的 AI 模型。刪掉後要用時會重新下載(可能是幾 GB 到幾十 GB)。",
                   hf ? Paths{*hf} : Paths{}, 0,
                   std::nullopt);

  push_cache_entry(cat, "apt", "apt 套件下載快取", kGroupSystem, Kind::Admin,
                   "apt 下載過的安裝套件,需要系統管理員權限。請執行 sudo apt-get clean,不要手動刪。",
                   {"/var/cache/apt/archives"}, 0, "apt-get clean");
  push_cache_entry(cat, "journal", "系統日誌(journald)", kGroupSystem, Kind::Admin,
                   "systemd 的系統日誌,需要系統管理員權限。不要手動刪;要縮小請執行 sudo journalctl --vacuum-size=200M。",
                   {"/var/log/journal"}, 0, "journalctl");
  // Unlike the other fixed paths, these are filtered by existence, so a system with neither swap
  // file shows no entry.
  push_cache_entry(cat, "swapfile", "置換檔 /swapfile", kGroupSystem, Kind::Never,
                   "虛擬記憶體。不能直接刪;要移除請先以系統管理員執行 swapoff,再從 /etc/fstab 拿掉它。",
                   collect_present_paths({"/swapfile", "/swap.img"}), 0, std::nullopt);
  push_cache_entry(cat, "snaps", "Snap 套件", kGroupSystem, Kind::Never,
                   "已安裝的 snap 套件與它們的舊版本。不要手動刪;保留幾個舊版本可用 sudo snap set system refresh.retain=2 調整。",
                   {"/var/lib/snapd/snaps"}, 0, std::nullopt);
  push_cache_entry(cat, "docker", "Docker 映像檔與容器", kGroupSystem, Kind::Never,
                   "裡面是 Docker 的映像檔、容器和資料卷,**直接刪會失去裡面全部資料**。各層共用的檔案會重複計算,所以不量大小;要清理請用 docker system prune。",
                   {"/var/lib/docker"}, 0, std::nullopt);
  // push_cache_entry has no parameter for measure, so it is changed on the entry just added. This
  // must stay directly after the docker entry: with another push in between, back() would be a
  // different entry and docker would be measured.
  if (!cat.empty() && cat.back().id == "docker") cat.back().measure = false;

  // temp can be dereferenced without a check because a "user_temp" entry exists only when
  // user_temp returned a folder.
  for (auto& e : cat)
    if (e.id == "user_temp") e.unusual = temp->second;
  return cat;
}

}  // namespace tw::cleanup
