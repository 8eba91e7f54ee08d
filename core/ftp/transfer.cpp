/*
 * Moves whole files over FTP data connections. A reader holds a session's leased connection from
 * RETR until the completion reply, and checks the byte count before it reports the end. A writer
 * sends to a temporary name while a helper thread hashes the same bytes; `commit` ends the data,
 * checks the size and renames the file over the target. When the outcome of the rename is unclear,
 * the target is read back and compared with the count and hash of what was sent. Cut transfers go
 * through `abort`, which decides whether the control connection can still be used.
 */
#include "core/ftp/transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/io_kind.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "core/ftp/rename.h"
#include "platform/this_process.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;

std::atomic<std::uint64_t> upload_counter{0};
constexpr std::size_t kWritePiece = 1048576;

// Reads a decimal size from a reply's text, with an optional leading plus: "+42" gives 42, while
// an empty text or "42 bytes" gives nothing. The test before each step keeps `v * 10 + digit`
// within 64 bits: after 1844674407370955161 a 5 still fits and a 6 is refused.
std::optional<std::uint64_t> size_in(const FtpReply& reply) {
  std::string text = ftp_reply_text(reply);
  std::string_view digits = trim_white_space(text);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || v > (UINT64_MAX - unsigned(c - '0')) / 10) return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  return v;
}

// Every failure marks the connection broken; any kind but a time-out marks it lost as well.
void mark_failed(FtpConnection& c, const Error& e) {
  c.broken = true;
  if (e.kind != kTimedOut) c.lost = true;
}

}  // namespace

// --- downloads ---------------------------------------------------------------------------

Result<std::unique_ptr<FtpReader>> FtpReader::open(const std::shared_ptr<FtpSession>& session,
                                                   const std::vector<std::string>& segments,
                                                   std::uint64_t offset) {
  return session->with_retry([&](FtpLease& lease) -> Result<std::unique_ptr<FtpReader>> {
    FtpConnection& c = lease.connection();
    FtpStat status = TW_TRY(ftp_stat(c, segments, true));
    if (status.is_dir) return fail(Error("這是資料夾,不是檔案", std::string(io_kind::kOther)));
    // An offset equal to the size is allowed and leads to an empty remainder: for 100 bytes, 100
    // passes and 101 is refused. With an unknown size, the check is skipped.
    if (offset != 0 && status.size && *status.size < offset)
      return fail(Error("續傳位置超過檔案大小", std::string(io_kind::kInvalidInput)));
    std::string path = TW_TRY(ftp_path_bytes(c.name_encoding, segments));
    std::optional<FtpRestart> restart;
    if (offset != 0)
      restart =
          FtpRestart{offset, [](const FtpReply& r) -> Result<void> {
                       if (r.code == 350) return {};
                       return fail(Error(fmt::format("FTP 伺服器不支援從中途續傳(REST 回應 "
                                                     "{}),已停止;不會把整個檔案當成續傳後的內容",
                                                     r.code),
                                         std::string(io_kind::kUnsupported)));
                     }};
    FtpDataConnection data = TW_TRY(ftp_open_data(c, "RETR", path, restart));
    std::unique_ptr<FtpReader> reader(new FtpReader());
    reader->session_ = session;
    // The lease moves into the reader only once the data connection is open; until then a failure
    // leaves it with the retry wrapper.
    reader->lease_ = std::move(lease);
    reader->data_ = std::move(data);
    reader->status_ = status;
    // Counts from the start of the file, not from the resume point, so that `read` can compare it
    // with the full size.
    reader->position_ = offset;
    return reader;
  });
}

FtpReader::~FtpReader() {
  if (!finished_) abort(Error("abandoned", std::string(io_kind::kOther)));
}

// The token goes to both streams, because the last `read` also waits for the completion reply on
// the control connection.
void FtpReader::set_cancel(const CancelToken& cancel) {
  if (data_) data_->stream.set_cancel(cancel);
  if (lease_) lease_->connection().stream.set_cancel(cancel);
}

// Ends the transfer without waiting for its completion reply, hence the broken mark set before the
// lease is released. Calling it again is harmless, as both members are then empty.
void FtpReader::abort(const Error& cause) {
  if (data_) {
    data_->stream.close();
    data_.reset();
  }
  if (lease_) {
    mark_failed(lease_->connection(), cause);
    lease_->release();
    lease_.reset();
  }
  finished_ = true;
}

