#include "core/fs/safe_file.h"

#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <random>

#include "base/io_kind.h"
#include "core/vpath/long_path.h"

namespace tw::fs {

Result<void> move_file_no_replace(std::string_view from, std::string_view to) {
  auto f = TW_TRY(vpath::to_wide_long_path(from));
  auto t = TW_TRY(vpath::to_wide_long_path(to));
  return platform::rename_no_replace(f, t);
}

namespace {

std::string random_suffix() {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string s(6, ' ');
  for (char& c : s) c = kChars[pick(rng)];
  return s;
}

}  // namespace

Result<void> replace_file_atomic(std::string_view target, std::string_view bytes) {
  // Short 8.3 names do not exist here, so the path is used as given.
  std::string_view folder = platform::parent_of(target);
  std::string temp;
  platform::File file;
  for (int attempt = 0;; ++attempt) {
    temp = fmt::format("{}/.tmp{}", folder == "/" ? "" : folder, random_suffix());
    auto created = platform::File::create_new(temp);
    if (created) {
      file = std::move(*created);
      break;
    }
    if (created.error().os_code != platform::kErrFileExists || attempt >= 16)
      return std::unexpected(created.error());
  }
  auto give_up = [&](Error e) -> Result<void> {
    file = platform::File();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };

  if (auto w = file.write_all(bytes); !w) {
    Error e = w.error();
    e.message = fmt::format("{}: {}", temp, w.error().message);
    return give_up(std::move(e));
  }
  if (auto s = file.sync(); !s) return give_up(s.error());

  auto old = platform::stat_path(target, true);
  if (old) {
    // Windows refuses to replace a read-only file; keep that outcome.
    if (old->readonly()) return give_up(platform::os_error(EACCES));
    if (auto p = file.set_permissions(old->mode & 0777); !p) return give_up(p.error());
  } else if (old.error().kind != io_kind::kNotFound) {
    return give_up(old.error());
  }
  if (auto c = file.close(); !c) return give_up(c.error());
  if (auto r = platform::rename_replace(temp, target); !r) return give_up(r.error());
  (void)platform::sync_parent_dir(target);
  return {};
}

Result<void> delete_open_file(const platform::File& file) {
  return platform::unlink_open_file(file);
}

Error write_failure_error(const Error& write_error, const std::optional<Error>& rollback_error) {
  if (!rollback_error) {
    Error e = write_error;
    e.message = fmt::format("寫入失敗，已還原寫入前的內容：{}", write_error.message);
    return e;
  }
  Error e = *rollback_error;
  e.message = fmt::format("寫入失敗，且無法完整還原：{} / {}", write_error.message,
                          rollback_error->message);
  return e;
}

Result<void> recycle_check_gone(std::string_view path) {
  auto st = platform::stat_path(path, false);
  if (!st && st.error().kind == io_kind::kNotFound) return {};
  return fail("資源回收筒沒有移走這個項目", std::string(io_kind::kOther));
}

Error recycle_error_text(std::string_view description) {
  for (std::string_view mark :
       {"in use by another proc", "-2144927705", "-2147024864", "os error 32"})
    if (description.find(mark) != std::string_view::npos) return platform::os_error(EBUSY);
  return Error(std::string(description), std::string(io_kind::kOther));
}

}  // namespace tw::fs
