#pragma once
// The zip library reading an archive through our own source over a random-access reader
// (core/fs/random_reader.h), never by a local path: the archive module's member data and the
// zip packages (EPUB books, office documents, the content probes) all open their archives here.
//
// The library calls the source from inside its own calls, which take no token; the token of the
// call under way is set on the opened archive for its duration (`CancelScope`), and a read that
// fails for our own reason (cancelled, a server's error) keeps that error for the caller instead
// of the library's generic read error.

#include <zip.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/random_reader.h"

namespace tw::package {

struct ZipSourceState;

// One archive open in the zip library, read-only. Used by one thread at a time.
class OpenedZip {
 public:
  OpenedZip(OpenedZip&& other) noexcept;
  OpenedZip& operator=(OpenedZip&& other) noexcept;
  ~OpenedZip();

  zip_t* get() const { return archive_; }
  std::uint64_t size() const;
  // Our own error behind the library's last failed read, taken (none when the library itself
  // refused the data).
  std::optional<Error> take_failure();

  // Sets the token the source's reads observe while it lives.
  class CancelScope {
   public:
    CancelScope(OpenedZip& zip, const CancelToken& cancel);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

   private:
    ZipSourceState* state_;
    const CancelToken* before_;
  };

 private:
  friend struct ZipOpening;
  OpenedZip(zip_t* archive, ZipSourceState* state) : archive_(archive), state_(state) {}
  zip_t* archive_ = nullptr;
  ZipSourceState* state_ = nullptr;  // owned by the library's source, freed with the archive
};

// Why an archive did not open: our own error behind a failed read, else the library's code.
struct ZipOpenFailure {
  std::optional<Error> source;
  int code = 0;
};

// Opens the archive that `reader` reads. `keep` holds what the reader lives in (the reader
// itself, or a file that owns it) as long as the archive is open; it may be null when the
// caller keeps the reader alive longer than the archive.
std::expected<OpenedZip, ZipOpenFailure> open_zip(fs::RandomReader& reader,
                                                  std::shared_ptr<const void> keep,
                                                  const CancelToken& cancel);

// The library's own text for an error code.
std::string zip_library_text(int code);

}  // namespace tw::package
