#include "core/checksum/checksum.h"

#include <algorithm>
#include <barrier>
#include <memory>
#include <thread>
#include <utility>

#include "base/blake3.h"
#include "base/path_names.h"
#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "core/textlist/decode.h"
#include "platform/fs.h"
#include "platform/open_file.h"
#include "platform/path_handle.h"

namespace tw::checksum {

namespace {

using namespace std::chrono_literals;

// Windows numbers of "file not found" and "path not found" (platform/fs.h maps errno to them).
bool is_not_found(const Error& e) { return e.os_code == 2 || e.os_code == 3; }

// Reads `file` to its end into `buffer`, feeding `feed`; after each piece advances the record,
// reports it at most every `every`, and asks `cancel`.
template <class Feed>
Result<void> read_through(platform::File& file, std::span<char> buffer, HashProgress& progress,
                          const ProgressSink& sink, const CancelToken& cancel,
                          Clock::time_point& last_report, std::chrono::milliseconds every,
                          Feed&& feed) {
  for (;;) {
    const std::size_t n = TW_TRY(file.read(buffer));
    if (n == 0) return {};
    feed(std::string_view(buffer.data(), n));
    progress.bytes_done += n;
    if (sink && Clock::now() - last_report > every) {
      sink(progress);
      last_report = Clock::now();
    }
    if (cancel.cancelled()) return std::unexpected(cancelled_error());
  }
}

Result<std::string> hash_open_file(platform::File& file, Algo algo, HashProgress& progress,
                                   const ProgressSink& sink, const CancelToken& cancel,
                                   Clock::time_point& last_report, std::span<char> buffer) {
  if (cancel.cancelled()) return std::unexpected(cancelled_error());
  Hasher hasher(algo);
  TW_TRY(read_through(file, buffer, progress, sink, cancel, last_report, 60ms,
                      [&](std::string_view piece) { hasher.update(piece); }));
  return hasher.hex();
}

// --- entries of a checksum file ------------------------------------------------------------

// The components of an entry's name below the checksum folder, "." and empty ones left out;
// none when the name may reach outside it (a root, a drive or other prefix, a ':' anywhere,
// a ".." step).
std::optional<std::vector<std::string>> inside_components(std::string_view name) {
  if (name.starts_with('/') || name.find(':') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    parts.emplace_back(part);
  }
  return parts;
}

struct Located {
  enum class Kind { File, Missing, Error } kind = Kind::Missing;
  platform::File handle;  // the file, pinned (Kind::File)
  std::uint64_t size = 0;
  std::string message;
};

Located error_at(std::string message) {
  Located l;
  l.kind = Located::Kind::Error;
  l.message = std::move(message);
  return l;
}

// Walks from the checksum folder down the entry's components one name at a time; a link on the
// way is not followed (it could lead anywhere), a link or folder at the end is no file.
Located locate(const platform::File& base, const std::vector<std::string>& parts) {
  if (parts.empty()) return error_at(std::string(kNotAFileText));
  const platform::File* dir = &base;
  platform::File held;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto handle = platform::open_handle_at(*dir, parts[i]);
    if (!handle) {
      if (is_not_found(handle.error())) return Located{};
      return error_at(handle.error().message);
    }
    auto owner = platform::ownership_of(*handle);
    if (!owner) return error_at(owner.error().message);
    const bool last = i + 1 == parts.size();
    if (!last) {
      if (owner->is_symlink()) return error_at(std::string(kOutsideFolderText));
      // A file where a folder should be: nothing of that name can be there.
      if (!owner->is_dir()) return Located{};
      held = std::move(*handle);
      dir = &held;
      continue;
    }
    if (!owner->is_regular()) return error_at(std::string(kNotAFileText));
    auto st = platform::stat_fd(handle->fd());
    if (!st) return error_at(st.error().message);
    Located l;
    l.kind = Located::Kind::File;
    l.handle = std::move(*handle);
    l.size = st->size;
    return l;
  }
  return Located{};
}

Result<platform::File> open_checksum_folder(std::string_view checksum_path) {
  std::string_view base = platform::parent_of(checksum_path);
  auto real = TW_TRY(platform::resolve_path(base, true));
  return platform::open_folder_without_links(real);
}

}  // namespace

