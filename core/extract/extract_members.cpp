#include "core/extract/extract_members.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/io_kind.h"
#include "core/extract/member_paths.h"
#include "core/transfer/conflict.h"
#include "platform/fs.h"
#include "platform/mounts.h"

namespace tw::extract {

namespace {

using platform::File;
constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr auto kProgressEvery = std::chrono::milliseconds(80);
constexpr std::string_view kTempPrefix = ".twx-";

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return fmt::format("{}{}", dir, name);
  return fmt::format("{}/{}", dir, name);
}

bool exists_at(const File& dir, std::string_view name) {
  auto st = platform::stat_at(dir.fd(), name);
  return st || st.error().kind != io_kind::kNotFound;
}

// Opens the folder `name` in `dir`, making it when it is missing; a file or link in its place
// fails, as nothing is ever written through a link.
Result<File> open_or_make_folder(const File& dir, std::string_view name) {
  auto opened = platform::open_child_folder(dir, name);
  if (opened) return opened;
  if (opened.error().kind != io_kind::kNotFound) return opened;
  if (auto made = platform::make_dir_at(dir, name);
      !made && !made.error().is(io_kind::kAlreadyExists))
    return std::unexpected(made.error());
  return platform::open_child_folder(dir, name);
}

// Writes a file's chunks on a thread of its own, each while the next one is being read, so
// that reading a member (decoding, checking) and writing it overlap. One chunk at a time is on
// its way; a write error comes back at the next hand-over or at `finish`.
class ChunkWriter {
 public:
  ChunkWriter() = default;
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  ~ChunkWriter() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Waits for the chunk before, then hands over `data`, which stays untouched until the next
  // call or `finish`.
  Result<void> write(File& file, std::string_view data) {
    if (!thread_.joinable() && !start()) return file.write_all(data);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    if (error_) return std::unexpected(*std::exchange(error_, std::nullopt));
    file_ = &file;
    data_ = data;
    busy_ = true;
    cv_.notify_all();
    return {};
  }

  // Waits until what was handed over is written; answers its error.
  Result<void> finish() {
    if (!thread_.joinable()) return {};
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    if (error_) return std::unexpected(*std::exchange(error_, std::nullopt));
    return {};
  }

 private:
  bool start() {
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error&) {
      return false;  // no thread to be had: the chunks are written in turn
    }
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return busy_ || stop_; });
      if (!busy_) return;
      lock.unlock();
      auto w = file_->write_all(data_);
      lock.lock();
      if (!w) error_ = std::move(w.error());
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  File* file_ = nullptr;
  std::string_view data_;
  bool busy_ = false, stop_ = false;
  std::optional<Error> error_;
  std::thread thread_;
};

struct Run {
  MemberSource& source;
  const ExtractHooks& hooks;
  const ExtractLimits& limits;
  File root;
  std::string root_path;
  std::uint64_t cap = 0;
  // The cap is the destination's free space, not a limit of the caller: reaching it means the
  // disk is full.
  bool cap_is_free_space = false;
  ExtractProgress progress;
  std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();
  ExtractReport report;
  ChunkWriter writer;

  void tick(bool force) {
    if (!hooks.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_report <= kProgressEvery) return;
    last_report = now;
    hooks.progress(progress);
  }

