#include "core/fs/local_items.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "core/fs/backend.h"
#include "core/fs/local_backend.h"
#include "core/vpath/names.h"
#include "core/vpath/unicase.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::fs {

namespace {

thread_local std::function<void(const std::string&)> case_rename_test_hook;

// The local file layer takes absolute POSIX paths only: anything else would be read relative to
// the working folder.
Result<void> require_local_form(std::string_view path) {
  if (!vpath::is_posix_form(path)) return std::unexpected(bad_local_path_error());
  return {};
}

std::unexpected<Error> refuse(std::string_view text) {
  return fail(std::string(text), std::string(kRefusedKind));
}

// The last name of a POSIX path; none for the root.
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

bool readable(std::string_view path) { return platform::stat_path(path, true).has_value(); }

bool is_exists_error(const Error& e) {
  return e.os_code == platform::kErrAlreadyExists || e.os_code == platform::kErrFileExists;
}

std::string join_local(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// A resolved folder path split into its nearest existing folder and the names below it that do
// not exist yet, outermost first.
struct MissingChain {
  std::string existing;
  std::vector<std::string> names;
};

MissingChain missing_chain(std::string_view real) {
  MissingChain out{std::string(real), {}};
  while (out.existing != "/" && !platform::stat_path(out.existing, false)) {
    out.names.emplace_back(platform::parent_of(out.existing) == "/"
                               ? out.existing.substr(1)
                               : out.existing.substr(out.existing.rfind('/') + 1));
    out.existing = std::string(platform::parent_of(out.existing));
  }
  std::ranges::reverse(out.names);
  return out;
}

// Creates the folder at the resolved path `real` and the missing folders above it, one by one
// inside folders opened without following links, and answers the highest folder it made. The
// last folder is made by one mkdir: anything there already, also a folder made a moment ago by
// someone else, is the folder-exists error (183). On any failure the folders made so far are
// removed again, so nothing is left behind.
Result<std::string> create_folder_chain(std::string_view real) {
  const MissingChain chain = missing_chain(real);
  if (chain.names.empty())
    return std::unexpected(platform::os_error(EEXIST, platform::ExistsAs::Folder));
  std::vector<platform::File> opened;
  opened.push_back(TW_TRY(platform::open_folder_without_links(chain.existing)));
  std::vector<std::size_t> made;  // the names of the chain made by this call
  auto undo = [&] {
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      (void)platform::remove_dir_at(opened[*it], chain.names[*it]);
  };
  for (std::size_t i = 0; i < chain.names.size(); ++i) {
    const bool last = i + 1 == chain.names.size();
    if (auto created = platform::make_dir_at(opened[i], chain.names[i]); created) {
      made.push_back(i);
    } else if (last || created.error().os_code != platform::kErrAlreadyExists) {
      undo();
      return std::unexpected(created.error());
    }
    // A parent made by someone else meanwhile is used as it is.
    if (last) break;
    auto next = platform::open_child_folder(opened[i], chain.names[i]);
    if (!next) {
      undo();
      return std::unexpected(next.error());
    }
    opened.push_back(std::move(*next));
  }
  std::string top = chain.existing;
  for (std::size_t i = 0; i <= made.front(); ++i) top = join_local(top, chain.names[i]);
  return top;
}

}  // namespace

std::string LocalItem::path() const { return join_local(folder, name); }

Result<std::string> resolve_local_path(std::string_view path, bool follow_last) {
  TW_TRY(require_local_form(path));
  return platform::resolve_path(path, follow_last);
}

Result<LocalItem> resolve_local_item(std::string_view path) {
  TW_TRY(require_local_form(path));
  const auto name = last_component(path);
  if (!name || *name == "." || *name == "..") return refuse(kNoParentText);
  const std::string real = TW_TRY(platform::resolve_path(path, false));
  if (real == "/") return refuse(kNoParentText);
  const auto slash = real.rfind('/');
  return LocalItem{slash == 0 ? std::string("/") : real.substr(0, slash), real.substr(slash + 1)};
}

Result<void> rename_local(const LocalItem& item, std::string_view new_name) {
  const std::string to = join_local(item.folder, new_name);
  // Opened without following links: the folder checked by the caller is the one changed.
  const platform::File folder = TW_TRY(platform::open_folder_without_links(item.folder));
  if (vpath::unicode_lower(item.name) != vpath::unicode_lower(new_name)) {
    if (readable(to)) return refuse(kExistsText);
    // A name taken by a dangling link, or by an item made since the look above, is a namesake
    // too: the rename never replaces it.
    auto moved = platform::rename_no_replace_at(folder, item.name, folder, new_name);
    if (!moved && is_exists_error(moved.error())) return refuse(kExistsText);
    return moved;
  }
  // Only the letter case changes. Where the file system tells such names apart, another item
  // may already have the new name: that is a namesake, not the item itself.
  if (auto there = platform::stat_path(to, false)) {
    auto here = platform::stat_path(item.path(), false);
    if (!here || here->dev != there->dev || here->ino != there->ino) return refuse(kExistsText);
  }
  // A temporary name of this rename alone: other renames in the folder, of this process or
  // another, never meet it.
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = ".tw-tmp-" + std::to_string(::getpid()) + "-" + platform::random_name(10);
    auto aside = platform::rename_no_replace_at(folder, item.name, folder, temp);
    if (aside) break;
    if (!is_exists_error(aside.error()) || attempt >= 8) return std::unexpected(aside.error());
  }
  const std::string temp_path = join_local(item.folder, temp);
  if (case_rename_test_hook) case_rename_test_hook(temp_path);
  if (auto moved = platform::rename_no_replace_at(folder, temp, folder, new_name); !moved) {
    // Put the item back under its old name rather than leave it under the temporary one.
    if (auto back = platform::rename_no_replace_at(folder, temp, folder, item.name); !back) {
      // The item is safe but hidden under a name the user never gave: say where it is.
      return fail(Error(fmt::format("無法改名（{}），也無法改回原名（{}）；項目現在位於 {}",
                                    moved.error().message, back.error().message, temp_path),
                        std::string(kStrandedKind)));
    }
    return std::unexpected(moved.error());
  }
  return {};
}

void set_case_rename_test_hook(std::function<void(const std::string& temp_path)> hook) {
  case_rename_test_hook = std::move(hook);
}

Result<std::string> make_dir_local(std::string_view path) {
  TW_TRY(require_local_form(path));
  if (readable(path)) return refuse(kExistsText);
  if (auto name = last_component(path))
    if (auto refusal = vpath::check_file_name(*name)) return refuse(*refusal);
  auto top = create_folder_chain(path);
  // Made by someone else since the look above: one of two creations of a folder fails.
  if (!top && is_exists_error(top.error())) return refuse(kExistsText);
  return top;
}

}  // namespace tw::fs
