/*
 * Opens an archive in the zip library over our own source and hands out readers that yield
 * members' bytes decrypted and decompressed. `open` builds the shared archive, `open_member` gives
 * a reader that shares its ownership, and both report failures through `library_error`. The token
 * of each call is put on the opened zip for just that call, so every open and read obeys its own
 * caller's cancel.
 */
#include "core/archive/zip_data.h"

#include <zip.h>

#include <cstring>

#include "base/io_kind.h"
#include "core/package/zip_source.h"

namespace tw::archive {

namespace {

// The error of a failed library call: ours when our source failed (cancel, a server), else the
// user text of the library's code.
Error library_error(std::optional<Error> ours, int code, bool password_given) {
  if (ours) return std::move(*ours);
  Error e(zip_error_text(code, password_given), std::string(io_kind::kInvalidData));
  // The separate kind lets a caller tell a password failure from damaged data without comparing
  // texts.
  if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) e.kind = "password";
  return e;
}

}  // namespace

std::string zip_error_text(int code, bool password_given) {
  if (code == ZIP_ER_NOPASSWD)
    return std::string(password_given ? kWrongPasswordText : kNeedPasswordText);
  if (code == ZIP_ER_WRONGPASSWD) return std::string(kWrongPasswordText);
  return package::zip_library_text(code);
}

struct ZipArchive::Impl {
  std::optional<package::OpenedZip> zip;
  std::optional<std::string> password;

  Error error_of(zip_error_t* lib) {
    return library_error(zip->take_failure(), zip_error_code_zip(lib), password.has_value());
  }
};

namespace {

class MemberReader final : public fs::ByteReader {
 public:
  // Holds the archive open as long as the reader lives.
  MemberReader(std::shared_ptr<ZipArchive> keep, ZipArchive::Impl& impl, zip_file_t* file)
      : keep_(std::move(keep)), impl_(impl), file_(file) {}
  // The destructor body runs before the fields are released, so `keep_` still holds the archive
  // open while the member is closed.
  ~MemberReader() override { zip_fclose(file_); }
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    const package::OpenedZip::CancelScope scope(*impl_.zip, cancel);
    const zip_int64_t n = zip_fread(file_, buf.data(), buf.size());
    // A count of 0 is the end of the data, not an error. The library compares the CRC when it
    // reaches that end, so a damaged member can fail after its bytes were already handed out.
    if (n < 0) return fail(impl_.error_of(zip_file_get_error(file_)));
    return static_cast<std::size_t>(n);
  }

 private:
  std::shared_ptr<ZipArchive> keep_;
  // A plain reference is enough, since `keep_` owns the archive that owns this.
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
  // An empty password counts as none, so a protected member then asks for a password instead of
  // calling one wrong.
  if (password && password->empty()) password.reset();
  impl->password = std::move(password);
  // The archive keeps its file as long as it is open.
  fs::RandomReader& reader = file->reader();
  // `reader` is bound beforehand because `file` is given away here, and the order in which
  // arguments are evaluated is not fixed.
  auto zip = package::open_zip(reader, std::move(file), cancel);
  if (!zip)
    return fail(
        library_error(std::move(zip.error().source), zip.error().code, impl->password.has_value()));
  impl->zip.emplace(std::move(*zip));
  // The library only stores the password here; a wrong one shows when an encrypted member is
  // opened or read.
  if (impl->password) zip_set_default_password(impl->zip->get(), impl->password->c_str());
  // The constructor is private, which rules out make_shared. The archive must live in a
  // shared_ptr, as `open_member` calls shared_from_this.
  return std::shared_ptr<ZipArchive>(new ZipArchive(std::move(impl)));
}

Result<std::unique_ptr<fs::ByteReader>> ZipArchive::open_member(std::uint64_t index,
                                                                const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  zip_file_t* f = nullptr;
  {
    const package::OpenedZip::CancelScope scope(*impl_->zip, cancel);
    f = zip_fopen_index(impl_->zip->get(), index, 0);
  }
  if (!f) return fail(impl_->error_of(zip_get_error(impl_->zip->get())));
  return std::unique_ptr<fs::ByteReader>(
      std::make_unique<MemberReader>(shared_from_this(), *impl_, f));
}

}  // namespace tw::archive
