#include "core/archive/sources.h"

#include <algorithm>
#include <cerrno>

#include "core/fs/local_backend.h"
#include "core/fs/walk.h"

namespace tw::archive {

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(80);

// One read of `file`, a closed pipe taken as the end of the data.
Result<std::size_t> read_file(platform::File& file, std::span<char> buf) {
  auto n = file.read(buf);
  if (!n && is_broken_pipe(n.error())) return 0;
  return n;
}

}  // namespace

bool is_broken_pipe(const Error& e) { return e.os_code == platform::windows_error_code(EPIPE); }

void WriteMeter::add_bytes(std::uint64_t n) {
  progress_.bytes_done += n;
  // Whole milliseconds, so a report comes 81 ms or more after the last one.
  const auto now = Clock::now();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_) > kReportInterval) {
    last_ = now;
    if (hooks_.progress) hooks_.progress(progress_);
  }
}

void WriteMeter::report() {
  last_ = Clock::now();
  if (hooks_.progress) hooks_.progress(progress_);
}

Result<std::size_t> ProgressFileSource::read(std::span<char> buf, const CancelToken&) {
  if (meter_.cancelled()) return fail(cancelled_error());
  const std::size_t n = TW_TRY(read_file(file_, buf));
  if (n > 0) meter_.add_bytes(n);
  return n;
}

Result<std::size_t> SizedFileSource::read(std::span<char> buf, const CancelToken&) {
  if (meter_.cancelled()) return fail(cancelled_error());
  // At the header's size the member is complete, whatever the file holds by now.
  if (remaining_ == 0 || buf.empty()) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
  const std::size_t n = TW_TRY(read_file(file_, buf.first(want)));
  if (n == 0) return fail(std::string(kFileShrankText), "unexpected-eof");
  remaining_ -= n;
  meter_.add_bytes(n);
  return n;
}

Result<std::size_t> TarMemberSource::read(std::span<char> buf, const CancelToken& cancel) {
  if (meter_.cancelled()) return fail(cancelled_error());
  const std::size_t n = TW_TRY(member_.read(buf, cancel));
  if (n > 0) meter_.add_bytes(n);
  return n;
}

Result<std::vector<InputItem>> collect_archive_inputs(std::span<const std::string> sources,
                                                      WriteProgress& progress,
                                                      const CancelToken& cancel) {
  std::vector<InputItem> items;
  auto local = fs::make_local_backend();
  for (const auto& source : sources) {
    if (cancel.cancelled()) return fail(cancelled_error());
    const auto st = TW_TRY(platform::stat_path(source, false));
    // The member name starts at the source's own name; a source without a parent folder (the
    // root) keeps its whole path.
    std::string_view trimmed = source;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const auto cut = trimmed.find_last_of('/');
    const std::string name(
        cut == std::string_view::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(cut + 1));
    if (st.is_dir()) {
      items.push_back({std::string(source), name, true});
    } else if (st.is_regular() || st.is_symlink()) {
      items.push_back({std::string(source), name, false});
      progress.files_total += 1;
      if (st.is_regular()) progress.bytes_total += st.size;
      continue;
    } else {
      continue;
    }
    fs::WalkOptions options;
    options.on_error = [](const fs::WalkError&) { return true; };
    TW_TRY(fs::walk(
        {local, std::string(source)}, options,
        [&](const fs::WalkItem& item) {
          std::string member = name == "/" ? "" : name + "/";
          member += item.relative_path();
          switch (item.kind) {
            case fs::WalkKind::Folder:
            case fs::WalkKind::MountPoint:
              items.push_back({item.path, std::move(member), true});
              break;
            case fs::WalkKind::File:
            case fs::WalkKind::Link:
              items.push_back({item.path, std::move(member), false});
              progress.files_total += 1;
              if (item.kind == fs::WalkKind::File) progress.bytes_total += item.meta.size;
              break;
            case fs::WalkKind::Other:
              break;
          }
          return fs::WalkAction::Continue;
        },
        cancel));
  }
  return items;
}

Result<NewArchiveFile> NewArchiveFile::create(std::string_view dest) {
  NewArchiveFile out;
  std::string_view name = dest;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  const auto cut = name.find_last_of('/');
  if (cut == std::string_view::npos || cut + 1 == name.size())
    return fail(platform::os_error(EINVAL));
  out.name_ = std::string(name.substr(cut + 1));
  const auto folder = TW_TRY(platform::resolve_path(platform::parent_of(dest), true));
  out.dir_ = TW_TRY(platform::open_folder_without_links(folder));
  // A random name taken by someone else is tried again with another one.
  for (int attempt = 0;; ++attempt) {
    out.temp_ = std::string(kNewArchivePrefix) + platform::random_name(6);
    auto made = platform::create_file_at(out.dir_, out.temp_);
    if (made) {
      out.file_ = std::move(*made);
      return out;
    }
    if (made.error().os_code != platform::kErrFileExists || attempt >= 8)
      return fail(std::move(made.error()));
  }
}

NewArchiveFile::~NewArchiveFile() { discard(); }

void NewArchiveFile::discard() {
  if (done_ || temp_.empty()) return;
  done_ = true;
  if (file_.is_open()) (void)file_.close();
  (void)platform::remove_file_at(dir_, temp_);
}

Result<void> NewArchiveFile::commit() {
  if (done_) return fail(platform::os_error(EBADF));
  auto closed = file_.close();
  if (closed) closed = platform::rename_no_replace_at(dir_, temp_, dir_, name_);
  if (!closed) {
    discard();
    return closed;
  }
  done_ = true;
  return {};
}

}  // namespace tw::archive