Result<std::string> hash_file_with(std::string_view path, Algo algo, HashProgress& progress,
                                   const ProgressSink& sink, const CancelToken& cancel,
                                   Clock::time_point& last_report, std::span<char> buffer) {
  auto file = TW_TRY(platform::File::open_read(path));
  return hash_open_file(file, algo, progress, sink, cancel, last_report, buffer);
}

Result<AllDigests> hash_file_all(std::string_view path, const ProgressSink& sink,
                                 const CancelToken& cancel) {
  auto file = TW_TRY(platform::File::open_read(path));
  const auto st = TW_TRY(file.stat());
  HashProgress progress;
  progress.current = std::string(last_name(path));
  progress.bytes_total = st.size;
  auto last_report = Clock::now();
  if (cancel.cancelled()) return std::unexpected(cancelled_error());

  // One pass over the file: each piece read is fed to the four slower digests on threads of
  // their own while this thread adds it to the CRC and reads the next piece into the other
  // buffer, so the pass takes about as long as the slowest digest alone.
  Hasher crc(Algo::Crc32), md5(Algo::Md5), sha1(Algo::Sha1), sha256(Algo::Sha256);
  Blake3 blake3;
  const std::function<void(std::string_view)> feeds[] = {
      [&](std::string_view d) { md5.update(d); }, [&](std::string_view d) { sha1.update(d); },
      [&](std::string_view d) { sha256.update(d); }, [&](std::string_view d) { blake3.update(d); }};
  std::vector<char> buffers[2] = {std::vector<char>(kReadPiece), std::vector<char>(kReadPiece)};
  std::string_view piece;
  bool stop = false;
  std::barrier sync(std::ssize(feeds) + 1);
  std::vector<std::jthread> workers;
  for (const auto& feed : feeds)
    workers.emplace_back([&] {
      for (;;) {
        sync.arrive_and_wait();  // a piece is there, or the end
        if (stop) return;
        feed(piece);
        sync.arrive_and_wait();  // done with it
      }
    });
  auto finish = [&] {
    stop = true;
    sync.arrive_and_wait();
    workers.clear();
  };

  int cur = 0;
  auto n = buffers[cur].empty() ? Result<std::size_t>(0) : file.read(buffers[cur]);
  for (;;) {
    if (!n || *n == 0) break;
    piece = std::string_view(buffers[cur].data(), *n);
    sync.arrive_and_wait();
    crc.update(piece);
    progress.bytes_done += *n;
    auto next = file.read(buffers[cur ^ 1]);
    sync.arrive_and_wait();
    if (sink && Clock::now() - last_report > 80ms) {
      sink(progress);
      last_report = Clock::now();
    }
    if (cancel.cancelled()) {
      finish();
      return std::unexpected(cancelled_error());
    }
    cur ^= 1;
    n = std::move(next);
  }
  finish();
  if (!n) return std::unexpected(n.error());
  return AllDigests{crc.hex(), md5.hex(), sha1.hex(), sha256.hex(), hex_lower(blake3.finalize())};
}

