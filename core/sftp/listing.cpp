/*
 * Lists a remote folder over SFTP item by item and turns the server's attributes into the
 * program's item metadata. sftp_open_dir checks the path, opens a handle and returns an iterator
 * whose next() empties a queue and reads another batch from the server only when the queue is
 * empty. Errors travel in the same queue: one for a single name leaves the listing running, one
 * passed to finish() comes last. The set of names already met lets a listing resume after a lost
 * connection and exposes a server that repeats itself. sftp_stat_entry uses the same attribute
 * conversion for a single path.
 */
#include "core/sftp/listing.h"

#include <fmt/format.h>

#include "base/io_kind.h"
#include "core/sftp/attrs.h"
#include "core/sftp/remote_path.h"

namespace tw::sftp {

namespace {

// Batches in a row that bring no new name before the listing gives up.
constexpr int kRepeatLimit = 3;

// Windows file time of 1970-01-01.
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000;

Error item_error(std::string text, std::string_view kind) {
  return Error(std::move(text), std::string(kind));
}

// Counts names, not slashes: "/" gives 0 and "//a//b/" gives 2.
std::size_t depth_of(std::string_view remote) {
  std::size_t n = 0;
  bool in_name = false;
  for (char c : remote) {
    if (c == '/') {
      in_name = false;
    } else if (!in_name) {
      in_name = true;
      ++n;
    }
  }
  return n;
}

// Makes one attempt and up to kSlotReconnects more, each on a session asked for anew, and only for
// errors worth a retry. The handle belongs to the session left in `session`, so the caller must
// keep the two together.
Result<Handle> open_dir_handle(const SftpSlotPtr& slot, const std::string& remote,
                               const CancelToken& cancel, SlotSessionPtr& session) {
  session = TW_TRY(sftp_get_or_connect(slot, cancel));
  for (int n = 0;; ++n) {
    auto r = session->run<Handle>(sftp_req_opendir(session->channel(), remote), cancel);
    if (r) return std::move(*r);
    if (r.error().kind == SftpError::Kind::Cancelled) return fail(cancelled_error());
    if (!r.error().worth_retry() || n >= kSlotReconnects) return fail(slot_error(*slot, r.error()));
    session.reset();
    session = TW_TRY(sftp_get_or_connect(slot, cancel));
  }
}

}  // namespace

fs::ItemMeta stat_record_from_attrs(const FileAttrs& attrs, std::string_view name) {
  fs::ItemMeta m;
  // Without permissions from the server, the type, mode and read-only fields keep their defaults.
  if (attrs.permissions) {
    const std::uint32_t type = *attrs.permissions & kFileTypeMask;
    m.unix_mode = *attrs.permissions & 07777;
    m.is_dir = type == kFileTypeFolder;
    m.is_symlink = type == kFileTypeLink;
    // Only the owner's write bit counts: 0444 is read-only, 0644 is not.
    m.readonly = (*attrs.permissions & 0200) == 0;
  }
  m.size = attrs.size.value_or(0);
  // Tells a size the server did not send from a real size of 0.
  m.size_known = attrs.size.has_value();
  // File time counts steps of 100 nanoseconds: an mtime of 1 gives 116444736010000000. The
  // widening comes before the multiplication, whose product soon outgrows 32 bits.
  if (attrs.mtime) m.modified = std::int64_t(*attrs.mtime) * 10'000'000 + kUnixEpochFileTime;
  m.hidden = name.starts_with('.');
  m.owner_id = attrs.uid;
  m.group_id = attrs.gid;
  return m;
}

Result<std::unique_ptr<SftpDirIter>> sftp_open_dir(const SftpSlotPtr& slot,
                                                   std::string_view location_path,
                                                   const CancelToken& cancel) {
  std::string remote = TW_TRY(sftp_remote_path(location_path));
  // Checked before any connection is made; a path exactly at the limit still passes.
  if (depth_of(remote) > kListingDepthLimit)
    return fail(fmt::format("資料夾層級超過 {} 層,已停止(伺服器可能呈現無限深的資料夾)",
                            kListingDepthLimit),
                std::string(io_kind::kInvalidInput));
  if (cancel.cancelled()) return fail(cancelled_error());
  SlotSessionPtr session;
  Handle handle = TW_TRY(open_dir_handle(slot, remote, cancel, session));
  std::unique_ptr<SftpDirIter> it(new SftpDirIter());
  it->slot_ = slot;
  it->path_ = std::move(remote);
  it->session_ = std::move(session);
  it->handle_ = std::move(handle);
  it->cancel_ = cancel;
  it->started_ = std::chrono::steady_clock::now();
  return it;
}

// Covers a listing dropped before its end.
SftpDirIter::~SftpDirIter() { close_handle(); }

// After the first call the handle is empty, so finish() and the destructor can both come here.
// Code that knows the handle is dead resets it first, and then nothing is sent for it.
void SftpDirIter::close_handle() {
  if (handle_ && session_) session_->close_later(std::move(*handle_));
  handle_.reset();
}

void SftpDirIter::finish(std::optional<Error> error) {
  if (error) queue_.emplace_back(std::unexpect, std::move(*error));
  finished_ = true;
  close_handle();
}

std::optional<Result<fs::DirItem>> SftpDirIter::next() {
  for (;;) {
    // The queue comes before the finished check, or the last items and the closing error would be
    // lost. The loop is needed because a batch may queue nothing, as after a reconnect.
    if (!queue_.empty()) {
      Result<fs::DirItem> out = std::move(queue_.front());
      queue_.pop_front();
      return out;
    }
    if (finished_ || !handle_) return std::nullopt;
    read_batch();
  }
}

// A failure gives no target, and the link is listed without one. The root is joined separately to
// avoid "//name".
std::optional<std::string> SftpDirIter::read_link_target(std::string_view name) {
  const std::string child =
      path_ == "/" ? "/" + std::string(name) : path_ + "/" + std::string(name);
  auto target = session_->run<std::string>(sftp_req_readlink(session_->channel(), child), cancel_);
  if (!target) return std::nullopt;
  return std::move(*target);
}

void SftpDirIter::read_batch() {
  // Taken before the request, so the wait for the server counts towards the stall time.
  const auto batch_start = std::chrono::steady_clock::now();
  if (cancel_.cancelled()) return finish(cancelled_error());
  auto batch = session_->run<std::vector<NameEntry>>(
      sftp_req_readdir(session_->channel(), *handle_), cancel_);
  if (!batch) {
    const SftpError& e = batch.error();
    if (e.worth_retry() && reconnects_ < kSlotReconnects) {
      ++reconnects_;
      // A reopened folder is listed from its start. With 500 names met, the next 500 repeats count
      // as progress; otherwise they could trip the repeat limit.
      skip_credit_ = seen_.size();
      stall_batches_ = 0;
      handle_.reset();  // it died with the connection
      SlotSessionPtr session;
      auto reopened = open_dir_handle(slot_, path_, cancel_, session);
      if (!reopened) return finish(std::move(reopened.error()));
      session_ = std::move(session);
      handle_ = std::move(*reopened);
      return;
    }
    // End of file is the server's normal way to end a listing, so no error is queued.
    if (e.kind == SftpError::Kind::Status && e.code == kStatusEof) return finish(std::nullopt);
    // Only a plain status answer that leaves the session usable keeps the handle, which finish()
    // then closes.
    if (e.kind != SftpError::Kind::Status || e.drops_session()) handle_.reset();
    return finish(slot_error(*slot_, e));
  }
  bool progress = false;
  for (NameEntry& entry : *batch) {
    if (entry.filename == "." || entry.filename == "..") continue;
    if (seen_.contains(entry.filename)) {
      if (skip_credit_ > 0) {
        --skip_credit_;
        progress = true;
      }
      continue;
    }
    // Reached only by new names: a folder with exactly the maximum ends normally, and one more
    // name stops it. Items already queued are still delivered.
    if (seen_.size() >= slot_->listing_max_entries) {
      return finish(item_error(fmt::format("資料夾項目超過上限 {} 筆,已停止列出(清單不完整)",
                                           slot_->listing_max_entries),
                               io_kind::kInvalidData));
    }
    // Names refused below are recorded too, so they are reported once and count towards the limit.
    seen_.insert(entry.filename);
    progress = true;
    if (is_safe_windows_name(entry.filename)) {
      fs::ItemMeta meta = stat_record_from_attrs(entry.attrs, entry.filename);
      if (meta.is_symlink) meta.link_target = read_link_target(entry.filename);
      queue_.emplace_back(fs::DirItem{std::move(entry.filename), std::move(meta)});
    } else {
      queue_.emplace_back(std::unexpect,
                          item_error(fmt::format("略過伺服器上無法在 Windows 安全使用的名稱:{}",
                                                 quoted_name(entry.filename)),
                                     io_kind::kInvalidData));
    }
  }
  // Adds up the time of successive batches without progress; one batch with progress clears it.
  if (progress)
    stall_ = {};
  else
    stall_ += std::chrono::steady_clock::now() - batch_start;
  if (stall_ > slot_->listing_stall_timeout) {
    const auto listed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started_);
    return finish(item_error(
        fmt::format("伺服器超過 {} 秒沒有回傳新的項目,已停止列出(已列舉 {} 秒,清單不完整)",
                    slot_->listing_stall_timeout.count(), listed.count()),
        kTimedOutKind));
  }
  // The third batch in a row without progress ends the listing, however quickly the batches came.
  if (progress) {
    stall_batches_ = 0;
  } else if (++stall_batches_ >= kRepeatLimit) {
    return finish(item_error("伺服器重複回傳相同的資料夾內容,已停止列出(清單可能不完整)",
                             io_kind::kInvalidData));
  }
}

Result<fs::ItemMeta> sftp_stat_entry(const SftpSlotPtr& slot, std::string_view location_path,
                                     bool follow, const CancelToken& cancel) {
  const std::string remote = TW_TRY(sftp_remote_path(location_path));
  const FileAttrs attrs = TW_TRY(sftp_stat(slot, remote, follow, cancel));
  // The last part of the path serves as the name, which decides the hidden flag.
  fs::ItemMeta meta = stat_record_from_attrs(attrs, split_remote_path(remote).second);
  if (meta.is_symlink) {
    // What the link points to, as it holds it; a link that cannot be read still is one.
    auto target = slot_call<std::string>(slot, cancel, kSlotReconnects, [&](Channel ch) {
      return sftp_req_readlink(std::move(ch), remote);
    });
    if (target) meta.link_target = std::move(*target);
  }
  return meta;
}

}  // namespace tw::sftp
