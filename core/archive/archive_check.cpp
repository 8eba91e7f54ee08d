#include "core/archive/archive_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/archive/streams.h"
#include "core/archive/tar.h"
#include "core/archive/zip_data.h"
#include "core/fs/local_backend.h"
#include "platform/fs.h"

namespace tw::archive {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kStreamBuffer = 8 * 1024;
constexpr auto kReportEvery = std::chrono::milliseconds(100);

// The progress record of one test and its report clock.
class TestMeter {
 public:
  explicit TestMeter(const WriteHooks& hooks) : hooks_(hooks), last_(Clock::now()) {}
  bool cancelled() const { return hooks_.cancel.cancelled(); }
  const CancelToken& cancel() const { return hooks_.cancel; }
  WriteProgress& progress() { return progress_; }
  void add_bytes(std::uint64_t n) {
    progress_.bytes_done += n;
    if (Clock::now() - last_ > kReportEvery) report();
  }
  // Starts the report clock again: the time the member list took is no reading time.
  void restart_clock() { last_ = Clock::now(); }
  void report() {
    last_ = Clock::now();
    if (hooks_.progress) hooks_.progress(progress_);
  }

 private:
  using Clock = std::chrono::steady_clock;
  const WriteHooks& hooks_;
  WriteProgress progress_;
  Clock::time_point last_;
};

enum class ReadEnd { Complete, Cancelled };

// Reads one member to its end in 256 KiB pieces and throws the bytes away; a read that stops
// because the job was cancelled is "cancelled", not an error of the member.
Result<ReadEnd> read_member_fully(TestMeter& meter, fs::ByteReader& data, std::vector<char>& buf) {
  if (meter.cancelled()) return ReadEnd::Cancelled;
  for (;;) {
    auto n = data.read(buf, meter.cancel());
    if (!n) {
      if (is_cancelled(n.error())) return ReadEnd::Cancelled;
      return fail(std::move(n.error()));
    }
    if (*n == 0) return ReadEnd::Complete;
    meter.add_bytes(*n);
    if (meter.cancelled()) return ReadEnd::Cancelled;
  }
}

struct Test {
  TestMeter meter;
  ArchiveTestReport report;
  std::vector<char> buf = std::vector<char>(kChunk);
  bool password_given = false;