namespace {

// The text of the checksum file at `path`, which must be a regular file: a pipe or a device
// under its name would block the read or never end. Valid UTF-8 (the usual case) is kept as it
// was read, so the text is held once.
Result<std::string> read_checksum_text(std::string_view path) {
  auto opened = TW_TRY(platform::open_read_no_wait(path));
  if (!opened.stat.is_regular()) return fail(std::string(kNotAFileText));
  std::string bytes(opened.stat.size, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t n =
        TW_TRY(opened.file.read(std::span(bytes.data() + got, bytes.size() - got)));
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  // A file that grew since its size was read is read to its new end; the text is held once
  // otherwise, without room to grow.
  for (char more[1 << 14];;) {
    const std::size_t n = TW_TRY(opened.file.read(std::span<char>(more)));
    if (n == 0) break;
    bytes.append(more, n);
  }
  if (utf8_valid(bytes)) return bytes;
  return textlist::decode_text_auto(bytes).text;
}

void count_item(VerifyReport& report, const VerifyItem& item) {
  if (item.status == "ok")
    ++report.ok, report.bytes += item.size;
  else if (item.status == "mismatch")
    ++report.mismatch, report.bytes += item.size;
  else if (item.status == "missing")
    ++report.missing;
  else
    ++report.error;
}

}  // namespace

Result<VerifyReport> verify_checksum_file(std::string_view path, const ProgressSink& sink,
                                          const CancelToken& cancel, const ItemSink& on_item) {
  const auto algo = checksum_kind_of_name(last_name(path));
  if (!algo) return fail(std::string(kNotChecksumFileText));
  const std::string text = TW_TRY(read_checksum_text(path));
  bool any = false;
  (void)for_each_checksum_entry(text, *algo, [&](ChecksumEntry&&) { return !(any = true); });
  if (!any) return fail(std::string(kNoEntriesText));
  auto base = TW_TRY(open_checksum_folder(path));

  VerifyReport report;
  report.algo = *algo;
  auto settle = [&](const VerifyItem& item) {
    count_item(report, item);
    if (on_item) on_item(item);
  };

  // First pass: every entry that can be settled without reading is settled now; the others are
  // marked to be hashed in the second pass, which walks the text again.
  HashProgress progress;
  std::vector<bool> waiting;
  std::uint64_t index = 0;
  report.bad_lines = for_each_checksum_entry(text, *algo, [&](ChecksumEntry&& entry) {
    // Millions of entries take a while to look up: a cancel is honoured between them too.
    if (cancel.cancelled()) {
      report.cancelled = true;
      return false;
    }
    VerifyItem item{
        index++, std::move(entry.name), "error", std::move(entry.expected), std::nullopt, 0, ""};
    const auto parts = inside_components(item.name);
    if (!parts) {
      waiting.push_back(false);
      item.message = std::string(kOutsideFolderText);
      settle(item);
      return true;
    }
    Located where = locate(base, *parts);
    waiting.push_back(where.kind == Located::Kind::File);
    if (where.kind == Located::Kind::File) {
      progress.bytes_total += where.size;
      return true;
    }
    if (where.kind == Located::Kind::Missing)
      item.status = "missing";
    else
      item.message = std::move(where.message);
    settle(item);
    return true;
  });
  progress.files_total = waiting.size();
  progress.files_done =
      static_cast<std::uint64_t>(std::count(waiting.begin(), waiting.end(), false));
  if (sink) sink(progress);
  std::vector<char> buffer(kReadPiece);
  auto last_report = Clock::now();

  index = 0;
  (void)for_each_checksum_entry(text, *algo, [&](ChecksumEntry&& entry) {
    const std::uint64_t i = index++;
    if (report.cancelled || i >= waiting.size()) return false;
    if (!waiting[i]) return true;
    if (cancel.cancelled()) {
      report.cancelled = true;
      return false;
    }
    progress.current = entry.name;
    VerifyItem item{i, std::move(entry.name), "error", std::move(entry.expected), std::nullopt, 0,
                    ""};
    // Found again now, the same way: the entry may have changed since it was counted.
    Located where = locate(base, *inside_components(item.name));
    Result<std::string> digest = std::unexpected(Error(where.message));
    std::uint64_t size = where.size;
    if (where.kind == Located::Kind::File) {
      digest = [&]() -> Result<std::string> {
        auto opened = TW_TRY(platform::reopen_for_reading(where.handle));
        size = TW_TRY(opened.stat()).size;
        return hash_open_file(opened, *algo, progress, sink, cancel, last_report, buffer);
      }();
    } else if (where.kind == Located::Kind::Missing) {
      item.status = "missing";
    }
    if (!digest && is_cancelled(digest.error())) {
      report.cancelled = true;
      return false;
    }
    if (digest) {
      item.status = *digest == item.expected ? "ok" : "mismatch";
      item.actual = std::move(*digest);
      item.size = size;
    } else if (item.status == "error") {
      item.message = digest.error().message;
    }
    ++progress.files_done;
    settle(item);
    return true;
  });
  if (sink) sink(progress);
  return report;
}

// --- writing -------------------------------------------------------------------------------

namespace {

// The regular files at or below `path`, links never followed, folder by folder in byte order of
// the names (a folder's files before the next name of its parent).
void collect_files_no_links(const std::string& path, std::vector<std::string>& out) {
  auto st = platform::stat_path(path, false);
  if (!st || st->is_symlink()) return;
  if (!st->is_dir()) {
    // Only regular files: a pipe or a device would block the hashing or never end.
    if (st->is_regular()) out.push_back(path);
    return;
  }
  const std::size_t from = out.size();
  fs::WalkOptions options;
  options.details = false;
  (void)fs::walk({fs::make_local_backend(), path}, options,
                 [&](const fs::WalkItem& item) {
                   if (item.kind == fs::WalkKind::File) out.push_back(item.path);
                   return fs::WalkAction::Continue;
                 },
                 {});
  // Name by name: '/' sorts before every other byte for that.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
            [](const std::string& a, const std::string& b) {
              return std::lexicographical_compare(
                  a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                    const auto key = [](char c) {
                      return c == '/' ? 0 : static_cast<unsigned char>(c) + 1;
                    };
                    return key(x) < key(y);
                  });
            });
}

