#pragma once
// Downloads and uploads. A download reads a file from an offset (REST before RETR, never the
// whole file taken as the rest of it) and ends with an error whenever the content cannot be
// proven complete. An upload never writes into its target: it stores the content under a
// temporary name beside it, checks the size the server reports, sets the time, and renames the
// temporary file over the target; an unclear rename is settled by reading the target back.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/blake3.h"
#include "base/error.h"
#include "core/ftp/data.h"
#include "core/ftp/listing.h"
#include "core/ftp/session.h"
#include "core/remote_common/commit_error.h"

namespace tw::ftp {

class FtpReader {
 public:
  // Opens `segments` for reading from `offset` on a lease of `session`, with the one-retry rule.
  static Result<std::unique_ptr<FtpReader>> open(const std::shared_ptr<FtpSession>& session,
                                                 const std::vector<std::string>& segments,
                                                 std::uint64_t offset);
  ~FtpReader();

  const FtpStat& status() const { return status_; }
  std::uint64_t position() const { return position_; }
  // Up to `size` bytes; 0 at the end, after the server confirmed the transfer.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // Ends the download; the connection is closed, never reused with a transfer on it.
  void abort(const Error& cause);
  // The token that stops a blocked read; a default token takes it away.
  void set_cancel(const CancelToken& cancel);

 private:
  FtpReader() = default;
  std::shared_ptr<FtpSession> session_;
  std::optional<FtpLease> lease_;
  std::optional<FtpDataConnection> data_;
  FtpStat status_;
  std::uint64_t position_ = 0;
  bool finished_ = false;
};

// The temporary name of an upload to `name`.
std::string ftp_upload_temp_name(std::string_view name);
using remote::uncertain_replace_error;

// BLAKE3 over every byte of an upload, on a thread of its own so that hashing overlaps the
// transfer: `start` hands the thread the caller's bytes, which it hashes in place while the
// caller sends them, and `finish` waits until it is done with them, so the caller may reuse its
// buffer afterwards. Hashing runs faster than a connection sends, so `finish` rarely waits, and
// no byte is copied for it. Each side looks for the other for a moment before it sleeps, so
// that in a running upload neither waits for a wake-up. Without a thread the bytes are hashed in
// `finish`.
class UploadHasher {
 public:
  UploadHasher();
  ~UploadHasher();
  UploadHasher(const UploadHasher&) = delete;
  UploadHasher& operator=(const UploadHasher&) = delete;
  // The bytes stay valid and unchanged until the `finish` that follows.
  void start(std::string_view bytes);
  void finish();
  // The digest of every byte of the finished calls.
  Blake3::Digest digest();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string_view pending_;  // bytes handed over and not hashed yet
  // The thread is hashing `pending_`: changed under `mutex_`, looked at without it only while a
  // side spins before it sleeps.
  std::atomic<bool> busy_{false};
  std::atomic<bool> closing_{false};  // changed under `mutex_`
  Blake3 hasher_;
  std::thread thread_;
};

class FtpWriter {
 public:
  static Result<std::unique_ptr<FtpWriter>> create(const std::shared_ptr<FtpSession>& session,
                                                   const std::vector<std::string>& segments,
                                                   bool resume);
  ~FtpWriter();

  Result<std::size_t> write(std::string_view bytes);
  void set_modified(FileTime time) { modified_ = time; }
  Result<void> commit();
  void abort();
  const std::vector<std::string>& temp_segments() const { return temp_; }

 private:
  FtpWriter() = default;
  Result<void> verify_by_reading(const Error& rename_error);

  std::shared_ptr<FtpSession> session_;
  std::optional<FtpLease> lease_;
  std::optional<FtpDataConnection> data_;
  std::vector<std::string> temp_;
  std::vector<std::string> target_;
  std::unique_ptr<UploadHasher> hasher_;
  std::uint64_t written_ = 0;
  std::optional<FileTime> modified_;
  bool closed_ = false;
};

}  // namespace tw::ftp