  // The folder of `parts` but the last, made as needed below the root; `hold` keeps it open.
  Result<const File*> parent_of(std::span<const std::string> parts, File& hold) {
    const File* at = &root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      hold = TW_TRY(open_or_make_folder(*at, parts[i]));
      at = &hold;
    }
    return at;
  }

  Result<void> make_folder(std::span<const std::string> parts) {
    File hold;
    const File* dir = TW_TRY(parent_of(parts, hold));
    TW_TRY(open_or_make_folder(*dir, parts.back()));
    return {};
  }

  // Copies one member into a new temporary file of `dir`, then gives it its name.
  Result<void> write_file(const SourceMember& m, std::span<const std::string> parts,
                          fs::ByteReader& data, bool& reader_failed) {
    File hold;
    const File& dir = *TW_TRY(parent_of(parts, hold));
    File file;
    std::string temp;
    for (int attempt = 0;; ++attempt) {
      temp = fmt::format("{}{}", kTempPrefix, platform::random_name(8));
      auto created = platform::create_file_at(dir, temp);
      if (created) {
        file = std::move(*created);
        break;
      }
      if (!created.error().is(io_kind::kAlreadyExists) || attempt >= 16)
        return std::unexpected(created.error());
    }
    auto drop = [&](Error e) -> Result<void> {
      (void)writer.finish();
      file = File();
      (void)platform::remove_file_at(dir, temp);
      return std::unexpected(std::move(e));
    };

    progress.current = m.name;
    // Two buffers: one is read into while the other is being written.
    std::string buffers[2] = {std::string(kCopyBuffer, '\0'), std::string(kCopyBuffer, '\0')};
    int turn = 0;
    std::uint64_t written = 0;
    for (;;) {
      std::string& buffer = buffers[turn];
      turn ^= 1;
      auto n = data.read(buffer, hooks.cancel);
      if (!n) {
        reader_failed = !n.error().is(kCancelledKind);
        return drop(n.error());
      }
      if (*n == 0) break;
      written += *n;
      if (m.size_exact && written > m.size)
        return drop(Error(fmt::format(fmt::runtime(kTooMuchDataText), m.name)));
      if (progress.bytes_done + *n > cap) {
        if (!cap_is_free_space)
          return drop(Error(fmt::format(fmt::runtime(kTooMuchDataText), m.name)));
        Error full = platform::os_error(ENOSPC);
        full.message = fmt::format("{}: {}", m.name, full.message);
        return drop(std::move(full));
      }
      if (auto w = writer.write(file, std::string_view(buffer.data(), *n)); !w)
        return drop(w.error());
      progress.bytes_done += *n;
      tick(false);
    }
    if (auto w = writer.finish(); !w) return drop(w.error());
    if (m.size_exact && written != m.size) {
      reader_failed = true;
      return drop(Error("unexpected end of file"));
    }
    if (m.modified) (void)file.set_modified(*m.modified);
    if (auto c = file.close(); !c) return drop(c.error());

    // The name: the member's own, or the next free numbered one; a name taken in between
    // moves on to the next number.
    const std::string& wanted = parts.back();
    std::string name = wanted;
    for (int attempt = 0;; ++attempt) {
      if (exists_at(dir, name)) {
        auto free = numbered_name(wanted, [&](std::string_view n) { return exists_at(dir, n); });
        if (!free) return drop(platform::os_error(EEXIST));
        name = *free;
      }
      auto moved = platform::rename_no_replace_at(dir, temp, dir, name);
      if (moved) break;
      if (!moved.error().is(io_kind::kAlreadyExists) || attempt >= 16) return drop(moved.error());
    }
    ++progress.files_done;
    if (parts.size() == 1) report.produced.push_back(join(root_path, name));
    return {};
  }
};

}  // namespace

