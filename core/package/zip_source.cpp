/*
 * Feeds the zip library from a random-access reader through a callback. One heap state is shared:
 * the callback moves its position and records failed reads, while the opened archive lends it a
 * cancel token and takes the error out. `open_zip` creates the state; once the source exists, the
 * library's free command deletes it, and the archive object keeps a plain pointer.
 */
#include "core/package/zip_source.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tw::package {

// What the library's source callback works with: the reader, where the library stands in it,
// the token of the call reading now and our own error behind a failed read.
struct ZipSourceState {
  fs::RandomReader* reader = nullptr;
  std::shared_ptr<const void> keep;
  std::uint64_t pos = 0;
  // Borrowed, and null outside a call; reads then use a default token.
  const CancelToken* cancel = nullptr;
  zip_error_t error;
  std::optional<Error> failed;

  ZipSourceState() { zip_error_init(&error); }
  ~ZipSourceState() { zip_error_fini(&error); }
};

namespace {

zip_int64_t source_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<ZipSourceState*>(state);
  const std::uint64_t size = s.reader->size();
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s.pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Answers end of data, and keeps the unsigned `size - s.pos` below from wrapping.
      if (s.pos >= size) return 0;
      static const CancelToken never;
      // With 100 bytes in all, position 90 and a request for 64, this asks for 10.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, size - s.pos));
      auto n =
          s.reader->read_at(s.pos, {static_cast<char*>(data), want}, s.cancel ? *s.cancel : never);
      if (!n) {
        s.failed = std::move(n.error());
        zip_error_set(&s.error, ZIP_ER_READ, 0);
        return -1;
      }
      s.pos += *n;
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_FREE:
      delete &s;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at = zip_source_seek_compute_offset(s.pos, size, data, len, &s.error);
      if (at < 0) return -1;
      s.pos = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s.pos);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

struct ZipOpening {
  static OpenedZip make(zip_t* archive, ZipSourceState* state) { return {archive, state}; }
};

// The source object is left with null pointers: destroying it discards nothing, but `size` and
// `take_failure` must not be called on it.
OpenedZip::OpenedZip(OpenedZip&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      state_(std::exchange(other.state_, nullptr)) {}

OpenedZip& OpenedZip::operator=(OpenedZip&& other) noexcept {
  // Moving onto itself would discard the archive and then keep the dangling pointer.
  if (this != &other) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

OpenedZip::~OpenedZip() {
  if (archive_) zip_discard(archive_);  // frees the source and its state
}

std::uint64_t OpenedZip::size() const { return state_->reader->size(); }

std::optional<Error> OpenedZip::take_failure() {
  std::optional<Error> e = std::move(state_->failed);
  // A moved-from optional still holds a value, so without the reset a second call would report an
  // emptied error.
  state_->failed.reset();
  return e;
}

// Remembers the token set before, so scopes can nest and must end in reverse order. The token is
// held by address and has to outlive the scope.
OpenedZip::CancelScope::CancelScope(OpenedZip& zip, const CancelToken& cancel)
    : state_(zip.state_), before_(zip.state_->cancel) {
  state_->cancel = &cancel;
}

OpenedZip::CancelScope::~CancelScope() { state_->cancel = before_; }

std::expected<OpenedZip, ZipOpenFailure> open_zip(fs::RandomReader& reader,
                                                  std::shared_ptr<const void> keep,
                                                  const CancelToken& cancel) {
  auto* state = new ZipSourceState;
  state->reader = &reader;
  state->keep = std::move(keep);
  state->cancel = &cancel;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(source_callback, state, &error);
  if (!src) {
    // No source took the state over, so it is still ours to delete.
    delete state;
    ZipOpenFailure f{std::nullopt, zip_error_code_zip(&error)};
    zip_error_fini(&error);
    return std::unexpected(std::move(f));
  }
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
  // The caller's token may be gone before the archive is, so later reads need a scope of their
  // own.
  state->cancel = nullptr;
  if (!archive) {
    // Both the error and the code are taken out first, because the next two calls destroy what
    // holds them.
    ZipOpenFailure f{std::move(state->failed), zip_error_code_zip(&error)};
    zip_source_free(src);  // frees the state too
    zip_error_fini(&error);
    return std::unexpected(std::move(f));
  }
  zip_error_fini(&error);
  return ZipOpening::make(archive, state);
}

std::string zip_library_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  // Copied while the error lives, since the text may belong to it.
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace tw::package