// Answers 0 for the end only after the completion reply was good. A `size` of 0 also answers 0
// without reading, and so does any call after a failure, so a caller must stop at the first error.
Result<std::size_t> FtpReader::read(char* buffer, std::size_t size) {
  if (size == 0 || finished_) return std::size_t{0};
  FtpConnection& c = lease_->connection();
  auto n = ftp_data_read(*data_, buffer, size, c.io_timeout);
  if (!n) {
    abort(n.error());
    return fail(n.error());
  }
  const auto& known = status_.size;
  if (*n > 0) {
    position_ += *n;
    if (known && position_ > *known) {
      Error e("FTP 伺服器送出的資料比檔案大小多", std::string(io_kind::kInvalidData));
      abort(e);
      return fail(e);
    }
    return n;
  }
  // An early end is caught by count: 700 of 1000 bytes is an error even if the channel closed
  // properly.
  if (known && position_ < *known) {
    Error e(fmt::format("檔案在讀取途中提前結束(收到 {} / {} 位元組)", position_, *known),
            std::string(kUnexpectedEnd));
    abort(e);
    return fail(e);
  }
  // Without a size there is no count to compare, so only a proper end of the channel can show that
  // the file is whole. With a known size, the matching count is enough.
  if (!known && !data_->clean_end) {
    Error e("FTP 資料通道沒有正常結束(缺少 TLS close_notify),無法確認檔案完整",
            std::string(io_kind::kInvalidData));
    abort(e);
    return fail(e);
  }
  // Taken out before `data_` is reset, since `ftp_finish_transfer` needs it. The lease is kept
  // until that call returns because `c` refers into it.
  auto completion = std::move(data_->completion);
  data_->stream.close();
  data_.reset();
  finished_ = true;
  auto done = ftp_finish_transfer(c, std::move(completion));
  lease_->release();
  lease_.reset();
  if (!done) return fail(done.error());
  return std::size_t{0};
}

// --- uploads -----------------------------------------------------------------------------

namespace {

// How long either side of the hasher looks for the other before it sleeps. During an upload
// the next piece, and the end of a piece's hash, are usually less than this away; a thread that
// slept is woken late (often only once the waker's core is free), which would keep the hash
// from running beside the send.
constexpr std::chrono::microseconds kHasherSpin{1000};

}  // namespace

// Hashes one piece at a time on its own thread. `start` hands over a view, not a copy, so the
// bytes must stay valid and unchanged until `finish` returns, and each `start` needs its `finish`
// before the next. `busy_` marks whose turn it is: `start` sets it, and the thread clears it when
// the hash is done.
UploadHasher::UploadHasher() {
  try {
    thread_ = std::thread([this] { run(); });
    platform::set_thread_name(thread_, "tw-ftp-hash");
  } catch (const std::exception&) {
    // No thread: `finish` hashes on the caller's.
  }
}

UploadHasher::~UploadHasher() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void UploadHasher::start(std::string_view bytes) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    pending_ = bytes;
    // Empty input leaves `busy_` false, so the thread is not woken and `finish` returns without
    // waiting.
    wake = !bytes.empty() && thread_.joinable();
    busy_.store(wake, std::memory_order_release);
  }
  // Told outside the lock, so the woken thread does not at once wait for it.
  if (wake) cv_.notify_all();
}

void UploadHasher::finish() {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) {
    hasher_.update(pending_);
    // Cleared so that a second `finish`, such as the one inside `digest`, does not hash the same
    // bytes twice.
    pending_ = {};
    return;
  }
  spin_then_wait(
      lock, cv_, [&] { return !busy_.load(std::memory_order_acquire); }, kHasherSpin);
}

Blake3::Digest UploadHasher::digest() {
  finish();
  return hasher_.finalize();
}

void UploadHasher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    spin_then_wait(
        lock, cv_, [&] { return closing_.load() || busy_.load(std::memory_order_acquire); },
        kHasherSpin);
    // Tests `busy_` rather than `closing_`, so a piece already handed over is still hashed before
    // the thread ends.
    if (!busy_.load(std::memory_order_relaxed)) return;
    const std::string_view bytes = pending_;
    // The hash runs unlocked; `busy_` keeps `finish` waiting, so `hasher_` is not used from two
    // threads at once.
    lock.unlock();
    hasher_.update(bytes);
    lock.lock();
    pending_ = {};
    busy_.store(false, std::memory_order_release);
    // Told outside the lock, so the waiting caller does not at once wait for it.
    lock.unlock();
    cv_.notify_all();
    lock.lock();
  }
}

// Builds a hidden name from the target's, the process id and a counter: "a.txt" in process 1234
// gives ".a.txt.1234-0.twpart" for the first upload. A name over 180 bytes is replaced by 16 hex
// digits of its hash, which bounds the length of the result.
std::string ftp_upload_temp_name(std::string_view name) {
  std::string nonce = fmt::format("{}-{}", platform::process_id(), upload_counter++);
  if (name.size() > 180) return ".tw-" + blake3_hex(name).substr(0, 16) + "." + nonce + ".twpart";
  return "." + std::string(name) + "." + nonce + ".twpart";
}

