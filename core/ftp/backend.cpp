/*
 * Adapts pooled FTP and FTPS control connections to the generic file backend interface, and signs
 * locations in. `make_ftp_resolver` ties the halves together: `FtpProtocol` makes the link of a
 * location and `FtpBackend` works over it. A backend operation splits its path into segments,
 * reaches the link's `FtpSession` through `on_session` and sends commands on a leased control
 * connection. Failures come back as `Error` values whose kind steers the next step, so "not found"
 * can mean that a name is free. Sign-in and the pool's later logins share one `FtpCredentials`
 * record per location, guarded by its own mutex.
 */
#include "core/ftp/backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/io_kind.h"
#include "base/record.h"
#include "core/cert_probe/cert_probe.h"
#include "core/ftp/listing.h"
#include "core/ftp/login.h"
#include "core/ftp/rename.h"
#include "core/ftp/transfer.h"
#include "core/remote_common/remote_path.h"

namespace tw::ftp {

using remote::remote_path_segments;

namespace {

// Counted in path segments from the server's root when listing: a path of 256 segments is listed,
// one of 257 is refused.
constexpr std::size_t kMaxDepth = 256;

// An unknown size becomes 0 with `size_known` false, so a size of 0 alone does not prove an empty
// file. Without a time `modified` keeps its default.
fs::ItemMeta meta_of(const FtpStat& s) {
  fs::ItemMeta m;
  m.is_dir = s.is_dir;
  m.is_symlink = s.is_symlink;
  m.size = s.size.value_or(0);
  m.size_known = s.size.has_value();
  if (s.modified) m.modified = fs::FileTime(*s.modified);
  m.hidden = s.hidden;
  m.link_target = s.link_target;
  return m;
}

// Goes through `FtpStat` so that listed and queried items are mapped by the same rules. The
// initializer is positional and must follow the field order of `FtpStat`; the 2 lands in `source`,
// which the mapping does not read.
fs::ItemMeta meta_of(const FtpListEntry& e) {
  return meta_of(FtpStat{e.is_dir, e.is_symlink, e.size, e.modified, e.hidden, 2, e.link_target});
}

// Walks a listing that is already complete in memory, so `next` does no network work. An item is
// an entry or an error, and an error comes out at its own place in the sequence.
class ListIterator final : public fs::DirIterator {
 public:
  explicit ListIterator(std::vector<FtpListItem> items) : items_(std::move(items)) {}
  std::optional<Result<fs::DirItem>> next() override {
    if (at_ >= items_.size()) return std::nullopt;
    // The index moves on before the item is looked at: after an error item the next call continues
    // with the following one. Items are moved out, so the walk is single-pass.
    FtpListItem& item = items_[at_++];
    if (auto* e = std::get_if<FtpListEntry>(&item)) {
      fs::DirItem out{e->name, meta_of(*e)};
      return Result<fs::DirItem>(std::move(out));
    }
    return Result<fs::DirItem>(std::unexpect, std::move(std::get<Error>(item)));
  }

 private:
  std::vector<FtpListItem> items_;
  std::size_t at_ = 0;
};

class Reader final : public fs::ByteReader {
 public:
  explicit Reader(std::unique_ptr<FtpReader> reader) : reader_(std::move(reader)) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    // A token raised before the read ends the whole transfer, not just this call, and leaves `buf`
    // untouched.
    if (cancel.cancelled()) {
      reader_->abort(cancelled_error());
      return fail(cancelled_error());
    }
    // The token is attached for this one read, so that a cancel can end it while it blocks, then
    // replaced by an empty one. Each call may bring a different token.
    reader_->set_cancel(cancel);
    auto n = reader_->read(buf.data(), buf.size());
    reader_->set_cancel(CancelToken());
    // An interrupted read may fail with some network error; with the token raised it is reported
    // as a cancel. A read that succeeded keeps its bytes even if the cancel came meanwhile.
    if (!n && cancel.cancelled()) return fail(cancelled_error());
    return n;
  }

