// Extraction through the user's RAR tool: the tool writes into a private folder, and only regular
// files and real folders are then moved into place, below open folders, never over anything.
#include <atomic>
#include <set>

#include "base/io_kind.h"
#include "core/archive/tar.h"
#include "core/archive/rar_reader.h"
#include "core/archive/rar_tool.h"
#include "core/tmpdir/tmpdir.h"
#include "platform/fs.h"
#include "platform/this_process.h"

namespace tw::archive {

namespace {

// Together with the process id this gives each extraction its own folder name, for example
// ".twrar-4711-0" and then ".twrar-4711-1". It is atomic so that two threads extracting at once
// never take the same number.
std::atomic<std::uint64_t> g_tool_folder_counter{0};

// Empty and "." segments are dropped, so "/a//./b/" gives "a" and "b", and a name made of nothing
// else gives an empty list. Callers must test for that before they use back() or size() - 1.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  for (auto s : name_segments(path, '/'))
    if (!s.empty() && s != ".") out.emplace_back(s);
  return out;
}

// The folder `parts` below `root`, each step opened without following a link; missing steps
// are made when `make` is set.
Result<platform::File> open_below(const platform::File& root, const std::vector<std::string>& parts,
                                  std::size_t count, bool make) {
  // The root itself once more, reached again without links.
  platform::File dir = TW_TRY(platform::open_folder_without_links(
      TW_TRY(platform::path_of_open_file(root))));
  // `count` may be smaller than parts.size(): callers that need a file's parent pass size() - 1. A
  // count of 0 answers the root folder itself. It must never exceed parts.size().
  for (std::size_t i = 0; i < count; ++i) {
    auto next = platform::open_child_folder(dir, parts[i]);
    if (!next && make) {
      (void)platform::make_dir_at(dir, parts[i]);  // made meanwhile by someone: opened below
      next = platform::open_child_folder(dir, parts[i]);
    }
    // The error is that of the last open. The result of making the folder is ignored, because only
    // a folder that can be opened without a link counts.
    if (!next) return fail(std::move(next.error()));
    dir = std::move(*next);
  }
  return dir;
}

// "stem (n).ext" for the first n from 2 that is free in `dir`.
std::optional<std::string> free_name(const platform::File& dir, std::string_view name) {
  // Only a clear "not found" makes a name free. Any other failure of the look counts as taken, so
  // a name whose state is unknown is not chosen.
  auto taken = [&](std::string_view n) {
    auto st = platform::stat_at(dir.fd(), n);
    return st || !st.error().is(io_kind::kNotFound);
  };
  if (!taken(name)) return std::string(name);
  // Only the last dot splits the name, and a leading dot does not count: "a.tar.gz" becomes "a.tar
  // (2).gz", while ".profile" becomes ".profile (2)".
  const auto dot = name.rfind('.');
  const bool ext = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = ext ? name.substr(0, dot) : name;
  const std::string_view tail = ext ? name.substr(dot) : std::string_view();
  // The name is free only at the moment of the look, so the caller still has to move the file with
  // a rename that refuses to replace. After 99999 there is no answer.
  for (int n = 2; n < 100000; ++n) {
    std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(tail);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

// Exactly one '/' is put between the two when `a` does not already end with one. An empty `b`
// therefore turns "/x" into "/x/", the form the tool needs for a destination folder.
std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.ends_with('/')) out += '/';
  return out + std::string(b);
}

// The member arguments of a selection: each name and everything below it. None (the whole
// archive, the placing picks the selection) when a name is empty or could be read as a list file.
std::vector<std::string> member_args(const std::vector<std::string>& selection) {
  std::vector<std::string> out;
  for (const auto& s : selection) {
    std::string name = s;
    while (name.ends_with('/')) name.pop_back();
    while (name.starts_with('/')) name.erase(0, 1);
    // The tool reads an argument that begins with '@' as the name of a list file, and "--" does
    // not prevent that. Returning an empty list also drops the names collected so far, since the
    // whole archive covers them.
    if (name.empty() || name.starts_with('@')) return {};
    out.push_back(name);
    out.push_back(name + "/*");
  }
  return out;
}

// A regular file the tool made, read and then removed with the private folder that holds it.
class LandedFile final : public fs::ByteReader {
 public:
  // Takes over the folder as well as the file: from here on the reader's lifetime decides how long
  // the landed data stays on disk.
  LandedFile(platform::File file, std::string folder)
      : file_(std::move(file)), folder_(std::move(folder)) {}
  // Members are destroyed after this body, so the tree is removed while file_ is still open. A
  // failed removal is ignored, as a destructor has nobody to report it to.
  ~LandedFile() override { (void)platform::remove_tree(folder_); }
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    return file_.read(buf);
  }