Result<std::unique_ptr<FtpWriter>> FtpWriter::create(const std::shared_ptr<FtpSession>& session,
                                                     const std::vector<std::string>& segments,
                                                     bool resume) {
  if (resume) return fail(Error("FTP 不支援續傳上傳", std::string(io_kind::kUnsupported)));
  if (segments.empty()) return fail(Error("不能寫入根目錄", std::string(io_kind::kInvalidInput)));
  std::unique_ptr<FtpWriter> w(new FtpWriter());
  w->session_ = session;
  w->target_ = segments;
  w->temp_ = segments;
  w->temp_.back() = ftp_upload_temp_name(segments.back());
  w->hasher_ = std::make_unique<UploadHasher>();
  FtpLease lease = TW_TRY(session->acquire());
  FtpConnection& c = lease.connection();
  std::vector<std::string> parent(segments.begin(), segments.end() - 1);
  FtpStat up = TW_TRY(ftp_stat(c, parent, true));
  if (!up.is_dir) return fail(Error("上層不是資料夾", std::string(io_kind::kOther)));
  std::string temp = TW_TRY(ftp_path_bytes(c.name_encoding, w->temp_));
  // The result is dropped on purpose: a target name that cannot be encoded fails here, before STOR
  // creates anything.
  TW_TRY(ftp_path_bytes(c.name_encoding, segments));
  w->data_ = TW_TRY(ftp_open_data(c, "STOR", temp));
  w->lease_ = std::move(lease);
  return w;
}

FtpWriter::~FtpWriter() {
  if (!closed_) abort();
}

Result<std::size_t> FtpWriter::write(std::string_view bytes) {
  if (closed_ || !data_) return fail(Error("stream closed", std::string(io_kind::kOther)));
  FtpConnection& c = lease_->connection();
  // Hashed on the hasher's thread while the bytes travel; the caller's buffer is free again
  // only once both are done with it.
  hasher_->start(bytes);
  for (std::string_view rest = bytes; !rest.empty();) {
    std::string_view piece = rest.substr(0, kWritePiece);
    // The deadline is renewed for each piece, so the time limit covers at most 1 MiB rather than
    // the whole call. A call with 2.5 MiB gets three.
    data_->stream.set_deadline(Clock::now() + c.io_timeout);
    if (auto sent = data_->stream.write_all(piece); !sent) {
      // The hasher may still be reading the caller's buffer, which must not be handed back before
      // it is done.
      hasher_->finish();
      mark_failed(c, sent.error());
      return fail(sent.error());
    }
    rest.remove_prefix(piece.size());
  }
  hasher_->finish();
  written_ += bytes.size();
  return bytes.size();
}

Result<void> FtpWriter::commit() {
  // Set first, so the destructor no longer cleans up; from here the error paths that go through
  // `failed` call `abort` themselves.
  closed_ = true;
  FtpConnection& c = lease_->connection();
  auto failed = [&](Error e) -> Result<void> {
    abort();
    return fail(std::move(e));
  };
  // The end of the file: the TLS closing message, then the socket's sending side.
  FtpDataConnection data = std::move(*data_);
  // Moving out of an optional leaves it engaged. The reset tells a later `abort` that no transfer
  // is open, so it does not wait for another completion reply.
  data_.reset();
  data.stream.set_deadline(Clock::now() + c.io_timeout);
  if (data.stream.is_tls()) data.stream.tls_shutdown();
  data.stream.shutdown_send();
  if (data.stream.is_tls()) {
    // Reads what the server still sends before closing, because closing a TCP socket with unread
    // input can reset the connection. The wait is the smaller of `io_timeout` and 1 s, the amount
    // stops at about 1 MiB, and a read error just ends the loop.
    data.stream.set_deadline(Clock::now() + std::min<std::chrono::milliseconds>(c.io_timeout, 1s));
    char sink[4096];
    for (std::size_t drained = 0; drained < 1048576;) {
      auto n = data.stream.read(sink, sizeof sink);
      if (!n || *n == 0) break;
      drained += *n;
    }
  }
  data.stream.close();
  if (auto done = ftp_finish_transfer(c, std::move(data.completion)); !done) {
    std::string text =
        c.broken ? fmt::format("上傳失敗(無法確認伺服器是否收齊資料):{}", done.error().message)
                 : fmt::format("上傳失敗:{}", done.error().message);
    return failed(Error(std::move(text), done.error().kind));
  }
  std::string temp = TW_TRY(ftp_path_bytes(c.name_encoding, temp_));
  // SIZE is also tried when the features are unknown. Only a 213 with a readable number that
  // differs from `written_` rejects the upload; other replies leave the size unchecked.
  if (c.features.size || !c.features.known) {
    auto size = ftp_command(c, "SIZE", temp);
    if (!size) return failed(size.error());
    if (size->code == 213)
      if (auto reported = size_in(*size); reported && *reported != written_)
        return failed(Error(fmt::format("上傳後伺服器上的大小({})與送出的位元組數({})不符,已放棄",
                                        *reported, written_),
                            std::string(io_kind::kInvalidData)));
  }
  // Setting the time is best effort: a refusing reply is ignored, and only a command that got no
  // usable reply fails the commit.
  if (modified_ && c.features.mfmt)
    if (auto stamp = ftp_format_time(*modified_))
      if (auto sent = ftp_command(c, "MFMT", *stamp + " " + temp); !sent)
        return failed(sent.error());
  // An existing file is fine, as the rename replaces it, and so is a missing one. A folder, or any
  // other error, stops the commit while the target is still untouched.
  auto target = ftp_stat(c, target_, true);
  if (target && target->is_dir)
    return failed(Error("目的地已有同名資料夾", std::string(io_kind::kAlreadyExists)));
  if (!target && target.error().kind != io_kind::kNotFound) return failed(target.error());
  auto renamed = ftp_replace_by_rename(c, temp_, target_);
  if (renamed) {
    lease_->release();
    lease_.reset();
    return {};
  }
  // The server may have carried out the rename although its answer was lost. `abort` is not called
  // here; the lease is given back and the files themselves are examined.
  if (c.broken || renamed.error().kind == kUncertainCommitKind) {
    lease_->release();
    lease_.reset();
    return verify_by_reading(renamed.error());
  }
  return failed(renamed.error());
}