  void passed() {
    ++report.ok;
    ++meter.progress().files_done;
  }
  void reached(const std::string& name) {
    ++report.files;
    meter.progress().current = name;
  }
  void bad(std::string name, std::string error) {
    report.bad.push_back({std::move(name), std::move(error)});
  }
};

// zip: every member on its own, so one damaged member leaves the others tested.
Result<void> test_zip(const fs::ArchiveSource& source, const ArchiveOptions& options, Test& t) {
  // A file that cannot be opened at all is the test's own failure, not a report.
  auto file = SourceFile::open(source, t.meter.cancel());
  Result<ArchiveReaderPtr> reader =
      file ? open_archive(source, ArchiveKind::Zip, options, t.meter.cancel())
           : Result<ArchiveReaderPtr>(fail(std::move(file.error())));
  if (!reader) {
    if (!is_cancelled(reader.error())) return fail(std::move(reader.error()));
    t.report.cancelled = true;
    return {};
  }
  auto entries = (*reader)->entries(t.meter.cancel());
  if (!entries) {
    if (is_cancelled(entries.error()))
      t.report.cancelled = true;
    else
      t.report.fatal = entries.error().message;
    return {};
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (t.meter.cancelled()) {
      t.report.cancelled = true;
      break;
    }
    const ArchiveEntry& e = (*entries)[i];
    if (e.is_dir) continue;
    t.reached(e.name);
    if (e.encrypted && !t.password_given) {
      t.bad(e.name, std::string(kNeedPasswordText));
      continue;
    }
    auto data = (*reader)->open_member(i, t.meter.cancel());
    if (!data) {
      if (is_cancelled(data.error())) {
        t.report.cancelled = true;
        break;
      }
      t.bad(e.name, data.error().message);
      continue;
    }
    auto end = read_member_fully(t.meter, **data, t.buf);
    if (!end) {
      t.bad(e.name, e.encrypted ? std::string(kWrongPasswordText) : end.error().message);
    } else if (*end == ReadEnd::Cancelled) {
      t.report.cancelled = true;
    } else {
      t.passed();
    }
  }
  return {};
}

// tar and tar.gz: the tar stream read straight through, then its rest to the end, so that the
// gzip trailer is checked too.
void test_tar(const fs::ArchiveSource& source, bool gz, Test& t) {
  const CancelToken& cancel = t.meter.cancel();
  auto opened = source.outer->open_read(source.path, 0, cancel);
  if (!opened) {
    t.report.fatal = tar_error_text(opened.error().message);
    return;
  }
  std::unique_ptr<fs::ByteReader> bytes =
      std::make_unique<BufferedReader>(std::move(opened->reader), kStreamBuffer);
  if (gz) bytes = std::make_unique<GzipReader>(std::move(bytes));
  TarReader tar(*bytes);
  for (;;) {
    if (t.meter.cancelled()) {
      t.report.cancelled = true;
      return;
    }
    auto header = tar.next(cancel);
    if (!header) {
      if (is_cancelled(header.error())) {
        t.report.cancelled = true;
      } else {
        t.report.fatal =
            fmt::format(fmt::runtime(kStoppedHereWithText), tar_error_text(header.error().message));
      }
      return;
    }
    if (!*header) break;
    if (!tar_is_regular((*header)->type)) continue;
    std::string name;
    std::string path = (*header)->path;
    std::replace(path.begin(), path.end(), '\\', '/');
    for (std::string_view seg : name_segments(path, '/')) {
      if (!name.empty()) name += '/';
      name += seg;
    }
    t.reached(name);
    auto end = read_member_fully(t.meter, tar.data(), t.buf);
    if (!end) {
      t.bad(name, tar_error_text(end.error().message));
      t.report.fatal = std::string(kStoppedHereText);
      return;
    }
    if (*end == ReadEnd::Cancelled) {
      t.report.cancelled = true;
      return;
    }
    t.passed();
  }
  std::vector<char> rest(kStreamBuffer);
  for (;;) {
    auto n = bytes->read(rest, cancel);
    if (!n) {
      if (is_cancelled(n.error()))
        t.report.cancelled = true;
      else
        t.report.fatal = fmt::format(fmt::runtime(kTrailerCheckText), n.error().message);
      return;
    }
    if (*n == 0) return;
  }
}

// gz: the one member.
void test_gz(const fs::ArchiveSource& source, Test& t) {
  const std::string name = gz_member_name(source.text);
  t.reached(name);
  auto opened = source.outer->open_read(source.path, 0, t.meter.cancel());
  if (!opened) {
    if (is_cancelled(opened.error()))
      t.report.cancelled = true;
    else
      t.bad(name, opened.error().message);
    return;
  }
  GzipReader data(std::make_unique<BufferedReader>(std::move(opened->reader), kStreamBuffer));
  auto end = read_member_fully(t.meter, data, t.buf);
  if (!end)
    t.bad(name, end.error().message);
  else if (*end == ReadEnd::Cancelled)
    t.report.cancelled = true;
  else
    t.passed();
}

// 7z and RAR: the reader decodes its blocks in order and hands each member over; the first
// failure ends the walk, since what follows in the same stream cannot be read past it.
void test_streamed(const fs::ArchiveSource& source, ArchiveKind kind, const ArchiveOptions& options,
                   Test& t) {
  const CancelToken& cancel = t.meter.cancel();
  auto reader = open_archive(source, kind, options, cancel);
  if (!reader) {
    if (is_cancelled(reader.error()))
      t.report.cancelled = true;
    else
      t.report.fatal = reader.error().message;
    return;
  }
  std::optional<std::string> current;
  // The error of a member's own data, as against one of the archive around it.
  bool member_failed = false;
  auto walked = (*reader)->for_each(
      [&](std::size_t, const ArchiveEntry& e, fs::ByteReader& data) -> Result<bool> {
        if (t.meter.cancelled()) {
          t.report.cancelled = true;
          return false;
        }
        current = e.name;
        if (e.is_dir) return true;
        t.reached(e.name);
        auto end = read_member_fully(t.meter, data, t.buf);
        if (!end) {
          member_failed = true;
          return fail(std::move(end.error()));
        }
        if (*end == ReadEnd::Cancelled) {
          t.report.cancelled = true;
          return false;
        }
        t.passed();
        return true;
      },
      cancel);
  if (walked) return;
  if (is_cancelled(walked.error())) {
    t.report.cancelled = true;
    return;
  }
  const std::string text = walked.error().message;
  if (kind == ArchiveKind::Rar) {
    // A RAR member that fails its test is named; an archive-wide failure (headers, password,
    // the user's RAR tool) is the reason alone.
    if (member_failed && current) {
      t.bad(*current, text);
      t.report.fatal = std::string(kStoppedHereText);
    } else {
      t.report.fatal = text;
    }
    return;
  }
  if (current) {
    // A member whose data was read to the end was counted before the reader's own check of it
    // (a block's size or CRC) failed.
    if (!member_failed && t.report.ok == t.report.files && t.report.ok > 0) {
      --t.report.ok;
      --t.meter.progress().files_done;
    }
    t.bad(*current, text);
  }
  t.report.fatal = fmt::format(fmt::runtime(kStoppedHereWithText), text);
}

}  // namespace

Result<ArchiveTestReport> archive_extract_test(std::string_view path, const ArchiveOptions& options,
                                               const WriteHooks& hooks) {
  const std::string text(path);
  auto st = platform::stat_path(text, true);
  if (!st || !st->is_regular()) return fail(fmt::format(fmt::runtime(kArchiveMissingText), text));

  return archive_extract_test(fs::ArchiveSource{fs::make_local_backend(), text, text}, options,
                              hooks);
}

Result<ArchiveTestReport> archive_extract_test(const fs::ArchiveSource& source,
                                               const ArchiveOptions& options,
                                               const WriteHooks& hooks) {
  const std::string& text = source.text;
  const ArchiveKind kind = archive_kind_by_name(text);
  Test t{TestMeter(hooks),
         {},
         std::vector<char>(kChunk),
         options.password && !options.password->empty()};
  t.report.archive = text;

  // Totals from the member list; a list that cannot be read leaves them 0 and the test goes on
  // (it then says itself what is wrong).
  if (auto reader = open_archive(source, kind, options, hooks.cancel)) {
    if (auto entries = (*reader)->entries(hooks.cancel)) {
      for (const ArchiveEntry& e : *entries) {
        if (e.is_dir) continue;
        ++t.meter.progress().files_total;
        t.meter.progress().bytes_total += e.size;
      }
    }
  }

  t.meter.restart_clock();
  switch (kind) {
    case ArchiveKind::Zip:
      TW_TRY(test_zip(source, options, t));
      break;
    case ArchiveKind::Tar:
    case ArchiveKind::TarGz:
      test_tar(source, kind == ArchiveKind::TarGz, t);
      break;
    case ArchiveKind::Gz:
      test_gz(source, t);
      break;
    case ArchiveKind::Rar:
    case ArchiveKind::SevenZip:
      test_streamed(source, kind, options, t);
      break;
  }
  t.report.bytes = t.meter.progress().bytes_done;
  t.meter.report();
  return std::move(t.report);
}

}  // namespace tw::archive
