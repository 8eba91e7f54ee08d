/*
 * Turns one request to add, delete, rename or make a folder into a list of member changes, without
 * writing to the archive. The member list is first read into an index of names by lower-case key,
 * and the request type then selects the planning step that checks names against that index and
 * fills the plan. Adding is the longest path: local items are collected, filtered by mask, checked
 * for name conflicts and appended in writing order, and an answer to a conflict question can
 * change the policy for the items after it. The plan's own methods then tell whether an old member
 * is kept, under which name it is written, and whether there is anything to write at all.
 */
#include "core/archive/change_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "core/archive/options.h"
#include "core/archive/sources.h"
#include "core/archive/tar.h"
#include "core/fs/local_backend.h"
#include "core/fs/place.h"
#include "core/transfer/conflict.h"
#include "core/vpath/names.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"

namespace tw::archive {

namespace {

constexpr std::string_view kDeleteRootText =
    "不能刪除整個壓縮檔的內容;要刪除壓縮檔請離開壓縮檔後刪除它";
// The texts with {} go through fmt::runtime, so the compiler does not check their slots against
// the arguments. Changing the number of slots here means changing the calls too, because fmt
// throws when an argument is missing.
constexpr std::string_view kNotInArchiveText = "{}: 壓縮檔內找不到";
constexpr std::string_view kNothingToDeleteText = "壓縮檔內找不到要刪除的項目";
constexpr std::string_view kEmptyNameText = "名稱是空的";
constexpr std::string_view kNameTakenText = "已有同名項目";
constexpr std::string_view kItemNotFoundText = "壓縮檔內找不到這個項目";
constexpr std::string_view kNoSlashText = "名稱不可包含 / 或 \\";
constexpr std::string_view kNameUnchangedText = "名稱沒有改變";
constexpr std::string_view kDestIsFileText = "目的地在壓縮檔內是檔案,不是資料夾";
constexpr std::string_view kFromArchiveText = "不能從壓縮檔直接複製到另一個壓縮檔,請先解壓縮";
constexpr std::string_view kSourceMissingText = "找不到:{}";
constexpr std::string_view kIntoItselfText = "不能把壓縮檔放進它自己";
constexpr std::string_view kFileBlocksFolderText = "{}: 壓縮檔內已有同名的檔案,不能放入同名資料夾";
constexpr std::string_view kFolderBlocksFileText = "{}: 壓縮檔內已有同名的資料夾,不能用檔案取代";
// Two files of one request meet at one name: the later one is written under a free name.
constexpr std::string_view kSameTargetText = "{}: 同一次加入的另一個檔案也叫這個名稱,改存為 {}";

// Two modification times more than this far apart count as different.
constexpr std::int64_t kNewerSlackMs = 2000;

// True only for something strictly below the folder. The '/' test keeps siblings apart: "a/bc" is
// not below "a/b", while "a/b/c" is, and "a/b" is not below itself. Both texts must be in the same
// form, either both keys or both stored names.
bool starts_with_folder(std::string_view key, std::string_view folder) {
  return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/';
}

// The result is a view into `path`, so the text behind it must outlive the result. "a/b.txt" gives
// "a", and a name at the root gives an empty view.
std::string_view parent_part(std::string_view path) {
  const auto cut = path.rfind('/');
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

std::string_view last_part(std::string_view path) {
  const auto cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// An empty parent is the root and must add no '/', or the name would begin with a slash and its
// key would match nothing in the index.
std::string join_member(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : fmt::format("{}/{}", parent, name);
}

// "*.*" is taken as every name, so it also matches a folder without a dot such as "src", which a
// literal reading of the mask would miss.
bool any_mask_matches(const std::vector<std::string>& masks, std::string_view name) {
  return std::any_of(masks.begin(), masks.end(), [&](const std::string& m) {
    return m == "*" || m == "*.*" || vpath::wildcard_match(m, name);
  });
}

// Milliseconds since 1970 of a file time; none before 1970.
std::optional<std::int64_t> unix_ms(const platform::Timestamp& t) {
  if (t.sec < 0) return std::nullopt;
  return t.sec * 1000 + static_cast<std::int64_t>(t.nsec / 1'000'000);
}

// The planner of one add request: the index it updates as folders are planned, the keys planned
// so far, and the policy, which an answer may change for the rest of the request.
class AddPlanner {
 public:
  // The planner keeps references and a view, not copies, so the archive path, index, plan and
  // cancel token must outlive it.
  AddPlanner(std::string_view archive, ArchiveNameIndex& index, ArchiveChangePlan& plan,
             transfer::Policy policy, AskDelegate* asker, const CancelToken& cancel)
      : archive_(archive),
        index_(index),
        plan_(plan),
        policy_(policy),
        asker_(asker),
        cancel_(cancel) {}

  Result<void> run(const AddRequest& req);

 private:
  // The name a conflicting file is written under, or none when it is skipped.
  Result<std::optional<std::string>> resolve_conflict(const InputItem& item,
                                                      const platform::FileStat& st,
                                                      const std::string& target,
                                                      const IndexedFile& member);
  Result<std::optional<std::string>> ask(const InputItem& item, const platform::FileStat& st,
                                         const std::string& target, const IndexedFile& member);
  // Replacing is a drop plus an addition: the key goes into `removed_names`, so `keep` rejects the
  // old member, and the returned name makes `run` add the new one. The new member therefore takes
  // the case of the target, not that of the old member.
  std::optional<std::string> overwrite(const std::string& target) {
    plan_.removed_names.insert(member_key(target));
    plan_.report.replaced += 1;
    return target;
  }
  std::optional<std::string> skip() {
    plan_.report.skipped += 1;
    return std::nullopt;
  }
  // A member without a time is overwritten, since nothing shows it to be newer. When the member
  // has a time but the source has none, the file is skipped. With a member at 10000 ms, a source
  // at 12000 is skipped, as the gap must exceed 2000, and one at 12001 replaces it.
  std::optional<std::string> newer_rule(const platform::FileStat& st, const std::string& target,
                                        const IndexedFile& member) {
    const auto src = unix_ms(st.mtime);
    if (!member.modified || (src && *src - *member.modified > kNewerSlackMs))
      return overwrite(target);
    return skip();
  }
  // Looks at the names planned so far as well as the archive's own, so a name typed by the user
  // cannot collide with a file added earlier in the same request.
  bool taken(const std::string& key) const {
    return index_.contains(key) || planned_.contains(key);
  }

  std::string_view archive_;
  ArchiveNameIndex& index_;
  ArchiveChangePlan& plan_;
  // Starts as the request's policy. The "overwriteAll", "skipAll" and "overwriteOlder" answers
  // replace it, so later conflicts are settled without a question.
  transfer::Policy policy_;
  AskDelegate* asker_;
  const CancelToken& cancel_;
  // Keys of planned files and folders together, used to find free names. `planned_files_` holds
  // the files alone, because a folder meeting a planned file is an error while a folder meeting a
  // planned folder is merged.
  std::set<std::string> planned_;
  std::set<std::string> planned_files_;
};

Result<void> AddPlanner::run(const AddRequest& req) {
  const std::string dest = normalize_inner_path(req.dest);
  // An empty `dest` is the root and needs no check. A folder that is not in the archive yet is
  // accepted, and the names of the additions then carry it as their prefix.
  if (!dest.empty() && index_.files.contains(member_key(dest)))
    return fail(std::string(kDestIsFileText));
  const std::vector<std::string> sources = fs::normal_texts(req.sources);
  // Every source is checked before any folder is walked, so one bad source fails the request
  // early. The archive kind is tested first, because the checks after it treat the text as a local
  // path.
  for (const auto& place : req.sources) {
    const std::string& source = place.normal;
    if (place.kind() == fs::LocationKind::Archive) return fail(std::string(kFromArchiveText));
    if (!platform::stat_path(source, false))
      return fail(fmt::format(fmt::runtime(kSourceMissingText), source));
    if (is_same_file(source, archive_)) return fail(std::string(kIntoItselfText));
  }
  WriteProgress counted;
  const auto items = TW_TRY(collect_archive_inputs(sources, counted, cancel_));
  const auto archive_stat = platform::stat_path(archive_, true);

  const bool masked = req.mask && !req.mask->empty();
  // A folder's key is added here when the folder is reached, and only items visited after it are
  // tested against the list. Dropping the contents thus depends on a folder coming before what
  // lies in it.
  std::vector<std::string> excluded;        // keys of folders whose contents are dropped
  std::vector<std::size_t> masked_folders;  // additions of source folders, under a mask
  for (const auto& item : items) {
    if (cancel_.cancelled()) return fail(cancelled_error());
    // An item whose name normalises to nothing has no member path of its own and would land on
    // `dest` itself, so it is passed over.
    const std::string name = normalize_inner_path(item.name);
    if (name.empty()) continue;
    const std::string target = join_member(dest, name);
    const std::string key = member_key(target);
    if (std::any_of(excluded.begin(), excluded.end(),
                    [&](const std::string& ex) { return starts_with_folder(key, ex); }))
      continue;
    const std::string_view leaf = last_part(target);
    if (masked) {
      // Only the exclude masks apply to folders at this point. Include masks are tested on files,
      // and folders left without a file are removed after the loop.
      if (item.is_dir && any_mask_matches(req.mask->folder_exclude, leaf)) {
        excluded.push_back(key);
        continue;
      }
      if (!item.is_dir &&
          !vpath::mask_list_matches(req.mask->file_include, req.mask->file_exclude, leaf))
        continue;
    }

    if (item.is_dir) {
      // A member cannot be both file and folder. The folder is reported once and its key excluded,
      // so its contents are dropped silently instead of each giving a warning.
      if (index_.files.contains(key) || planned_files_.contains(key)) {
        plan_.report.errors.push_back(fmt::format(fmt::runtime(kFileBlocksFolderText), target));
        excluded.push_back(key);
        continue;
      }
      // The folder exists already, so its contents merge into it and no second folder member is
      // written.
      if (index_.folders.contains(key) || planned_.contains(key)) continue;
      // The key goes into both sets: `planned_` keeps generated names away from it, and
      // `index_.folders` makes a later file of the same name be refused as it would be for a
      // folder already in the archive.
      planned_.insert(key);
      index_.folders.emplace(key, target);
      // The position is taken before the push, so it is the index of the folder about to be added.
      if (masked) masked_folders.push_back(plan_.additions.size());
      plan_.additions.push_back({target, item.path, 0, true});
      continue;
    }

    // Only a file that is the archive itself resolves to it: the identity is compared first,
    // so that the path resolution runs for that one alone.
    auto st = platform::stat_path(item.path, true);
    if (st && archive_stat && st->dev == archive_stat->dev && st->ino == archive_stat->ino &&
        is_same_file(item.path, archive_)) {
      plan_.report.errors.push_back(fmt::format("{}: {}", target, kIntoItselfText));
      continue;
    }
    // A file that was collected but can no longer be examined ends the whole request, unlike the
    // name clashes around it, which only add a warning.
    if (!st) return fail(fmt::format("{}: {}", item.path, st.error().message));
    if (index_.folders.contains(key)) {
      plan_.report.errors.push_back(fmt::format(fmt::runtime(kFolderBlocksFileText), target));
      continue;
    }
    // The name may change below: a file already in the archive goes through the policy, while a
    // clash inside this request gets a free name whatever the policy is. In the first case an
    // empty result means the file is skipped.
    std::optional<std::string> write_as = target;
    if (auto it = index_.files.find(key); it != index_.files.end()) {
      write_as = TW_TRY(resolve_conflict(item, *st, target, it->second));
      if (!write_as) continue;
    } else if (planned_files_.contains(key)) {
      write_as = unique_member_name(target, index_, planned_);
      plan_.report.errors.push_back(fmt::format(fmt::runtime(kSameTargetText), target, *write_as));
    }
    // The key is computed again because the name may no longer be `target`. Recording the old key
    // would leave the name really used open to a second file.
    const std::string write_key = member_key(*write_as);
    planned_.insert(write_key);
    planned_files_.insert(write_key);
    plan_.report.added += 1;
    plan_.report.sources.push_back(item.path);
    plan_.additions.push_back({*write_as, item.path, st->size, false});
  }

  // Under a mask, a folder taken from a source folder stays only when a file goes below it.
  if (!masked_folders.empty()) {
    // Folders are marked first and removed in a second pass, because `masked_folders` holds
    // positions that would shift if additions were erased on the way. With folders "a", "a/b" and
    // "a/c" and the one file "a/b/x.txt", "a" and "a/b" stay and "a/c" goes.
    std::vector<bool> drop(plan_.additions.size(), false);
    for (std::size_t at : masked_folders) {
      const std::string folder = member_key(plan_.additions[at].name);
      drop[at] = std::none_of(plan_.additions.begin(), plan_.additions.end(),
                              [&](const PlannedAddition& a) {
                                return !a.is_dir && starts_with_folder(member_key(a.name), folder);
                              });
    }
    std::vector<PlannedAddition> kept;
    for (std::size_t i = 0; i < plan_.additions.size(); ++i)
      if (!drop[i]) kept.push_back(std::move(plan_.additions[i]));
    plan_.additions = std::move(kept);
  }
  // Up to here `added` counted every file written, replacements included. Five files written, two
  // of them over existing members, end as 3 added and 2 replaced. Folders are not counted.
  plan_.report.added -= plan_.report.replaced;
  return {};
}

Result<std::optional<std::string>> AddPlanner::resolve_conflict(const InputItem& item,
                                                                const platform::FileStat& st,
                                                                const std::string& target,
                                                                const IndexedFile& member) {
  switch (policy_) {
    case transfer::Policy::Overwrite:
      return overwrite(target);
    case transfer::Policy::Skip:
      return skip();
    case transfer::Policy::Newer:
      return newer_rule(st, target, member);
    case transfer::Policy::Rename:
      return std::optional<std::string>(unique_member_name(target, index_, planned_));
    case transfer::Policy::Ask:
      // Without anyone to ask, the file is skipped, which leaves the archive's member untouched.
      if (!asker_) return skip();
      return ask(item, st, target, member);
  }
  // Reached only by a value outside the enumerators, which is treated as a skip.
  return skip();
}

Result<std::optional<std::string>> AddPlanner::ask(const InputItem& item,
                                                   const platform::FileStat& st,
                                                   const std::string& target,
                                                   const IndexedFile& member) {
  // Built once and reused for each round, so a repeated question differs only in its note.
  transfer::ConflictQuestion question;
  question.src = item.path;
  question.dst = fmt::format("{}>/{}", archive_, target);
  question.src_size = st.size;
  question.src_modified = unix_ms(st.mtime);
  question.dst_size = member.size;
  question.dst_modified = member.modified;
  const auto& src_ms = question.src_modified;
  // `newer` is left as it was when either time is unknown. The slack works both ways: a gap of
  // exactly 2000 ms still counts as "same".
  if (src_ms && member.modified) {
    if (*src_ms - *member.modified > kNewerSlackMs)
      question.newer = "src";
    else if (*member.modified - *src_ms > kNewerSlackMs)
      question.newer = "dst";
    else
      question.newer = "same";
  }
  // Only an unusable "renameTo" name comes round again. Every other answer returns, so the loop
  // ends with a decision or a cancel.
  for (;;) {
    auto answer = asker_->ask("conflict", record_json<json>(question), cancel_);
    // A question that can no longer be answered ends the request as a cancel does.
    if (!answer || !answer->is_object()) return fail(cancelled_error());
    const auto kind_it = answer->find("kind");
    // A missing or non-text kind becomes an empty string, which matches no known answer and so
    // falls through to the skip below.
    const std::string kind =
        kind_it != answer->end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
    if (kind == "overwrite") return overwrite(target);
    if (kind == "skip") return skip();
    if (kind == "overwriteAll") {
      policy_ = transfer::Policy::Overwrite;
      return overwrite(target);
    }
    if (kind == "skipAll") {
      policy_ = transfer::Policy::Skip;
      return skip();
    }
    if (kind == "overwriteOlder") {
      // The new policy is applied to the current file at once, so this answer may still skip the
      // file that was asked about.
      policy_ = transfer::Policy::Newer;
      return newer_rule(st, target, member);
    }
    if (kind == "autoRename")
      return std::optional<std::string>(unique_member_name(target, index_, planned_));
    if (kind == "cancel") return fail(cancelled_error());
    if (kind != "renameTo") return skip();  // an answer this version does not know
    const auto name_it = answer->find("name");
    const std::string name =
        name_it != answer->end() && name_it->is_string() ? name_it->get<std::string>() : "";
    if (auto refusal = vpath::check_file_name(name)) {
      question.note = std::string(*refusal);
      continue;
    }
    // The typed name replaces the last component only, so the file stays in its folder:
    // "docs/a.txt" renamed to "b.txt" becomes "docs/b.txt".
    std::string renamed = join_member(parent_part(target), name);
    if (taken(member_key(renamed))) {
      question.note = std::string(kNameTakenText);
      continue;
    }
    return std::optional<std::string>(std::move(renamed));
  }
}

// A name that is not found gives a warning and the rest still go ahead. The request fails only
// when no name matched, so a plan with nothing to delete is never returned from here.
Result<void> plan_delete(const DeleteRequest& req, const ArchiveNameIndex& index,
                         ArchiveChangePlan& plan) {
  bool found = false;
  for (const auto& raw : req.names) {
    const std::string name = normalize_inner_path(raw);
    // A name such as "/" or "." normalises to the root, which would stand for the whole contents,
    // so the request is refused outright.
    if (name.empty()) return fail(std::string(kDeleteRootText));
    const std::string key = member_key(name);
    if (index.files.contains(key)) {
      plan.removed_names.insert(key);
    } else if (index.folders.contains(key)) {
      // Only the folder's key is stored. Its contents are not listed here but matched by prefix in
      // `keep`, and the report counts the folder as one removal.
      plan.removed_folders.push_back(key);
    } else {
      plan.report.errors.push_back(fmt::format(fmt::runtime(kNotInArchiveText), name));
      continue;
    }
    plan.report.removed += 1;
    found = true;
  }
  if (!found) return fail(std::string(kNothingToDeleteText));
  return {};
}

Result<void> plan_mkdir(const MkdirRequest& req, const ArchiveNameIndex& index,
                        ArchiveChangePlan& plan) {
  const std::string path = normalize_inner_path(req.path);
  if (path.empty()) return fail(std::string(kEmptyNameText));
  // Each component is checked, as the path may create several levels at once: for "a/b/c" the
  // parts "a", "b" and "c" must each be a valid name.
  for (auto part : name_segments(path, '/'))
    if (auto refusal = vpath::check_file_name(part)) return fail(std::string(*refusal));
  if (index.contains(member_key(path))) return fail(std::string(kNameTakenText));
  // A single addition for the full path, with no source and size 0. Missing parents get no
  // additions of their own.
  plan.additions.push_back({path, std::nullopt, 0, true});
  plan.report.added = 1;
  return {};
}

Result<void> plan_rename(const RenameRequest& req, const ArchiveNameIndex& index,
                         ArchiveChangePlan& plan) {
  const std::string old_path = normalize_inner_path(req.old_path);
  if (old_path.empty()) return fail(std::string(kItemNotFoundText));
  std::size_t start = 0;
  // The parts between slashes are checked one by one before slashes are refused as such, so a bad
  // part is answered with its own reason. For a name like "a/b" with valid parts, the loop passes
  // and the check after it refuses the slash.
  for (;;) {
    const auto cut = req.new_name.find('/', start);
    const std::string_view part =
        std::string_view(req.new_name)
            .substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (auto refusal = vpath::check_file_name(part)) return fail(std::string(*refusal));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (req.new_name.find_first_of("/\\") != std::string::npos)
    return fail(std::string(kNoSlashText));
  const std::string old_key = member_key(old_path);
  // The lookup ignores case, but the plan needs the spelling used in the archive, because
  // `renamed_name` compares the text exactly. A request for "DOCS" therefore takes "docs" from the
  // index as the old path.
  std::string stored;
  if (auto f = index.files.find(old_key); f != index.files.end())
    stored = f->second.name;
  else if (auto d = index.folders.find(old_key); d != index.folders.end())
    stored = d->second;
  else
    return fail(std::string(kItemNotFoundText));
  std::string renamed = join_member(parent_part(stored), req.new_name);
  if (renamed == stored) return fail(std::string(kNameUnchangedText));
  const std::string new_key = member_key(renamed);
  // An equal key means that only the case changes, as from "readme.txt" to "README.txt". The name
  // found in the index is then the item itself and not a conflict.
  if (new_key != old_key && index.contains(new_key)) return fail(std::string(kNameTakenText));
  plan.rename = RenamePair{std::move(stored), std::move(renamed)};
  plan.report.renamed = 1;
  return {};
}

}  // namespace

// JSON text has to be UTF-8, while a file path need not be. The error message shows the path in a
// lossy form, so it can itself be displayed.
Result<ojson> ArchiveEditReport::to_json() const {
  if (backup && !utf8_valid(*backup))
    return fail(fmt::format("備份路徑不是有效的文字:{}", utf8_lossy(*backup)));
  return record_json(*this);
}

bool ArchiveChangePlan::keep(std::string_view name) const {
  const std::string key = member_key(name);
  if (removed_names.contains(key)) return false;
  // Covers the folder's own member as well as what lies below it: with "a/b" dropped, "a/b" and
  // "a/b/c" go while "a/bc" stays.
  return std::none_of(removed_folders.begin(), removed_folders.end(),
                      [&](const std::string& f) { return key == f || starts_with_folder(key, f); });
}

std::string ArchiveChangePlan::renamed_name(std::string_view name) const {
  if (!rename) return std::string(name);
  if (name == rename->old_path) return rename->new_path;
  // Only the leading part is exchanged. With "a/b" renamed to "a/new", "a/b/x.txt" becomes
  // "a/new/x.txt": the tail "/x.txt" keeps its slash, so none is added.
  if (starts_with_folder(name, rename->old_path))
    return rename->new_path + std::string(name.substr(rename->old_path.size()));
  return std::string(name);
}

// The report is not considered, so a request whose files were all skipped or refused with warnings
// still counts as writing nothing.
bool ArchiveChangePlan::writes_nothing() const {
  return removed_names.empty() && removed_folders.empty() && additions.empty() && !rename;
}

std::string normalize_inner_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  // The bound includes the end of the text, which is a valid start for `substr` and gives an empty
  // part there. When no separator is left, `end` is the size, so `start` moves one past it and the
  // loop stops.
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

std::string member_key(std::string_view normalized) { return vpath::unicode_lower(normalized); }

Result<std::vector<ArchiveEntry>> list_local_archive(std::string_view archive,
                                                     const ArchiveOptions& options,
                                                     const CancelToken& cancel) {
  const std::string path(archive);
  auto reader = TW_TRY(open_archive({fs::make_local_backend(), path, path}, options, cancel));
  return reader->entries(cancel);
}

// A folder keeps the spelling of the first member that named it, since `emplace` does not
// overwrite. For files sharing a key the last one wins, since the assignment replaces the earlier
// entry.
Result<ArchiveNameIndex> archive_name_index(std::string_view archive, const CancelToken& cancel) {
  const auto entries =
      TW_TRY(list_local_archive(archive, archive_session_options(archive), cancel));
  ArchiveNameIndex index;
  for (const auto& e : entries) {
    const std::string name = normalize_inner_path(e.name);
    if (name.empty()) continue;
    // The trailing slash is looked for in the raw name, because normalising has already removed it
    // from `name`.
    const bool is_dir = e.is_dir || e.name.ends_with('/');
    // Every proper parent, and a folder member's own path.
    std::size_t cut = 0;
    // For "a/b/c.txt" this records "a" and "a/b", so folders without a member of their own are
    // found too. The step past the slash is needed, or `find` would return the same position
    // forever.
    while ((cut = name.find('/', cut)) != std::string::npos) {
      const std::string prefix = name.substr(0, cut);
      index.folders.emplace(member_key(prefix), prefix);
      ++cut;
    }
    if (is_dir) {
      index.folders.emplace(member_key(name), name);
    } else {
      index.files[member_key(name)] = IndexedFile{e.modified, e.size, name};
    }
  }
  return index;
}

// The number goes before the last dot only: "docs/note.txt" gives "docs/note (2).txt" and
// "x.tar.gz" gives "x.tar (2).gz". A leading dot starts no extension, so ".profile" gives
// ".profile (2)".
std::string unique_member_name(std::string_view target, const ArchiveNameIndex& index,
                               const std::set<std::string>& planned) {
  const std::string_view parent = parent_part(target);
  const std::string_view file = last_part(target);
  const auto dot = file.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_ext ? file.substr(0, dot) : file;
  const std::string_view ext = has_ext ? file.substr(dot) : std::string_view();
  for (int n = 2; n <= 99999; ++n) {
    std::string candidate = join_member(parent, fmt::format("{} ({}){}", stem, n, ext));
    const std::string key = member_key(candidate);
    if (!index.contains(key) && !planned.contains(key)) return candidate;
  }
  return std::string(target);
}

// A path that cannot be resolved counts as different, so false may also mean that the answer is
// unknown. The paths are compared by component and not as raw text.
bool is_same_file(std::string_view a, std::string_view b) {
  auto ca = platform::canonical_path(a);
  auto cb = platform::canonical_path(b);
  if (!ca || !cb) return false;
  return name_segments(*ca, '/') == name_segments(*cb, '/');
}

Result<ArchiveChangePlan> plan_archive_changes(std::string_view archive,
                                               const ArchiveChangeRequest& request,
                                               AskDelegate* asker, const CancelToken& cancel) {
  // The index is not const because planning an addition records new folders in it. It belongs to
  // this call alone, so those entries are gone afterwards.
  ArchiveNameIndex index = TW_TRY(archive_name_index(archive, cancel));
  ArchiveChangePlan plan;
  if (const auto* del = std::get_if<DeleteRequest>(&request)) {
    TW_TRY(plan_delete(*del, index, plan));
  } else if (const auto* mk = std::get_if<MkdirRequest>(&request)) {
    TW_TRY(plan_mkdir(*mk, index, plan));
  } else if (const auto* ren = std::get_if<RenameRequest>(&request)) {
    TW_TRY(plan_rename(*ren, index, plan));
  } else {
    // Whatever is not one of the three types above must be an `AddRequest`. A type added to the
    // variant needs its own branch, or `std::get` throws here.
    const auto& add = std::get<AddRequest>(request);
    AddPlanner planner(archive, index, plan, add.policy, asker, cancel);
    // On failure the macro returns the error, and the partly filled plan is discarded with the
    // local variable.
    TW_TRY(planner.run(add));
  }
  return plan;
}

}  // namespace tw::archive