// Turns an uncertain rename into success only on proof: the temporary name is reported as not
// found, and the target has the same length and BLAKE3 hash as the bytes sent. Anything else
// returns the rename's error kind with both paths, and neither file is deleted.
Result<void> FtpWriter::verify_by_reading(const Error& rename_error) {
  auto unconfirmed = [&] {
    return fail(
        Error(fmt::format("FTP 上傳結果未確認，請檢查目的檔 {} 與暫存檔 {}：{}",
                          ftp_path_text(target_), ftp_path_text(temp_), rename_error.message),
              rename_error.kind));
  };
  // The temporary name must be gone, and the target must hold exactly what was sent.
  auto temp_status = session_->with_retry(
      [&](FtpLease& lease) { return ftp_stat(lease.connection(), temp_, false); });
  if (temp_status || temp_status.error().kind != io_kind::kNotFound) return unconfirmed();
  auto reader = FtpReader::open(session_, target_, 0);
  if (!reader) return unconfirmed();
  Blake3 check;
  std::uint64_t count = 0;
  char buffer[8192];
  for (;;) {
    auto n = (*reader)->read(buffer, sizeof buffer);
    if (!n) return unconfirmed();
    if (*n == 0) break;
    count += *n;
    check.update(std::string_view(buffer, *n));
    // One byte too many already settles the mismatch, so the rest of a larger file is not fetched.
    if (count > written_) break;
  }
  if (count == written_ && check.finalize() == hasher_->digest()) return {};
  return unconfirmed();
}

// Drops the upload and tries to delete the temporary file; the result of DELE is ignored.
void FtpWriter::abort() {
  closed_ = true;
  bool transfer_open = data_.has_value();
  if (data_) {
    data_->stream.close();
  }
  // Read before `data_` is reset. If the completion reply has already come, waiting for one below
  // would only run into the time-out.
  bool completed = data_ && data_->completion;
  data_.reset();
  if (lease_ && transfer_open && !completed && !lease_->connection().broken) {
    FtpConnection& c = lease_->connection();
    // The cut STOR still owes a reply. It has to be taken off the control connection first, or
    // DELE would be paired with the wrong answer.
    if (!ftp_read_reply(c, Clock::now() + c.io_timeout)) c.broken = true;
  }
  // Delete the temporary file, on a new connection when this one cannot be used.
  auto dele = [&](FtpConnection& c) {
    if (auto temp = ftp_path_bytes(c.name_encoding, temp_)) (void)ftp_command(c, "DELE", *temp);
  };
  if (lease_ && !lease_->connection().broken) {
    dele(lease_->connection());
    // A server may answer a cut transfer with more than one reply (vsftpd does over TLS); what
    // comes late would be taken as the answer to the next command, so the connection ends here.
    if (transfer_open) lease_->connection().broken = true;
    lease_->release();
  } else {
    if (lease_) lease_->release();
    if (auto fresh = session_->acquire()) dele(fresh->connection());
  }
  lease_.reset();
}

}  // namespace tw::ftp