 private:
  platform::File file_;
  std::string folder_;
};

// Opens the member `name` the tool landed below the folder `root`: a regular file reached
// without links, or none.
Result<std::optional<platform::File>> open_landed(const platform::File& root, std::string_view name) {
  const auto parts = segments(name);
  // None means that the member did not land as a usable file, and the callers turn it into their
  // own "not found" error. A parent folder that cannot be opened is treated in the same way.
  if (parts.empty()) return std::optional<platform::File>();
  auto dir = open_below(root, parts, parts.size() - 1, false);
  if (!dir) return std::optional<platform::File>();
  auto st = platform::stat_at(dir->fd(), parts.back());
  if (!st || !st->is_regular()) return std::optional<platform::File>();
  // The path is taken from the folder that is already open, not put together from the root and the
  // member name, so it leads to the folder the checks above looked at.
  auto path = platform::path_of_open_file(*dir);
  if (!path) return fail(std::move(path.error()));
  auto file = platform::File::open_read(join(*path, parts.back()));
  if (!file) return fail(std::move(file.error()));
  // The same file lstat saw (nothing else writes in a private folder once the tool has ended).
  auto again = file->stat();
  if (!again || again->ino != st->ino || again->dev != st->dev) return std::optional<platform::File>();
  return std::optional<platform::File>(std::move(*file));
}