 private:
  std::unique_ptr<FtpReader> reader_;
};

// A null `writer_` means the upload was finished; from then on each method answers with the
// stream-closed error.
class Writer final : public fs::BackendWriter {
 public:
  Writer(std::unique_ptr<FtpWriter> writer, std::function<Result<bool>()> target_exists)
      : writer_(std::move(writer)), target_exists_(std::move(target_exists)) {}
  Result<void> write(std::string_view data) override {
    if (!writer_) return fail(fs::stream_closed_error());
    TW_TRY(writer_->write(data));
    return {};
  }
  // Pushes no data; success says only that the stream is still open.
  Result<void> flush() override {
    if (!writer_) return fail(fs::stream_closed_error());
    return {};
  }
  Result<void> set_modified(fs::FileTime ft) override {
    if (!writer_) return fail(fs::stream_closed_error());
    writer_->set_modified(FileTime(ft));
    return {};
  }
  Result<void> finish(const fs::CommitOptions& options) override {
    if (!writer_) return fail(fs::stream_closed_error());
    // Taking the writer out first makes `finish` one-shot: whatever the outcome, a second call
    // finds the stream closed.
    auto writer = std::move(writer_);
    if (options.mode == fs::CommitMode::ReplaceIfVersion) {
      writer->abort();
      return fail(Error("FTP 不支援有條件的取代", std::string(io_kind::kUnsupported)));
    }
    // The target is checked now, after the data was written, so one that appeared during the
    // upload is noticed. Not being able to tell counts as a refusal too: the upload is aborted and
    // the check's error returned.
    if (options.mode == fs::CommitMode::NoReplace) {
      auto exists = target_exists_();
      if (!exists || *exists) {
        writer->abort();
        if (!exists) return fail(exists.error());
        return fail(Error(std::string(fs::kExistsText), std::string(io_kind::kAlreadyExists)));
      }
    }
    return writer->commit();
  }

 private:
  std::unique_ptr<FtpWriter> writer_;
  std::function<Result<bool>()> target_exists_;
};

// Must be owned by a `shared_ptr`, as `make_ftp_backend` does, because `create_write` calls
// `shared_from_this`.
class FtpBackend final : public fs::FileBackend, public std::enable_shared_from_this<FtpBackend> {
 public:
  FtpBackend(fs::ConnectionPtr connection, FtpProtocolOptions options)
      : connection_(std::move(connection)), options_(std::move(options)) {}

  std::uint64_t location_id() const override { return connection_->id(); }

  fs::BackendCaps capabilities() const override {
    fs::BackendCaps caps;
    caps.time_granularity = std::chrono::seconds(1);
    caps.can_rename = true;
    // 256 levels of folders are listed (0 to 255); one at level 256 is refused.
    caps.delete_depth = fs::BackendCaps::DeleteDepth{
        255,
        Error(fmt::format("資料夾層數超過 {} 層,已停止", kMaxDepth), std::string(io_kind::kOther))};
    return caps;
  }

  // Runs `op` (FtpSession& -> Result) on the connection's session; a session found dead is
  // replaced by a fresh sign-in and `op` runs once more.
  template <class Op>
  auto on_session(const CancelToken& cancel, Op op) {
    // The cast holds only while the connection's links come from `FtpProtocol`, which makes
    // `FtpLink` objects. Since `op` may run twice, it has to start from scratch each time and not
    // consume what it captured.
    return connection_->run(
        cancel, [&](fs::RemoteLink& link) { return op(*static_cast<FtpLink&>(link).session()); });
  }

  // Fetches the whole listing before returning, so a failure of the listing as a whole shows here,
  // while errors of single items come out of the iterator.
  Result<fs::DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    auto segments = TW_TRY(remote_path_segments(path));
    if (segments.size() > kMaxDepth)
      return fail(Error(fmt::format("資料夾層數超過 {} 層,已停止", kMaxDepth),
                        std::string(io_kind::kOther)));
    auto items = on_session(cancel, [&](FtpSession& s) {
      return s.with_retry([&](FtpLease& lease) {
        return ftp_list_with_cancel(lease.connection(), segments, options_.limits, cancel);
      });
    });
    if (!items) {
      if (cancel.cancelled()) return fail(cancelled_error());
      // Servers word a missing folder differently (501 to MLSD): its status tells.
      if (items.error().kind == io_kind::kOther) {
        // Costs an extra query, made only for an unspecific failure. Only a clear "not found"
        // replaces the listing's error; any other answer leaves the original one to be reported.
        auto status = stat_of(path, true, cancel);
        if (!status && status.error().kind == io_kind::kNotFound) return fail(status.error());
      }
      return fail(items.error());
    }
    return fs::DirIteratorPtr(std::make_unique<ListIterator>(std::move(*items)));
  }

