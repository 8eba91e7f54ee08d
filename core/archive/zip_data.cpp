#include "core/archive/zip_data.h"

#include <zip.h>

#include <cstring>

#include "base/io_kind.h"

namespace tw::archive {

namespace {

// What the zip library's source callback works with: the archive file, where the library stands
// in it, and the token of the call that is reading now.
struct SourceState {
  std::shared_ptr<SourceFile> file;
  std::uint64_t pos = 0;
  const CancelToken* cancel = nullptr;
  zip_error_t error;
  std::optional<Error> failed;  // our own error behind a failed read (cancel, a server's text)

  SourceState() { zip_error_init(&error); }
  ~SourceState() { zip_error_fini(&error); }
};

zip_int64_t source_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<SourceState*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s.pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      static const CancelToken never;
      auto n = s.file->read_at(s.pos, {static_cast<char*>(data), static_cast<std::size_t>(len)},
                               s.cancel ? *s.cancel : never);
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
      st->size = s.file->size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_FREE:
      delete &s;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at = zip_source_seek_compute_offset(s.pos, s.file->size(), data, len,
                                                             &s.error);
      if (at < 0) return -1;
      s.pos = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s.pos);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                            -1);
    default:
      zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string library_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace

std::string zip_error_text(int code, bool password_given) {
  if (code == ZIP_ER_NOPASSWD)
    return std::string(password_given ? kWrongPasswordText : kNeedPasswordText);
  if (code == ZIP_ER_WRONGPASSWD) return std::string(kWrongPasswordText);
  return library_text(code);
}

struct ZipArchive::Impl {
  zip_t* archive = nullptr;
  SourceState* state = nullptr;  // owned by the library's source
  std::optional<std::string> password;

  ~Impl() {
    if (archive) zip_discard(archive);
  }
  // The error of a failed library call: ours when our source failed (cancel, a server), else the
  // user text of the library's code.
  Error error_of(zip_error_t* lib) {
    if (state->failed) {
      Error e = std::move(*state->failed);
      state->failed.reset();
      return e;
    }
    const int code = zip_error_code_zip(lib);
    Error e(zip_error_text(code, password.has_value()), std::string(io_kind::kInvalidData));
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) e.kind = "password";
    return e;
  }
};

namespace {

class MemberReader final : public fs::ByteReader {
 public:
  // Holds the archive open as long as the reader lives.
  MemberReader(std::shared_ptr<ZipArchive> keep, ZipArchive::Impl& impl, zip_file_t* file)
      : keep_(std::move(keep)), impl_(impl), file_(file) {}
  ~MemberReader() override { zip_fclose(file_); }
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    impl_.state->cancel = &cancel;
    const zip_int64_t n = zip_fread(file_, buf.data(), buf.size());
    impl_.state->cancel = nullptr;
    if (n < 0) return fail(impl_.error_of(zip_file_get_error(file_)));
    return static_cast<std::size_t>(n);
  }

 private:
  std::shared_ptr<ZipArchive> keep_;
  ZipArchive::Impl& impl_;
  zip_file_t* file_;
};

}  // namespace

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::~ZipArchive() = default;

Result<std::shared_ptr<ZipArchive>> ZipArchive::open(std::shared_ptr<SourceFile> file,
                                                     std::optional<std::string> password,
                                                     const CancelToken& cancel) {
  auto impl = std::make_unique<Impl>();
  if (password && password->empty()) password.reset();
  impl->password = std::move(password);
  auto* state = new SourceState;
  state->file = std::move(file);
  state->cancel = &cancel;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(source_callback, state, &err);
  if (!src) {
    delete state;
    Error e(library_text(zip_error_code_zip(&err)));
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  impl->state = state;
  impl->archive = zip_open_from_source(src, ZIP_RDONLY, &err);
  state->cancel = nullptr;
  if (!impl->archive) {
    Error e = impl->error_of(&err);
    zip_source_free(src);  // frees `state` too
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  zip_error_fini(&err);
  if (impl->password) zip_set_default_password(impl->archive, impl->password->c_str());
  return std::shared_ptr<ZipArchive>(new ZipArchive(std::move(impl)));
}

Result<std::unique_ptr<fs::ByteReader>> ZipArchive::open_member(std::uint64_t index,
                                                                const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  impl_->state->cancel = &cancel;
  zip_file_t* f = zip_fopen_index(impl_->archive, index, 0);
  impl_->state->cancel = nullptr;
  if (!f) return fail(impl_->error_of(zip_get_error(impl_->archive)));
  return std::unique_ptr<fs::ByteReader>(
      std::make_unique<MemberReader>(shared_from_this(), *impl_, f));
}

}  // namespace tw::archive