std::string_view checksum_folder(std::string_view checksum_path) {
  return platform::parent_of(checksum_path);
}

// Writes `text` as a new file at `target` through a temporary file beside it; never replaces
// anything that appeared at `target` meanwhile.
Result<void> write_new_file(std::string_view target, std::string_view text) {
  const std::string folder(checksum_folder(target));
  const std::string temp =
      (folder.ends_with('/') ? folder : folder + "/") + ".tw-sum-" + platform::random_name(8);
  auto result = [&]() -> Result<void> {
    auto file = TW_TRY(platform::File::create_new(temp, 0666));
    TW_TRY(file.write_all(text));
    TW_TRY(file.sync());
    TW_TRY(file.close());
    return platform::rename_no_replace(temp, target);
  }();
  if (!result) (void)platform::remove_file(temp);
  return result;
}

}  // namespace

std::vector<std::string> collect_checksum_inputs(const std::vector<std::string>& sources,
                                                 std::string_view checksum_path) {
  std::vector<std::string> files;
  for (const auto& source : sources) collect_files_no_links(source, files);
  std::erase_if(files, [&](const std::string& f) { return f == checksum_path; });
  return files;
}

std::string checksum_entry_name(std::string_view file, std::string_view checksum_path) {
  std::string folder(checksum_folder(checksum_path));
  if (!folder.ends_with('/')) folder.push_back('/');
  if (file.size() > folder.size() && file.starts_with(folder))
    return utf8_lossy(file.substr(folder.size()));
  const std::string_view name = last_name(file);
  return name == "/" ? std::string() : utf8_lossy(name);
}

Result<CreateReport> write_checksum_file(const std::vector<std::string>& files, Algo algo,
                                         std::string_view checksum_path, const ProgressSink& sink,
                                         const CancelToken& cancel) {
  CreateReport report;
  HashProgress progress;
  progress.files_total = files.size();
  for (const auto& f : files)
    if (auto st = platform::stat_path(f, true)) progress.bytes_total += st->size;
  auto last_report = Clock::now();
  std::vector<char> buffer(kReadPiece);
  std::string text(algo == Algo::Crc32 ? kSfvHeader : std::string_view());

  for (const auto& f : files) {
    if (cancel.cancelled()) {
      report.cancelled = true;
      return report;
    }
    const std::string name = checksum_entry_name(f, checksum_path);
    progress.current = name;
    // A line break in a name would split its line and corrupt the file for every reader.
    if (name.find_first_of("\r\n") != std::string::npos) {
      report.unreadable.push_back(name + ": " + std::string(kLineBreakNameText));
      ++progress.files_done;
      continue;
    }
    auto digest = hash_file_with(f, algo, progress, sink, cancel, last_report, buffer);
    if (!digest && is_cancelled(digest.error())) {
      report.cancelled = true;
      return report;
    }
    if (!digest) {
      report.unreadable.push_back(name + ": " + digest.error().message);
    } else {
      text += checksum_line(algo, name, *digest);
      ++report.files;
      if (auto st = platform::stat_path(f, true)) report.bytes += st->size;
    }
    ++progress.files_done;
  }
  if (sink) sink(progress);
  if (report.files == 0) return fail(std::string(kNothingHashedText));
  TW_TRY(write_new_file(checksum_path, text));
  return report;
}

}  // namespace tw::checksum