  // Shared by the operations that need a status. It returns the raw `FtpStat` because
  // `version_stamp` needs `source` and the unset optionals, which `ItemMeta` does not carry in
  // that form.
  Result<FtpStat> stat_of(std::string_view path, bool follow, const CancelToken& cancel) {
    auto segments = TW_TRY(remote_path_segments(path));
    return on_session(cancel, [&](FtpSession& s) {
      return s.with_retry(
          [&](FtpLease& lease) { return ftp_stat(lease.connection(), segments, follow); });
    });
  }

  Result<fs::ItemMeta> stat(std::string_view path, bool follow_links,
                            const CancelToken& cancel) override {
    return meta_of(TW_TRY(stat_of(path, follow_links, cancel)));
  }

  Result<fs::ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) override {
    FtpStat s = TW_TRY(stat_of(path, true, cancel));
    // A file needs both values to get a stamp: one with a size of 10 but no time is refused.
    // Folders pass without either.
    if (!s.is_dir && (s.source == 2 || !s.size || !s.modified))
      return fail(
          Error("FTP 伺服器沒有提供檔案大小與修改時間(SIZE / MDTM / "
                "MLST),無法安全偵測別人是否同時改了這個檔案,所以不能編輯(可先複製到本機)",
                std::string(io_kind::kUnsupported)));
    return fs::ItemStamp{meta_of(s), std::nullopt, std::nullopt};
  }

  Result<fs::OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                                   const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    auto segments = TW_TRY(remote_path_segments(path));
    auto reader = TW_TRY(on_session(cancel, [&](FtpSession& s) {
      // The reader gets shared ownership of the session because the download goes on after this
      // call has returned.
      return FtpReader::open(s.shared_from_this(), segments, offset);
    }));
    // Read before `reader` is moved into the wrapper on the next line; afterwards the pointer is
    // null.
    fs::ItemMeta meta = meta_of(reader->status());
    return fs::OpenedFile{std::make_unique<Reader>(std::move(reader)), meta};
  }

  Result<fs::BackendWriterPtr> create_write(std::string_view path, bool resume,
                                            const CancelToken& cancel) override {
    // Refused before any traffic, so a caller asking to resume never truncates or replaces
    // anything here.
    if (resume) return fail(Error("FTP 不支援續傳上傳", std::string(io_kind::kUnsupported)));
    auto segments = TW_TRY(remote_path_segments(path));
    auto writer = TW_TRY(on_session(cancel, [&](FtpSession& s) {
      return FtpWriter::create(s.shared_from_this(), segments, false);
    }));
    // The writer may be finished long after the caller's `path` view has gone, so the closure owns
    // a copy, and `self` keeps the backend alive as long.
    std::string target(path);
    auto self = shared_from_this();
    auto exists = [self, target]() -> Result<bool> {
      // Asks about the name itself, not what a link there points to. The token is a fresh one, so
      // cancelling the token given to `create_write` does not reach this later check.
      auto s = self->stat_of(target, false, CancelToken());
      if (s) return true;
      if (s.error().kind == io_kind::kNotFound) return false;
      return fail(s.error());
    };
    return fs::BackendWriterPtr(std::make_unique<Writer>(std::move(writer), exists));
  }

  // Creates missing parents as well and succeeds when the folder already exists. The root has no
  // segments, so the loop does not run and the call succeeds.
  Result<void> create_dir(std::string_view path, const CancelToken& cancel) override {
    auto segments = TW_TRY(remote_path_segments(path));
    return on_session(cancel, [&](FtpSession& s) -> Result<void> {
      FtpLease lease = TW_TRY(s.acquire());
      FtpConnection& c = lease.connection();
      // For /a/b/c the prefixes are a, then a/b, then a/b/c; each must be a folder before the next
      // is tried. Folders made before a failure stay.
      for (std::size_t n = 1; n <= segments.size(); ++n) {
        std::vector<std::string> prefix(segments.begin(), segments.begin() + n);
        auto status = ftp_stat(c, prefix, true);
        if (status && status->is_dir) continue;
        if (status)
          return fail(Error("已有同名檔案,無法建立資料夾", std::string(io_kind::kAlreadyExists)));
        if (status.error().kind != io_kind::kNotFound) return fail(status.error());
        // The encoding belongs to the leased connection, so the path can be turned into bytes only
        // once a lease is held.
        std::string bytes = TW_TRY(ftp_path_bytes(c.name_encoding, prefix));
        FtpReply mkd = TW_TRY(ftp_command(c, "MKD", bytes));
        if (mkd.code >= 200 && mkd.code <= 299) continue;
        // The folder may have been made by someone else between the status query and MKD. If it is
        // there now the refusal does not matter; otherwise the reply to MKD is reported, not the
        // second query's error.
        auto again = ftp_stat(c, prefix, true);
        if (!again || !again->is_dir) return fail(ftp_reply_error("MKD", mkd));
      }
      return {};
    });
  }

  Result<void> remove_file(std::string_view path, const CancelToken& cancel) override {
    auto segments = TW_TRY(remote_path_segments(path));
    return on_session(cancel, [&](FtpSession& s) -> Result<void> {
      FtpLease lease = TW_TRY(s.acquire());
      FtpConnection& c = lease.connection();
      // Links are followed here, unlike in `remove_tree`. A failed query ends the call before DELE
      // is sent.
      FtpStat status = TW_TRY(ftp_stat(c, segments, true));
      if (status.is_dir) return fail(Error("這是資料夾,不是檔案", std::string(io_kind::kOther)));
      return dele(c, segments);
    });
  }

  // Works on the connection its caller has leased and does not check the item's type. Replies from
  // 200 to 299 count as success: 250 passes, 550 becomes an error.
  static Result<void> dele(FtpConnection& c, const std::vector<std::string>& segments) {
    std::string bytes = TW_TRY(ftp_path_bytes(c.name_encoding, segments));
    FtpReply r = TW_TRY(ftp_command(c, "DELE", bytes));
    if (r.code < 200 || r.code > 299) return fail(ftp_reply_error("DELE", r));
    return {};
  }

  // One item: a file or a link (never followed) with DELE, a folder with RMD, which the server
  // refuses while the folder holds anything.
  Result<void> remove_tree(std::string_view path, const CancelToken& cancel) override {
    auto segments = TW_TRY(remote_path_segments(path));
    if (segments.empty())
      return fail(Error("不能刪除伺服器根目錄", std::string(io_kind::kPermissionDenied)));
    return on_session(cancel, [&](FtpSession& s) -> Result<void> {
      // Asks by listing instead of `ftp_stat`, since the choice of command below depends on
      // whether the item itself is a link.
      FtpStat top = TW_TRY(s.with_retry(
          [&](FtpLease& lease) { return ftp_stat_by_listing(lease.connection(), segments); }));
      FtpLease lease = TW_TRY(s.acquire());
      FtpConnection& c = lease.connection();
      // The link test matters even when `is_dir` is set: a link to a folder must go with DELE,
      // leaving the folder it points to alone.
      if (!top.is_dir || top.is_symlink) return dele(c, segments);
      std::string bytes = TW_TRY(ftp_path_bytes(c.name_encoding, segments));
      FtpReply r = TW_TRY(ftp_command(c, "RMD", bytes));
      if (r.code < 200 || r.code > 299) return fail(ftp_reply_error("RMD", r));
      return {};
    });
  }

  Result<void> rename(std::string_view from, std::string_view to, fs::RenameMode mode,
                      const CancelToken& cancel) override {
    auto source = TW_TRY(remote_path_segments(from));
    auto target = TW_TRY(remote_path_segments(to));
    if (source.empty() || target.empty())
      return fail(Error("不能移動伺服器根目錄", std::string(io_kind::kInvalidInput)));
    auto renamed = on_session(cancel, [&](FtpSession& s) -> Result<void> {
      FtpLease lease = TW_TRY(s.acquire());
      FtpConnection& c = lease.connection();
      // The source is queried first, so a missing source is reported as such and nothing is sent
      // that could touch the target.
      FtpStat src = TW_TRY(ftp_stat(c, source, true));
      auto dst = ftp_stat(c, target, true);
      if (dst) {
        // With an existing target, only Replace of a non-folder by a non-folder goes on. NoReplace
        // stops at any target, and a folder is neither overwritten nor put over a file.
        if (mode == fs::RenameMode::NoReplace)
          return fail(Error(std::string(fs::kExistsText), std::string(io_kind::kAlreadyExists)));
        if (dst->is_dir)
          return fail(Error("目的地已有同名資料夾", std::string(io_kind::kAlreadyExists)));
        if (src.is_dir)
          return fail(Error("目的地已有同名檔案", std::string(io_kind::kAlreadyExists)));
      } else if (dst.error().kind != io_kind::kNotFound) {
        // Only "not found" proves the name free; with any other error the target might exist, so
        // the rename is not tried.
        return fail(dst.error());
      }
      return ftp_replace_by_rename(c, source, target);
    });
    // An uncertain commit means the server may have renamed without the answer arriving. Every
    // other outcome is final and passed on unchanged.
    if (renamed || renamed.error().kind != kUncertainCommitKind) return renamed;
    // Looks at both names again to word the message. Source gone and target present suggests that
    // the move happened, yet both branches return an error of the same kind, because the target's
    // content is not confirmed.
    auto src_now = stat_of(from, false, cancel);
    auto dst_now = stat_of(to, false, cancel);
    if (!src_now && src_now.error().kind == io_kind::kNotFound && dst_now)
      return fail(Error(fmt::format("FTP 移動未收到回覆。來源 {} 已不在，請核對目的地 {} 的內容。",
                                    ftp_path_text(source), ftp_path_text(target)),
                        renamed.error().kind));
    return fail(
        Error(fmt::format("FTP 移動結果未確認，請重新整理並檢查來源 {} 與目的地 {}：{}",
                          ftp_path_text(source), ftp_path_text(target), renamed.error().message),
              renamed.error().kind));
  }

  Result<void> set_modified(std::string_view path, fs::FileTime ft,
                            const CancelToken& cancel) override {
    auto segments = TW_TRY(remote_path_segments(path));
    // Converted before a connection is leased, so a time that cannot be expressed costs no
    // traffic.
    auto stamp = ftp_format_time(FileTime(ft));
    if (!stamp)
      return fail(Error("時間超出 FTP 可表示的範圍", std::string(io_kind::kInvalidInput)));
    return on_session(cancel, [&](FtpSession& s) -> Result<void> {
      FtpLease lease = TW_TRY(s.acquire());
      FtpConnection& c = lease.connection();
      // Features are recorded per connection, which is why this test has to wait for the lease.
      if (!c.features.mfmt)
        return fail(
            Error("FTP 伺服器不支援設定修改時間(MFMT)", std::string(io_kind::kUnsupported)));
      std::string bytes = TW_TRY(ftp_path_bytes(c.name_encoding, segments));
      FtpReply r = TW_TRY(ftp_command(c, "MFMT", *stamp + " " + bytes));
      if (r.code < 200 || r.code > 299) return fail(ftp_reply_error("MFMT", r));
      return {};
    });
  }

 private:
  fs::ConnectionPtr connection_;
  // Only `limits` is read by this class; the timeouts, ports and callbacks serve the sign-in.
  FtpProtocolOptions options_;
};

}  // namespace

