/*
 * Two jobs live here: putting a checked ZIP of a file beside it, and thinning out a folder of
 * older copies. For the first, save_with_backup hashes the source, clears stale scratch files,
 * writes the archive under a locked scratch name, hashes the packed member again and renames the
 * archive once both digests agree. That order matters, because the lock tells the sweep of another
 * process that the scratch file is in use. For the second, prune_journal_save_backups collects the
 * paths the journal still names and hands them to prune_save_backups, which sorts the copies by
 * age and deletes those that no rule keeps.
 */
#include "core/undo/save_backup.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/io_kind.h"
#include "base/path_names.h"
#include "core/archive/zip_target.h"
#include "core/journal/journal.h"
#include "platform/fs.h"
#include "platform/lock_file.h"

namespace tw::undo {

namespace {

constexpr std::size_t kBlock = 65536;

// Without a detail the answer is the user text alone; otherwise the detail follows on a second
// line.
std::unexpected<Error> no_backup(std::string_view detail = {}) {
  if (detail.empty()) return fail(std::string(kNoBackupText));
  return fail(fmt::format("{}\n{}", kNoBackupText, detail));
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x", so the result can be opened as
// a folder in each case.
std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// One running digest, fed block by block. hex() finishes it, so it is called once, after the last
// update().
class Sha256 {
 public:
  Sha256() : md_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (md_) EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr);
  }
  void update(const char* data, std::size_t n) { EVP_DigestUpdate(md_.get(), data, n); }
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    EVP_DigestFinal_ex(md_.get(), digest.data(), &size);
    std::string out;
    // Two digits per byte with the leading zero kept: byte 10 becomes "0a", and the 32 bytes of
    // SHA-256 become 64 characters.
    for (unsigned i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_;
};

// Reads in blocks of kBlock bytes, so memory use does not grow with the file. A read of 0 bytes is
// the end, and a failed open or read goes back to the caller.
Result<std::string> file_sha256(std::string_view path) {
  auto file = TW_TRY(platform::File::open_read(path));
  Sha256 sha;
  std::vector<char> buf(kBlock);
  for (;;) {
    const std::size_t n = TW_TRY(file.read(buf));
    if (n == 0) break;
    sha.update(buf.data(), n);
  }
  return sha.hex();
}

std::string zip_error_text(zip_t* za) { return za ? zip_error_strerror(zip_get_error(za)) : "zip"; }

// Writes the archive into the new, empty scratch file `file`: the zip library writes only where
// it is told and never names, replaces or removes a file itself, so the scratch file is the only
// file there is until it is renamed.
Result<void> write_archive(platform::File& file, const std::string& source,
                           const std::string& member, std::int64_t mtime) {
  archive::ZipTargetFile target(file);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_function_create(archive::zip_target_callback, &target, &error);
  zip_t* za = out ? zip_open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  if (!za) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A failed open leaves the source with the caller, while a successful one hands it to the
    // archive; freeing it is therefore right on this path alone.
    if (out) zip_source_free(out);
    return fail(std::move(text));
  }
  zip_error_fini(&error);
  // The target's own recorded failure is preferred to the library's text. Either message is copied
  // before zip_discard, which frees the archive that owns the library's string.
  auto failed = [&]() -> Result<void> {
    std::string text = target.failure ? target.failure->message : zip_error_text(za);
    zip_discard(za);
    return fail(std::move(text));
  };
  // Start 0 and length -1 mean the whole file. Its bytes are not read here but when zip_close
  // writes the archive.
  zip_source_t* src = zip_source_file(za, source.c_str(), 0, -1);
  zip_int64_t index = src ? zip_file_add(za, member.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
  if (index < 0) {
    // zip_file_add takes over the source when it succeeds, so it is freed by hand only after a
    // failed add.
    if (src) zip_source_free(src);
    return failed();
  }
  // A time the ZIP date cannot hold is written as libzip's earliest date.
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) < 0 ||
      zip_file_set_mtime(za, static_cast<zip_uint64_t>(index),
                         static_cast<time_t>(mtime < 315532800 ? 315532800 : mtime), 0) < 0)
    return failed();
  // The compression and the writing happen in this call, so errors in reading the source or
  // filling the target show up here. A failed close leaves the archive open, which is why failed()
  // can still discard it.
  if (zip_close(za) < 0) return failed();
  return file.sync();
}

// Removes the scratch files of backups whose writer is gone (killed mid-write): a writer holds
// the lock of its scratch file from its creation to its rename.
void sweep_scratch(const platform::File& dir, const std::string& folder) {
  auto stream = platform::DirStream::open(folder);
  if (!stream) return;
  // The names are gathered first and removed afterwards, so the folder does not change under its
  // own listing.
  std::vector<std::string> names;
  while (auto next = stream->next())
    if (*next && (*next)->name.starts_with(kBackupScratchPrefix)) names.push_back((*next)->name);
  for (const auto& name : names) {
    auto lock = platform::LockFile::try_acquire(folder + "/" + name);
    // The lock just taken lives to the end of this loop step, so it is still held during the
    // removal. A file whose lock cannot be had is left alone.
    if (lock && *lock) (void)platform::remove_file_at(dir, name);
  }
}