std::optional<std::string> numbered_name(std::string_view name,
                                         const std::function<bool(std::string_view)>& taken) {
  auto [stem, ext] = transfer::split_unique_stem(name);
  for (int n = 2; n <= 99999; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string unsafe_members_text(std::uint64_t count) {
  return fmt::format("有 {} 個項目因名稱不安全(.. 、絕對路徑、磁碟代號)或是連結而沒有解壓縮",
                     count);
}

Result<ExtractReport> archive_extract_members(MemberSource& source,
                                              std::span<const std::string> selection,
                                              std::string_view dest, const ExtractHooks& hooks,
                                              const ExtractLimits& limits) {
  const auto sel = normalize_member_names(selection);
  const auto members = TW_TRY(source.members(hooks.cancel));

  // Survey: what is written, how much, and whether a password is needed first.
  std::vector<std::optional<std::vector<std::string>>> plan(members.size());
  std::uint64_t files_total = 0, bytes_total = 0, unsafe = 0;
  bool encrypted = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    const auto out = member_output_path(sel, m.name);
    if (out.selected == Selected::NotSelected) continue;
    if (out.selected == Selected::Unsafe || m.is_special) {
      ++unsafe;
      continue;
    }
    plan[i] = safe_path_components(out.path);
    if (m.is_dir) continue;
    ++files_total;
    bytes_total = bytes_total > UINT64_MAX - m.size ? UINT64_MAX : bytes_total + m.size;
    encrypted = encrypted || m.encrypted;
  }
  if (encrypted && !source.password_given()) return fail(std::string(kPasswordNeededText));

  TW_TRY(platform::create_dir_all(dest));
  const std::string real = TW_TRY(platform::resolve_path(dest, true));
  Run run{source, hooks, limits, TW_TRY(platform::open_folder_without_links(real)), real};
  run.report.unsafe = unsafe;
  run.cap = limits.max_bytes;
  if (auto space = platform::disk_space(real)) {
    if (space->free < bytes_total)
      return fail(fmt::format(fmt::runtime(kNoRoomText), bytes_total, space->free));
    run.cap_is_free_space = space->free < run.cap;
    run.cap = std::min(run.cap, space->free);
  }
  run.progress.files_total = files_total;
  run.progress.bytes_total = bytes_total;

  // An archive that an outside program writes: it places the selection itself.
  auto output_of = [&](std::string_view name) -> std::optional<std::string> {
    const auto out = member_output_path(sel, name);
    if (out.selected != Selected::Yes) return std::nullopt;
    const auto parts = safe_path_components(out.path);
    if (!parts) return std::nullopt;
    return fmt::format("{}", fmt::join(*parts, "/"));
  };
  auto percent = [&](int p) {
    run.progress.bytes_done = bytes_total / 100 * static_cast<std::uint64_t>(p);
    run.tick(false);
  };
  if (auto written = source.write_selection(sel, output_of, real, hooks.cancel, percent)) {
    if (!*written) return std::unexpected(written->error());
    run.report.produced = std::move(**written);
    if (!hooks.cancel.cancelled()) {
      run.progress.files_done = files_total;
      run.progress.bytes_done = bytes_total;
    }
    run.tick(true);
    return std::move(run.report);
  }

  // Folders first, so that empty ones exist even when no file lands in them.
  for (std::size_t i = 0; i < members.size(); ++i)
    if (plan[i] && members[i].is_dir) TW_TRY(run.make_folder(*plan[i]));

  bool stopped = false;
  auto want = [&](std::size_t i) { return plan[i] && !members[i].is_dir && !stopped; };
  auto take = [&](std::size_t i, fs::ByteReader& data) -> Result<void> {
    if (hooks.cancel.cancelled()) {
      stopped = true;
      return {};
    }
    bool reader_failed = false;
    auto done = run.write_file(members[i], *plan[i], data, reader_failed);
    if (done) return done;
    if (done.error().is(kCancelledKind)) {
      stopped = true;
      return {};
    }
    if (reader_failed && members[i].encrypted && source.password_given())
      return fail(std::string(kWrongPasswordText));
    return done;
  };
  if (auto r = source.read(want, take, hooks.cancel); !r && !r.error().is(kCancelledKind))
    return std::unexpected(r.error());

  run.tick(true);
  // The selection's top-level folders that exist at the destination now.
  for (const auto& s : sel) {
    const auto slash = s.rfind('/');
    const std::string_view last =
        std::string_view(s).substr(slash == std::string::npos ? 0 : slash + 1);
    if (last.empty()) continue;
    auto parts = safe_path_components(last);
    if (!parts) continue;
    auto st = platform::stat_at(run.root.fd(), parts->front());
    if (st && st->is_dir()) run.report.produced.push_back(join(real, parts->front()));
  }
  return std::move(run.report);
}

}  // namespace tw::extract