// The password of a location as the user gave it at the first sign-in: the pool's later logins
// (made inside backend operations, where nobody can be asked) use it again.
struct FtpCredentials {
  // Guards `secret` and `asking`. It stays locked while the question is open, so logins running at
  // the same time wait for the one answer instead of each asking. `key` is set before the record
  // is shared and not changed after.
  std::mutex mutex;
  // Empty until a login obtains a password, and emptied again when the server refuses it at
  // sign-in.
  std::optional<SecretText> secret;
  // Borrowed from the caller of `connect_with`, so it must be null again before that function
  // returns.
  fs::OpContext* asking = nullptr;  // set while a sign-in that may ask runs
  vpath::RemoteKey key;
};

// Hands out one record per location, the same one on each reconnect until `forget`; this is how a
// password outlives a lost connection.
std::shared_ptr<FtpCredentials> FtpProtocol::credentials_for(const vpath::RemoteKey& key) {
  std::lock_guard lock(mutex_);
  for (auto& [k, c] : credentials_)
    if (k == key) return c;
  auto made = std::make_shared<FtpCredentials>();
  made->key = key;
  credentials_.emplace_back(key, made);
  return made;
}

// Drops only the list's reference. A session made earlier still holds the record through its login
// callback and goes on using it; the next connect gets a new, empty one.
void FtpProtocol::forget(const vpath::RemoteKey& key) {
  std::lock_guard lock(mutex_);
  std::erase_if(credentials_, [&](const auto& entry) { return entry.first == key; });
}

