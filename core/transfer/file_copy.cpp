#include "core/transfer/file_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/io_kind.h"
#include "core/fs/local_backend.h"
#include "core/transfer/context.h"

namespace tw::transfer {

namespace {

constexpr std::size_t kMinBuffer = 4096;
constexpr std::size_t kMaxBuffer = 1 << 20;

// The source of a copy through a backend, as its open described it.
SourceStamp opened_source_stamp(std::string_view path, const fs::ItemMeta& meta) {
  SourceStamp stamp;
  stamp.path = std::string(path);
  stamp.size_known = meta.size_known;
  stamp.size = meta.size;
  stamp.modified = meta.modified;
  return stamp;
}

// Copies an opened source through `write` (which takes each piece whole). When `limited`, the
// copy stops at the size seen at the open: a source that grows meanwhile is cut there (with a
// warning in the result), one that shrinks fails. The result is stopped when the progress
// callback asked to stop; its source is left for the caller.
template <class Write>
Result<FileCopyResult> pump_opened(fs::OpenedFile& opened, bool limited,
                                   const ByteProgress& progress, const CancelToken& cancel,
                                   Write&& write) {
  const std::uint64_t size_at_open = opened.meta.size;
  std::vector<char> buffer(std::clamp<std::size_t>(
      std::size_t(std::min<std::uint64_t>(size_at_open, kMaxBuffer)), kMinBuffer, kMaxBuffer));
  FileCopyResult result;
  if (progress && !progress(0)) return FileCopyResult{true, {}};
  std::uint64_t copied = 0;
  for (;;) {
    auto got = opened.reader->read(buffer, cancel);
    // A read ended by a cancel stops the copy, as a progress callback that asks to stop does.
    if (!got && is_cancelled(got.error())) return FileCopyResult{true, {}};
    std::size_t n = TW_TRY(std::move(got));
    if (n == 0) {
      if (limited && copied != size_at_open)
        return fail(fmt::format("source ended after {} of {} bytes", copied, size_at_open),
                    std::string(io_kind::kInvalidData));
      break;
    }
    if (limited && copied + n > size_at_open) {
      const std::size_t keep = std::size_t(size_at_open - copied);
      TW_TRY(write(std::string_view(buffer.data(), keep)));
      copied += keep;
      if (progress) progress(keep);
      result.warning = fmt::format(
          "the file grew while it was copied: only its first {} bytes (its size when the copy "
          "started) were copied",
          size_at_open);
      break;
    }
    TW_TRY(write(std::string_view(buffer.data(), n)));
    copied += n;
    if (progress && !progress(n)) return FileCopyResult{true, {}};
  }
  return result;
}

// The source of a copy within the local backend, as the copy opened it.
SourceStamp local_source_stamp(std::string_view path, const platform::FileStamp& st) {
  SourceStamp out;
  out.path = std::string(path);
  out.size_known = true;
  out.size = st.size;
  out.modified = platform::to_filetime(st.mtime);
  out.local = st;
  return out;
}

// The server of both ends copies the file itself, when it offers that for this source. Answers
// nothing when the byte copy must do it.
std::optional<Result<FileCopyResult>> copy_on_server(
    fs::FileBackend& src, std::string_view src_path, fs::FileBackend& dst,
    std::string_view dst_path, const fs::CommitOptions& commit, const FileCopyOptions& options,
    const ByteProgress& progress) {
  if (src.location_id() == 0 || src.location_id() != dst.location_id() || options.dest_dir ||
      dst.capabilities().batch_update)
    return std::nullopt;
  fs::ServerCopy* server = src.server_copy();
  if (!server || !server->can_copy(src_path, options.cancel)) return std::nullopt;
  // What a move compares before it removes the source.
  auto meta = src.stat(src_path, true, options.cancel);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (progress && !progress(0)) return FileCopyResult{true, {}};
  bool stopped = false;
  auto copied = server->copy_file(
      src_path, dst_path, commit,
      [&](std::uint64_t bytes) {
        if (!progress || progress(bytes)) return true;
        stopped = true;
        return false;
      },
      options.cancel);
  if (stopped || (!copied && is_cancelled(copied.error()))) return FileCopyResult{true, {}};
  if (!copied) return std::unexpected(std::move(copied.error()));
  FileCopyResult result;
  result.source = opened_source_stamp(src_path, *meta);
  result.on_server = true;
  return result;
}

}  // namespace

fs::CommitOptions commit_for(const Expectation& expect) {
  fs::CommitOptions commit;
  switch (expect.kind) {
    case Expectation::Kind::None:
      commit.mode = fs::CommitMode::Replace;
      break;
    case Expectation::Kind::MustBeAbsent:
      commit.mode = fs::CommitMode::NoReplace;
      break;
    case Expectation::Kind::Stamp:
      commit.mode = fs::CommitMode::ReplaceIfVersion;
      commit.expected = expect.stamp;
      break;
  }
  return commit;
}

Result<FileCopyResult> copy_file_data(fs::FileBackend& src, std::string_view src_path,
                                      fs::FileBackend& dst, std::string_view dst_path,
                                      const Expectation& expect, const FileCopyOptions& options,
                                      const ByteProgress& progress) {
  fs::CommitOptions commit = commit_for(expect);
  const fs::FolderCopy folder_copy{options.sync, options.run};
  const std::string_view name = last_name(dst_path);
  fs::FolderOps* folders = options.local_to_local || options.dest_dir ? dst.folder_ops() : nullptr;
  if ((options.local_to_local || options.dest_dir) && !folders)
    return fail("the destination has no folders to copy into", std::string(io_kind::kUnsupported));
  // The destination's folder: the handle the walk opened, else the folder of the path (a caller
  // without a walk).
  auto folder = [&]() -> Result<DirRef> {
    if (options.dest_dir) return options.dest_dir;
    return folders->open_folder(parent_path(dst_path));
  };

  if (options.local_to_local) {
    const DirRef dir = TW_TRY(folder());
    fs::CopiedFile copied =
        TW_TRY(folders->copy_in(src_path, *dir, name, commit, folder_copy, progress));
    if (copied.stopped) return FileCopyResult{true, {}};
    FileCopyResult result;
    if (copied.source) result.source = local_source_stamp(src_path, *copied.source);
    return result;
  }

  if (auto on_server = copy_on_server(src, src_path, dst, dst_path, commit, options, progress))
    return std::move(*on_server);

  fs::OpenedFile opened = TW_TRY(src.open_read(src_path, 0, options.cancel));
  std::optional<std::uint32_t> perms;
  if (opened.meta.unix_mode) perms = *opened.meta.unix_mode & 0777;
  fs::BackendWriterPtr writer;
  bool limited = false;
  if (options.dest_dir) {
    // A file copied over another keeps the permission bits of the one it replaces when the
    // source has none.
    if (!perms && expect.kind == Expectation::Kind::Stamp)
      if (auto old = folders->stat_in(*options.dest_dir, name); old && old->is_regular())
        perms = old->mode & 0777;
    writer =
        TW_TRY(folders->create_write_in(options.dest_dir, name, perms.value_or(0666), folder_copy));
    // The source is copied up to its size at open: a file that grows meanwhile is cut there,
    // one that shrinks is not committed.
    limited = opened.meta.size_known;
  } else {
    writer = options.session ? TW_TRY(options.session->create_write(dst_path))
                             : TW_TRY(dst.create_write(dst_path, false, options.cancel));
    // A remote source is copied up to its size at open: a file that grows meanwhile is cut
    // there, one that shrinks is not committed.
    limited = src.location_id() != 0 && opened.meta.size_known;
  }
  // The writer's drop aborts a stopped or failed copy.
  FileCopyResult result =
      TW_TRY(pump_opened(opened, limited, progress, options.cancel,
                         [&](std::string_view piece) { return writer->write(piece); }));
  if (result.stopped) return result;
  TW_TRY(writer->flush());
  if (opened.meta.modified) (void)writer->set_modified(*opened.meta.modified);
  commit.permissions = perms;
  commit.readonly = opened.meta.readonly;
  TW_TRY(writer->finish(commit));
  result.source = opened_source_stamp(src_path, opened.meta);
  return result;
}

std::size_t sweep_killed_transfer_temps(std::string_view data_dir) {
  return fs::sweep_killed_local_temps(data_dir);
}

void use_unnamed_files_for_tests(bool on) { fs::use_unnamed_files_for_tests(on); }

}  // namespace tw::transfer