// Runs the tool 'x' for `members` into `folder` ('/' added); the exit code judged.
Result<void> tool_extract_into(const std::string& tool, const std::vector<std::string>& volumes,
                               const std::vector<std::string>& members, std::string_view folder,
                               const std::optional<std::string>& password,
                               const CancelToken& cancel,
                               const std::function<void(const ToolOutput&)>& output) {
  // An empty password counts as none. The tool then gets "-p-" and never asks, instead of waiting
  // for a password on its input.
  const bool given = password && !password->empty();
  auto args = rar_tool_args('x', given);
  // The order matters: the archive follows the closing "--", then come the members, and the
  // destination is last with its trailing '/'. Only the first volume is named, as the tool finds
  // the following ones itself, so `volumes` must not be empty.
  args.push_back(volumes.front());
  args.insert(args.end(), members.begin(), members.end());
  args.push_back(join(folder, ""));
  const int code = TW_TRY(run_rar_tool(tool, args, given ? password : std::nullopt, cancel, output));
  if (auto bad = rar_exit_text(code, given, "解壓縮失敗")) {
    // An exit code that means a cancel arrives here as plain text. It is turned back into the
    // cancel error so that callers can tell it from a real failure.
    if (*bad == kCancelledText) return fail(cancelled_error());
    return fail(std::move(*bad));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> extract_to_folder(
    const std::vector<std::string>& volumes, const std::vector<std::string>& selection,
    const RarSelect& select, std::string_view dest, const std::optional<std::string>& password,
    const std::vector<ArchiveEntry>& entries, const CancelToken& cancel,
    const std::function<void(const RarToolProgress&)>& progress) {
  const auto tool = find_rar_tool();
  if (!tool) return fail(std::string(kRarToolNeededText));
  if (volumes.empty()) return std::vector<std::string>{};
  TW_TRY(platform::create_dir_all(dest));
  // Links in `dest` are resolved once here, because the next step refuses to follow any. All later
  // work goes through the opened folder.
  const std::string dest_real = TW_TRY(platform::resolve_path(dest, true));
  platform::File dest_dir = TW_TRY(platform::open_folder_without_links(dest_real));
  // The private folder lies inside the destination so that placing a file is a rename and not a
  // copy of its data.
  const std::string tmp_name =
      ".twrar-" + std::to_string(platform::process_id()) + "-" + std::to_string(g_tool_folder_counter++);
  TW_TRY(platform::make_dir_at(dest_dir, tmp_name, 0700));
  const std::string tmp_path = join(dest_real, tmp_name);

  std::vector<std::string> created;
  // The work sits in a lambda so that each early return, including those hidden in TW_TRY, still
  // passes the removal of the private folder below.
  auto run = [&]() -> Result<void> {
    platform::File tmp_dir = TW_TRY(platform::open_child_folder(dest_dir, tmp_name));
    if (progress) progress({"extracting", std::nullopt});
    int last = -1;
    auto ran = tool_extract_into(*tool, volumes, member_args(selection), tmp_path, password, cancel,
                                 [&](const ToolOutput& m) {
                                   if (m.kind != ToolOutput::Kind::Percent) return;
                                   // Only rising values are reported, and 100 is held back because
                                   // placing still follows: 5, 5, 3, 100 from the tool become 5
                                   // and 99. Starting `last` at -1 lets 0 through.
                                   const int p = std::min<int>(m.percent, 99);
                                   if (p <= last) return;
                                   last = p;
                                   if (progress)
                                     progress({"extracting", static_cast<std::uint8_t>(p)});
                                 });
    if (!ran) {
      // A cancel is not an error here: the function answers the paths made so far, which at this
      // point are none.
      if (is_cancelled(ran.error())) return {};
      return fail(std::move(ran.error()));
    }
    if (progress) progress({"placing", std::nullopt});
    // Guards `created` against duplicates, while `created` itself keeps the order in which things
    // were placed.
    std::set<std::string> listed;
    for (const auto& entry : entries) {
      // A cancel while placing leaves the files already moved where they are and answers those at
      // the top level.
      if (cancel.cancelled()) return {};
      const auto rel = select(entry);
      if (!rel) continue;
      const auto to = segments(*rel);
      if (to.empty()) continue;
      // Folders are made from the listing and not moved, so one that already exists is reused and
      // merged into, and empty ones appear too.
      if (entry.is_dir) {
        TW_TRY(open_below(dest_dir, to, to.size(), true));
        continue;
      }
      const auto from = segments(entry.name);
      if (from.empty()) continue;
      // The source is looked up by the name in the archive and the target by the path from
      // `select`; the two may differ.
      auto from_dir = open_below(tmp_dir, from, from.size() - 1, false);
      if (!from_dir) continue;  // the tool did not make it
      auto st = platform::stat_at(from_dir->fd(), from.back());
      if (!st || !st->is_regular()) continue;  // missing, or a link: never placed
      platform::File to_dir = TW_TRY(open_below(dest_dir, to, to.size() - 1, true));
      // Another item may take the free name between the look and the rename: try the next one.
      std::optional<std::string> placed;
      for (int attempt = 0; attempt < 8 && !placed; ++attempt) {
        const auto name = free_name(to_dir, to.back());
        if (!name) break;
        auto moved = platform::rename_no_replace_at(*from_dir, from.back(), to_dir, *name);
        if (moved) {
          placed = *name;
        } else if (!moved.error().is(io_kind::kAlreadyExists)) {
          return fail(join(dest_real, *rel) + ": " + moved.error().message);
        }
      }
      // Only files directly in `dest` are reported here. Deeper ones are represented by their
      // top-level folder, which the loop over the selection adds.
      if (placed && to.size() == 1) {
        const std::string path = join(dest_real, *placed);
        if (listed.insert(path).second) created.push_back(path);
      }
    }
    // The selection's top-level folders that exist now.
    for (const auto& s : selection) {
      const auto parts = segments(s);
      if (parts.empty()) continue;
      // The last segment is used: selecting "a/b" looks for "b" directly in `dest`. An empty name
      // has no segments and adds nothing.
      const std::string path = join(dest_real, parts.back());
      auto st = platform::stat_path(path, true);
      if (st && st->is_dir() && listed.insert(path).second) created.push_back(path);
    }
    return {};
  };
  auto outcome = run();
  (void)platform::remove_tree(tmp_path);
  if (!outcome) return fail(std::move(outcome.error()));
  return created;
}

// --- reading through the tool -----------------------------------------------------------------

Result<void> RarToolArchive::require_local() const {
  // The tool is handed file paths, so the archive must lie on a local file system. Each public
  // method checks this first.
  if (!source_.outer->capabilities().is_local_fs)
    return fail(std::string(kRarLocalOnlyText), std::string(io_kind::kUnsupported));
  return {};
}

Result<std::vector<ArchiveEntry>> RarToolArchive::list(const CancelToken& cancel) {
  TW_TRY(require_local());
  if (cancel.cancelled()) return fail(cancelled_error());
  return rar_tool_list(volumes_, password_);
}

Result<std::unique_ptr<fs::ByteReader>> RarToolArchive::member(
    const std::vector<ArchiveEntry>& entries, std::size_t index, const CancelToken& cancel) {
  TW_TRY(require_local());
  const auto tool = find_rar_tool();
  if (!tool) return fail(std::string(kRarToolNeededText));
  const std::string folder = TW_TRY(tmpdir::temp_dir_next_path_global());
  // Until a LandedFile exists nobody owns the folder, so any failure inside the lambda must end in
  // the removal below. On success the returned reader removes it. `index` must be within
  // `entries`.
  auto landed = [&]() -> Result<std::unique_ptr<fs::ByteReader>> {
    // A name the tool could read as a list file is not named: the whole archive lands instead.
    const std::string& name = entries[index].name;
    const std::vector<std::string> members =
        name.starts_with('@') ? std::vector<std::string>{} : std::vector<std::string>{name};
    TW_TRY(tool_extract_into(*tool, volumes_, members, folder, password_, cancel, {}));
    platform::File root = TW_TRY(platform::open_folder_without_links(folder));
    auto file = TW_TRY(open_landed(root, entries[index].name));
    if (!file) return fail("壓縮檔內找不到這個檔案", std::string(io_kind::kNotFound));
    return std::unique_ptr<fs::ByteReader>(std::make_unique<LandedFile>(std::move(*file), folder));
  }();
  if (!landed) (void)platform::remove_tree(folder);
  return landed;
}

Result<void> RarToolArchive::for_each(const std::vector<ArchiveEntry>& entries,
                                      const ArchiveReader::Visitor& visit,
                                      const CancelToken& cancel) {
  TW_TRY(require_local());
  const auto tool = find_rar_tool();
  if (!tool) return fail(std::string(kRarToolNeededText));
  const std::string folder = TW_TRY(tmpdir::temp_dir_next_path_global());
  auto walk = [&]() -> Result<void> {
    // One run lands the whole archive, since a run for each member would make the tool start over
    // every time.
    TW_TRY(tool_extract_into(*tool, volumes_, {}, folder, password_, cancel, {}));
    platform::File root = TW_TRY(platform::open_folder_without_links(folder));
    // Folders have no data, but the visitor expects a reader, so it gets one that is at its end at
    // once.
    struct Empty final : fs::ByteReader {
      Result<std::size_t> read(std::span<char>, const CancelToken&) override { return 0; }
    } empty;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (cancel.cancelled()) return fail(cancelled_error());
      if (entries[i].is_dir) {
        // A visitor that answers false ends the walk early, and that counts as success.
        if (!TW_TRY(visit(i, entries[i], empty))) return {};
        continue;
      }
      auto file = TW_TRY(open_landed(root, entries[i].name));
      // A listed file that did not land ends the walk with an error, unlike extract_to_folder,
      // which skips it.
      if (!file) return fail("壓縮檔內找不到這個檔案:" + entries[i].name, std::string(io_kind::kNotFound));
      // Unlike LandedFile this reader does not own the folder, which must outlast the whole walk.
      // It lives for one visit only, so a visitor must not keep a reference to it.
      struct Plain final : fs::ByteReader {
        platform::File f;
        Result<std::size_t> read(std::span<char> buf, const CancelToken& c) override {
          if (c.cancelled()) return fail(cancelled_error());
          return f.read(buf);
        }
      } data;
      data.f = std::move(*file);
      if (!TW_TRY(visit(i, entries[i], data))) return {};
    }
    return {};
  };
  auto outcome = walk();
  (void)platform::remove_tree(folder);
  return outcome;
}

Result<void> RarToolArchive::password_test(const std::vector<ArchiveEntry>& entries) {
  TW_TRY(require_local());
  // Without a stored password the test runs with an empty one.
  return rar_tool_password_test(volumes_, password_.value_or(""), entries);
}

Result<std::vector<std::string>> RarToolArchive::extract(
    const std::vector<std::string>& selection, const RarSelect& select, std::string_view dest,
    const std::vector<ArchiveEntry>& entries, const CancelToken& cancel,
    const std::function<void(const RarToolProgress&)>& progress) {
  TW_TRY(require_local());
  return extract_to_folder(volumes_, selection, select, dest, password_, entries, cancel, progress);
}

}  // namespace tw::archive
