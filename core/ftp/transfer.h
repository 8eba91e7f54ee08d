#pragma once
// Downloads and uploads. A download reads a file from an offset (REST before RETR, never the
// whole file taken as the rest of it) and ends with an error whenever the content cannot be
// proven complete. An upload never writes into its target: it stores the content under a
// temporary name beside it, checks the size the server reports, sets the time, and renames the
// temporary file over the target; an unclear rename is settled by reading the target back.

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
  // The flag that stops a blocked read (raised by a cancel).
  void set_cancel_flag(CancelFlag flag);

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
Error uncertain_replace_error(const Error& cause, std::string_view temp_name);

// BLAKE3 over every byte of an upload, on a thread of its own so that hashing overlaps the
// transfer: each write is copied into a ring of 8 MiB made once, which the thread hashes as the
// bytes arrive; a writer that gets 8 MiB ahead waits. Without a thread it hashes on the caller's.
class UploadHasher {
 public:
  UploadHasher();
  ~UploadHasher();
  UploadHasher(const UploadHasher&) = delete;
  UploadHasher& operator=(const UploadHasher&) = delete;
  void add(std::string_view bytes);
  // Waits for every byte given so far; the digest of them all.
  Blake3::Digest digest();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::unique_ptr<char[]> ring_;
  std::uint64_t added_ = 0;   // bytes copied into the ring in all
  std::uint64_t hashed_ = 0;  // bytes of them hashed
  bool closing_ = false;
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