// Opens the archive afresh by its path and unpacks the member, so the digest covers what a later
// reader would get and not what the writer meant to write.
Result<std::string> member_sha256(const std::string& archive, const std::string& member) {
  int err = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_open(archive.c_str(), ZIP_RDONLY, &err),
                                                    zip_discard);
  if (!za) return fail(std::string("the backup cannot be read back"));
  // Declared after the archive handle and so destroyed before it; an open member must not outlive
  // its archive.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen(za.get(), member.c_str(), 0),
                                                       zip_fclose);
  if (!f) return fail(zip_error_text(za.get()));
  Sha256 sha;
  std::vector<char> buf(kBlock);
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) return fail(zip_error_text(za.get()));
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
  }
  return sha.hex();
}

}  // namespace

// Both 0 and 1 give the plain name, so the first counter seen is 2: "a.txt" with stamp S gives
// "a.txt.backup-S.zip", then "a.txt.backup-S-2.zip".
std::string zip_backup_name(std::string_view name, std::string_view stamp, unsigned n) {
  if (n <= 1) return fmt::format("{}.backup-{}.zip", name, stamp);
  return fmt::format("{}.backup-{}-{}.zip", name, stamp, n);
}

Result<std::string> save_with_backup(std::string_view path) {
  const std::string name(last_name(path));
  if (name.empty()) return no_backup();
  auto st = platform::stat_path(path, /*follow_links=*/true);
  if (!st) return no_backup(st.error().message);
  // Hashed before packing. If the file changes between this read and the packing, the digests
  // differ and no backup is answered.
  auto digest = file_sha256(path);
  if (!digest) return no_backup(digest.error().message);

  const std::string folder(folder_of(path));
  auto dir = platform::open_folder_without_links(folder);
  if (!dir) return no_backup(dir.error().message);
  // Runs before this call makes its own scratch file, so it meets leftovers and other writers'
  // files only.
  sweep_scratch(*dir, folder);

  // The archive is written under a scratch name of its own, locked while it is written, and
  // takes its final name only when it is whole and checked: a backup cut short never stands
  // under a backup's name, and its scratch file goes with the next backup in this folder.
  std::string scratch;
  platform::LockFile scratch_lock;
  std::optional<platform::File> file;
  // `file` is set only once a scratch file is both created and locked. Attempts 0 to 8 make nine
  // tries before giving up.
  for (int attempt = 0; !file; ++attempt) {
    if (attempt > 8) return no_backup("no free scratch name");
    scratch = std::string(kBackupScratchPrefix) + platform::random_name(6);
    // Mode 0600 keeps the copy private to its owner until the source's own permission bits are
    // applied after the check.
    auto made = platform::create_file_at(*dir, scratch, 0600);
    if (!made) {
      if (made.error().os_code == platform::kErrFileExists) continue;
      return no_backup(made.error().message);
    }
    // Locked at once: a sweep that took the lock first has removed the file, so take another.
    auto lock = platform::LockFile::try_acquire(folder + "/" + scratch);
    if (!lock || !*lock) continue;
    scratch_lock = std::move(**lock);
    file = std::move(*made);
  }
  // Each failure after this point must call this before returning. The file is removed first and
  // the lock released second, so nobody can take the lock while the name still stands.
  auto drop = [&] {
    (void)platform::remove_file_at(*dir, scratch);
    scratch_lock.release();
  };
  if (auto written = write_archive(*file, std::string(path), name, st->mtime.sec); !written) {
    drop();
    return no_backup(written.error().message);
  }
  const std::string scratch_path = folder + "/" + scratch;
  auto packed = member_sha256(scratch_path, name);
  if (!packed) {
    drop();
    return no_backup(packed.error().message);
  }
  if (*packed != *digest) {
    drop();
    return no_backup();
  }
  // The archive keeps the file's permission bits.
  if (auto kept = file->set_permissions(st->mode & 0777); !kept) {
    drop();
    return no_backup(kept.error().message);
  }

  // Taken after the archive is complete, so the name tells when the backup was finished, in local
  // time.
  const std::string stamp = fmt::format(
      "{:%Y%m%d-%H%M%S}",
      fmt::localtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
  // A name another backup took meanwhile is passed over, never replaced.
  for (unsigned n = 1;; ++n) {
    if (n > 10000) {
      drop();
      return no_backup("no free backup name");
    }
    const std::string final_name = zip_backup_name(name, stamp, n);
    // Source and target are in the same opened folder, and the scratch lock is still held while
    // the name changes.
    auto placed = platform::rename_no_replace_at(*dir, scratch, *dir, final_name);
    if (placed) return folder + "/" + final_name;
    // A taken name may be reported by kind or by system code. Either one moves on to the next n;
    // another error ends the backup.
    if (!placed.error().is(io_kind::kAlreadyExists) &&
        placed.error().os_code != platform::kErrFileExists) {
      drop();
      return no_backup(placed.error().message);
    }
  }
}

namespace {

// A batch is walked recursively, so rewrites nested at any depth are found. Other kinds of action
// add nothing.
void collect_kept(const journal::Action& action, std::vector<std::string>& out) {
  std::visit(
      [&out](const auto& step) {
        using T = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<T, journal::act::FileRewrite>) {
          out.push_back(step.kept.backup);
        } else if constexpr (std::is_same_v<T, journal::act::Batch>) {
          for (const auto& inner : step.steps) collect_kept(inner, out);
        }
      },
      action.kind);
}

// The time in a backup's name: an optional '+', then decimal digits up to the first '-'.
std::optional<std::uint64_t> name_time(std::string_view name) {
  const auto dash = name.find('-');
  std::string_view digits = name.substr(0, dash);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests for overflow before multiplying. At v = 1844674407370955161 a next digit 5 still fits,
    // giving UINT64_MAX, while a 6 is refused.
    if (v > (UINT64_MAX - std::uint64_t(c - '0')) / 10) return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

}  // namespace

// Collects the whole listing, then deletes from the youngest copy to the oldest. `referenced` is
// compared as full path text, so `folder` must be spelled as in those paths.
std::size_t prune_save_backups(std::string_view folder, std::span<const std::string> referenced,
                               std::uint64_t now_ns) {
  constexpr std::uint64_t kHour = 3'600'000'000'000ull;
  constexpr std::uint64_t kDay = 24 * kHour;
  constexpr std::uint64_t kWeek = 7 * kDay;
  constexpr std::size_t kMostKept = 50;
  auto stream = platform::DirStream::open(folder);
  if (!stream) return 0;
  std::vector<platform::DirEntry> entries;
  while (auto next = stream->next()) {
    if (*next) entries.push_back(std::move(**next));
  }
  struct Copy {
    std::string path;
    std::string name;
    std::optional<std::uint64_t> age;
  };
  std::vector<Copy> copies;
  for (const auto& e : entries) {
    const std::string path = std::string(folder) + "/" + e.name;
    auto st = platform::stat_path(path, /*follow_links=*/true);
    // Links are followed, so a link to a folder stays, and so does a dangling link, whose stat
    // fails.
    if (!st || st->is_dir()) continue;
    std::optional<std::uint64_t> age;
    // A time ahead of the clock counts as age 0; the plain subtraction would wrap round to a huge
    // age.
    if (auto t = name_time(e.name)) age = *t >= now_ns ? 0 : now_ns - *t;
    copies.push_back({path, e.name, age});
  }
  // Copies with an age come first, in rising order, and those without one go to the end, where
  // they cannot take a place from a dated copy.
  std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    if (a.age && b.age) return *a.age < *b.age;
    return a.age.has_value() && !b.age.has_value();
  });
  std::size_t kept = 0, deleted = 0;
  for (const auto& c : copies) {
    bool keep = false;
    // The week and the count are hard limits: a copy past either goes even when the journal names
    // it. A name without a time fails here too.
    if (c.age && *c.age < kWeek && kept < kMostKept) {
      const bool named =
          std::find(referenced.begin(), referenced.end(), c.path) != referenced.end();
      const bool undone = c.name.find("-undone-") != std::string::npos;
      keep = named || *c.age < kHour || (undone && *c.age < kDay);
    }
    if (keep) {
      // Only kept copies use up the 50 places, so a deleted young one does not push out an older
      // one that is still named.
      ++kept;
    } else if (platform::remove_file(c.path)) {
      ++deleted;
    }
  }
  return deleted;
}

void prune_journal_save_backups(std::string_view data_dir) {
  std::vector<std::string> referenced;
  {
    // The lock covers the reading alone and is released before the deletions start. Returning on
    // failure matters, since an empty list would make copies still in use look unreferenced.
    auto lock = journal::journal_lock(data_dir);
    if (!lock) return;
    auto journal = journal::journal_read(journal::journal_path(data_dir));
    if (!journal) return;
    for (const auto& record : journal->records) collect_kept(record.action, referenced);
  }
  (void)prune_save_backups(std::string(data_dir) + "/" + std::string(kSaveBackupsFolder),
                           referenced, unix_time_ns());
}

}  // namespace tw::undo