namespace {

// How long looking at a refused certificate may take.
constexpr std::chrono::seconds kCertProbeLimit{10};

}  // namespace

bool is_abort_or_timeout(const Error& e) {
  return e.kind == io_kind::kConnectionAborted || e.kind == kTimedOut;
}

// Sends a NOOP on a leased connection. Silence is reported as an aborted connection, a kind
// `is_abort_or_timeout` recognizes.
Result<void> FtpLink::probe(const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  return session_->with_retry([](FtpLease& lease) -> Result<void> {
    if (ftp_noop_ok(lease.connection())) return {};
    return fail(Error("FTP 伺服器沒有回應", std::string(io_kind::kConnectionAborted)));
  });
}

// Makes at most two attempts: one with the known pin or the standard check, and one with the
// certificate the user accepted.
Result<std::unique_ptr<fs::RemoteLink>> FtpProtocol::connect(const vpath::RemoteKey& key,
                                                             fs::OpContext& ctx) {
  if (key.kind != vpath::RemoteKind::Ftp && key.kind != vpath::RemoteKind::Ftps)
    return fail(Error("不是 FTP 連線", std::string(io_kind::kInvalidInput)));
  if (ctx.cancel.cancelled()) return fail(cancelled_error());
  const std::optional<std::string> pin =
      key.kind == vpath::RemoteKind::Ftps ? pins_.pin_for(key) : std::nullopt;
  auto session = connect_with(key, ctx, pin);
  // The question needs an untrusted certificate, no pin and someone to ask. A pinned location
  // whose certificate changed therefore fails here and is not offered the new one.
  if (session || pin || !ctx.asker || !is_untrusted_certificate_error(session.error()))
    return session;
  // A certificate that is neither trusted nor pinned: the user may look at it and pin it. The
  // probe's certificate is the one pinned, so a server that shows another one next is refused.
  const Error refused = session.error();
  // The third argument is true when TLS starts by command on a plain connection. With the default
  // list, port 990 gives false and port 21 gives true.
  auto probe =
      cert_probe::probe_server_cert(key.host, key.port, !implicit_tls(key.port), kCertProbeLimit);
  // The first refusal is what the user needs to know, so a failed probe does not replace it.
  if (!probe) return fail(refused);
  const CertDecision decision = ask_cert_pin(ctx, key, *probe);
  // Work cancelled while it waited is cancelled, not refused.
  if (ctx.cancel.cancelled()) return fail(cancelled_error());
  if (decision == CertDecision::Reject) return fail(refused);
  // Trusting once stores nothing: the pin is only passed to the attempt below, and a later
  // `connect` asks again.
  if (decision == CertDecision::Always) pins_.trust_always(key, probe->sha256);
  return connect_with(key, ctx, probe->sha256);
}

