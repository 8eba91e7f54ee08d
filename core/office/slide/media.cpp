// Media parts of a presentation copied out for playing: recognised by extension, named by a hash
// of the package's identity, streamed to a private temporary file and renamed into place.
#include "core/office/slide/media.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>

#include "base/utf8.h"
#include "core/fs/positioned.h"
#include "core/kinds/gate.h"
#include "core/package/zip_package.h"
#include "platform/temp_folders.h"

namespace tw::office {

namespace {

constexpr std::string_view kMediaRefused = "OPEN_FORMAT_REFUSED";
constexpr std::string_view kMediaLimit = "OFFICE_PREVIEW_LIMIT";
// This is 2^31 bytes, or 2 GiB. An entry of exactly this size still passes, because the test below
// refuses only larger ones.
constexpr std::uint64_t kMaxMediaBytes = 2'147'483'648;
constexpr std::string_view kMediaPrefix = "ppt/media/";
constexpr std::string_view kMediaExtensions[] = {"mp4", "m4v", "mov", "mkv", "webm", "mp3", "m4a",
                                                 "wav", "aac", "ogg", "oga", "flac", "opus"};

Error refused() { return Error(std::string(kMediaRefused)); }

// One deleter serves both OpenSSL handles, so the early returns in siphash13 free whatever has
// been created by then.
struct MacDeleter {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Lowest byte first on any machine, so the hash input does not depend on the host: 0x0102 starts
// with 02, then 01. N must not exceed 16, the width of the value.
template <std::size_t N>
std::array<unsigned char, N> little_endian(unsigned __int128 value) {
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
  return out;
}

// SipHash-1-3 with a zero key over the pieces, in order; none when the library refuses.
std::optional<std::uint64_t> siphash13(std::initializer_list<std::string_view> pieces) {
  std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  if (!mac) return std::nullopt;
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return std::nullopt;
  const unsigned char key[16] = {};
  std::size_t size = 8;
  unsigned int c_rounds = 1, d_rounds = 3;
  // The parameter list holds pointers to size, c_rounds and d_rounds, so these must stay alive
  // until EVP_MAC_init has read them.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                               OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx.get(), key, sizeof key, params) != 1) return std::nullopt;
  for (std::string_view piece : pieces)
    if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(piece.data()),
                       piece.size()) != 1)
      return std::nullopt;
  unsigned char out[8];
  std::size_t written = 0;
  if (EVP_MAC_final(ctx.get(), out, &written, sizeof out) != 1 || written != 8) return std::nullopt;
  std::uint64_t value = 0;
  // The output bytes are read as a little-endian number, from the last and highest down to the
  // first.
  for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
  return value;
}

std::string_view as_text(const auto& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Only the last path component is looked at, so a dot in a folder name does not count. A name that
// is nothing but ".pptx" is refused.
bool is_presentation_path(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == path.npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot != name.npos && dot != 0 && ascii_iequal(name.substr(dot + 1), "pptx");
}

}  // namespace

// Gives the extension in lower case, so "ppt/media/clip.MP4" yields "mp4". A part without a dot,
// with nothing after it or of another type yields none.
std::optional<std::string> media_extension(std::string_view part) {
  const auto dot = part.rfind('.');
  if (dot == part.npos || dot + 1 == part.size()) return std::nullopt;
  std::string ext(part.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view known : kMediaExtensions)
    if (ext == known) return ext;
  return std::nullopt;
}

// Sixteen hex digits, a dot and the extension. Path, part, modification time and size go into the
// hash, so an edited presentation leads to a new name and not to its old copies.
std::string slide_media_name(std::string_view path, std::string_view part,
                             platform::Timestamp modified, std::uint64_t size,
                             std::string_view extension) {
  unsigned __int128 nanos = 0;
  // Times before 1970 count as 0, since the unsigned arithmetic cannot hold them.
  if (modified.sec >= 0)
    nanos = static_cast<unsigned __int128>(modified.sec) * 1'000'000'000u + modified.nsec;
  const auto time_bytes = little_endian<16>(nanos);
  const auto size_bytes = little_endian<8>(size);
  // The byte 0xFF never occurs in UTF-8 text, so it marks where the part name ends and the time
  // bytes begin.
  const std::string part_bytes = std::string(part) + '\xFF';
  const std::uint64_t hash =
      siphash13({path, part_bytes, as_text(time_bytes), as_text(size_bytes)}).value_or(0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(16, '0');
  // Fills from the right with the lowest four bits first, so the text reads as usual: a hash of
  // 0x1F ends in "1f" after fourteen zeros.
  for (int i = 15; i >= 0; --i)
    name[static_cast<std::size_t>(i)] = kHex[(hash >> (4 * (15 - i))) & 0xF];
  name += '.';
  name += extension;
  return name;
}

// Checks the request, finds the entry in the package, then copies it into the folder and returns
// the full path. A copy that is already there is returned without unpacking again.
Result<std::string> slide_media_file(std::string_view path, std::string_view part,
                                     std::string_view folder) {
  const auto extension = media_extension(part);
  if (!is_presentation_path(path) || part.size() < 10 || !part.starts_with(kMediaPrefix) ||
      part.find("..") != part.npos || !extension)
    return fail(refused());
  auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  // The file opened by the format check is also the one measured and read, so a path replaced in
  // between cannot mix two files. This must come before the handle is moved into the reader.
  const platform::FileStat stat = TW_TRY(checked.file.stat());
  const std::string name = slide_media_name(path, part, stat.mtime, checked.size, *extension);

  auto reader = std::shared_ptr<fs::RandomReader>(
      fs::direct_reader(fs::positioned_file_owned(std::move(checked.file)), checked.size));
  auto zip = package::ZipPackage::open(reader, false);
  if (!zip) return fail(refused());
  const auto index = zip->find_exact(part);
  if (!index) return fail(refused());
  const auto size = zip->declared_size(*index);
  if (!size) return fail(refused());
  // The declared size is tested before anything is written to disk.
  if (*size > kMaxMediaBytes) return fail(Error(std::string(kMediaLimit)));

  // The folder is ours alone: made private when missing, and never a link.
  TW_TRY(platform::ensure_private_dir(folder));
  if (platform::check_private_folder(folder) != platform::FolderCheck::Private)
    return fail(refused());
  const std::string resolved = TW_TRY(platform::resolve_path(folder, true));
  // Looking up, creating, renaming and removing the copy all go through this open folder, so they
  // act on the same folder even if its path changes meanwhile.
  const platform::File dir = TW_TRY(platform::open_folder_without_links(resolved));
  std::string target = resolved;
  if (!target.ends_with('/')) target += '/';
  target += name;

  // A cache hit is a regular file (never a link) of the entry's size.
  if (auto existing = platform::examine_at(dir.fd(), name.c_str());
      existing && existing->is_regular() && existing->size == *size)
    return target;

  // A temporary name of this request's own: two requests never write one file.
  const std::string temp = name.substr(0, 16) + "." + platform::random_name(12) + ".part";
  // The partial copy lies in the target folder, so the final rename stays within one file system
  // and nobody sees a half-written file under the final name.
  platform::File out = TW_TRY(platform::create_file_at(dir, temp, platform::kPrivateFileMode));
  std::optional<Error> write_error;
  // Returning false stops the unpacking at the first failed write. The error is kept outside the
  // callback for the test that follows.
  const auto copied = zip->stream_index(*index, [&](std::string_view piece) {
    if (auto written = out.write_all(piece); !written) {
      write_error = written.error();
      return false;
    }
    return true;
  });
  // Closing can report a write that failed late, so it happens before the copy is judged complete.
  auto closed = out.close();
  // The number of bytes unpacked must equal the declared size exactly. Otherwise the partial file
  // is removed, so a short copy never gets the final name.
  if (!copied || *copied != *size || write_error || !closed) {
    (void)platform::remove_file_at(dir, temp);
    return fail(refused());
  }
  if (auto renamed = platform::rename_replace_at(dir, temp, dir, name); !renamed) {
    (void)platform::remove_file_at(dir, temp);
    return fail(renamed.error());
  }
  return target;
}

// Clean-up is best effort: a folder that is not private or cannot be opened is left alone, without
// an error.
void prune_slide_media(std::string_view folder, platform::Timestamp now) {
  if (platform::check_private_folder(folder) != platform::FolderCheck::Private) return;
  auto resolved = platform::resolve_path(folder, true);
  if (!resolved) return;
  auto dir = platform::open_folder_without_links(*resolved);
  if (!dir) return;
  auto stream = platform::DirStream::open_at(*dir);
  if (!stream) return;
  constexpr std::int64_t kDay = 24 * 60 * 60;
  while (auto entry = stream->next()) {
    // Folders and entries whose details could not be read are skipped. Names are not tested, so
    // partial files left by an interrupted copy are removed with age as well.
    if (!*entry || (*entry)->is_dir || !(*entry)->stat) continue;
    const platform::Timestamp modified = (*entry)->stat->mtime;
    // An entry goes once it is more than a day old. At exactly 86400 seconds the nanoseconds
    // decide, and a time in the future gives a negative age, so that file stays.
    if (now.sec - modified.sec > kDay ||
        (now.sec - modified.sec == kDay && now.nsec > modified.nsec))
      (void)platform::remove_file_at(*dir, (*entry)->name);
  }
}

}  // namespace tw::office