bool FtpProtocol::implicit_tls(std::uint16_t port) const {
  const auto& ports = options_.implicit_tls_ports;
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Builds the target, opens a session on it and logs in once, so that a wrong password or
// certificate shows now and not in the first file operation.
Result<std::unique_ptr<fs::RemoteLink>> FtpProtocol::connect_with(
    const vpath::RemoteKey& key, fs::OpContext& ctx, const std::optional<std::string>& pin) {
  auto target = std::make_unique<FtpTarget>();
  target->host = key.host;
  target->port = key.port;
  target->user = key.user;
  target->options.connect_timeout = options_.connect_timeout;
  target->options.io_timeout = options_.io_timeout;
  if (key.kind == vpath::RemoteKind::Ftps) {
    target->tls_mode = implicit_tls(key.port) ? FtpTlsMode::Implicit : FtpTlsMode::Explicit;
    if (pin) {
      target->tls = TW_TRY(tlspin::pinned_tls_config(*pin));
    } else {
      target->tls = TW_TRY(tlspin::standard_tls_config());
    }
  }
  auto allow = options_.allow_plain;
  // The callbacks and the key are captured by value because the target lives on in the session.
  // Without an `allow_plain` callback the answer is no.
  target->options.allow_plain = [allow, key] { return allow && allow(key); };
  auto encoding = options_.name_encoding;
  target->options.name_encoding = [encoding, key]() -> std::optional<std::string> {
    return encoding ? encoding(key) : std::nullopt;
  };
  auto credentials = credentials_for(key);
  // Runs for the first login and for those the pool makes later. The password is sought in a fixed
  // order: the remembered one, then `known_password`, then the user.
  target->options.login_methods = [credentials, known = options_.known_password](
                                      std::string_view, std::string_view,
                                      std::uint16_t) -> Result<std::vector<FtpCredential>> {
    std::lock_guard lock(credentials->mutex);
    if (!credentials->secret && known) {
      if (auto given = known(credentials->key))
        credentials->secret = SecretText(std::string(given->reveal()));
    }
    if (!credentials->secret) {
      // A later login has no context to ask through, so without a remembered or known password it
      // ends as cancelled.
      if (!credentials->asking) return fail(cancelled_error());
      std::string answer = TW_TRY(fs::ask_password(credentials->key, *credentials->asking));
      credentials->secret = SecretText(std::move(answer));
    }
    return std::vector<FtpCredential>{{FtpCredential::Kind::Password, *credentials->secret}};
  };
  auto session = FtpSession::make(std::move(target), options_.pool);
  {
    // Must be set before `acquire` below, because the login that may ask runs inside it.
    std::lock_guard lock(credentials->mutex);
    // Without a delegate nobody can be asked: the remembered password serves.
    credentials->asking = ctx.asker ? &ctx : nullptr;
  }
  auto first = [&]() -> Result<void> {
    // The preflight comes before the login, so a location where plain text is not allowed is
    // refused before any password is asked for or sent.
    TW_TRY(ftp_login_preflight(session->target()));
    FtpLease lease = TW_TRY(session->acquire());
    return {};
  }();
  {
    std::lock_guard lock(credentials->mutex);
    // Cleared after success and failure alike, since `ctx` may be gone once this call returns.
    credentials->asking = nullptr;
    // A refused password is not kept for the pool's later logins.
    if (!first && first.error().kind == io_kind::kPermissionDenied && credentials->secret) {
      // Only a permission refusal discards the password; after a timeout it is kept and the next
      // attempt does not ask again.
      credentials->secret->wipe();
      credentials->secret.reset();
    }
  }
  if (!first) return fail(first.error());
  return std::unique_ptr<fs::RemoteLink>(std::make_unique<FtpLink>(session));
}

Result<fs::FileBackendPtr> make_ftp_backend(const fs::ConnectionPtr& connection,
                                            const FtpProtocolOptions& options) {
  return fs::FileBackendPtr(std::make_shared<FtpBackend>(connection, options));
}

// One protocol object serves all locations of the resolver, so remembered passwords and pins last
// as long as the resolver holds it. The options are copied into both the protocol and the backend
// factory.
fs::BackendResolverPtr make_ftp_resolver(FtpProtocolOptions options) {
  auto protocol = std::make_shared<FtpProtocol>(options);
  return std::make_shared<fs::PooledResolver>(protocol,
                                              [options](const fs::ConnectionPtr& connection) {
                                                return make_ftp_backend(connection, options);
                                              });
}

}  // namespace tw::ftp
